// The display program's signal path: the audio options, the "Audio" menu
// after View, and the audio state in the menu bar, without a server (no box,
// "no audio server") and with a real dummy jackd.
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "audio/audiooptions.h"
#include "audio/jackclient.h"
#include "app/panel/audiocontroller.h"
#include "app/panel/fenwavewindow.h"
#include "audio/audiooptions.h"
#include "app/shell/fenwaveapp.h"
#include "tests/support/fwtest.h"
#include "tests/audio/jacktest.h"
#include "app/desktop/programpath.h"
#include "app/shell/sdidecframe.h"
#include "app/panel/fenwavewindow.h"
#include "app/panel/spectrumcontroller.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "widgets/levelmeters.h"

namespace {

// Checks audio from the command line up to the menu bar. The table-driven test feeds argument
// lists to ParseAudioOptions and compares the result with one of these rows. The fixture tests
// start the whole application with given options, then read the state label and trigger the menu
// actions, once with no server to find, once with audio switched off and once against a running
// JACK server. Since the state can change after start-up, those that depend on the server wait for
// the label with a time limit.
struct sOptionsCase {
    std::vector<const char *> args;
    bool ok;
    bool enabled;
    const char *client;
    int channels;
    bool connect;
    const char *error;
};

} // namespace

TEST(AudioOptions, ReadsTheFourOptionsAndLeavesTheRest)
{
    // Columns follow the struct's order. A row without an option expects its default, such as 2
    // channels. In the "--preset" row the parser has to pass over an option that isn't its own and
    // still read the one after it. "2x" must fail although it begins with a valid digit.
    const sOptionsCase cases[] = {
        {{}, true, true, "fenwave", 2, false, ""},
        {{"--no-audio"}, true, false, "fenwave", 2, false, ""},
        {{"--audio-client", "eq2", "--channels", "8", "--connect"}, true, true, "eq2", 8, true, ""},
        {{"--preset", "x.fwp", "--channels", "1"}, true, true, "fenwave", 1, false, ""},
        {{"--channels", "0"}, false, true, "fenwave", 2, false, "--channels takes a number from 1 to 8"},
        {{"--channels", "9"}, false, true, "fenwave", 2, false, "--channels takes a number from 1 to 8"},
        {{"--channels", "2x"}, false, true, "fenwave", 2, false, "--channels takes a number from 1 to 8"},
        {{"--channels"}, false, true, "fenwave", 2, false, "--channels needs a value"},
        {{"--audio-client"}, false, true, "fenwave", 2, false, "--audio-client needs a value"},
        {{"--audio-client", ""}, false, true, "fenwave", 2, false, "--audio-client needs a name"},
    };
    for (const sOptionsCase &c : cases) {
        // The program name goes in first, as in a real argv, so the case's own arguments start at
        // index 1.
        std::vector<const char *> argv = {"fenwave"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sAudioOptions o;
        std::string error;
        const bool ok = ParseAudioOptions(static_cast<int>(argv.size()), argv.data(), o, error);
        const std::string where = argv.size() > 1 ? argv[1] : "(none)";
        EXPECT_EQ(ok, c.ok) << where;
        EXPECT_EQ(error, c.error) << where;
        // After a failure only the result and the message are compared; the option columns of a
        // failing row are not checked.
        if (!ok)
            continue;
        EXPECT_EQ(o.enabled, c.enabled) << where;
        EXPECT_EQ(o.jack.clientName, c.client) << where;
        EXPECT_EQ(o.jack.channels, c.channels) << where;
        EXPECT_EQ(o.jack.connectPlayback, c.connect) << where;
    }
}

namespace {

class AudioMenu : public ::testing::Test {
protected:
    void Open(const sAudioOptions &options, bool spectrum = false)
    {
        mSink.Install();
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
        if (spectrum)
            mApp->SetSpectrum(std::make_unique<cSpectrumController>(sSpectrumOptions{}));
        mApp->SetAudio(std::make_unique<cAudioController>(options));
        mApp->InitInstance();
        mFrame = mApp->MainWindow();
        ASSERT_NE(mFrame, nullptr);
        mAudio = mApp->Audio();
    }
    void TearDown() override
    {
        mApp.reset();
        EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
        mSink.Uninstall();
    }
    QString State() const { return mAudio->StateLabel()->text(); }

    fwtest::cRecordingSink mSink;
    std::unique_ptr<TFenwaveApp> mApp;
    // This and mAudio are borrowed from mApp and must not be used once it is reset.
    TSDIDecFrame *mFrame = nullptr;
    cAudioController *mAudio = nullptr;
};

} // namespace

// No server: the menu is there after View, the state says "no audio server"
// in the menu bar, Process Audio is checked (the client keeps looking), and
// no box comes up.  Switched off, the state says so.
TEST_F(AudioMenu, WithoutAServerTheStateSaysSoAndNoBoxComesUp)
{
    setenv("JACK_DEFAULT_SERVER", ("fenwave-none-" + std::to_string(getpid())).c_str(), 1);
    Open(sAudioOptions{});
    QStringList titles;
    for (QAction *a : mFrame->menuBar()->actions())
        titles << a->text();
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.indexOf("&Audio"), titles.indexOf("&View") + 1) << titles.join(",").toStdString();
    QStringList items;
    for (QAction *a : mAudio->Menu()->actions())
        items << a->text();
    EXPECT_EQ(items, QStringList({"&Process Audio", "&Connect to Playback"}));
    // In the panel's footer strip, at its left end.
    ASSERT_NE(mAudio->StateLabel(), nullptr);
    EXPECT_EQ(mAudio->StateLabel()->parentWidget(), static_cast<QWidget *>(mFrame->Client()));
    EXPECT_GE(mAudio->StateLabel()->geometry().top(), 408);
    EXPECT_LE(mAudio->StateLabel()->geometry().bottom(), 431);

    EXPECT_TRUE(QTest::qWaitFor([&] { return State() == "no audio server"; }, 10000)) << State().toStdString();
    EXPECT_TRUE(mAudio->ProcessAction()->isChecked());
    mAudio->ProcessAction()->trigger();
    EXPECT_FALSE(mAudio->ProcessAction()->isChecked());
    EXPECT_EQ(State(), "audio off");
}

TEST_F(AudioMenu, NoAudioStartsDisplayOnly)
{
    sAudioOptions options;
    options.enabled = false;
    Open(options);
    EXPECT_FALSE(mAudio->ProcessAction()->isChecked());
    EXPECT_FALSE(mAudio->Client()->Started());
    EXPECT_EQ(State(), "audio off");
}

// With a server the state names it, its rate and the channels; "Connect to
// Playback" connects the outputs, which nothing connected before.
TEST_F(AudioMenu, WithAServerTheStateNamesItAndConnectToPlaybackConnects)
{
    jacktest::cJackServer server(48000, 256);
    ASSERT_TRUE(server.Start());
    sAudioOptions options;
    options.jack.channels = 3;
    Open(options);
    const QString expected = QString::fromStdString("JACK \"" + server.Name() + "\": 48000 Hz, 3 channels");
    EXPECT_TRUE(QTest::qWaitFor([&] { return State() == expected; }, 20000)) << State().toStdString();
    EXPECT_TRUE(mAudio->ProcessAction()->isChecked());
    // Shown whole inside the panel, and to assistive technology as a status.
    QLabel *label = mAudio->StateLabel();
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(expected));
    EXPECT_GE(label->geometry().left(), 0);
    EXPECT_LT(label->geometry().right(), 480) << "clear of the A/B setting";
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::StatusBar);
    EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("Audio state"));
    EXPECT_EQ(a11y->text(QAccessible::Description), expected);

    jack_status_t status{};
    jack_client_t *observer = jack_client_open("observer", JackNoStartServer, &status);
    ASSERT_NE(observer, nullptr);
    const std::string out1 = mAudio->Client()->Status().client + ":out_1";
    jack_port_t *port = jack_port_by_name(observer, out1.c_str());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(jack_port_connected(port), 0);
    mAudio->ConnectAction()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return jack_port_connected_to(port, "system:playback_1"); }, 10000));
    jack_client_close(observer);
    mApp.reset(); // the client leaves before the server stops
}

// A 1 kHz sine at -12 dBFS into both inputs: the graph shows the output's
// spectrum peaking at -12 dBFS in the 1 kHz band, and the picture differs
// from the one without the spectrum only within a tone's width (half an
// octave: the window's leakage) of the 1 kHz column; the meters show the sine's
// peak on both channels.
TEST_F(AudioMenu, ASinePlayingShowsInTheGraphAboveItsColumnOnly)
{
    jacktest::cJackServer server(48000, 256);
    ASSERT_TRUE(server.Start());
    Open(sAudioOptions{}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mAudio->Client()->Status().state == audio::eAudioState::Running; }, 20000))
        << State().toStdString();
    jacktest::cPlayer player("sine", 2, 1000.0, std::pow(10.0, -12.0 / 20.0));
    ASSERT_TRUE(player.Ok());
    const std::string fenwave = mAudio->Client()->Status().client;
    ASSERT_EQ(jack_connect(player.Client(), player.Port(0).c_str(), (fenwave + ":in_1").c_str()), 0);
    ASSERT_EQ(jack_connect(player.Client(), player.Port(1).c_str(), (fenwave + ":in_2").c_str()), 0);

    cPEQGraphDisplay *graph = mFrame->Client()->Graph();
    cSpectrumController *spectrum = mApp->Spectrum();
    ASSERT_TRUE(graph && spectrum);
    spectrum->SetSpeed(audio::eSpectrumSpeed::Fast);
    const size_t at = static_cast<size_t>(spectrum::kBandAt1kHz);
    // The sine's start (cut in by the connection) spreads over every band;
    // wait until the average and the peaks elsewhere have fallen off the
    // scale.
    auto settled = [&](const spectrum::sFrame &f) {
        for (size_t b = 0; b < f.outDb.size(); ++b)
            if ((b + 2 < at || b > at + 2) && (f.outDb[b] > spectrum::kBottomDb || f.outPeakDb[b] > spectrum::kBottomDb))
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const spectrum::sFrame &f = graph->shownSpectrum();
            return graph->spectrumDrawn() && f.outDb[at] > -13.0f && settled(f) && f.meters.channels == 2 &&
                   f.meters.out[1].peakDb > -12.2f;
        },
        20000));
    const spectrum::sFrame frame = graph->shownSpectrum();
    EXPECT_NEAR(frame.outDb[at], -12.0, 1.0);
    EXPECT_EQ(std::max_element(frame.outDb.begin(), frame.outDb.end()) - frame.outDb.begin(), spectrum::kBandAt1kHz);
    EXPECT_NEAR(frame.meters.in[0].peakDb, -12.0, 0.1);
    ASSERT_NE(spectrum->OutputMeters(), nullptr);
    EXPECT_TRUE(spectrum->OutputMeters()->isVisible());

    // Each picture taken from the graph as it is (the sound keeps
    // arriving), then again with the spectrum off.
    spectrum->SetShow(spectrum::eShow::Output);
    const QImage on = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
    spectrum->SetShow(spectrum::eShow::Off);
    const QImage off = graph->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double column = graph->model().frequencyColumn(1000.0);
    // The bands next but one may lie just above the scale's floor: the line
    // down from them reaches three bands out.
    const double reach = graph->model().frequencyColumn(1000.0 * std::exp2(3.0 / 6.0)) - column + 1.0;
    int changed = 0;
    std::string outside;
    for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x)
            if (on.pixel(x, y) != off.pixel(x, y)) {
                ++changed;
                if (std::abs(x - column) > reach)
                    outside += " " + std::to_string(x) + "," + std::to_string(y);
            }
    EXPECT_GT(changed, 20) << "the spectrum is not drawn";
    EXPECT_EQ(outside, "") << "column of 1 kHz " << column;
    mApp.reset(); // the client leaves before the server stops
}
