// The spectrum analyser's pieces against naive references (fixed seeds):
// the tap's ring (means, level records, wrap-around, a full ring dropping
// whole blocks), the analyser's band levels against a direct DFT, sines
// read at their level in their band, the averaging, the peak hold, the
// meters' ballistics and clip lamp, the compact frames, and the service
// publishing pictures (and one empty picture when the sound stops).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "audio/spectrumanalyser.h"
#include "audio/spectrumservice.h"
#include "audio/spectrumtap.h"
#include "eq/spectrumframe.h"
#include "tests/support/fwtest.h"

using namespace audio;

namespace {

std::vector<float> Sine(int frames, double freqHz, double amplitude, int rateHz, double phase = 0.0)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        x[static_cast<size_t>(n)] =
            static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freqHz * n / rateHz + phase));
    return x;
}

std::vector<float> Noise(int frames, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(frames));
    for (float &v : x)
        v = d(random);
    return x;
}

// Band powers the slow way: a direct DFT of the windowed sound, each bin's
// power scaled so that a sine's bins add up to A^2, shared out by weight.
std::vector<double> NaiveBandPower(const std::vector<float> &x, int rateHz)
{
    const int n = static_cast<int>(x.size());
    const std::vector<float> w = HannWindow(n);
    double sum = 0.0, squares = 0.0;
    for (float v : w) {
        sum += v;
        squares += double(v) * v;
    }
    const double enbw = n * squares / (sum * sum);
    std::vector<double> bins(static_cast<size_t>(n / 2 + 1));
    for (int k = 1; k < n / 2; ++k) {
        std::complex<double> acc = 0.0;
        for (int t = 0; t < n; ++t)
            acc += double(x[static_cast<size_t>(t)]) * w[static_cast<size_t>(t)] *
                   std::polar(1.0, -2.0 * std::numbers::pi * k * t / n);
        bins[static_cast<size_t>(k)] = std::norm(acc) * 4.0 / (sum * sum) / enbw;
    }
    std::vector<double> bands(spectrum::kBandCount, 0.0);
    for (int b = 0; b < spectrum::kBandCount; ++b)
        for (int k = 1; k < n / 2; ++k)
            bands[static_cast<size_t>(b)] += BandBinWeight(b, k, n, rateHz) * bins[static_cast<size_t>(k)];
    return bands;
}

} // namespace

// The tap keeps every channel; read back, it gives the channels' mean, in
// order, across the ring's end, and per channel the peak and sum of squares
// of what was read; a block that does not fit is dropped whole and counted.
// So with each copy the processor has (AVX-512, AVX, the C library's): the
// blocks of 96 and 100 frames end in part vectors and meet the ring's end
// in the middle of one.
TEST(SpectrumTap, GivesMeansAndLevelsAndDropsWhatDoesNotFit)
{
    struct sCase {
        int channels;
        int block;
        size_t readSize; // frames per read: across blocks too
    };
    for (const int bits : {512, 256, 0}) {
        for (const sCase c : {sCase{1, 96, 96}, sCase{2, 256, 256}, sCase{2, 256, 100}, sCase{3, 100, 300}}) {
            SCOPED_TRACE(::testing::Message() << c.channels << " channels, reads of " << c.readSize << ", copy of "
                                              << bits << " bits at most");
            cSpectrumTap tap(sTapConfig{c.channels, 1024, bits});
            ASSERT_EQ(tap.Channels(), c.channels);
            ASSERT_LE(tap.CopyBits(), bits);
            // 25 blocks of noise, one plane per channel and side, all written
            // out in sequence so that reads may cross blocks.
            const int total = 25 * c.block;
            std::vector<std::vector<float>> in, out;
            for (int ch = 0; ch < c.channels; ++ch) {
                in.push_back(Noise(total, 10u + ch));
                out.push_back(Noise(total, 20u + ch));
            }
            int written = 0;
            size_t read = 0;
            std::vector<float> gotIn(c.readSize), gotOut(c.readSize);
            while (read < static_cast<size_t>(total)) {
                // Keep at most three blocks waiting, as a reader running behind.
                while (written < total && tap.FramesReady() < 3 * static_cast<size_t>(c.block)) {
                    const float *inP[kMaxChannels], *outP[kMaxChannels];
                    for (int ch = 0; ch < c.channels; ++ch) {
                        inP[ch] = in[static_cast<size_t>(ch)].data() + written;
                        outP[ch] = out[static_cast<size_t>(ch)].data() + written;
                    }
                    tap.Write(inP, outP, c.block);
                    written += c.block;
                }
                sTapLevels levels;
                const size_t n = tap.ReadFrames(gotIn.data(), gotOut.data(), c.readSize, &levels);
                ASSERT_GT(n, 0u);
                ASSERT_EQ(levels.frames, static_cast<int>(n));
                ASSERT_EQ(levels.channels, c.channels);
                for (size_t i = 0; i < n; ++i) {
                    double mi = 0, mo = 0;
                    for (int ch = 0; ch < c.channels; ++ch) {
                        mi += in[static_cast<size_t>(ch)][read + i];
                        mo += out[static_cast<size_t>(ch)][read + i];
                    }
                    ASSERT_NEAR(gotIn[i], mi / c.channels, 1e-6);
                    ASSERT_NEAR(gotOut[i], mo / c.channels, 1e-6);
                }
                for (int ch = 0; ch < c.channels; ++ch) {
                    double peak = 0, squares = 0;
                    for (size_t i = read; i < read + n; ++i) {
                        const float v = out[static_cast<size_t>(ch)][i];
                        peak = std::max(peak, double(std::fabs(v)));
                        squares += double(v) * v;
                    }
                    EXPECT_FLOAT_EQ(levels.outPeak[ch], static_cast<float>(peak));
                    EXPECT_NEAR(levels.outSquares[ch], squares, 1e-4 * squares);
                }
                read += n;
            }
            EXPECT_EQ(tap.DroppedFrames(), 0u);

            // Unread, the ring fills; the block that does not fit is dropped whole.
            const float *inP[kMaxChannels], *outP[kMaxChannels];
            for (int ch = 0; ch < c.channels; ++ch) {
                inP[ch] = in[static_cast<size_t>(ch)].data();
                outP[ch] = out[static_cast<size_t>(ch)].data();
            }
            const int fit = static_cast<int>(tap.FrameCapacity()) / c.block;
            for (int i = 0; i < fit + 2; ++i)
                tap.Write(inP, outP, c.block);
            EXPECT_EQ(tap.FramesReady(), static_cast<size_t>(fit * c.block));
            EXPECT_EQ(tap.DroppedFrames(), static_cast<uint64_t>(2 * c.block));
            EXPECT_EQ(tap.SkipFrames(static_cast<size_t>(c.block)), static_cast<size_t>(c.block));
            EXPECT_EQ(tap.DroppedFrames(), static_cast<uint64_t>(3 * c.block));
            EXPECT_EQ(tap.WrittenFrames(), static_cast<uint64_t>(total + (fit + 2) * c.block));
            // The room a read makes is the writer's at once: one block fits
            // again, the next does not.
            tap.Write(inP, outP, c.block);
            EXPECT_EQ(tap.FramesReady(), static_cast<size_t>(fit * c.block));
            EXPECT_EQ(tap.DroppedFrames(), static_cast<uint64_t>(3 * c.block));
            tap.Write(inP, outP, c.block);
            EXPECT_EQ(tap.DroppedFrames(), static_cast<uint64_t>(4 * c.block));
            EXPECT_EQ(tap.WrittenFrames(), static_cast<uint64_t>(total + (fit + 4) * c.block));
        }
    }
}

// The analyser's bands are a direct DFT's, shared out by the bins' overlap
// with each band: noise (every band) and a sine between bins.
TEST(SpectrumAnalyser, BandsMatchANaiveTransform)
{
    constexpr int kRate = 8000, kPoints = 512;
    struct sCase {
        const char *what;
        std::vector<float> x;
    };
    const sCase cases[] = {{"noise", Noise(kPoints, 7)}, {"sine 330.3 Hz", Sine(kPoints, 330.3, 0.3, kRate, 0.4)}};
    cSpectrumAnalyser analyser(kRate, kPoints);
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> got(spectrum::kBandCount);
        analyser.AnalysePower(c.x.data(), got.data());
        const std::vector<double> want = NaiveBandPower(c.x, kRate);
        for (int b = 0; b < spectrum::kBandCount; ++b) {
            if (spectrum::BandHz(b) * std::exp2(1.0 / 12) >= kRate / 2.0 - kRate / double(kPoints))
                break; // bands reaching the Nyquist bin (which the reference leaves out)
            EXPECT_NEAR(got[static_cast<size_t>(b)], want[static_cast<size_t>(b)], 1e-5 + 1e-4 * want[static_cast<size_t>(b)])
                << "band " << b;
        }
    }
}

// A sine reads its level (20 log10 A) in the band it lies in, whatever its
// phase, and leaves bands an octave away far below it.
TEST(SpectrumAnalyser, SineReadsItsLevelInItsBand)
{
    struct sCase {
        int rateHz;
        double freqHz;
        double levelDb;
    };
    for (const sCase c : {sCase{48000, 1000.0, -12.0}, sCase{48000, 4000.0, -6.0}, sCase{44100, 1000.0, -20.0},
                          sCase{96000, 250.0, -3.0}}) {
        SCOPED_TRACE(c.freqHz);
        const int points = AnalysisPoints(c.rateHz);
        cSpectrumAnalyser analyser(c.rateHz, points);
        const int band = static_cast<int>(std::lround(spectrum::kBandAt1kHz + 6.0 * std::log2(c.freqHz / 1000.0)));
        for (double phase : {0.0, 1.1, 2.5}) {
            const auto x = Sine(points, c.freqHz, std::pow(10.0, c.levelDb / 20.0), c.rateHz, phase);
            spectrum::Bands db;
            analyser.Analyse(x.data(), db);
            EXPECT_NEAR(db[static_cast<size_t>(band)], c.levelDb, 0.05);
            EXPECT_LT(db[static_cast<size_t>(band - 6)], c.levelDb - 60.0);
            EXPECT_LT(db[static_cast<size_t>(band + 6)], c.levelDb - 60.0);
        }
    }
}

TEST(SpectrumAnalyser, PointsScaleWithTheRate)
{
    const std::pair<int, int> table[] = {{48000, 8192}, {44100, 8192}, {96000, 16384}, {192000, 32768},
                                         {22050, 4096}, {8000, 2048}};
    for (auto [rate, points] : table)
        EXPECT_EQ(AnalysisPoints(rate), points) << rate;
}

// The average moves towards each new power by 1 - exp(-step / tau); the
// slower the speed, the smaller the move.
TEST(SpectrumAnalyser, AverageFollowsItsTimeConstant)
{
    for (eSpectrumSpeed speed : {eSpectrumSpeed::Fast, eSpectrumSpeed::Medium, eSpectrumSpeed::Slow}) {
        cBandAverager average;
        double low[spectrum::kBandCount], high[spectrum::kBandCount];
        std::fill(low, low + spectrum::kBandCount, 1e-4);
        std::fill(high, high + spectrum::kBandCount, 1e-2);
        average.Add(low, 0.05, speed);
        double naive = 1e-4;
        for (int i = 0; i < 10; ++i) {
            average.Add(high, 0.05, speed);
            naive += (1.0 - std::exp(-0.05 / SpeedSeconds(speed))) * (1e-2 - naive);
        }
        spectrum::Bands db;
        average.Levels(db);
        EXPECT_NEAR(db[10], 10.0 * std::log10(naive), 1e-3);
    }
    EXPECT_LT(SpeedSeconds(eSpectrumSpeed::Fast), SpeedSeconds(eSpectrumSpeed::Medium));
    EXPECT_LT(SpeedSeconds(eSpectrumSpeed::Medium), SpeedSeconds(eSpectrumSpeed::Slow));
}

// A peak holds for a second, then falls at 12 dB/s, never below the present
// level; a higher level takes over at once.
TEST(SpectrumAnalyser, PeakHoldsThenFalls)
{
    cPeakHold hold;
    spectrum::Bands levels;
    levels.fill(-20.0f);
    hold.Add(levels, 0.1);
    levels.fill(-60.0f);
    struct sRow {
        double atSeconds;
        float peakDb;
    };
    // After the -20 dB frame, steps of 0.1 s at -60 dB.
    const sRow rows[] = {{0.5, -20.0f}, {1.0, -20.0f}, {1.5, -26.0f}, {2.0, -32.0f}, {5.0, -60.0f}};
    double t = 0.0;
    for (const sRow &row : rows) {
        while (t < row.atSeconds - 1e-9) {
            hold.Add(levels, 0.1);
            t += 0.1;
        }
        EXPECT_NEAR(hold.Levels()[3], row.peakDb, 0.01) << row.atSeconds;
    }
    levels.fill(-10.0f);
    hold.Add(levels, 0.1);
    EXPECT_FLOAT_EQ(hold.Levels()[3], -10.0f);
}

// The meters: a -6 dBFS sine reads peak -6.0 and RMS -9.0; the peak falls
// at 20 dB/s once the sound drops; the lamp latches above -0.1 dBFS, stays
// lit through quiet blocks and goes out only when cleared.
TEST(LevelMeter, BallisticsAndClipLamp)
{
    constexpr int kRate = 48000, kBlock = 256;
    cLevelMeter meter;
    auto play = [&](const std::vector<float> &x) {
        for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
            float peak = 0;
            double squares = 0;
            for (size_t i = at; i < at + kBlock; ++i) {
                peak = std::max(peak, std::fabs(x[i]));
                squares += double(x[i]) * x[i];
            }
            meter.Add(peak, squares, kBlock, kRate);
        }
    };
    play(Sine(kRate * 2, 1000.0, 0.5, kRate));
    EXPECT_NEAR(meter.Reading().peakDb, -6.02, 0.1);
    EXPECT_NEAR(meter.Reading().rmsDb, -9.03, 0.1);
    EXPECT_FALSE(meter.Reading().clipped);
    play(std::vector<float>(kRate / 2, 0.0f)); // half a second of silence: 10 dB lower
    EXPECT_NEAR(meter.Reading().peakDb, -16.02, 0.15);
    play(Sine(kBlock * 4, 1000.0, std::pow(10.0, -0.2 / 20), kRate));
    EXPECT_FALSE(meter.Reading().clipped) << "-0.2 dBFS is below the lamp";
    play(Sine(kBlock * 4, 1000.0, 1.0, kRate));
    EXPECT_TRUE(meter.Reading().clipped);
    play(std::vector<float>(kRate, 0.0f));
    EXPECT_TRUE(meter.Reading().clipped) << "latched";
    meter.ClearClip();
    EXPECT_FALSE(meter.Reading().clipped);
}

// The compact frame carries each band to a hundredth of a dB and is refused
// unless its length is what its flags say.
TEST(SpectrumFrame, CompactFramesRoundTripAndCheckTheirLength)
{
    spectrum::sFrame f;
    f.active = true;
    for (int b = 0; b < spectrum::kBandCount; ++b) {
        f.outDb[static_cast<size_t>(b)] = -0.37f * b - 1.004f;
        f.inDb[static_cast<size_t>(b)] = -1.1f * b;
    }
    f.inDb[0] = -400.0f; // below the code's range: sent as its end
    for (bool withInput : {false, true}) {
        const std::vector<uint8_t> bytes = EncodeCompact(f, withInput);
        EXPECT_EQ(bytes.size(), withInput ? spectrum::kCompactMaxBytes : 1 + spectrum::kCompactBandBytes);
        spectrum::sFrame g;
        ASSERT_TRUE(DecodeCompact(bytes.data(), bytes.size(), g));
        EXPECT_TRUE(g.active);
        EXPECT_EQ(g.hasInput, withInput);
        for (int b = 0; b < spectrum::kBandCount; ++b)
            EXPECT_NEAR(g.outDb[static_cast<size_t>(b)], f.outDb[static_cast<size_t>(b)], 0.005);
        if (withInput) {
            EXPECT_FLOAT_EQ(g.inDb[0], -327.67f);
            EXPECT_NEAR(g.inDb[5], f.inDb[5], 0.005);
        }
        for (size_t cut : {size_t{0}, size_t{1}, bytes.size() - 1})
            EXPECT_FALSE(DecodeCompact(bytes.data(), cut, g)) << cut;
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_FALSE(DecodeCompact(longer.data(), longer.size(), g));
    }
}

// The service, fed by a writer thread as the audio thread feeds it: a 1 kHz
// sine at -12 dBFS shows in the output's 1 kHz band and on the meters; when
// the sound stops one inactive picture follows; with nothing wanted,
// nothing is published.
TEST(SpectrumService, PublishesPicturesWhileSoundFlows)
{
    constexpr int kRate = 48000, kBlock = 256;
    cSpectrumService service;
    std::atomic<int> published{0};
    service.SetPublishHook([&] { published.fetch_add(1); });
    service.SetRateHz(kRate);
    service.SetWanted(true, true);
    service.Start();
    std::atomic<bool> play{true};
    std::thread writer([&] {
        constexpr int kLoop = 48 * kBlock; // whole periods of 1 kHz and whole blocks
        const auto in = Sine(kLoop, 1000.0, 0.25, kRate);
        const auto out = Sine(kLoop, 1000.0, 0.5, kRate);
        const float *inP[2] = {nullptr, nullptr}, *outP[2] = {nullptr, nullptr};
        for (int at = 0; play.load(); at = (at + kBlock) % kLoop) {
            inP[0] = inP[1] = in.data() + at;
            outP[0] = outP[1] = out.data() + at;
            // Stay under the ring's room: wait for the reader, as real time would.
            while (play.load() && service.Tap().FramesReady() > service.Tap().FrameCapacity() / 2)
                std::this_thread::yield();
            service.Tap().Write(inP, outP, kBlock);
        }
    });
    spectrum::sFrame frame;
    const bool seen = fwtest::WaitUntil(
        [&] { return service.Fetch(frame) && frame.active && frame.outDb[spectrum::kBandAt1kHz] > -7.0f; }, 20000);
    play.store(false);
    writer.join();
    ASSERT_TRUE(seen) << "published " << service.Published() << ", dropped " << service.Tap().DroppedFrames()
                      << ", active " << frame.active << ", 1 kHz " << frame.outDb[spectrum::kBandAt1kHz];
    EXPECT_NEAR(frame.outDb[spectrum::kBandAt1kHz], -6.02, 0.3);
    EXPECT_NEAR(frame.inDb[spectrum::kBandAt1kHz], -12.04, 0.3);
    EXPECT_LT(frame.outDb[spectrum::kBandAt1kHz + 6], -60.0f);
    ASSERT_EQ(frame.meters.channels, 2);
    EXPECT_NEAR(frame.meters.out[1].peakDb, -6.02, 0.1);
    EXPECT_NEAR(frame.meters.in[0].rmsDb, -15.05, 0.1);

    // The sound has stopped: one inactive picture.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return service.Fetch(frame) && !frame.active; }, 20000));
    EXPECT_EQ(frame.meters.channels, 0);

    // Nothing wanted: sound flows, nothing is published.
    service.SetWanted(false, false);
    const uint64_t before = service.Published();
    const auto x = Sine(kBlock, 1000.0, 0.5, kRate);
    const float *p[2] = {x.data(), x.data()};
    const uint64_t target = service.Tap().WrittenFrames() + 20 * kBlock;
    while (service.Tap().WrittenFrames() < target) {
        service.Tap().Write(p, p, kBlock);
        ASSERT_TRUE(fwtest::WaitUntil([&] { return service.Tap().FramesReady() == 0; }, 20000));
    }
    EXPECT_EQ(service.Published(), before);
    service.Stop();
}

// While no signal path runs the analysis thread sleeps without a time limit;
// it wakes when the path starts again and
// then publishes what the path writes, and a sleeping service stops at once.
TEST(SpectrumService, SleepsWhileNoPathRunsAndWakesWhenOneStarts)
{
    constexpr int kRate = 48000, kBlock = 256;
    cSpectrumService service;
    service.SetRateHz(kRate);
    service.SetWanted(false, true);
    service.SetFlowing(false);
    service.Start();
    // The thread goes into a wait without a time limit, not an idle poll.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return service.Asleep(); }, 20000));
    const uint64_t settled = service.Wakes();
    service.SetFlowing(true);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return service.Wakes() > settled; }, 20000));
    const auto x = Sine(kBlock, 1000.0, 0.5, kRate);
    const float *p[2] = {x.data(), x.data()};
    spectrum::sFrame frame;
    ASSERT_TRUE(fwtest::WaitUntil(
        [&] {
            if (service.Tap().FramesReady() == 0)
                service.Tap().Write(p, p, kBlock);
            return service.Fetch(frame) && frame.active && frame.meters.channels == 2;
        },
        20000));

    // Asleep again after the sound has gone quiet; Stop still ends it.
    service.SetFlowing(false);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return service.Fetch(frame) && !frame.active; }, 20000));
    service.Stop();
}
