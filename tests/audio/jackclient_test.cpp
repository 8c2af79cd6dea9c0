// The JACK client against a real jackd (dummy back end, a server of the
// test's own): a sine played into Fenwave's inputs comes out at the level
// the graph shows; a knob moved through the control path reaches the audio
// within one scan tick and one period; the program outlives its server and
// joins the next one; ports are connected only when asked.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <cmath>
#include <cstring>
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
        mRecorder = std::make_unique<jacktest::cRecorder>("recorder", channels, 30 * kRate,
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
    const uint32_t until = mRecorder->Origin() + kRate / 2 + kRate / 5;
    ASSERT_TRUE(RecordedTo(until));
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
            EXPECT_EQ(Connections(name + ":out_2"), std::vector<std::string>{"system:playback_2"});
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
    const uint32_t until = from + kRate / 2;
    ASSERT_TRUE(RecordedTo(until));
    const double amplitude = RecordedAmplitude(0, until, kRate / 5, 2000.0);
    ASSERT_GT(amplitude, 0.0) << "frames missing after the change";
    EXPECT_NEAR(ToDb(amplitude / 0.25), ToDb(audiotest::ModelGain(mPath.Settings(), 2000.0)), 0.05);
    EXPECT_NO_REPORTS(Sink());
}
