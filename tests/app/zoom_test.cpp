// View > Zoom end to end: the application object with its frame, window,
// poll and tick threads; input as Qt events a person's mouse and keys give,
// delivered to the view that shows the panel above 100 %.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/desktop/programpath.h"
#include "app/panel/bandeditor.h"
#include "app/panel/fenwavewindow.h"
#include "app/panel/presetcontroller.h"
#include "app/shell/fenwaveapp.h"
#include "app/shell/menutables.h"
#include "app/shell/sdidecframe.h"
#include "control/sysbuild.h"
#include "resources/pictures.h"
#include "tests/app/apptest.h"
#include "tests/support/fwtest.h"
#include "widgets/bitmapresource.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/rotarybitmaps.h"
#include "widgets/winnetswitchdrv.h"
#include "app/panel/ownerdrawbutton.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

const QSize kPanel(612, 432);

const bool kConfigSet = !RunConfigFolder("fenwave-zoom-gui").empty();

class ZoomApp : public cAppTest {
protected:
    void SetUp() override
    {
        cAppTest::SetUp();
        Start();
    }
    void Start(bool flat = false)
    {
        sPresetStartup startup;
        startup.flat = flat;
        StartApp(startup);
    }
    // The widget a person's input at a point of control reaches first, and
    // that point in it: the control itself at 100 %, the view's viewport
    // above.
    QWidget *InputWidget(QWidget *control) const
    {
        return mFrame->ZoomView() ? mFrame->ZoomView()->viewport() : control;
    }
    QPointF InputPoint(QWidget *control, QPointF at) const
    {
        if (!mFrame->ZoomView())
            return at;
        return mFrame->ZoomView()->mapFromScene(QPointF(control->mapTo(mWindow, QPoint(0, 0))) + at);
    }
    // What the frame shows below its menu bar, as the screen would.
    QImage PanelPicture() const
    {
        QWidget *shown = mFrame->centralWidget();
        return shown->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

} // namespace

// The pixels of a resource picture, as the panel shows them.
QImage Resource(int id, bool fine)
{
    return QImage(QStringLiteral(":/bitmaps/%1%2.bmp").arg(id).arg(fine ? "@2x" : ""))
        .convertToFormat(QImage::Format_RGB32);
}

// At each zoom the frame is the menu bar over the panel at the zoom's size,
// above 100 % the pictures are the @2x set (at 200 % shown pixel for pixel,
// the curve drawn as on a screen of twice the density), and back at 100 %
// the panel is the frame's own client again, showing what it showed at
// start-up.
TEST_F(ZoomApp, EachSizeAndBackToTheStartUpPicture)
{
    const int bar = mFrame->menuBar()->height();
    EXPECT_EQ(mFrame->size(), QSize(612, 451));
    EXPECT_EQ(mFrame->ZoomView(), nullptr);
    const QImage start = PanelPicture();
    ASSERT_EQ(start.size(), kPanel);

    // The graph as a screen of twice the density shows it.
    QImage sharpGraph(mWindow->Graph()->size() * 2, QImage::Format_RGB32);
    sharpGraph.setDevicePixelRatio(2);
    mWindow->Graph()->render(&sharpGraph);
    sharpGraph.setDevicePixelRatio(1);

    for (const int percent : {200, 150, 100}) {
        SCOPED_TRACE(percent);
        ASSERT_TRUE(mFrame->SetZoom(percent));
        const qreal zoom = percent / 100.0;
        const QSize panel(qRound(612 * zoom), qRound(432 * zoom));
        EXPECT_EQ(mFrame->Zoom(), percent);
        EXPECT_EQ(mFrame->size(), QSize(panel.width(), bar + panel.height()));
        EXPECT_EQ(mFrame->centralWidget()->size(), panel);
        EXPECT_EQ(mWindow->size(), kPanel) << "the panel keeps its own coordinates";
        const qreal ratio = percent > 100 ? 2 : 1;
        EXPECT_EQ(mWindow->Background().devicePixelRatio(), ratio);
        EXPECT_EQ(mApp->RotaryBitmaps()->mKnobFrames[0]->devicePixelRatio(), ratio);
        EXPECT_EQ(PictureRatio(), zoom);
        QApplication::processEvents();
        const QImage shown = PanelPicture();
        ASSERT_EQ(shown.size(), panel);
        if (percent == 200) {
            // The panel's lettering and the FLATTEN key: the @2x pixels one to one.
            EXPECT_EQ(shown.copy(920, 540, 280, 150), Resource(kPicPanel, true).copy(920, 540, 280, 150));
            EXPECT_EQ(shown.copy(900, 60, 160, 40), Resource(kPicKeyFlattenUp, true));
            EXPECT_NE(shown.copy(900, 60, 160, 40), Resource(kPicKeyFlattenUp, false).scaled(160, 40));
            const QImage graph = shown.copy(QRect(mWindow->Graph()->geometry().topLeft() * 2, sharpGraph.size()));
            EXPECT_EQ(graph, sharpGraph) << "the curve is drawn as at a device ratio of 2";
        }
    }
    EXPECT_EQ(mFrame->ZoomView(), nullptr);
    EXPECT_EQ(mWindow->parentWidget(), mFrame);
    EXPECT_EQ(mFrame->centralWidget(), mWindow);
    EXPECT_EQ(mWindow->graphicsProxyWidget(), nullptr);
    EXPECT_EQ(PanelPicture(), start);
}

// A drag and a wheel notch on a knob at 200 % reach the knob through the
// view and turn it as they do at 100 % (a step per pixel of the panel, four
// a notch); a click in a value box there takes typed keys.
TEST_F(ZoomApp, TheMouseTheWheelAndTypingReachTheControlsAtTwoHundred)
{
    cWinNetRotaryGainLabelDrv *knob = mWindow->GainRotary(0);
    const uint16_t flat = knob->GetValue();
    struct sTurned {
        uint16_t dragged, wheeled;
    };
    auto turn = [&]() -> sTurned {
        QWidget *input = InputWidget(knob);
        const QPointF centre(knob->width() / 2.0, knob->height() / 2.0);
        SendMouse(input, QEvent::MouseButtonPress, InputPoint(knob, centre), Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 10; ++i)
            SendMouse(input, QEvent::MouseMove, InputPoint(knob, centre + QPointF(i, -i)), Qt::NoButton,
                      Qt::LeftButton);
        SendMouse(input, QEvent::MouseButtonRelease, InputPoint(knob, centre + QPointF(10, -10)), Qt::LeftButton,
                  Qt::NoButton);
        EXPECT_TRUE(knob->hasFocus());
        sTurned t{knob->GetValue(), 0};
        SendWheel(input, InputPoint(knob, centre), 120);
        t.wheeled = knob->GetValue();
        return t;
    };
    const sTurned atOne = turn();
    EXPECT_NE(atOne.dragged, flat);
    EXPECT_NE(atOne.wheeled, atOne.dragged);

    mFrame->DispatchCommand(CM_FLATTEN);
    ASSERT_TRUE(QTest::qWaitFor([&] { return knob->GetValue() == flat; }, kWaitMs));
    ASSERT_TRUE(mFrame->SetZoom(200));
    const sTurned atTwo = turn();
    EXPECT_EQ(atTwo.dragged, atOne.dragged);
    EXPECT_EQ(atTwo.wheeled, atOne.wheeled);

    QLineEdit *box = mWindow->GainRotary(1)->EditBox();
    QWidget *input = InputWidget(box);
    const QPointF inBox(box->width() / 2.0, box->height() / 2.0);
    // A click from the window system, which moves the focus as a person's does.
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, InputPoint(box, inBox).toPoint());
    ASSERT_TRUE(box->hasFocus());
    box->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "6");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->GainRotary(1)->GetValue() == 0x8000 + 6 * 256; }, kWaitMs))
        << box->text().toStdString();
}

// The keys work wherever the focus is, at every zoom; the View menu names
// them and checks the zoom shown.
TEST_F(ZoomApp, TheKeysAndTheMenu)
{
    mWindow->FreqRotary(2)->EditBox()->setFocus();
    const struct {
        QKeyCombination key;
        int zoom;
    } steps[] = {
        {Qt::CTRL | Qt::Key_Equal, 150},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Plus, 200},
        {Qt::CTRL | Qt::Key_Plus, 200}, // no further
        {Qt::CTRL | Qt::Key_Minus, 150},
        {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Minus), 100},
        {Qt::CTRL | Qt::Key_Minus, 100}, // no further
        {QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Plus), 150},
        {Qt::CTRL | Qt::Key_0, 100},
    };
    for (const auto &step : steps) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, step.key.key(), step.key.keyboardModifiers());
        EXPECT_EQ(mFrame->Zoom(), step.zoom) << QKeySequence(step.key).toString().toStdString();
        EXPECT_TRUE(mWindow->FreqRotary(2)->EditBox()->hasFocus()) << "the focused control keeps the focus";
    }
    EXPECT_EQ(mWindow->FreqRotary(2)->EditBox()->text(), "2.50kHz") << "the keys typed nothing";

    const std::pair<int, const char *> items[] = {
        {CM_ZOOM_IN, "Zoom &In\tCtrl+="},   {CM_ZOOM_OUT, "Zoom &Out\tCtrl+-"}, {CM_ZOOM_100, "Zoom &100 %\tCtrl+0"},
        {CM_ZOOM_150, "Zoom 1&50 %"},       {CM_ZOOM_200, "Zoom &200 %"},
    };
    for (const auto &[id, text] : items) {
        QAction *a = mFrame->MenuAction(id);
        ASSERT_NE(a, nullptr) << text;
        EXPECT_EQ(a->text(), text);
        EXPECT_TRUE(a->shortcut().isEmpty()) << "the accelerator table alone carries out the keys";
    }
    mFrame->MenuAction(CM_ZOOM_200)->trigger();
    EXPECT_EQ(mFrame->Zoom(), 200);
    mFrame->UpdateCheckMarks();
    EXPECT_TRUE(mFrame->MenuAction(CM_ZOOM_200)->isChecked());
    EXPECT_FALSE(mFrame->MenuAction(CM_ZOOM_100)->isChecked());
    EXPECT_FALSE(mFrame->MenuAction(CM_ZOOM_IN)->isEnabled());
    // The View menu's own items still work over the zoomed panel.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return mFrame->MenuAction(CM_LOW_RESOLUTION)->isChecked(); }, kWaitMs));
}

// The zoom is kept in the state file ("# Fenwave Zoom: 150" after the
// preset) and comes back at the next start, a flat start too; at 100 % the
// file has no such line, as before there was a zoom.
TEST_F(ZoomApp, TheZoomComesBackAfterARestart)
{
    ASSERT_TRUE(mFrame->SetZoom(150));
    mPresets->SaveNow(true);
    std::string text = ReadAll(StatePath());
    EXPECT_NE(text.find("\n# Fenwave Zoom: 150\n"), std::string::npos) << text;

    mApp.reset();
    Start();
    EXPECT_EQ(mFrame->Zoom(), 150);
    EXPECT_EQ(mFrame->centralWidget()->size(), QSize(918, 648));
    EXPECT_EQ(mWindow->Background().devicePixelRatio(), 2);
    // Started flat (or from a preset) the EQ is not the file's; the zoom is.
    mApp.reset();
    Start(true);
    EXPECT_EQ(mFrame->Zoom(), 150);

    ASSERT_TRUE(mFrame->SetZoom(100));
    mPresets->SaveNow(true);
    text = ReadAll(StatePath());
    EXPECT_EQ(text.find("Zoom"), std::string::npos) << text;
    mApp.reset();
    Start();
    EXPECT_EQ(mFrame->Zoom(), 100);
    EXPECT_EQ(mFrame->ZoomView(), nullptr);
}

namespace {

// What assistive technology reads from the application down: each object's
// role and name, indented by depth, and whether every child names its
// parent as the one it was reached from.
struct sTree {
    QStringList lines;
    bool parentsAgree = true;
};

void Walk(QAccessibleInterface *node, int depth, sTree &tree)
{
    for (int i = 0; i < node->childCount() && depth < 12; ++i) {
        QAccessibleInterface *child = node->child(i);
        if (!child)
            continue;
        if (child->parent() != node || node->indexOfChild(child) != i)
            tree.parentsAgree = false;
        tree.lines << QString(depth * 2, ' ') + QString::number(child->role()) + ' ' +
                          child->text(QAccessible::Name);
        Walk(child, depth + 1, tree);
    }
}

sTree ReadTree()
{
    sTree tree;
    Walk(QAccessible::queryAccessibleInterface(qApp), 0, tree);
    return tree;
}

} // namespace

// Zoomed, the panel's controls are where they are at 100 %: inside the
// program's window (under the view that shows them), each with its name,
// and the panel is not a second window of the application.
TEST_F(ZoomApp, AssistiveTechnologyFindsThePanelInsideTheWindow)
{
    for (QWidget *control : {static_cast<QWidget *>(mWindow->GainRotary(0)), static_cast<QWidget *>(mWindow->Graph())})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->rect(),
                  QRect(control->mapToGlobal(QPoint(0, 0)), control->size()));
    const sTree start = ReadTree();
    ASSERT_TRUE(start.parentsAgree);
    ASSERT_TRUE(start.lines.filter(QRegularExpression("^\\s+\\d+ LF gain$")).size() >= 1) << start.lines.join("\n").toStdString();
    QAccessibleInterface *frame = QAccessible::queryAccessibleInterface(mFrame);
    QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp);
    const int windows = app->childCount();

    for (const int percent : {200, 150}) {
        SCOPED_TRACE(percent);
        ASSERT_TRUE(mFrame->SetZoom(percent));
        const sTree zoomed = ReadTree();
        EXPECT_TRUE(zoomed.parentsAgree) << zoomed.lines.join("\n").toStdString();
        EXPECT_EQ(app->childCount(), windows) << zoomed.lines.join("\n").toStdString();
        // The same objects, one level deeper (the view holds the panel).
        QStringList panelPart;
        for (const QString &line : start.lines)
            if (line.contains(QRegularExpression(" (LF|LM|HM|HF) (gain|frequency)$|FLATTEN|Response graph|EXAMPLE")))
                panelPart << "  " + line;
        for (const QString &line : panelPart)
            EXPECT_TRUE(zoomed.lines.contains(line)) << line.toStdString();
        QAccessibleInterface *knob = QAccessible::queryAccessibleInterface(mWindow->GainRotary(0));
        QAccessibleInterface *up = knob;
        while (up && up != frame && up != app)
            up = up->parent();
        EXPECT_EQ(up, frame) << "from the LF gain knob up to the program's window";
        QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(mWindow);
        EXPECT_EQ(panel->rect().size(), mFrame->ZoomView()->size());
        // Each control's rectangle is where it is seen on the screen (at
        // 200 % on whole pixels).
        QGraphicsView *view = mFrame->ZoomView();
        for (QWidget *control : {static_cast<QWidget *>(mWindow->GainRotary(0)),
                                 static_cast<QWidget *>(mWindow->FreqRotary(3)->EditBox()),
                                 static_cast<QWidget *>(mWindow->Graph()),
                                 static_cast<QWidget *>(mWindow->FlattenSwitch()),
                                 static_cast<QWidget *>(mWindow->Button(CM_EXAMPLE2))}) {
            const QPointF onPanel(control->mapTo(mWindow, QPoint(0, 0)));
            const QRect want(view->viewport()->mapToGlobal(view->mapFromScene(onPanel)),
                             control->size() * percent / 100);
            if (percent == 200) {
                EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->rect(), want)
                    << control->accessibleName().toStdString();
            }
        }
    }
    ASSERT_TRUE(mFrame->SetZoom(100));
    const sTree back = ReadTree();
    EXPECT_EQ(back.lines.join("\n").toStdString(), start.lines.join("\n").toStdString());
    EXPECT_TRUE(back.parentsAgree);
}

// At 200 % Tab walks the same stops as at 100 % and round again, Shift+Tab
// goes back; a knob's menu opens as a menu of the desktop beside it.
TEST_F(ZoomApp, TabAndTheBandMenuAtTwoHundred)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(mFrame));
    auto focused = [&]() -> QWidget * {
        QWidget *focus = QApplication::focusWidget();
        return focus && focus == mFrame->ZoomView() ? mWindow->focusWidget() : focus;
    };
    auto walk = [&](int count) {
        std::vector<QWidget *> seen;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(focused());
        }
        return seen;
    };
    const int stops = 4 * 4 + 6 + 1; // the bands, FLATTEN and the keys, the graph
    const std::vector<QWidget *> atOne = walk(stops + 1);
    ASSERT_EQ(atOne.front(), atOne.back()) << "round again at 100 %";

    ASSERT_TRUE(mFrame->SetZoom(200));
    EXPECT_EQ(focused(), atOne.front()) << "the focus stays where it was";
    std::vector<QWidget *> atTwo = walk(stops);
    atTwo.insert(atTwo.begin(), atOne.front());
    EXPECT_EQ(atTwo, atOne);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), atOne[stops - 1]);

    QWidget *knob = mWindow->GainRotary(2);
    const QPoint at = mFrame->ZoomView()->mapFromScene(QPointF(knob->mapTo(mWindow, QPoint(10, 10))));
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, mFrame->ZoomView()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(mFrame->ZoomView()->viewport(), &menu);
    QMenu *popup = mWindow->BandEditor()->OpenMenu();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->title(), "HM");
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->graphicsProxyWidget(), nullptr) << "not drawn inside the view";
    // At the pointer (the screen may move it up to fit).
    EXPECT_EQ(popup->x(), mFrame->ZoomView()->viewport()->mapToGlobal(at).x());
    popup->close();
}
