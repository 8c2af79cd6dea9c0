/*
 * Carries the fixture that runs the whole application in a test, and the helpers that feed it
 * input. SetUp installs the recording sink and makes a folder named after the running test inside
 * the run's configuration folder. StartApp builds the application on a state file there and waits
 * for it to settle, and TearDown takes it all down again. The Send functions and Type deliver
 * their events synchronously, so a widget's handlers have run by the time they return.
 */
#include "tests/app/apptest.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/desktop/programpath.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/fenwaveapp.h"
#include "app/shell/sdidecframe.h"
#include "control/sysbuild.h"

namespace fs = std::filesystem;

namespace apptest {

const std::string &RunConfigFolder(const char *prefix)
{
    static const std::string folder = [prefix] {
        std::string t = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp fills in the X's inside t itself, so t holds the real folder name from here on.
        if (!mkdtemp(t.data()))
            std::abort();
        setenv("XDG_CONFIG_HOME", t.c_str(), 1);
        std::atexit([] { fs::remove_all(RunConfigFolder()); });
        return t;
    }();
    return folder;
}

std::string ReadAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

void SendWheel(QWidget *w, QPointF at, int delta)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

void SendWheel(QWidget *w, int delta)
{
    SendWheel(w, QPointF(w->width() / 2.0, w->height() / 2.0), delta);
}

void Type(QLineEdit *box, const char *text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

void cAppTest::SetUp()
{
    mSink.SetKeepLimit(2000);
    mSink.Install();
    mFolder = fs::path(RunConfigFolder()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(mFolder / "fenwave");
}

void cAppTest::TearDown()
{
    // The application goes first, while the sink it reports to and the folder with its state file
    // still exist.
    mApp.reset();
    mSink.Uninstall();
    fs::remove_all(mFolder);
}

void cAppTest::StartApp(sPresetStartup startup, const std::function<void(TFenwaveApp &)> &prepare,
                        const std::function<bool()> &ready)
{
    if (startup.statePath.empty())
        startup.statePath = StatePath().string();
    mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
    mApp->EnablePresets(startup);
    if (prepare)
        prepare(*mApp);
    mApp->InitInstance();
    mFrame = mApp->MainWindow();
    ASSERT_NE(mFrame, nullptr);
    mWindow = mFrame->Client();
    mPresets = mApp->Presets();
    ASSERT_NE(mPresets, nullptr);
    // ready is asked only once the first two conditions hold, so it can count on restored presets
    // and an idle system builder.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mPresets->Restored() && mWindow->SystemBuilder()->Pending() == 0 && (!ready || ready()); },
        kWaitMs))
        << mSink.Describe(20);
    fwtest::cRecordingObject ticks("Start-up Scans", 0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= 2; }, 30000));
}

} // namespace apptest
