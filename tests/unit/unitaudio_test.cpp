// The unit's signal path against a real jackd (dummy back end, a server of
// the test's own): a sine played through fenwave-unit comes out at the
// level a display sets over TCP; a display that subscribes to the EQ's
// spectrum gets the spectrum of the sine, no oftener than 15 times a second,
// also while another display that subscribed reads nothing.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <csignal>

#include "eq/spectrumframe.h"
#include "eq/veskparameq.h"
#include "tests/support/fwtest.h"
#include "tests/audio/jacktest.h"
#include "tests/unit/unitproc.h"

using namespace unittest;

namespace {

constexpr int kRate = 48000;
constexpr double kAmplitude = 0.5;
constexpr uint32_t kWindow = kRate / 10; // 100 ms: many periods of the sine

// The largest output sample of the last kWindow recorded frames (-1 while
// fewer have been recorded).
double RecentPeak(const jacktest::cRecorder &recorder)
{
    const uint32_t until = recorder.RecordedUntil();
    if (recorder.Cycles() == 0 || until - recorder.Origin() < kWindow) return -1;
    double peak = 0;
    for (uint32_t t = until - kWindow; t != until; ++t) {
        float v = 0;
        if (recorder.At(0, t, v)) peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    return peak;
}

TEST(UnitAudio, ALevelSetByADisplayReachesTheSound)
{
    jacktest::cJackServer server(kRate, 256);
    ASSERT_TRUE(server.Start()) << "jackd did not start (log " << server.Log() << ")";
    cTempFolder folder;
    cUnitProcess unitProcess({"--listen", "127.0.0.1:0", "--state", folder.File("unit.txt"), "--channels", "1",
                              "--audio-client", "unit-under-test"});
    const uint16_t port = unitProcess.WaitForPort();
    ASSERT_NE(port, 0) << unitProcess.Log();
    ASSERT_GE(unitProcess.WaitForLine("audio: JACK"), 0) << unitProcess.Log();

    jacktest::cPlayer player("unit-test-player", 1, 1000.0, kAmplitude);
    jacktest::cRecorder recorder("unit-test-recorder", 1, kRate * 60);
    ASSERT_TRUE(player.Ok() && recorder.Ok());
    ASSERT_EQ(jack_connect(player.Client(), player.Port(0).c_str(), "unit-under-test:in_1"), 0);
    ASSERT_EQ(jack_connect(player.Client(), "unit-under-test:out_1", recorder.Port(0).c_str()), 0);

    // Flat: the sine comes through unchanged.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return std::fabs(RecentPeak(recorder) - kAmplitude) < 0.01; }, kWaitMs))
        << "peak " << RecentPeak(recorder);

    cDisplayPeer display(port);
    const int eq = display.Find("Unit Eq");
    ASSERT_GT(eq, 0);
    const int16_t minus6Db = -6 * 256;
    display.SendMessage(static_cast<uint16_t>(eq), 1, M_EQ_LEVEL,
                        {static_cast<uint8_t>(static_cast<uint16_t>(minus6Db) >> 8),
                         static_cast<uint8_t>(minus6Db & 0xFF)});
    const double expected = kAmplitude * std::pow(10.0, -6.0 / 20.0);
    EXPECT_TRUE(fwtest::WaitUntil([&] { return std::fabs(RecentPeak(recorder) - expected) < 0.01; }, kWaitMs))
        << "peak " << RecentPeak(recorder) << ", expected " << expected;

    unitProcess.Signal(SIGTERM);
    EXPECT_EQ(unitProcess.WaitForExit(kWaitMs), 0) << unitProcess.Log();
}

// M_ADD_INFORM (or M_REMOVE_INFORM) for the EQ's spectrum, informed with
// method 0x8000 to handle, unacknowledged.
Bytes SpectrumSubscription(uint16_t handle)
{
    return {0, 0, static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle), 0x80, 0x00, 0x80, 0x05, 1, 0};
}

// The next spectrum frame for handle (other packets are passed over).
bool NextFrame(cDisplayPeer &display, uint16_t handle, spectrum::sFrame &frame, int timeoutMs = kWaitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sPacket packet;
    while (std::chrono::steady_clock::now() < until) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (!display.Read(packet, std::max(left, 1)))
            return false;
        if (!packet.utility && packet.destination == handle && packet.method == 0x8000 &&
            spectrum::DecodeCompact(packet.payload.data(), packet.payload.size(), frame))
            return true;
    }
    return false;
}

TEST(UnitAudio, ASubscribedDisplayGetsTheSpectrumOfTheUnitsSound)
{
    jacktest::cJackServer server(kRate, 256);
    ASSERT_TRUE(server.Start()) << "jackd did not start (log " << server.Log() << ")";
    cTempFolder folder;
    cUnitProcess unitProcess({"--listen", "127.0.0.1:0", "--state", folder.File("unit.txt"), "--channels", "1",
                              "--audio-client", "unit-spectrum"});
    const uint16_t port = unitProcess.WaitForPort();
    ASSERT_NE(port, 0) << unitProcess.Log();
    ASSERT_GE(unitProcess.WaitForLine("audio: JACK"), 0) << unitProcess.Log();
    jacktest::cPlayer player("unit-spectrum-player", 1, 1000.0, std::pow(10.0, -12.0 / 20.0));
    ASSERT_TRUE(player.Ok());
    ASSERT_EQ(jack_connect(player.Client(), player.Port(0).c_str(), "unit-spectrum:in_1"), 0);

    cDisplayPeer display(port);
    const int eq = display.Find("Unit Eq");
    ASSERT_GT(eq, 0);
    display.SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM, SpectrumSubscription(2));
    // The first windows start in silence: wait for the tone's level.
    spectrum::sFrame frame;
    bool toned = false;
    for (int i = 0; i < 200 && !toned; ++i) {
        ASSERT_TRUE(NextFrame(display, 2, frame)) << unitProcess.Log();
        toned = frame.active && frame.outDb[spectrum::kBandAt1kHz] > -13.0f;
    }
    ASSERT_TRUE(toned);
    EXPECT_TRUE(frame.hasInput);
    EXPECT_EQ(std::max_element(frame.outDb.begin(), frame.outDb.end()) - frame.outDb.begin(), spectrum::kBandAt1kHz);
    EXPECT_NEAR(frame.outDb[spectrum::kBandAt1kHz], -12.0, 1.0);
    EXPECT_NEAR(frame.inDb[spectrum::kBandAt1kHz], -12.0, 1.0);

    // Never more than 15 a second (a busy machine sends fewer, never more).
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    for (; frames < 30; ++frames)
        ASSERT_TRUE(NextFrame(display, 2, frame));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(frames, 15.0 * seconds + 1.0) << frames << " frames in " << seconds << " s";

    // A display that subscribes and reads nothing does not hold up the
    // display that reads: it keeps getting frames.
    cDisplayPeer stalled(port, 4096);
    ASSERT_TRUE(stalled.Connected());
    ASSERT_EQ(stalled.Find("Unit Eq", 3), eq);
    stalled.SendMessage(static_cast<uint16_t>(eq), 3, M_ADD_INFORM, SpectrumSubscription(3));
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(NextFrame(display, 2, frame)) << "frame " << i << "\n" << unitProcess.Log();

    // Unsubscribed, the frames stop (what was on its way may still come).
    display.SendMessage(static_cast<uint16_t>(eq), 2, M_REMOVE_INFORM, SpectrumSubscription(2));
    bool stopped = false;
    for (int i = 0; i < 40 && !stopped; ++i)
        stopped = !NextFrame(display, 2, frame, 1000);
    EXPECT_TRUE(stopped);

    unitProcess.Signal(SIGTERM);
    EXPECT_EQ(unitProcess.WaitForExit(kWaitMs), 0) << unitProcess.Log();
}

} // namespace
