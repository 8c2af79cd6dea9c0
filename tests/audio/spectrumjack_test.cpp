// The spectrum analyser and the meters on the sound that goes through the
// JACK client (a jackd of the test's own, dummy back end): a 1 kHz sine at
// -12 dBFS peaks in the output's 1 kHz band at -12 dBFS; pink noise through
// a +6 dB bell at 1 kHz comes out 6 dB above the input there; a -6 dBFS sine
// reads -6.0 peak and -9.0 RMS on the meters; a 0 dBFS sine lights the clip
// lamps, which stay lit until cleared.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/eqaudiopath.h"
#include "audio/jackclient.h"
#include "audio/spectrumservice.h"
#include "tests/audio/audiotest.h"
#include "eq/peqdriver.h"
#include "eq/peqmath.h"
#include "eq/spectrumframe.h"
#include "eq/veskparameq.h"
#include "tests/support/fwtest.h"
#include "tests/audio/jacktest.h"

using namespace audio;

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr int kWaitMs = 20000;

class JackSpectrum : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        cRouterTest::SetUp();
        mServer = std::make_unique<jacktest::cJackServer>(kRate, kPeriod);
        ASSERT_TRUE(mServer->Start()) << "jackd did not start (log " << mServer->Log() << ")";
        mDriver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", 4, 0, 0, 0, 0);
        InstallEqAudioPath(*mDriver, &mPath);
        mSpectrum.SetWanted(true, true);
        mSpectrum.Start();
        mClient = std::make_unique<cJackClient>(mPath, sJackOptions{});
        mClient->SetSpectrum(&mSpectrum);
        mClient->Start();
        ASSERT_TRUE(fwtest::WaitUntil([&] { return mClient->Status().state == eAudioState::Running; }, kWaitMs));
    }
    void TearDown() override
    {
        mSine.reset();
        mNoise.reset();
        mClient.reset();
        mSpectrum.Stop();
        if (mDriver)
            InstallEqAudioPath(*mDriver, nullptr);
        mDriver.reset();
        mServer.reset();
        cRouterTest::TearDown();
    }
    // A sine player (replacing the one before) into both inputs.
    void PlaySine(double amplitude)
    {
        mSine.reset();
        mSine = std::make_unique<jacktest::cPlayer>("sine", 2, 1000.0, amplitude);
        ASSERT_TRUE(mSine->Ok());
        Connect(mSine->Client(), mSine->Port(0), mSine->Port(1));
    }
    void Connect(jack_client_t *client, const std::string &left, const std::string &right)
    {
        const std::string fenwave = mClient->Status().client;
        ASSERT_EQ(jack_connect(client, left.c_str(), (fenwave + ":in_1").c_str()), 0);
        ASSERT_EQ(jack_connect(client, right.c_str(), (fenwave + ":in_2").c_str()), 0);
    }
    // Waits for `count` more pictures with sound, keeping the last.
    bool Pictures(int count, spectrum::sFrame &frame)
    {
        int seen = 0;
        return fwtest::WaitUntil(
            [&] {
                if (mSpectrum.Fetch(frame) && frame.active)
                    ++seen;
                return seen >= count;
            },
            kWaitMs);
    }

    std::unique_ptr<jacktest::cJackServer> mServer;
    std::unique_ptr<cParametricEQDriver> mDriver;
    cEqAudioPath mPath;
    cSpectrumService mSpectrum;
    std::unique_ptr<cJackClient> mClient;
    std::unique_ptr<jacktest::cPlayer> mSine;
    std::unique_ptr<jacktest::cNoisePlayer> mNoise;
};

} // namespace

TEST_F(JackSpectrum, SinePeaksAtItsFrequencyAndLevel)
{
    PlaySine(std::pow(10.0, -12.0 / 20.0));
    spectrum::sFrame frame;
    ASSERT_TRUE(Pictures(10, frame)); // past the first windows, which start in silence
    const auto peak = std::max_element(frame.outDb.begin(), frame.outDb.end());
    const int band = static_cast<int>(peak - frame.outDb.begin());
    EXPECT_LE(std::abs(std::log2(spectrum::BandHz(band) / 1000.0)), 1.0 / 12.0) << "peak at " << spectrum::BandHz(band);
    EXPECT_NEAR(*peak, -12.0, 1.0);
    EXPECT_NEAR(frame.inDb[static_cast<size_t>(band)], -12.0, 1.0);
    // Only the first poll after the quiet may find more than a window
    // waiting (and keep the newest); while the sound flows nothing is lost.
    const uint64_t dropped = mSpectrum.Tap().DroppedFrames();
    ASSERT_TRUE(Pictures(10, frame));
    EXPECT_EQ(mSpectrum.Tap().DroppedFrames(), dropped);
}

TEST_F(JackSpectrum, PinkNoiseThroughABellShowsTheBell)
{
    peq::Biquad c{};
    peq::designBand(peq::kBell, 0, 6.0, 1000.0, 1.0, c);
    const peq::FixedBiquad bell = peq::toFixed(c);
    int32_t stored[5];
    std::copy(bell.begin(), bell.end(), stored);
    {
        // The band as the EQ object would hand it to its driver.
        cRegistryRouter *router = GetRegistryRouter();
        router->MessagesPollLock();
        mPath.BandCoefficients(0, stored);
        router->MessagesPollUnLock();
    }
    mSpectrum.SetSpeed(eSpectrumSpeed::Slow);
    mNoise = std::make_unique<jacktest::cNoisePlayer>("noise", 2, 0.1, 5);
    ASSERT_TRUE(mNoise->Ok());
    Connect(mNoise->Client(), mNoise->Port(0), mNoise->Port(1));
    spectrum::sFrame frame;
    ASSERT_TRUE(Pictures(150, frame)); // about six seconds: two slow time constants
    const size_t at = spectrum::kBandAt1kHz;
    EXPECT_NEAR(frame.outDb[at] - frame.inDb[at], 6.0, 0.5);
    // Elsewhere too the difference follows the bell's response (from 200 Hz,
    // where a band holds a few bins at least, to 10 kHz).
    sEqSettings settings = FlatSettings();
    std::copy(bell.begin(), bell.end(), settings.stored[0].begin());
    for (int b = spectrum::kBandAt1kHz - 14; b <= spectrum::kBandAt1kHz + 20; b += 2)
        EXPECT_NEAR(frame.outDb[static_cast<size_t>(b)] - frame.inDb[static_cast<size_t>(b)],
                    audiotest::ToDb(audiotest::ModelGain(settings, spectrum::BandHz(b))), 0.5)
            << spectrum::BandHz(b) << " Hz";
    EXPECT_GT(frame.inDb[at], -60.0f) << "the noise did not arrive";
}

TEST_F(JackSpectrum, MetersReadPeakAndRmsAndLatchTheClipLamp)
{
    PlaySine(std::pow(10.0, -6.0 / 20.0));
    spectrum::sFrame frame;
    ASSERT_TRUE(Pictures(60, frame)); // over two seconds: the RMS (0.3 s) has settled from the silence before
    ASSERT_EQ(frame.meters.channels, 2);
    for (int ch = 0; ch < 2; ++ch)
        for (const spectrum::sMeter &m : {frame.meters.in[static_cast<size_t>(ch)], frame.meters.out[static_cast<size_t>(ch)]}) {
            EXPECT_NEAR(m.peakDb, -6.0, 0.1) << "channel " << ch;
            EXPECT_NEAR(m.rmsDb, -9.0, 0.1) << "channel " << ch;
            EXPECT_FALSE(m.clipped);
        }

    PlaySine(1.0);
    // Both inputs are connected one after the other: wait for all four lamps.
    ASSERT_TRUE(fwtest::WaitUntil(
        [&] {
            return mSpectrum.Fetch(frame) && frame.meters.in[0].clipped && frame.meters.in[1].clipped &&
                   frame.meters.out[0].clipped && frame.meters.out[1].clipped;
        },
        kWaitMs));
    PlaySine(0.25); // quieter again: the lamps stay lit
    ASSERT_TRUE(Pictures(10, frame));
    EXPECT_LT(frame.meters.out[0].peakDb, -1.0);
    EXPECT_TRUE(frame.meters.out[0].clipped);
    mSpectrum.ClearClips();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mSpectrum.Fetch(frame) && frame.active && !frame.meters.out[0].clipped; },
                                  kWaitMs));
    EXPECT_FALSE(frame.meters.in[0].clipped);
}
