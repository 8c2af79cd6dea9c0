// fenwave --unit showing the unit's spectrum: a jackd of the test's own, the
// real fenwave-unit with its signal path in another process, a 1 kHz sine
// at -12 dBFS played into it, and the display's window here.  The graph
// shows the unit's output spectrum peaking at 1 kHz at -12 dBFS; with the
// spectrum off nothing is drawn, and once it is on again the pictures come
// back (the subscription is removed and made again).
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>

#include "app/panel/fenwavewindow.h"
#include "app/panel/remotedisplay.h"
#include "app/panel/spectrumcontroller.h"
#include "app/desktop/programpath.h"
#include "app/shell/fenwaveapp.h"
#include "app/shell/sdidecframe.h"
#include "comms/connthrd.h"
#include "eq/spectrumreceiver.h"
#include "tests/audio/jacktest.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"
#include "tests/unit/unitproc.h"
#include "widgets/graph/peqgraphdisplay.h"

using namespace unittest;

namespace {
constexpr int kLinkWaitMs = kWaitMs + cRemoteEqLink::kRetryMs;
} // namespace

TEST(RemoteSpectrum, TheDisplayShowsTheUnitsSpectrumWhileItShowsOne)
{
    fwtest::cRecordingSink sink;
    sink.Install();
    jacktest::cJackServer server(48000, 256);
    ASSERT_TRUE(server.Start()) << "jackd did not start (log " << server.Log() << ")";
    cTempFolder folder;
    const uint16_t port = commstest::ClosedLoopbackPort();
    cUnitProcess unitProcess({"--listen", "127.0.0.1:" + std::to_string(port), "--state", folder.File("unit.txt"),
                              "--channels", "1", "--audio-client", "remote-spectrum-unit"});
    ASSERT_NE(unitProcess.WaitForPort(), 0) << unitProcess.Log();
    ASSERT_GE(unitProcess.WaitForLine("audio: JACK"), 0) << unitProcess.Log();
    jacktest::cPlayer player("remote-spectrum-player", 1, 1000.0, std::pow(10.0, -12.0 / 20.0));
    ASSERT_TRUE(player.Ok());
    ASSERT_EQ(jack_connect(player.Client(), player.Port(0).c_str(), "remote-spectrum-unit:in_1"), 0);

    {
        cRemoteDisplay remote("127.0.0.1", port);
        TFenwaveApp app(ProgramFilePath());
        app.SetSpectrum(std::make_unique<cSpectrumController>(sSpectrumOptions{}));
        app.InitInstance();
        ASSERT_NE(app.MainWindow(), nullptr);
        cPEQGraphDisplay *graph = app.MainWindow()->Client()->Graph();
        cSpectrumController *spectrum = app.Spectrum();
        ASSERT_TRUE(graph && spectrum && spectrum->Receiver());
        EXPECT_EQ(spectrum->Service(), nullptr) << "a display of a unit analyses nothing itself";
        const size_t at = static_cast<size_t>(spectrum::kBandAt1kHz);
        auto toneShown = [&] {
            const spectrum::sFrame &f = graph->shownSpectrum();
            return graph->spectrumDrawn() && f.outDb[at] > -13.0f && f.outDb[at] < -11.0f;
        };
        ASSERT_TRUE(QTest::qWaitFor(toneShown, kLinkWaitMs + kWaitMs)) << unitProcess.Log() << sink.Describe(5);
        const spectrum::sFrame frame = graph->shownSpectrum();
        EXPECT_EQ(std::max_element(frame.outDb.begin(), frame.outDb.end()) - frame.outDb.begin(), spectrum::kBandAt1kHz);
        EXPECT_TRUE(frame.hasInput);
        EXPECT_NEAR(frame.inDb[at], -12.0, 1.0);

        spectrum->SetShow(spectrum::eShow::Off);
        EXPECT_FALSE(graph->spectrumDrawn());
        const uint64_t before = spectrum->Receiver()->Received();
        spectrum->SetShow(spectrum::eShow::Both);
        ASSERT_TRUE(QTest::qWaitFor([&] { return spectrum->Receiver()->Received() > before + 5 && toneShown(); },
                                    kWaitMs));
    }
    // Ended as a unit is ended: a unit killed with its JACK client open
    // leaves its server unable to end cleanly.
    unitProcess.Signal(SIGTERM);
    EXPECT_EQ(unitProcess.WaitForExit(kWaitMs), 0) << unitProcess.Log();
    EXPECT_EQ(sink.Count(), 0u) << sink.Describe(20);
    sink.Uninstall();
}
