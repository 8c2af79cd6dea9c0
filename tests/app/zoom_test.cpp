// View > Zoom end to end: the application object with its frame, window,
// poll and tick threads; input as Qt events a person's mouse and keys give,
// delivered to the view that shows the panel above 100 %.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/desktop/programpath.h"
#include "app/panel/fenwavewindow.h"
#include "app/panel/presetcontroller.h"
#include "app/shell/fenwaveapp.h"
#include "app/shell/menutables.h"
#include "app/shell/sdidecframe.h"
#include "control/sysbuild.h"
#include "resources/pictures.h"
#include "tests/support/fwtest.h"
#include "widgets/bitmapresource.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/rotarybitmaps.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 10000;
const QSize kPanel(612, 432);

const std::string &RunConfigFolder()
{
    static const std::string folder = [] {
        std::string t = (fs::temp_directory_path() / "fenwave-zoom-gui-XXXXXX").string();
        if (!mkdtemp(t.data()))
            std::abort();
        setenv("XDG_CONFIG_HOME", t.c_str(), 1);
        std::atexit([] { fs::remove_all(RunConfigFolder()); });
        return t;
    }();
    return folder;
}
const bool kConfigSet = !RunConfigFolder().empty();

std::string ReadAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void SendWheel(QWidget *w, QPointF at, int delta)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

class ZoomApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSink.SetKeepLimit(2000);
        mSink.Install();
        mFolder = fs::path(RunConfigFolder()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(mFolder / "fenwave");
        Start();
    }
    void Start()
    {
        sPresetStartup startup;
        startup.statePath = StatePath().string();
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
        mApp->EnablePresets(startup);
        mApp->InitInstance();
        mFrame = mApp->MainWindow();
        ASSERT_NE(mFrame, nullptr);
        mWindow = mFrame->Client();
        mPresets = mApp->Presets();
        ASSERT_NE(mPresets, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return mPresets->Restored() && mWindow->SystemBuilder()->Pending() == 0; }, kWaitMs))
            << mSink.Describe(20);
        fwtest::cRecordingObject ticks("Start-up Scans", 0, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= 2; }, kWaitMs));
    }
    void TearDown() override
    {
        mApp.reset();
        mSink.Uninstall();
        fs::remove_all(mFolder);
    }
    fs::path StatePath() const { return mFolder / "fenwave" / "last.txt"; }
    // Where a point of the panel is on the screen's widget that takes the
    // input: the panel itself at 100 %, the view's viewport above.
    QWidget *InputWidget() const { return mFrame->ZoomView() ? mFrame->ZoomView()->viewport() : mWindow; }
    QPointF InputPoint(QWidget *control, QPointF at) const
    {
        const QPointF onPanel = control->mapTo(mWindow, at.toPoint());
        return mFrame->ZoomView() ? mFrame->ZoomView()->mapFromScene(onPanel) : onPanel;
    }
    // What the frame shows below its menu bar, as the screen would.
    QImage PanelPicture() const
    {
        QWidget *shown = mFrame->centralWidget();
        return shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    fwtest::cRecordingSink mSink;
    fs::path mFolder;
    std::unique_ptr<TFenwaveApp> mApp;
    TSDIDecFrame *mFrame = nullptr;
    TFenwaveWindow *mWindow = nullptr;
    cPresetController *mPresets = nullptr;
};

} // namespace

TEST_F(ZoomApp, Probe)
{
    EXPECT_EQ(mFrame->size(), QSize(612, 451));
    const QImage start = PanelPicture();
    ASSERT_TRUE(mFrame->SetZoom(200));
    QApplication::processEvents();
    EXPECT_EQ(mFrame->size(), QSize(1224, 19 + 864));
    const QImage two = PanelPicture();
    two.save("/tmp/zoom200.png");
    EXPECT_EQ(two.size(), QSize(1224, 864));
    ASSERT_TRUE(mFrame->SetZoom(150));
    PanelPicture().save("/tmp/zoom150.png");
    ASSERT_TRUE(mFrame->SetZoom(100));
    EXPECT_EQ(mFrame->size(), QSize(612, 451));
    EXPECT_EQ(PanelPicture(), start);
}
