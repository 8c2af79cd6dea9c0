// The unit's signal path against a real jackd (dummy back end, a server of
// the test's own): a sine played through fenwave-unit comes out at the
// level a display sets over TCP.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <csignal>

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

} // namespace
