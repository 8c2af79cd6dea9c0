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

#include <cstdlib>
#include <memory>

#include "audio/jackclient.h"
#include "app/panel/audiocontroller.h"
#include "app/panel/fenwavewindow.h"
#include "audio/audiooptions.h"
#include "app/shell/fenwaveapp.h"
#include "tests/support/fwtest.h"
#include "tests/audio/jacktest.h"
#include "app/desktop/programpath.h"
#include "app/shell/sdidecframe.h"

namespace {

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
        std::vector<const char *> argv = {"fenwave"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sAudioOptions o;
        std::string error;
        const bool ok = ParseAudioOptions(static_cast<int>(argv.size()), argv.data(), o, error);
        const std::string where = argv.size() > 1 ? argv[1] : "(none)";
        EXPECT_EQ(ok, c.ok) << where;
        EXPECT_EQ(error, c.error) << where;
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
    void Open(const sAudioOptions &options)
    {
        mSink.Install();
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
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
