// The JACK client against a real jackd (dummy back end, a server of the
// test's own): a sine played into Fenwave's inputs comes out at the level
// the graph shows; a knob moved through the control path reaches the audio
// within one scan tick and one period; the program outlives its server and
// joins the next one; ports are connected only when asked.
#include <gtest/gtest.h>

#include <chrono>

#include <jack/jack.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "audio/eqaudiopath.h"
#include "audio/jackclient.h"
#include "tests/audio/audiotest.h"
#include "control/contctrl.h"
#include "control/sysbuild.h"
#include "control/ticktask.h"
#include "eq/peqdriver.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"
#include "tests/support/fwtest.h"
#include "tests/audio/jacktest.h"

using namespace audio;
using audiotest::ToDb;

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;
constexpr int kJoinMs = 20000; // bounded waits: generous for slow machines
constexpr uint32_t kCapacity = 30 * kRate; // frames a recorder keeps

class JackClient : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        cRouterTest::SetUp();
        mServer = std::make_unique<jacktest::cJackServer>(kRate, kPeriod);
        ASSERT_TRUE(mServer->Start()) << "jackd did not start (log " << mServer->Log() << ")";
        mDriver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", 4, 0, 0, 0, 0);
        InstallEqAudioPath(*mDriver, &mPath);
    }
    void TearDown() override
    {
        mRecorder.reset();
        mPlayer.reset();
        mClient.reset();
        if (mObserver)
            jack_client_close(mObserver);
        if (mDriver)
            InstallEqAudioPath(*mDriver, nullptr);
        mDriver.reset();
        mServer.reset();
        cRouterTest::TearDown();
    }

    void StartClient(const sJackOptions &options)
    {
        mClient = std::make_unique<cJackClient>(mPath, options);
        mClient->Start();
        ASSERT_TRUE(fwtest::WaitUntil([&] { return mClient->Status().state == eAudioState::Running; }, kJoinMs));
    }
    // The ports a port is connected to (through an observer client).
    std::vector<std::string> Connections(const std::string &port)
    {
        if (!mObserver) {
            jack_status_t s{};
            mObserver = jack_client_open("observer", JackNoStartServer, &s);
        }
        std::vector<std::string> out;
        jack_port_t *p = mObserver ? jack_port_by_name(mObserver, port.c_str()) : nullptr;
        if (!p)
            return {"(no port " + port + ")"};
        if (const char **list = jack_port_get_all_connections(mObserver, p)) {
            for (const char **i = list; *i; ++i)
                out.push_back(*i);
            jack_free(list);
        }
        return out;
    }
    // Player -> fenwave -> recorder, connected by the test.
    void Wire(double freqHz, double amplitude, int channels = 2)
    {
        mPlayer = std::make_unique<jacktest::cPlayer>("player", channels, freqHz, amplitude);
        mRecorder = std::make_unique<jacktest::cRecorder>("recorder", channels, kCapacity,
                                                           [this] { return mPath.Publications(); });
        ASSERT_TRUE(mPlayer->Ok() && mRecorder->Ok());
        const std::string fenwave = mClient->Status().client;
        for (int c = 0; c < channels; ++c) {
            const std::string n = std::to_string(c + 1);
            ASSERT_EQ(jack_connect(mPlayer->Client(), mPlayer->Port(c).c_str(), (fenwave + ":in_" + n).c_str()), 0);
            ASSERT_EQ(jack_connect(mPlayer->Client(), (fenwave + ":out_" + n).c_str(), mRecorder->Port(c).c_str()), 0);
        }
    }
    // Waits until the recorder has frames up to frame time t.
    bool RecordedTo(uint32_t t)
    {
        return fwtest::WaitUntil([&] { return int32_t(mRecorder->RecordedUntil() - t) >= 0; }, kJoinMs);
    }
    // Moves until forward (in tenths of a second) until the recording holds
    // every frame of channels for `frames` frames before it and a tenth of
    // a second more before those (the filters settled after a gap): on a
    // busy machine the dummy driver's late cycles leave gaps.  Waits for
    // the frames as they come; false when none such span came in time.
    bool WholeSpanBefore(uint32_t &until, int frames, int channels)
    {
        const uint32_t need = static_cast<uint32_t>(frames + kRate / 10);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJoinMs);
        while (std::chrono::steady_clock::now() < deadline && until - mRecorder->Origin() < kCapacity) {
            if (!RecordedTo(until))
                return false;
            bool whole = true;
            for (uint32_t t = until - need; whole && t != until; ++t)
                for (int ch = 0; whole && ch < channels; ++ch) {
                    float v;
                    whole = mRecorder->At(ch, t, v);
                }
            if (whole)
                return true;
            until += kRate / 10;
        }
        return false;
    }
    // The amplitude of channel's recording over the frames before `until`.
    double RecordedAmplitude(int channel, uint32_t until, int frames, double freqHz)
    {
        std::vector<double> y;
        const uint32_t from = until - static_cast<uint32_t>(frames);
        for (uint32_t t = from; t != until; ++t) {
            float v;
            if (!mRecorder->At(channel, t, v))
                return -1.0;
            y.push_back(v);
        }
        return audiotest::FitAmplitude(y.data(), frames, freqHz, kRate, static_cast<long>(from));
    }
    void SendBand(uint8_t band, const peq::FixedBiquad &c)
    {
        cTarvoNetMessage m;
        m.mDestination = mDriver->GetEQ()->GetHandle();
        m.mMethod = M_EQ_BAND_SET;
        m.SetLength(kBandSetLength);
        m.SetUChar(band, 0);
        sEqBand record;
        std::copy(c.begin(), c.end(), record.coefficients);
        WriteBandRecord(m, 1, record);
        SendNetMessage(m);
    }
    void SendLevel(int16_t level)
    {
        cTarvoNetMessage m;
        m.mDestination = mDriver->GetEQ()->GetHandle();
        m.mMethod = M_EQ_LEVEL;
        m.SetLength(2);
        m.SetShort(level, 0);
        SendNetMessage(m);
    }

    std::unique_ptr<jacktest::cJackServer> mServer;
    std::unique_ptr<cParametricEQDriver> mDriver;
    cEqAudioPath mPath;
    std::unique_ptr<cJackClient> mClient;
    std::unique_ptr<jacktest::cPlayer> mPlayer;
    std::unique_ptr<jacktest::cRecorder> mRecorder;
    jack_client_t *mObserver = nullptr;
};

} // namespace

// The recorded level of a 1 kHz sine through a bell and a level is the graph
// model's magnitude within 0.05 dB, on both channels; and nothing of
// Fenwave's was connected before the test connected it.
TEST_F(JackClient, RecordedLevelMatchesTheGraph)
{
    sJackOptions options;
    StartClient(options);
    const sAudioStatus status = mClient->Status();
    EXPECT_EQ(status.rateHz, kRate);
    EXPECT_FALSE(status.resampling);
    EXPECT_EQ(status.latencyFrames, 0);
    EXPECT_EQ(status.periodFrames, kPeriod);
    EXPECT_EQ(status.server, mServer->Name());
    EXPECT_EQ(status.Text(), "JACK \"" + mServer->Name() + "\": 48000 Hz, 2 channels");
    for (const char *port : {"in_1", "in_2", "out_1", "out_2"})
        EXPECT_EQ(Connections(status.client + ":" + port), std::vector<std::string>{}) << "connected unasked";

    peq::Biquad c{};
    peq::designBand(peq::kBell, 0, 6.0, 1000.0, 1.0, c);
    const peq::FixedBiquad bell = peq::toFixed(c);
    const uint64_t before = mPath.Publications();
    SendBand(0, bell);
    SendLevel(-768); // -3 dB
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mPath.Publications() >= before + 2; }));
    Wire(1000.0, 0.25);

    // Half a second to settle, then a fifth of a second measured.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mRecorder->Cycles() > 0; }, kJoinMs));
    uint32_t until = mRecorder->Origin() + kRate / 2 + kRate / 5;
    ASSERT_TRUE(WholeSpanBefore(until, kRate / 5, 2)) << "no whole fifth of a second was recorded";
    sEqSettings expected = mPath.Settings();
    const double modelDb = ToDb(audiotest::ModelGain(expected, 1000.0));
    EXPECT_NEAR(modelDb, 6.0 - 3.0, 0.01); // the bell's peak, and the level
    for (int ch = 0; ch < 2; ++ch) {
        const double amplitude = RecordedAmplitude(ch, until, kRate / 5, 1000.0);
        ASSERT_GT(amplitude, 0.0) << "frames missing from the recording";
        EXPECT_NEAR(ToDb(amplitude / 0.25), modelDb, 0.05) << "channel " << ch;
    }
    EXPECT_NO_REPORTS(Sink());
}

// Asked to connect (the option, or the command later), the outputs go to
// the physical playback ports, and nothing else is connected.
TEST_F(JackClient, ConnectsToPlaybackOnlyWhenAsked)
{
    struct sCase {
        bool option;
        bool command;
        bool connected;
    };
    for (const sCase c : {sCase{false, false, false}, sCase{true, false, true}, sCase{false, true, true}}) {
        sJackOptions options;
        options.connectPlayback = c.option;
        StartClient(options);
        const std::string name = mClient->Status().client;
        if (c.command)
            mClient->ConnectPlayback();
        const std::vector<std::string> wanted =
            c.connected ? std::vector<std::string>{"system:playback_1"} : std::vector<std::string>{};
        EXPECT_TRUE(fwtest::WaitUntil([&] { return Connections(name + ":out_1") == wanted; }, kJoinMs))
            << "option " << c.option << " command " << c.command;
        if (c.connected) {
            // The second output is connected after the first: wait for it too.
            const std::vector<std::string> second{"system:playback_2"};
            EXPECT_TRUE(fwtest::WaitUntil([&] { return Connections(name + ":out_2") == second; }, kJoinMs))
                << "option " << c.option << " command " << c.command;
        }
        EXPECT_EQ(Connections(name + ":in_1"), std::vector<std::string>{});
        mClient.reset();
    }
}

namespace {

// A gain rotary's driver as the tests turn it: the value is set by the
// test, and the frame time of the first scan that read a new value is kept.
class cTestKnob : public cContinuousControllerDriver {
public:
    cTestKnob(const char *name, jack_client_t *clock)
        : cContinuousControllerDriver(name, 0, 65535), mClock(clock)
    {
    }
    ~cTestKnob() override { DeleteNetObject(); }
    uint8_t IsTouched() override { return 0; }
    // Every scan calls this once: the call is counted before the value is
    // read, so a turn counted before call n is read by call n at the latest.
    uint16_t GetValue() override
    {
        const int call = mCalls.fetch_add(1) + 1;
        const uint16_t v = mValue.load();
        if (v != mLastRead) {
            mLastRead = v;
            mReadAt.store(jack_frame_time(mClock));
            mReadCall.store(call);
            mReads.fetch_add(1);
        }
        return v;
    }
    void SetValue(uint16_t value) override { mValue.store(value); mLastRead = value; }
    // Returns the number of scans before the turn.
    int Turn(uint16_t value)
    {
        const int calls = mCalls.load();
        mValue.store(value);
        return calls;
    }
    int ReadCall() const { return mReadCall.load(); }
    uint32_t ReadAt() const { return mReadAt.load(); }
    int Reads() const { return mReads.load(); }

private:
    jack_client_t *mClock;
    std::atomic<uint16_t> mValue{32768};
    uint16_t mLastRead = 32768; // poll thread
    std::atomic<uint32_t> mReadAt{0};
    std::atomic<int> mReads{0};
    std::atomic<int> mCalls{0};
    std::atomic<int> mReadCall{0};
};

} // namespace

// The LF gain knob turned from 0 to +12 dB: the scan tick reads it, the
// intermediate designs the band, the EQ object hands it to the path, and the
// audio changes within one scan tick plus one period, counted in what was
// observed rather than in wall time: the first scan after the turn reads the
// knob, and the first JACK cycle that starts after the path has the new
// settings carries the change.  (The frames from the turn are recorded too.)
TEST_F(JackClient, KnobChangeReachesTheAudioWithinATickAndAPeriod)
{
    StartClient(sJackOptions{});
    const double bandHz = peq::frequencyCodeToHz(19027); // the LF band's flat frequency
    Wire(bandHz, 0.25, 1);

    Router().MessagesPollLock();
    auto builder = std::make_unique<cSystemBuilder>("Global System Builder", 0, 0);
    SetSystemBuilder(builder.get());
    auto intermediate = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4, "Dummy Eq Driver");
    auto knob = std::make_unique<cTestKnob>("LF Gain", mRecorder->Client());
    Router().MessagesPollUnLock();
    auto link = [&](const char *owner, uint16_t source, const char *subscriber, uint16_t inform, uint8_t now) {
        cSystemBuilder::sParameterLinkingItem item;
        item.sourceMethod = source;
        item.informMethod = inform;
        std::strcpy(item.ownerName, owner);
        std::strcpy(item.subscriberName, subscriber);
        item.updateNow = now;
        builder->AddParameterLink(item);
    };
    link("LF Gain", 0x8000, "PEQ Intermediate", M_PEQ_GAIN_0, 0);
    link("PEQ Intermediate", M_PEQ_GAIN_0, "LF Gain", 0x8000, 255);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return builder->Pending() == 0 && builder->State() == 0; }));
    ASSERT_TRUE(WaitForDelivery());
    auto tick = std::make_unique<cTickTaskThread>();
    tick->Start();

    // Flat so far: the output is the input.  Turn the knob once a second of
    // steady output is recorded.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mRecorder->Cycles() > 0; }, kJoinMs));
    ASSERT_TRUE(RecordedTo(mRecorder->Origin() + kRate));
    const int readsBefore = knob->Reads();
    const uint64_t publicationsBefore = mPath.Publications();
    const uint32_t turnedAt = jack_frame_time(mRecorder->Client());
    const int scansBefore = knob->Turn(static_cast<uint16_t>(32768 + 12 * 256));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return knob->Reads() > readsBefore; }, kJoinMs)) << "no scan read the knob";
    const uint32_t readAt = knob->ReadAt();
    ASSERT_TRUE(RecordedTo(turnedAt + kRate / 2));

    // The first frame after the turn that differs from the input.
    uint32_t changedAt = 0;
    bool found = false;
    for (uint32_t t = turnedAt - 4 * kPeriod; t != turnedAt + kRate / 2 && !found; ++t) {
        float y;
        ASSERT_TRUE(mRecorder->At(0, t, y)) << "frame " << t << " missing from the recording";
        if (std::abs(y - mPlayer->Expected(t)) > 1e-4) {
            changedAt = t;
            found = true;
        }
    }
    tick->Terminate();
    tick->WaitForExit();
    ASSERT_TRUE(found) << "the knob never reached the audio";
    const int32_t afterTurn = static_cast<int32_t>(changedAt - turnedAt);
    const int32_t afterScan = static_cast<int32_t>(changedAt - readAt);
    RecordProperty("frames_after_turn", afterTurn);
    RecordProperty("frames_after_scan", afterScan);
    EXPECT_GE(afterTurn, 0) << "the output changed before the knob";
    EXPECT_LE(knob->ReadCall(), scansBefore + 1) << "the first scan after the turn did not read the knob";

    // The first cycle in which the recorder (after Fenwave in the cycle)
    // found the band published: Fenwave's next cycle at the latest changes.
    uint64_t seen = 0;
    while (seen < mRecorder->Cycles() && mRecorder->CycleAt(seen).probe <= publicationsBefore)
        ++seen;
    ASSERT_LT(seen + 1, mRecorder->Cycles()) << "the band never reached the path";
    const uint32_t latest = mRecorder->CycleAt(seen + 1).start + kPeriod;
    EXPECT_LT(static_cast<int32_t>(changedAt - latest), 0)
        << "changed at " << changedAt << ", after the cycle that followed the path's update (ends " << latest << ")";

    knob.reset();
    intermediate.reset();
    SetSystemBuilder(nullptr);
    builder.reset();
    EXPECT_NO_REPORTS(Sink());
}

// Killing the server leaves the client running and saying so; a new server
// of the same name is joined within the reconnect interval (measured from
// the new server's readiness, in polls of the client, not in wall time).
TEST_F(JackClient, OutlivesItsServerAndJoinsTheNextOne)
{
    sJackOptions options;
    options.reconnectIntervalMs = 500;
    StartClient(options);
    const uint64_t framesBefore = mClient->ProcessedFrames();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mClient->ProcessedFrames() > framesBefore; }, kJoinMs));

    mServer->Kill();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mClient->Status().state == eAudioState::NoServer; }, kJoinMs));
    EXPECT_EQ(mClient->Status().Text(), "no audio server");
    EXPECT_EQ(mClient->Status().joins, 1);

    ASSERT_TRUE(mServer->Start()) << "the second jackd did not start";
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mClient->Status().state == eAudioState::Running; },
                                  options.reconnectIntervalMs + kJoinMs));
    EXPECT_EQ(mClient->Status().joins, 2);
    const uint64_t framesRejoined = mClient->ProcessedFrames();
    EXPECT_TRUE(fwtest::WaitUntil([&] { return mClient->ProcessedFrames() > framesRejoined + kPeriod; }, kJoinMs))
        << "joined, but not processing";
    EXPECT_NO_REPORTS(Sink());
}

// At a rate other than 48 kHz the path resamples, says so, and reports its
// latency on its ports.
TEST(JackClientRates, At44100ItResamplesAndReportsTheLatency)
{
    jacktest::cJackServer server(44100, kPeriod);
    ASSERT_TRUE(server.Start());
    cEqAudioPath path;
    cJackClient client(path, sJackOptions{});
    client.Start();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return client.Status().state == eAudioState::Running; }, kJoinMs));
    const sAudioStatus s = client.Status();
    EXPECT_EQ(s.rateHz, 44100);
    EXPECT_TRUE(s.resampling);
    EXPECT_GT(s.latencyFrames, 0);
    EXPECT_NE(s.Text().find("44100 Hz, resampled to 48000 Hz (+" + std::to_string(s.latencyFrames) + " frames)"),
              std::string::npos)
        << s.Text();

    jack_status_t st{};
    jack_client_t *observer = jack_client_open("observer", JackNoStartServer, &st);
    ASSERT_NE(observer, nullptr);
    jack_port_t *out = jack_port_by_name(observer, (s.client + ":out_1").c_str());
    ASSERT_NE(out, nullptr);
    jack_latency_range_t range{};
    EXPECT_TRUE(fwtest::WaitUntil(
        [&] {
            jack_port_get_latency_range(out, JackCaptureLatency, &range);
            return range.min >= static_cast<jack_nframes_t>(s.latencyFrames);
        },
        kJoinMs))
        << "capture latency of out_1: " << range.min;
    jack_client_close(observer);
    client.Stop();
    EXPECT_EQ(client.Status().Text(), "audio off");
}

// A buffer-size change (256 to 512 frames) on the running server: the path
// goes on processing, the state shows the new period, and the level still
// follows the graph.
TEST_F(JackClient, SurvivesABufferSizeChange)
{
    StartClient(sJackOptions{});
    peq::Biquad c{};
    peq::designBand(peq::kBell, 1, -5.0, 2000.0, 2.0, c);
    const uint64_t before = mPath.Publications();
    SendBand(2, peq::toFixed(c));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mPath.Publications() > before; }));
    Wire(2000.0, 0.25, 1);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mRecorder->Cycles() > 0; }, kJoinMs));

    ASSERT_EQ(jack_set_buffer_size(mPlayer->Client(), 2 * kPeriod), 0);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mClient->Status().periodFrames == 2 * kPeriod; }, kJoinMs))
        << "period in the state: " << mClient->Status().periodFrames;
    EXPECT_EQ(mClient->Status().state, eAudioState::Running);
    const uint32_t from = mRecorder->RecordedUntil();
    uint32_t until = from + kRate / 2;
    ASSERT_TRUE(WholeSpanBefore(until, kRate / 5, 1)) << "no whole fifth of a second was recorded";
    const double amplitude = RecordedAmplitude(0, until, kRate / 5, 2000.0);
    ASSERT_GT(amplitude, 0.0) << "frames missing after the change";
    EXPECT_NEAR(ToDb(amplitude / 0.25), ToDb(audiotest::ModelGain(mPath.Settings(), 2000.0)), 0.05);
    EXPECT_NO_REPORTS(Sink());
}

namespace {

// A resampled path of the test's own on a server at rateHz: a player
// (pulse or sine) into Fenwave's in_1, its out_1 into a recorder, and an
// observer client that reads port latencies and the clock.
class cResampledRig {
public:
    cResampledRig(int rateHz, int periodFrames, double freqHz, double amplitude, const sEqSettings &settings)
        : mServer(rateHz, periodFrames), mPath(settings), mRate(rateHz)
    {
        mFreq = freqHz;
        mAmplitude = amplitude;
    }
    ~cResampledRig()
    {
        mRecorder.reset();
        mPlayer.reset();
        if (mObserver)
            jack_client_close(mObserver);
        mClient.reset();
    }
    // Starts everything; false (with a message) when a part did not come.
    ::testing::AssertionResult Start()
    {
        if (!mServer.Start())
            return ::testing::AssertionFailure() << "jackd did not start (log " << mServer.Log() << ")";
        mClient = std::make_unique<cJackClient>(mPath, sJackOptions{});
        mClient->Start();
        if (!fwtest::WaitUntil([&] { return mClient->Status().state == eAudioState::Running; }, kJoinMs))
            return ::testing::AssertionFailure() << "the client did not join";
        jack_status_t s{};
        mObserver = jack_client_open("observer", JackNoStartServer, &s);
        mPlayer = std::make_unique<jacktest::cPlayer>("player", 1, mFreq, mAmplitude);
        mRecorder = std::make_unique<jacktest::cRecorder>("recorder", 1, static_cast<size_t>(40 * mRate));
        if (!mObserver || !mPlayer->Ok() || !mRecorder->Ok())
            return ::testing::AssertionFailure() << "a test client did not join";
        const std::string fenwave = mClient->Status().client;
        if (jack_connect(mObserver, mPlayer->Port(0).c_str(), (fenwave + ":in_1").c_str()) != 0 ||
            jack_connect(mObserver, (fenwave + ":out_1").c_str(), mRecorder->Port(0).c_str()) != 0)
            return ::testing::AssertionFailure() << "ports not connected";
        if (!fwtest::WaitUntil([&] { return mRecorder->Cycles() > 0; }, kJoinMs))
            return ::testing::AssertionFailure() << "nothing recorded";
        return ::testing::AssertionSuccess();
    }
    // The capture latency JACK reports for Fenwave's out_1 (its input's is
    // 0: the player is no physical port), once it is the path's.
    int ReportedLatency()
    {
        jack_port_t *out = jack_port_by_name(mObserver, (mClient->Status().client + ":out_1").c_str());
        jack_latency_range_t range{};
        fwtest::WaitUntil(
            [&] {
                jack_port_get_latency_range(out, JackCaptureLatency, &range);
                return range.min == range.max &&
                       range.max == static_cast<jack_nframes_t>(mClient->Status().latencyFrames);
            },
            kJoinMs);
        return range.min == range.max ? static_cast<int>(range.max) : -1;
    }
    // Frames from a pulse played to its largest sample in the recording;
    // -1 when no try of many had the pulse played and the frames around the
    // largest sample recorded (on a busy machine clients without real-time
    // priority miss cycles now and then).  With
    // blockMsAfter the player blocks in the cycle after the pulse's, which
    // makes one gap in Fenwave's stream: then the try counts when Fenwave saw
    // exactly that gap.
    int PulseDelay(int searchFrames, int blockMsAfter = 0)
    {
        constexpr int kAround = 8; // frames each side of the largest that must be there
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int skips = mClient->Skips();
            const uint32_t at = jack_frame_time(mObserver) + static_cast<uint32_t>(mRate / 20);
            mPlayer->PulseAt(at, blockMsAfter);
            if (!fwtest::WaitUntil([&] { return mPlayer->Pulsed(); }, kJoinMs / 10) ||
                !fwtest::WaitUntil(
                    [&] { return int32_t(mRecorder->RecordedUntil() - (at + searchFrames)) >= 0; }, kJoinMs))
                continue;
            if (blockMsAfter > 0 && mClient->Skips() != skips + 1)
                continue;
            int best = -1;
            float bestValue = 0.0f;
            for (int d = 0; d < searchFrames; ++d) {
                float v = 0.0f;
                if (mRecorder->At(0, at + static_cast<uint32_t>(d), v) && std::abs(v) > bestValue) {
                    bestValue = std::abs(v);
                    best = d;
                }
            }
            bool around = best >= kAround;
            for (int d = best - kAround; around && d <= best + kAround; ++d) {
                float v = 0.0f;
                around = mRecorder->At(0, at + static_cast<uint32_t>(d), v);
            }
            if (around)
                return best;
        }
        return -1;
    }
    // Cycles of the player or the recorder that did not start where their
    // last one ended: a recording around one is not to be trusted.
    int Irregular() const { return mPlayer->Irregular() + mRecorder->Irregular(); }
    // The first delay that kAgreeing pulses took (at most kMostPulses
    // pulses), -1 when none did.
    int AgreedPulseDelay(int searchFrames)
    {
        constexpr int kAgreeing = 3, kMostPulses = 12;
        std::map<int, int> seen;
        for (int i = 0; i < kMostPulses; ++i) {
            const int delay = PulseDelay(searchFrames);
            if (delay >= 0 && ++seen[delay] == kAgreeing)
                return delay;
        }
        return -1;
    }

    jacktest::cJackServer mServer;
    cEqAudioPath mPath;
    int mRate;
    double mFreq = 0.0, mAmplitude = 0.0;
    std::unique_ptr<cJackClient> mClient;
    std::unique_ptr<jacktest::cPlayer> mPlayer;
    std::unique_ptr<jacktest::cRecorder> mRecorder;
    jack_client_t *mObserver = nullptr;
};

// The phase of the sine at freqHz in samples whose first is at frame time
// start (whole cycles of the sine: sine and cosine are orthogonal there).
double FitPhase(const std::vector<float> &y, double freqHz, double rateHz, uint32_t start)
{
    double s = 0.0, c = 0.0;
    for (size_t n = 0; n < y.size(); ++n) {
        const double w = audiotest::kTwoPi * freqHz * static_cast<double>(start + n) / rateHz;
        s += y[n] * std::sin(w);
        c += y[n] * std::cos(w);
    }
    return std::atan2(c, s);
}

} // namespace

// At every rate the path resamples, and with every period from 16 frames
// on, the latency the ports report is the frames an impulse takes through
// the path.  One server per rate, its period changed while running.  At the
// shortest periods on a busy machine the test clients, and Fenwave, miss a
// cycle now and then (no real-time priority), and JACK's clock read by a
// client that starts late already shows the next cycle: a pulse that
// crosses such a moment may be a period off, so the delay is the first that
// three pulses agree on.
TEST(JackClientRates, ReportedLatencyIsTheDelayOfAnImpulse)
{
    for (const int rate : {44100, 96000, 176400, 192000}) {
        cResampledRig rig(rate, 256, 0.0, 0.0, FlatSettings());
        ASSERT_TRUE(rig.Start()) << rate << " Hz";
        for (const int period : {16, 256, 1024}) {
            if (rig.mClient->Status().periodFrames != period) {
                ASSERT_EQ(jack_set_buffer_size(rig.mObserver, static_cast<jack_nframes_t>(period)), 0);
                ASSERT_TRUE(fwtest::WaitUntil([&] { return rig.mClient->Status().periodFrames == period; }, kJoinMs))
                    << rate << " Hz, period " << period;
            }
            const int reported = rig.ReportedLatency();
            EXPECT_GT(reported, 0) << rate << " Hz, period " << period;
            // A late test client can only blur a measurement by whole
            // periods: the path's delay is the reported one if any of three
            // measurements finds it so.
            std::string measured;
            bool equal = false;
            for (int attempt = 0; attempt < 3 && !equal; ++attempt) {
                const int delay = rig.AgreedPulseDelay(4 * reported + 4 * period);
                measured += " " + std::to_string(delay);
                equal = delay == reported;
            }
            EXPECT_TRUE(equal) << rate << " Hz, period " << period << ": reported " << reported << ", measured"
                               << measured;
        }
    }
}

// A client before Fenwave's that blocks for a few periods makes the server
// run cycles without Fenwave.  The resampled path is resynchronised in the
// next cycle Fenwave runs: a pulse that was inside the path during the gap
// comes out exactly the latency after it went in (without the
// resynchronisation it comes the gap later); and once the gap and the
// transient it starts have passed, a tone has its level within 0.01 dB of
// the graph and the phase it had before.  Three gaps; the state counts them.
TEST(JackClientRates, AfterSkippedCyclesTheResampledPathIsExactAgain)
{
    constexpr int kSkipRate = 44100, kSkipPeriod = 64;
    constexpr int kBlockMs = 3 * 1000 * kSkipPeriod / kSkipRate; // a gap of two to four periods
    constexpr double kToneHz = 1000.0, kAmplitude = 0.25;
    {
        cResampledRig rig(kSkipRate, kSkipPeriod, 0.0, 0.0, FlatSettings());
        ASSERT_TRUE(rig.Start());
        const int latency = rig.mClient->Status().latencyFrames;
        // A test client that misses a cycle of its own around the gap blurs
        // a measurement by a whole period; without the resynchronisation
        // every pulse comes the gap late.  So each gap counts as exact when
        // one of three pulses across a gap of its own is.
        for (int gap = 1; gap <= 3; ++gap) {
            std::string measured;
            bool exact = false;
            for (int attempt = 0; attempt < 3 && !exact; ++attempt) {
                const int delay = rig.PulseDelay(4 * latency, kBlockMs);
                measured += " " + std::to_string(delay);
                exact = delay == latency;
            }
            EXPECT_TRUE(exact) << "gap " << gap << ": latency " << latency << ", measured" << measured;
        }
    }

    sEqSettings settings = FlatSettings();
    peq::Biquad c{};
    peq::designBand(peq::kBell, 0, 6.0, kToneHz, 1.0, c);
    const peq::FixedBiquad bell = peq::toFixed(c);
    std::copy(bell.begin(), bell.end(), settings.stored[0].begin());
    cResampledRig rig(kSkipRate, kSkipPeriod, kToneHz, kAmplitude, settings);
    ASSERT_TRUE(rig.Start());
    const double modelDb = ToDb(audiotest::ModelGain(settings, kToneHz));
    const int latency = rig.mClient->Status().latencyFrames;
    const int settle = latency + kSkipRate / 50; // the converters' and the bell's transients
    const int window = kSkipRate / 20;           // 50 whole cycles of the tone

    // Level and phase over the first window that starts the settling time
    // after the last frame recorded and is recorded whole with no irregular
    // cycle of the test clients and no gap of Fenwave's meanwhile (on a busy
    // machine they miss cycles now and then; many tries).
    auto measure = [&](double &levelDb, double &phase) {
        std::vector<float> y(static_cast<size_t>(window));
        for (int attempt = 0; attempt < 40; ++attempt) {
            const int irregular = rig.Irregular(), skips = rig.mClient->Skips();
            const uint32_t from = rig.mRecorder->RecordedUntil() + static_cast<uint32_t>(settle);
            const uint32_t until = from + static_cast<uint32_t>(window);
            if (!fwtest::WaitUntil([&] { return int32_t(rig.mRecorder->RecordedUntil() - until) >= 0; }, kJoinMs))
                return false;
            bool whole = rig.Irregular() == irregular && rig.mClient->Skips() == skips;
            for (int n = 0; n < window && whole; ++n)
                whole = rig.mRecorder->At(0, from + static_cast<uint32_t>(n), y[static_cast<size_t>(n)]);
            if (!whole)
                continue;
            levelDb = ToDb(audiotest::FitAmplitude(y.data(), window, kToneHz, kSkipRate, static_cast<long>(from)) /
                           kAmplitude);
            phase = FitPhase(y, kToneHz, kSkipRate, from);
            return true;
        }
        return false;
    };
    double levelDb = 0.0, phase = 0.0, phaseBefore = 0.0;
    ASSERT_TRUE(measure(levelDb, phaseBefore));
    EXPECT_NEAR(levelDb, modelDb, 0.01) << "before any gap";
    for (int gap = 1; gap <= 3; ++gap) {
        const int skipsBefore = rig.mClient->Skips();
        rig.mPlayer->BlockOneCycle(kBlockMs);
        ASSERT_TRUE(fwtest::WaitUntil([&] { return rig.mClient->Skips() > skipsBefore; }, kJoinMs))
            << "gap " << gap << ": no cycle ran without Fenwave";
        ASSERT_TRUE(measure(levelDb, phase)) << "gap " << gap; // the gap has ended: Fenwave runs again
        EXPECT_NEAR(levelDb, modelDb, 0.01) << "gap " << gap;
        EXPECT_NEAR(std::remainder(phase - phaseBefore, audiotest::kTwoPi), 0.0, 0.01) << "gap " << gap;
    }
    EXPECT_TRUE(fwtest::WaitUntil([&] { return rig.mClient->Status().skips == rig.mClient->Skips(); }, kJoinMs));
    EXPECT_NE(rig.mClient->Status().Text().find("resynchronised after"), std::string::npos) << rig.mClient->Status().Text();
}
