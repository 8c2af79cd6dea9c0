// End to end on the real assembled object system: the application object,
// its frame and main window, with the poll thread and the tick thread
// running; input arrives as the person's mouse and keys would.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "app/shell/aboutdlg.h"
#include "control/sysbuild.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/eqwiring.h"
#include "eq/peqdriver.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"
#include "app/panel/examplecurves.h"
#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "framework/regroutr.h"
#include "tests/support/fwtest.h"
#include "app/shell/helpviewer.h"
#include "app/shell/menutables.h"
#include "app/panel/ownerdrawbutton.h"
#include "app/desktop/programpath.h"
#include "app/desktop/qtboxsink.h"
#include "app/shell/sdidecframe.h"
#include "widgets/bitmapresource.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/valueformats.h"
#include "widgets/winnetswitchdrv.h"

namespace {

const char kUnitName[] = "apptest";
constexpr uint16_t kZeroDb = 0x8000;
// Frequencies after a flatten: 70 Hz, 500 Hz, 2.5 kHz, 7 kHz.
constexpr uint16_t kFlatFrequencies[4] = {19027, 32098, 42797, 49642};

uint16_t FrequencyCode(double hz) { return static_cast<uint16_t>(4608.0 * std::log2(hz / 4.0) + 0.5); }

void SendMouse(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

void Drag(QWidget *w, QPoint from, QPoint to, int steps)
{
    SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i)
        SendMouse(w, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

QImage Rgb(const QImage &image) { return image.convertToFormat(QImage::Format_RGB32); }

// The button shows exactly resource picture id.
bool ShowsBitmap(QWidget *button, int id)
{
    const auto picture = LoadBitmapResource(id);
    return picture && Rgb(button->grab().toImage()) == Rgb(*picture);
}

class FenwaveApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recording sink returns at once, so a report that repeats (a
        // link name that is never found is sought again at once) would pile
        // up boxes for as long as a wait lasts: past the limit the test fails.
        mSink.SetKeepLimit(kReportLimit);
        mSink.Install();
        // The test's folder holds the files that live beside the program.
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
        mApp->InitInstance();
        mFrame = mApp->MainWindow();
        ASSERT_NE(mFrame, nullptr);
        mWindow = mFrame->Client();
        ASSERT_NE(mWindow, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([this] { return Linked() || mSink.Overflowed(); }, 10000))
            << mSink.Describe(kReportsShown);
        ASSERT_FALSE(mSink.Overflowed()) << mSink.Describe(kReportsShown);
        // A controller's first scan only records its knob's value: wait until
        // every controller has had it (they joined the scanned list first).
        fwtest::cRecordingObject ticks("Start-up Scans", 0, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= 2; }, 30000));
    }
    void TearDown() override
    {
        mApp.reset();
        EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(kReportsShown);
        mSink.Uninstall();
    }

    static constexpr size_t kReportLimit = 2000, kReportsShown = 20;

    sCurveSnapshot Snapshot() const
    {
        sCurveSnapshot s;
        mWindow->Graph()->model().readSnapshot(s);
        return s;
    }
    static bool Flat(const sCurveSnapshot &s)
    {
        return s.levelLineY == 62 && std::all_of(s.curve.begin(), s.curve.end(), [](int32_t v) { return v == 62; });
    }
    sEqBand EqBand(int band) const
    {
        cRegistryRouter *router = GetRegistryRouter();
        router->MessagesPollLock();
        const sEqBand b = mWindow->EqDriver()->GetEQ()->Band(static_cast<uint8_t>(band));
        router->MessagesPollUnLock();
        return b;
    }
    // Every link made and every control showing the EQ's state.
    bool Linked() const
    {
        if (mWindow->SystemBuilder()->Pending() != 0 || !Flat(Snapshot()))
            return false;
        for (int b = 0; b < 4; ++b)
            if (mWindow->GainRotary(b)->GetValue() != kZeroDb || mWindow->FreqRotary(b)->GetValue() != kFlatFrequencies[b])
                return false;
        return true;
    }
    bool ControlsFlat() const
    {
        for (int b = 0; b < 4; ++b) {
            if (mWindow->GainRotary(b)->GetValue() != kZeroDb || mWindow->FreqRotary(b)->GetValue() != kFlatFrequencies[b])
                return false;
            const sEqBand band = EqBand(b);
            if (band.gain != 0 || band.frequency != kFlatFrequencies[b])
                return false;
        }
        return Flat(Snapshot());
    }
    void Type(QLineEdit *box, const char *text)
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }

    fwtest::cRecordingSink mSink;
    std::unique_ptr<TFenwaveApp> mApp;
    TSDIDecFrame *mFrame = nullptr;
    TFenwaveWindow *mWindow = nullptr;
};

TEST_F(FenwaveApp, AssemblyLinksAndFrame)
{
    EXPECT_EQ(mWindow->ParameterLinkCount(), 19);
    EXPECT_NE(mWindow->TickTask(), nullptr);
    EXPECT_EQ(mWindow->size(), QSize(612, 432));
    EXPECT_EQ(mWindow->minimumSize(), mWindow->maximumSize()) << "fixed client";
    EXPECT_EQ(mFrame->pos(), QPoint(0, 0));
    EXPECT_EQ(mFrame->windowTitle(), "Fenwave");
    EXPECT_FALSE(mFrame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(mFrame->minimumSize(), mFrame->maximumSize()) << "the frame cannot be resized";
    for (int id : {CM_HIGH_RESOLUTION, CM_LOW_RESOLUTION, CM_EXAMPLE1, CM_EXAMPLE2, CM_EXAMPLE3})
        EXPECT_NE(mWindow->Button(id), nullptr) << id;
    EXPECT_EQ(mWindow->Button(CM_EXAMPLE1)->geometry(), QRect(450, 115, 80, 20));
    EXPECT_EQ(mWindow->Graph()->geometry(), QRect(85, 35, 320, 125));
    EXPECT_EQ(mWindow->FlattenSwitch()->geometry(), QRect(450, 30, 80, 20));
    EXPECT_EQ(mWindow->GainRotary(1)->geometry().topLeft(), QPoint(169, 336));
    EXPECT_EQ(mWindow->FreqRotary(3)->geometry().topLeft(), QPoint(389, 260));
    EXPECT_FALSE(mWindow->HasHalftonePalette()) << "true-colour display";
    // The window paints its background picture under the children.
    const QImage shown = Rgb(mWindow->grab(QRect(0, 0, 60, 30)).toImage());
    EXPECT_EQ(shown, Rgb(mWindow->Background().copy(0, 0, 60, 30)));
}

// The 19 links as the owners' subscriber lists hold them once the builder is
// done: each owner informs its subscriber of that parameter with that method,
// and no other subscription joins the window's objects.
TEST_F(FenwaveApp, ParameterLinksReachTheOwnersSubscriberLists)
{
    struct sLink {
        const char *owner;
        uint16_t source;
        const char *subscriber;
        uint16_t inform;
        uint8_t now; // the update-now byte
    };
    const char *const im = "PEQ Intermediate";
    const sLink links[] = {
        {"LFGainRotary", 0x8000, im, 0x8006, 0}, {im, 0x8006, "LFGainRotary", 0x8000, 255},
        {"LFFreqRotary", 0x8000, im, 0x800A, 0}, {im, 0x800A, "LFFreqRotary", 0x8000, 255},
        {"LMGainRotary", 0x8000, im, 0x8007, 0}, {im, 0x8007, "LMGainRotary", 0x8000, 255},
        {"LMFreqRotary", 0x8000, im, 0x800B, 0}, {im, 0x800B, "LMFreqRotary", 0x8000, 255},
        {"HMGainRotary", 0x8000, im, 0x8008, 0}, {im, 0x8008, "HMGainRotary", 0x8000, 255},
        {"HMFreqRotary", 0x8000, im, 0x800C, 0}, {im, 0x800C, "HMFreqRotary", 0x8000, 255},
        {"HFGainRotary", 0x8000, im, 0x8009, 0}, {im, 0x8009, "HFGainRotary", 0x8000, 255},
        {"HFFreqRotary", 0x8000, im, 0x800D, 0}, {im, 0x800D, "HFFreqRotary", 0x8000, 255},
        {"Flatten Switch", 0x8000, im, 0x8018, 0},
        // The graph: each band's curve and values in one message, and the level.
        {im, 0x8019, "Graph Display", 0x8005, 255},
        {im, 0x8005, "Graph Display", 0x8001, 255},
    };
    // The window's rows of the wiring table, row by row, are this list; the
    // intermediate's links send their current value at once, the others do
    // not.
    ASSERT_EQ(kPanelLinkCount, static_cast<int>(std::size(links)));
    for (int i = 0; i < kPanelLinkCount; ++i) {
        const sParameterLinkRow &row = kPanelLinks[i];
        const sLink &l = links[i];
        SCOPED_TRACE(i + 1);
        ASSERT_NE(mWindow->LinkObjectName(row.owner), nullptr);
        ASSERT_NE(mWindow->LinkObjectName(row.subscriber), nullptr);
        EXPECT_STREQ(mWindow->LinkObjectName(row.owner), l.owner);
        EXPECT_EQ(row.sourceMethod, l.source);
        EXPECT_STREQ(mWindow->LinkObjectName(row.subscriber), l.subscriber);
        EXPECT_EQ(row.informMethod, l.inform);
        EXPECT_EQ(row.updateNow, l.now);
    }
    cRegistryRouter *router = GetRegistryRouter();
    router->MessagesPollLock();
    std::map<std::string, cNetObject *> objects;
    for (uint16_t h = 1; h <= 4000; ++h)
        if (cNetObject *o = router->ObjectAt(h))
            objects[o->GetName()] = o;
    std::map<uint16_t, std::string> windowObjects; // handle -> name
    for (const sLink &l : links)
        for (const char *name : {l.owner, l.subscriber})
            if (objects.count(name))
                windowObjects[objects[name]->GetHandle()] = name;
    ASSERT_TRUE(objects.count("Dummy Eq Driver"));
    windowObjects[objects["Dummy Eq Driver"]->GetHandle()] = "Dummy Eq Driver";
    for (const sLink &l : links) {
        SCOPED_TRACE(std::string(l.owner) + " -> " + l.subscriber);
        ASSERT_TRUE(objects.count(l.owner) && objects.count(l.subscriber));
        const uint16_t subscriber = objects[l.subscriber]->GetHandle();
        bool found = false;
        for (const sInformListItem *i = objects[l.owner]->InformList(l.source - 0x8000); i; i = i->next)
            found = found || (i->connectionId == 0 && i->handle == subscriber && i->method == l.inform);
        EXPECT_TRUE(found) << std::hex << "parameter " << l.source << ", method " << l.inform;
    }
    int among = 0;
    for (const auto &[handle, name] : windowObjects) {
        cNetObject *owner = objects[name];
        for (uint16_t p = 0; p < owner->GetNumParameters(); ++p)
            for (const sInformListItem *i = owner->InformList(p); i; i = i->next)
                among += windowObjects.count(i->handle) ? 1 : 0;
    }
    router->MessagesPollUnLock();
    // The window's 19 and the intermediate's own 8 with the EQ object.
    EXPECT_EQ(among, 19 + 8);
}

// The poll thread raises a report inside a delivery (so it holds the registry
// lock and waits for its box) just as the GUI thread takes the message-poll
// lock for Flatten: the GUI thread shows the box while it waits for the lock,
// and both go on.  A watchdog ends the run if they deadlock.
TEST_F(FenwaveApp, AReportDuringADeliveryDoesNotBlockFlatten)
{
    Type(mWindow->GainRotary(1)->EditBox(), "6");
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(1).gain == 6 * 256; }, 30000));

    std::promise<void> finished;
    std::thread watchdog([done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            std::fprintf(stderr, "deadlock: the GUI thread never got the registry lock\n");
            std::abort();
        }
    });
    mSink.Uninstall();
    fw::SetGuiThread();
    cQtBoxSink boxes;
    fw::SetBoxSink(&boxes);

    std::atomic<bool> entered{false}, returned{false};
    fwtest::cRecordingObject reporter("Reporting Object");
    reporter.SetOnMessage([&](cTarvoNetMessage &m) {
        if (m.mMethod != 0x100)
            return;
        entered = true;
        REPORT("Reported during a delivery");
        returned = true;
    });
    QString caption;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            box->accept();
        }
    });
    closer.start();

    cTarvoNetMessage message;
    message.mConnectionId = 0;
    message.mDestination = reporter.GetHandle();
    message.mMethod = 0x100;
    message.SetLength(0);
    SendNetMessage(message);
    // Wait without serving events: the box cannot be shown before Flatten.
    for (int i = 0; i < 5000 && !entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered);
    EXPECT_FALSE(returned) << "the reporter waits for its box";
    mFrame->DispatchCommand(CM_FLATTEN);
    EXPECT_TRUE(returned) << "the box was served while Flatten waited for the lock";
    EXPECT_EQ(caption, "Error Information");
    EXPECT_EQ(boxes.ShownCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000));

    closer.stop();
    fw::SetBoxSink(nullptr);
    fw::ClearGuiThread();
    mSink.Install();
    finished.set_value();
    watchdog.join();
}

TEST_F(FenwaveApp, AMaximiseRequestShowsTheFrameNormalAtTheCorner)
{
    const QSize size = mFrame->size();
    mFrame->showMaximized();
    ASSERT_TRUE(mFrame->isMaximized()) << "the request was made";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mFrame->isMaximized(); }, 30000));
    EXPECT_EQ(mFrame->size(), size);
    EXPECT_EQ(mFrame->pos(), QPoint(0, 0));
}

TEST_F(FenwaveApp, DragOnLmGainMovesTheCurveWithinTwoScanTicks)
{
    fwtest::cRecordingObject ticks("Scan Counter", 0, 1);
    cWinNetRotaryGainLabelDrv *knob = mWindow->GainRotary(1);
    const int scansBefore = ticks.ScanCount();
    Drag(knob, QPoint(25, 28), QPoint(65, 28), 8); // right turns up
    const uint16_t value = knob->GetValue();
    EXPECT_GT(value, kZeroDb);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return !Flat(Snapshot()); }, 30000))
        << "scans " << ticks.ScanCount() - scansBefore << ", EQ gain " << EqBand(1).gain;
    EXPECT_LE(ticks.ScanCount() - scansBefore, 2) << "ticks until the curve moved";
    // A lift centred on 500 Hz (point 148.6 of 320 on 20 Hz..20 kHz).
    const sCurveSnapshot s = Snapshot();
    const auto top = std::min_element(s.curve.begin(), s.curve.end());
    EXPECT_LT(*top, 62);
    const auto rtop = std::find(s.curve.rbegin(), s.curve.rend(), *top);
    const double middle = ((top - s.curve.begin()) + (s.curve.rend() - rtop - 1)) / 2.0;
    EXPECT_NEAR(middle, 148.6, 4.0);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return EqBand(1).gain == static_cast<int16_t>(value - 32768); }));
}

TEST_F(FenwaveApp, TypedHfFrequencyReachesTheEqAndShowsCanonicalText)
{
    cControlEditBox *box = mWindow->FreqRotary(3)->EditBox();
    ASSERT_NE(box, nullptr);
    Type(box, "5k");
    const uint16_t code = FrequencyCode(5000.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(3).frequency == code; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->text() == "5.00kHz"; }, 30000)) << box->text().toStdString();
    EXPECT_EQ(mWindow->FreqRotary(3)->GetValue(), code);
}

// What is typed in a value box is committed by a click anywhere outside it,
// also where nothing takes the focus (the panel background, the graph).
TEST_F(FenwaveApp, AClickOutsideAValueBoxCommitsWhatIsTyped)
{
    struct {
        int band;
        const char *typed;
        QWidget *clicked;
        QPoint at;
        int16_t gain;
    } cases[] = {
        {2, "6", mWindow, QPoint(20, 200), 6 * 256},          // panel background
        // trunc(-4 x 256 + 0.5) = -1023: the entry rounds toward zero
        {0, "-4", mWindow->Graph(), QPoint(100, 50), -1023}, // the graph
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        cControlEditBox *box = mWindow->GainRotary(c.band)->EditBox();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, c.typed);
        QTest::mouseClick(c.clicked, Qt::LeftButton, Qt::NoModifier, c.at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(c.band).gain == c.gain; }, 30000));
        // The panel and the graph take the focus from a click, so the box's
        // focus ring goes with it.
        EXPECT_FALSE(box->hasFocus());
    }
}

// Moving the focus through the frequency boxes without typing moves nothing.
TEST_F(FenwaveApp, TabbingThroughUneditedFrequencyBoxesMovesNoKnob)
{
    for (int band = 0; band < 4; ++band) {
        cControlEditBox *box = mWindow->FreqRotary(band)->EditBox();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Tab);
    }
    mWindow->GainRotary(0)->EditBox()->setFocus();
    // Two scan ticks: any commit would have reached the intermediate by then.
    fwtest::cRecordingObject ticks("Tab Scans", 0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= 3; }, 30000));
    for (int band = 0; band < 4; ++band) {
        EXPECT_EQ(mWindow->FreqRotary(band)->GetValue(), kFlatFrequencies[band]) << band;
        EXPECT_EQ(EqBand(band).frequency, kFlatFrequencies[band]) << band;
    }
}

// The help's description of the graph names the colours the graph shows: each
// colour it names is on the screen, and the 0 dB line is named by its colour.
TEST_F(FenwaveApp, HelpDescribesTheColoursTheGraphShows)
{
    QFile help(QString::fromStdString(ProgramFolderFile(ProgramFilePath(), TFenwaveApp::kHelpFileName)));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(help.readAll()).toLower();
    const qsizetype start = page.indexOf("name=\"window\"");
    ASSERT_GE(start, 0);
    // Its first paragraph describes the graph.
    const QString section = page.mid(start, page.indexOf("</p>", start) - start);

    // A boost on one band and an example curve: every line of the graph shows.
    Type(mWindow->GainRotary(2)->EditBox(), "6");
    mFrame->DispatchCommand(CM_EXAMPLE1);
    cPEQGraphDisplay *graph = mWindow->Graph();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Flat(graph->shownSnapshot()); }, 30000));
    const QImage shown = Rgb(graph->grab().toImage());
    auto shows = [&](QRgb colour) {
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if ((shown.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu))
                    return true;
        return false;
    };
    const std::pair<const char *, QRgb> colours[] = {
        {"white", qRgb(255, 255, 255)}, {"yellow", qRgb(255, 255, 0)}, {"olive", qRgb(128, 128, 0)},
        {"grey", qRgb(96, 96, 96)},     {"red", qRgb(255, 0, 0)},      {"black", qRgb(0, 0, 0)},
        {"green", qRgb(0, 255, 0)},     {"blue", qRgb(0, 0, 255)},
    };
    for (const auto &[word, colour] : colours) {
        if (section.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(word)))) {
            EXPECT_TRUE(shows(colour)) << "the help names " << word << ", which the graph never shows";
        }
    }
    // The 0 dB row where neither curve is near it and no grid column crosses.
    const sCurveSnapshot &s = graph->shownSnapshot();
    const auto &columns = graph->model().frequencyLines();
    int away = -1;
    for (int x = 1; x + 1 < static_cast<int>(s.curve.size()) && away < 0; ++x) {
        bool clear = std::find(columns.begin(), columns.end(), x) == columns.end();
        for (int i : {x - 1, x, x + 1}) {
            clear = clear && std::abs(s.displayY(s.curve[static_cast<size_t>(i)]) - s.levelLineY) > 2;
            clear = clear && std::abs(s.displayY(s.overlay[i]) - s.levelLineY) > 2;
        }
        if (clear)
            away = x;
    }
    ASSERT_GE(away, 0);
    const QRgb zeroDb = shown.pixel(away, s.levelLineY);
    bool named = false;
    for (const auto &[word, colour] : colours)
        named = named || ((colour & 0xFFFFFFu) == (zeroDb & 0xFFFFFFu) && section.contains(word));
    EXPECT_TRUE(named) << std::hex << "the 0 dB line's colour " << zeroDb << " is not named";
    mFrame->DispatchCommand(CM_EXAMPLE1);
}

// The View menu's check marks and the lamp keys' checked states follow the
// resolution and the example from the start (the menu never opened); the
// graph is a chart named and described by its curve.
TEST_F(FenwaveApp, CheckMarksLampsAndGraphForAssistiveTechnology)
{
    auto state = [&] {
        std::string s;
        for (int id : {CM_HIGH_RESOLUTION, CM_LOW_RESOLUTION})
            s += mFrame->MenuAction(id)->isChecked() ? 'M' : '-';
        for (int id : {CM_HIGH_RESOLUTION, CM_LOW_RESOLUTION, CM_EXAMPLE1, CM_EXAMPLE2, CM_EXAMPLE3})
            s += mWindow->Button(id)->isChecked() ? 'L' : '-';
        return s;
    };
    EXPECT_EQ(state(), "M-L----");
    mFrame->DispatchCommand(CM_LOW_RESOLUTION);
    EXPECT_EQ(state(), "-M-L---");
    QTest::mouseClick(mWindow->Button(CM_EXAMPLE2), Qt::LeftButton);
    EXPECT_EQ(state(), "-M-L-L-") << "a click sets the lamp through the command";
    QTest::mouseClick(mWindow->Button(CM_EXAMPLE2), Qt::LeftButton);
    mFrame->DispatchCommand(CM_HIGH_RESOLUTION);
    EXPECT_EQ(state(), "M-L----");

    QAccessibleInterface *graph = QAccessible::queryAccessibleInterface(mWindow->Graph());
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->role(), QAccessible::Chart);
    EXPECT_EQ(graph->text(QAccessible::Name), "Response graph");
    EXPECT_EQ(graph->text(QAccessible::Description),
              "LF 0.0 dB at 70.0 Hz, LM 0.0 dB at 500 Hz, HM 0.0 dB at 2.50 kHz, HF 0.0 dB at 7.00 kHz, "
              "scale plus or minus 10 dB");
    // The exact response at the band's frequency, not the row the curve is
    // drawn on (+2.5 dB lies between two rows).
    Type(mWindow->GainRotary(1)->EditBox(), "2.5");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return graph->text(QAccessible::Description).contains("LM 2.5 dB at 500 Hz"); }, 30000))
        << graph->text(QAccessible::Description).toStdString();
    QAccessibleInterface *knob = QAccessible::queryAccessibleInterface(mWindow->GainRotary(1));
    EXPECT_EQ(knob->text(QAccessible::Name), "LM gain");
    EXPECT_EQ(knob->text(QAccessible::Description), "2.5 dB");
}

TEST_F(FenwaveApp, FlattenByButtonMenuAndAltF)
{
    auto unflatten = [&] {
        Type(mWindow->GainRotary(1)->EditBox(), "6");
        Type(mWindow->FreqRotary(0)->EditBox(), "150");
        return QTest::qWaitFor([&] { return EqBand(1).gain == 6 * 256 && !Flat(Snapshot()); }, 30000);
    };

    ASSERT_TRUE(unflatten());
    // The momentary switch is held down over at least one scan tick.
    cWinTarvoNetSwitchDriver *button = mWindow->FlattenSwitch();
    SendMouse(button, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000)) << "Flatten switch";
    SendMouse(button, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);

    // From the keyboard: Space on the focused switch holds it for a scan.
    ASSERT_TRUE(unflatten());
    button->setFocus();
    ASSERT_TRUE(button->hasFocus()) << "FLATTEN takes the keyboard focus";
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000)) << "Space on FLATTEN";

    ASSERT_TRUE(unflatten());
    QAction *item = mFrame->MenuAction(CM_FLATTEN);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "&Flatten\tAlt+F");
    item->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000)) << "File > Flatten";

    ASSERT_TRUE(unflatten());
    // Alt+F is the accelerator, not the "&File" mnemonic, even with a value
    // box focused.
    QLineEdit *box = mWindow->GainRotary(2)->EditBox();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000)) << "Alt+F";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu opened";
}

// A click on FLATTEN shorter than a scan period (pressed and released while
// no scan can be delivered) still flattens, exactly once; so does Space.
TEST_F(FenwaveApp, AQuickClickOnFlattenFlattensOnce)
{
    Type(mWindow->GainRotary(2)->EditBox(), "5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(2).gain == 5 * 256 && !Flat(Snapshot()); }, 30000));
    // Every flatten the intermediate asks of the EQ object, counted.
    fwtest::cRecordingObject flattens("Flatten Counter");
    fwtest::cRecordingObject ticks("Scan Counter", 0, 1);
    constexpr uint16_t kCounted = 0x8123;
    SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, mWindow->Intermediate()->GetHandle(), 0,
                                      flattens.GetHandle(), kCounted, M_EQ_FLATTEN));
    SendNetMessage(fwtest::MakeMessage(0, flattens.GetHandle(), 0, 0x100)); // after the subscription
    ASSERT_TRUE(QTest::qWaitFor([&] { return flattens.ReceivedWith(0x100).size() == 1; }, 30000));

    cWinTarvoNetSwitchDriver *button = mWindow->FlattenSwitch();
    cRegistryRouter *router = GetRegistryRouter();
    router->MessagesPollLock(); // no scan is delivered meanwhile
    SendMouse(button, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
    SendMouse(button, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);
    router->MessagesPollUnLock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000));
    const int scans = ticks.ScanCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= scans + 3; }, 30000));
    EXPECT_EQ(flattens.ReceivedWith(kCounted).size(), 1u);

    // Space on FLATTEN, reached from the keyboard, is such a click.
    Type(mWindow->GainRotary(2)->EditBox(), "5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(2).gain == 5 * 256; }, 30000));
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000)) << "Space";
    const int after = ticks.ScanCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= after + 3; }, 30000));
    EXPECT_EQ(flattens.ReceivedWith(kCounted).size(), 2u);
}

// A double-click returns a knob to what Flatten gives its band, through its
// controller as a drag goes: the EQ object, the box and the graph follow.
// Gain knobs first, then frequency knobs, so each kind is seen on its own.
TEST_F(FenwaveApp, DoubleClickReturnsEachKnobToItsFlatValue)
{
    const char *gains[4] = {"6", "-4", "3", "-2"};
    const char *freqs[4] = {"150", "1k", "5k", "12k"};
    for (int b = 0; b < 4; ++b) {
        Type(mWindow->GainRotary(b)->EditBox(), gains[b]);
        Type(mWindow->FreqRotary(b)->EditBox(), freqs[b]);
    }
    auto bands = [&](bool gainFlat, bool freqFlat) {
        for (int b = 0; b < 4; ++b) {
            const sEqBand band = EqBand(b);
            if ((band.gain == 0) != gainFlat || (band.frequency == kFlatFrequencies[b]) != freqFlat)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return bands(false, false); }, 30000));
    auto doubleClick = [&](QWidget *knob) {
        QTest::mouseDClick(mFrame->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           knob->mapTo(mFrame, QPoint(25, 28)));
    };

    // Each knob is checked before the next double-click moves the focus on.
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        cWinNetRotaryGainLabelDrv *knob = mWindow->GainRotary(b);
        doubleClick(knob);
        EXPECT_EQ(knob->GetValue(), kZeroDb);
        EXPECT_EQ(knob->EditBox()->text(), "0.0dB");
        EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(b).gain == 0; }, 30000)) << "gain knob";
    }
    EXPECT_TRUE(bands(true, false)) << "the frequencies stay";
    EXPECT_TRUE(QTest::qWaitFor([&] { return Flat(Snapshot()); }, 30000)) << "the graph follows";
    const char *flatTexts[4] = {"70.0Hz", "500Hz", "2.50kHz", "7.00kHz"};
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        cWinNetRotaryFreqLabelDrv *knob = mWindow->FreqRotary(b);
        doubleClick(knob);
        EXPECT_EQ(knob->GetValue(), kFlatFrequencies[b]);
        EXPECT_EQ(knob->EditBox()->text(), flatTexts[b]);
        EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(b).frequency == kFlatFrequencies[b]; }, 30000))
            << "frequency knob";
    }
}

// Pixels in a knob's focus-ring annulus that are clearly the ring's green.
int RingPixels(QWidget *knob)
{
    const QImage shown = knob->grab().toImage();
    const QColor ring = QColor::fromRgb(cWinRotary::kFocusRingColour);
    const double centre = knob->width() / 2.0, radius = knob->width() / 3.0;
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            if (std::abs(d - radius) <= cWinRotary::kFocusRingPenWidth && c.green() > c.red() + 0x30 &&
                c.green() > c.blue() + 0x10 && std::abs(c.green() - ring.green()) < 0x60)
                ++count;
        }
    return count;
}

// Tab from start-up: the bands in order (frequency box, frequency knob, gain
// box, gain knob), then FLATTEN and the buttons, every stop visible, and
// round again; Shift+Tab goes back.  Only the focused knob shows its ring,
// only the key Tab reached its frame.
TEST_F(FenwaveApp, TabWalksTheBandsThenTheButtons)
{
    ASSERT_TRUE(QTest::qWaitForWindowActive(mFrame));
    EXPECT_EQ(QApplication::focusWidget(), mWindow) << "at start-up no control shows the focus";
    std::vector<QWidget *> expected;
    std::vector<QWidget *> knobs;
    for (int b = 0; b < 4; ++b) {
        expected.insert(expected.end(), {mWindow->FreqRotary(b)->EditBox(), mWindow->FreqRotary(b),
                                         mWindow->GainRotary(b)->EditBox(), mWindow->GainRotary(b)});
        knobs.insert(knobs.end(), {mWindow->FreqRotary(b), mWindow->GainRotary(b)});
    }
    expected.insert(expected.end(), {mWindow->FlattenSwitch(), mWindow->Button(CM_HIGH_RESOLUTION),
                                     mWindow->Button(CM_LOW_RESOLUTION), mWindow->Button(CM_EXAMPLE1),
                                     mWindow->Button(CM_EXAMPLE2), mWindow->Button(CM_EXAMPLE3)});
    for (QWidget *knob : knobs)
        EXPECT_EQ(RingPixels(knob), 0);
    // The keys show a frame in the accent green while Tab has them.
    const std::vector<QWidget *> keys(expected.end() - 6, expected.end());
    std::vector<QImage> plainKeys;
    for (QWidget *key : keys)
        plainKeys.push_back(Rgb(key->grab().toImage()));
    // Then the graph, whose keys select its markers.
    expected.push_back(mWindow->Graph());
    auto framed = [&](size_t k) {
        const QImage shown = Rgb(keys[k]->grab().toImage());
        return shown != plainKeys[k] && shown.pixel(0, 0) == cWinRotary::kFocusRingColour &&
               shown.copy(shown.rect().adjusted(1, 1, -1, -1)) == plainKeys[k].copy(shown.rect().adjusted(1, 1, -1, -1));
    };

    std::vector<QWidget *> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        seen.push_back(focus);
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus->isVisible() && mWindow->rect().contains(focus->geometry())) << i;
        for (QWidget *knob : knobs)
            EXPECT_EQ(RingPixels(knob) > 40, knob == focus) << "stop " << i << ", knob " << knob->objectName().toStdString();
        for (size_t k = 0; k < keys.size(); ++k)
            EXPECT_EQ(framed(k), keys[k] == focus) << "stop " << i << ", key " << k;
    }
    EXPECT_EQ(seen, expected);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected.front()) << "round again";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), expected.back());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), expected[expected.size() - 2]);
    // A click on a key shows no frame: its picture stays the system's own.
    QTest::mouseClick(keys[3], Qt::LeftButton); // EXAMPLE 1 on
    QTest::mouseClick(keys[3], Qt::LeftButton); // and off again
    EXPECT_EQ(QApplication::focusWidget(), keys[3]);
    EXPECT_EQ(Rgb(keys[3]->grab().toImage()), plainKeys[3]);
}

// The new keys on a knob of the assembled window: the wheel, Home and End,
// Left and Right and Delete reach the EQ as a drag does.
TEST_F(FenwaveApp, WheelAndKeysOnAKnobReachTheEq)
{
    cWinNetRotaryGainLabelDrv *knob = mWindow->GainRotary(3);
    knob->setFocus(Qt::TabFocusReason);
    QTest::keyClick(knob, Qt::Key_End);
    EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == 10 * 256; }, 30000)) << "End: +10 dB";
    QTest::keyClick(knob, Qt::Key_Home);
    EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == -10 * 256; }, 30000)) << "Home: -10 dB";
    QTest::keyClick(knob, Qt::Key_Right);
    QTest::keyClick(knob, Qt::Key_Right);
    QTest::keyClick(knob, Qt::Key_Left);
    const QPointF at(25, 28);
    QWheelEvent notch(at, knob->mapToGlobal(at), QPoint(), QPoint(0, cWinRotary::kEighthsPerNotch), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(knob, &notch);
    EXPECT_EQ(knob->Position(), 5) << "one key step up, four wheel steps";
    const uint16_t value = knob->GetValue();
    EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == static_cast<int16_t>(value - 32768); }, 30000));
    EXPECT_EQ(knob->EditBox()->text().toStdString(), valueformat::GainText(value));
    QTest::keyClick(knob, Qt::Key_Delete);
    EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == 0; }, 30000)) << "Delete: back to 0 dB";
    EXPECT_EQ(knob->GetValue(), kZeroDb);
}

// F10 is the way into the menus: it opens the first menu, from a value box or
// a knob alike; the arrows walk the menus, the item's letter runs it, F10 or
// Escape closes.
TEST_F(FenwaveApp, F10OpensTheMenuBar)
{
    auto popup = [] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); };
    QLineEdit *box = mWindow->GainRotary(0)->EditBox();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_F10);
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(popup()->objectName(), "File");
    EXPECT_EQ(mFrame->menuBar()->activeAction()->menu(), popup());
    QTest::keyClick(popup(), Qt::Key_Right);
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(popup()->objectName(), "View");
    QTest::keyClick(popup(), Qt::Key_F10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup() == nullptr; }, 30000)) << "F10 closes it again";

    Type(mWindow->GainRotary(1)->EditBox(), "6");
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(1).gain == 6 * 256; }, 30000));
    QWidget *knob = mWindow->FreqRotary(2);
    knob->setFocus();
    QTest::keyClick(knob, Qt::Key_F10);
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(popup()->objectName(), "File");
    QTest::keyClick(popup(), Qt::Key_F); // "&Flatten"
    EXPECT_TRUE(QTest::qWaitFor([&] { return ControlsFlat(); }, 30000)) << "File > Flatten from the keyboard";
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup() == nullptr; }, 30000));
}

// Each item shows its accelerator after a tab, taken from the accelerator
// table; the items own no shortcut, so the table alone carries out a key,
// once.
TEST_F(FenwaveApp, MenuItemsShowTheirAcceleratorsWithoutOwningThem)
{
    const std::pair<int, const char *> items[] = {
        {CM_FLATTEN, "&Flatten\tAlt+F"},
        {CM_EXIT, "E&xit\tAlt+F4"},
        {CM_LOW_RESOLUTION, "&Low Resolution\tAlt+L"},
        {CM_HIGH_RESOLUTION, "&High Resolution\tAlt+H"},
        {CM_HELP_CONTENTS, "&Help Contents\tF1"},
        {CM_CONTACT, "&Contact Tarvo Limited..."},
        {CM_WEB_SITE, "&Visit the Tarvo Web Site..."},
        {CM_ABOUT, "&About..."},
    };
    for (const auto &[id, text] : items) {
        ASSERT_NE(mFrame->MenuAction(id), nullptr) << id;
        EXPECT_EQ(mFrame->MenuAction(id)->text(), QString::fromLatin1(text));
    }
    int triggered = 0;
    for (QAction *top : mFrame->menuBar()->actions())
        for (QAction *a : top->menu()->actions()) {
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
            QObject::connect(a, &QAction::triggered, [&] { ++triggered; });
        }
    QTest::keyClick(mFrame, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(mWindow->Graph()->getResolution(), 3);
    EXPECT_EQ(triggered, 0) << "the key went to the accelerator table, not to the item";
    QTest::keyClick(mFrame, Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(mWindow->Graph()->getResolution(), 1);

    // The new Help item opens the help at its contents, as F1 does.
    mFrame->MenuAction(CM_HELP_CONTENTS)->trigger();
    cHelpViewer *viewer = OpenHelpViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->CurrentAnchor(), "");
    EXPECT_TRUE(mApp->HelpUsed());
    HelpCall("", kHelpQuit, 0);
}

TEST_F(FenwaveApp, AltHAndAltLSwitchScaleLampsAndCheckMarks)
{
    cPEQGraphDisplay *graph = mWindow->Graph();
    QWidget *hi = mWindow->Button(CM_HIGH_RESOLUTION);
    QWidget *lo = mWindow->Button(CM_LOW_RESOLUTION);
    const auto strip = [&] { return Rgb(mWindow->Background().copy(410, 30, 20, 134)); };
    const auto scale = [](int id) { return Rgb(*LoadBitmapResource(id)).copy(0, 0, 20, 134); };
    auto checks = [&](bool high) {
        mFrame->UpdateCheckMarks();
        EXPECT_EQ(mFrame->MenuAction(CM_HIGH_RESOLUTION)->isChecked(), high);
        EXPECT_EQ(mFrame->MenuAction(CM_LOW_RESOLUTION)->isChecked(), !high);
    };

    EXPECT_EQ(graph->getResolution(), 1);
    EXPECT_TRUE(ShowsBitmap(hi, 5)) << "red lamp on Hi Res";
    EXPECT_TRUE(ShowsBitmap(lo, 7));
    checks(true);

    // Alt+H while already high changes nothing, not even the background.
    const QImage before = mWindow->Background().copy();
    QTest::keyClick(mFrame, Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(mWindow->Background(), before);

    QTest::keyClick(mFrame, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(graph->getResolution(), 3);
    EXPECT_EQ(strip(), scale(16));
    EXPECT_TRUE(ShowsBitmap(hi, 3));
    EXPECT_TRUE(ShowsBitmap(lo, 9)) << "red lamp on Lo Res";
    checks(false);
    // The window shows the new strip.
    EXPECT_EQ(Rgb(mWindow->grab(QRect(410, 30, 20, 134)).toImage()), scale(16));

    QTest::keyClick(mFrame, Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(graph->getResolution(), 1);
    EXPECT_EQ(strip(), scale(17));
    EXPECT_TRUE(ShowsBitmap(hi, 5));
    EXPECT_TRUE(ShowsBitmap(lo, 7));
    checks(true);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "Alt+H is not the \"&Help\" mnemonic";

    // The buttons send the same commands.
    QTest::mouseClick(lo, Qt::LeftButton);
    EXPECT_EQ(graph->getResolution(), 3);
    QTest::mouseClick(hi, Qt::LeftButton);
    EXPECT_EQ(graph->getResolution(), 1);

    // A minimised frame still gets the new labels into the background.
    mFrame->showMinimized();
    mFrame->DispatchCommand(CM_LOW_RESOLUTION);
    EXPECT_EQ(strip(), scale(16));
    mFrame->showNormal();
}

TEST_F(FenwaveApp, ExampleOneThenTwoThenTwoAgain)
{
    QWidget *one = mWindow->Button(CM_EXAMPLE1);
    QWidget *two = mWindow->Button(CM_EXAMPLE2);
    auto overlay = [&] { return Snapshot().overlay; };

    QTest::mouseClick(one, Qt::LeftButton);
    EXPECT_EQ(mWindow->ActiveExample(), 1);
    EXPECT_EQ(overlay(), ExampleCurve(1));
    EXPECT_TRUE(ShowsBitmap(one, 20));

    QTest::mouseClick(two, Qt::LeftButton);
    EXPECT_EQ(mWindow->ActiveExample(), 2);
    EXPECT_EQ(overlay(), ExampleCurve(2));
    EXPECT_TRUE(ShowsBitmap(one, 18)) << "lamp 1 dark";
    EXPECT_TRUE(ShowsBitmap(two, 20)) << "lamp 2 red";

    QTest::mouseClick(two, Qt::LeftButton);
    EXPECT_EQ(mWindow->ActiveExample(), 0);
    EXPECT_EQ(overlay(), nullptr);
    EXPECT_TRUE(ShowsBitmap(two, 18));

    // A disabled button always shows its first picture.
    QTest::mouseClick(two, Qt::LeftButton);
    two->setEnabled(false);
    EXPECT_TRUE(ShowsBitmap(two, 18));
}

// Which picture each owner-drawn button shows, by resolution, active
// example, pressed and disabled state.
TEST_F(FenwaveApp, ButtonPicturesByState)
{
    struct {
        int id;
        int resolutionCommand; // CM_HIGH_RESOLUTION or CM_LOW_RESOLUTION
        int activeExample;
        bool pressed, disabled;
        int picture; // 0: nothing is drawn
    } cases[] = {
        {CM_HIGH_RESOLUTION, CM_HIGH_RESOLUTION, 0, false, false, 5},
        {CM_HIGH_RESOLUTION, CM_HIGH_RESOLUTION, 0, true, false, 6},
        {CM_HIGH_RESOLUTION, CM_LOW_RESOLUTION, 0, false, false, 3},
        {CM_HIGH_RESOLUTION, CM_LOW_RESOLUTION, 0, true, false, 4},
        {CM_HIGH_RESOLUTION, CM_HIGH_RESOLUTION, 0, true, true, 3},
        {CM_LOW_RESOLUTION, CM_LOW_RESOLUTION, 0, false, false, 9},
        {CM_LOW_RESOLUTION, CM_LOW_RESOLUTION, 0, true, false, 10},
        {CM_LOW_RESOLUTION, CM_HIGH_RESOLUTION, 0, false, false, 7},
        {CM_LOW_RESOLUTION, CM_HIGH_RESOLUTION, 0, true, false, 8},
        {CM_LOW_RESOLUTION, CM_LOW_RESOLUTION, 0, true, true, 7},
        {CM_EXAMPLE1, CM_HIGH_RESOLUTION, 1, false, false, 20},
        {CM_EXAMPLE1, CM_HIGH_RESOLUTION, 1, true, false, 21},
        {CM_EXAMPLE1, CM_HIGH_RESOLUTION, 2, false, false, 18},
        {CM_EXAMPLE1, CM_HIGH_RESOLUTION, 0, true, false, 19},
        {CM_EXAMPLE1, CM_HIGH_RESOLUTION, 1, true, true, 18},
        {CM_EXAMPLE3, CM_LOW_RESOLUTION, 3, true, false, 21},
        {CM_EXAMPLE2, CM_HIGH_RESOLUTION, 3, false, false, 18},
        {CM_CTRL_D, CM_HIGH_RESOLUTION, 0, false, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.id << ", picture " << c.picture);
        mFrame->DispatchCommand(c.resolutionCommand);
        mWindow->SetActiveExample(c.activeExample);
        QImage drawn(80, 20, QImage::Format_RGB32);
        drawn.fill(Qt::magenta);
        const QImage untouched = drawn.copy();
        {
            QPainter painter(&drawn);
            mWindow->DrawButton(c.id, c.pressed, c.disabled, painter, QRect(0, 0, 80, 20));
        }
        if (c.picture == 0) {
            EXPECT_EQ(drawn, untouched);
            continue;
        }
        const QImage picture = Rgb(*LoadBitmapResource(c.picture));
        EXPECT_EQ(drawn.copy(picture.rect()), picture);
    }
    mWindow->SetActiveExample(0);
}

TEST_F(FenwaveApp, CtrlDIsConsumedAndChangesNothing)
{
    QLineEdit *box = mWindow->GainRotary(0)->EditBox();
    box->setFocus();
    box->setCursorPosition(0);
    const QString text = box->text();
    const QImage background = mWindow->Background().copy();
    QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(mWindow->Background(), background);
    EXPECT_EQ(mWindow->ActiveExample(), 0);
    EXPECT_EQ(mWindow->Graph()->getResolution(), 1);
}

TEST_F(FenwaveApp, AboutBoxFromTheHelpMenu)
{
    QString version, copyright, special;
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<TFenwaveAboutDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        version = about->ControlText(TFenwaveAboutDlg::kVersionText);
        copyright = about->ControlText(TFenwaveAboutDlg::kCopyrightText);
        special = about->ControlText(TFenwaveAboutDlg::kSpecialBuildText);
        about->accept();
    });
    mFrame->MenuAction(CM_ABOUT)->trigger();
    EXPECT_EQ(version, "Fenwave Version 1.00");
    EXPECT_EQ(copyright, QString::fromUtf8("Copyright \u00A9 2026 Tarvo Limited. All rights reserved."));
    EXPECT_EQ(special, "");
}

TEST_F(FenwaveApp, HelpContentsOpensTheViewerAndClosingTheProgramClosesIt)
{
    QTest::keyClick(mFrame, Qt::Key_F1);
    cHelpViewer *viewer = OpenHelpViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(mApp->HelpUsed());
    EXPECT_EQ(viewer->CurrentFile().toStdString(), ProgramFolderFile(ProgramFilePath(), "VeskEqHelp.hlp"));
    EXPECT_EQ(viewer->CurrentAnchor(), "") << "at its contents";
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("Fenwave Help"));
    mFrame->MenuAction(CM_EXIT)->trigger(); // File > Exit closes the frame
    EXPECT_FALSE(mFrame->isVisible());
    EXPECT_EQ(OpenHelpViewer(), nullptr);
}

TEST_F(FenwaveApp, F1OnAHighlightedMenuItemOpensItsTopic)
{
    QAction *flatten = mFrame->MenuAction(CM_FLATTEN);
    auto *file = qobject_cast<QMenu *>(flatten->parent());
    ASSERT_NE(file, nullptr);
    file->popup(QPoint(0, 0));
    file->setActiveAction(flatten);
    QTest::keyClick(file, Qt::Key_F1);
    cHelpViewer *viewer = OpenHelpViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->CurrentAnchor(), "context1");
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("Flatten"));
    EXPECT_FALSE(mApp->HelpUsed()) << "context help is not help used";
    EXPECT_TRUE(ControlsFlat()) << "F1 did not flatten";
    file->close();
    HelpCall("", kHelpQuit, 0);
}

TEST_F(FenwaveApp, ContextHelpAloneLeavesTheViewerOnClose)
{
    mApp->MenuItemHelp(CM_LOW_RESOLUTION);
    cHelpViewer *viewer = OpenHelpViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->CurrentAnchor(), "context2");
    EXPECT_FALSE(mApp->HelpUsed());
    EXPECT_TRUE(mFrame->close());
    EXPECT_NE(OpenHelpViewer(), nullptr) << "help used stays false: no quit";
    HelpCall("", kHelpQuit, 0);
}

TEST_F(FenwaveApp, RandomInputKeepsTheSystemWhole)
{
    std::mt19937 rng(20261218);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char typed[] = "0123456789.-+kKHzdB";
    const Qt::Key special[] = {Qt::Key_Return, Qt::Key_Tab, Qt::Key_Backspace, Qt::Key_Left, Qt::Key_Right,
                               Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home};
    const std::pair<Qt::Key, Qt::KeyboardModifier> accelerators[] = {
        {Qt::Key_F, Qt::AltModifier}, {Qt::Key_H, Qt::AltModifier}, {Qt::Key_L, Qt::AltModifier},
        {Qt::Key_D, Qt::ControlModifier}};
    QWidget *held = nullptr; // the widget that took the press (it gets the moves)
    QPoint last;
    for (int i = 0; i < 10000; ++i) {
        const int kind = pick(100);
        if (kind < 45) {
            const QPoint at(pick(mWindow->width()), pick(mWindow->height()));
            QWidget *target = held ? held : mWindow->childAt(at);
            if (!target)
                target = mWindow;
            const QPoint local = target->mapFrom(mWindow, at);
            if (!held && kind < 15) {
                SendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
                held = target;
            } else if (held && kind < 10) {
                SendMouse(held, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton);
                held = nullptr;
            } else {
                SendMouse(target, QEvent::MouseMove, local, Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton);
            }
            last = local;
        } else {
            QWidget *focus = QApplication::focusWidget();
            if (!focus || focus->window() != mFrame)
                focus = mWindow;
            if (kind < 80)
                QTest::keyClick(focus, typed[pick(sizeof typed - 1)]);
            else if (kind < 95)
                QTest::keyClick(focus, special[pick(10)]);
            else {
                const auto &a = accelerators[pick(4)];
                QTest::keyClick(focus, a.first, a.second);
            }
        }
        if (i % 40 == 0)
            QCoreApplication::processEvents();
    }
    if (held)
        SendMouse(held, QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);

    // Every message comes home once the input stops.
    cRegistryRouter *router = GetRegistryRouter();
    EXPECT_TRUE(QTest::qWaitFor([&] { return router->FreePoolMessages() == 1550; }, 10000))
        << router->FreePoolMessages();
    EXPECT_NO_REPORTS(mSink);
    for (int b = 0; b < 4; ++b) {
        const uint16_t gain = mWindow->GainRotary(b)->GetValue();
        EXPECT_GE(gain, 0x7600);
        EXPECT_LE(gain, 0x8A00);
    }
    EXPECT_EQ(mFrame->pos(), QPoint(0, 0));
}

// A link to a name nobody registers is sought again after every "Can't find"
// report, as fast as the recording sink returns.  With a keep limit the sink
// keeps only the first boxes, counts the rest and says it overflowed, which is
// what the window fixture fails on instead of growing without end.
class RunawayReports : public fwtest::cRouterTest {};

TEST_F(RunawayReports, ALinkToAMissingNameOverflowsALimitedSink)
{
    constexpr size_t kLimit = 50;
    Sink().SetKeepLimit(kLimit);
    {
        cSystemBuilder builder("Runaway Builder", 0, 0);
        cSystemBuilder::sParameterLinkingItem item;
        item.sourceMethod = 0x8000;
        item.informMethod = 0x8000;
        std::strcpy(item.ownerName, "No Such Owner");
        std::strcpy(item.subscriberName, "No Such Subscriber");
        builder.AddParameterLink(item);
        ASSERT_TRUE(fwtest::WaitUntil([&] { return Sink().Overflowed(); }, 10000)) << Sink().Describe(5);
    }
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_EQ(Sink().Boxes().size(), kLimit);
    EXPECT_GT(Sink().Count(), kLimit);
    EXPECT_EQ(Sink().CountMessage("Can't find = No Such Owner"), static_cast<int>(kLimit));
    // The failure text lists only the first boxes and counts the rest.
    const std::string described = Sink().Describe(3);
    size_t listed = 0;
    for (size_t at = described.find("[Error Information]"); at != std::string::npos;
         at = described.find("[Error Information]", at + 1))
        ++listed;
    EXPECT_EQ(listed, 3u) << described;
    EXPECT_NE(described.find("... and " + std::to_string(Sink().Count() - 3) + " more"), std::string::npos)
        << described;
    Sink().Clear();
}

// Controls are built only with their pictures: the three example buttons
// need picture 18 alone, the Lo Res button picture 7, the Hi Res button 3.
TEST(FenwaveWindowPictures, ButtonsNeedTheirPictures)
{
    QTemporaryDir folder;
    for (const QString &name : QDir(":/bitmaps").entryList()) {
        if (name != "7.bmp" && name != "18.bmp") {
            ASSERT_TRUE(QFile::copy(":/bitmaps/" + name, folder.path() + "/" + name)) << name.toStdString();
        }
    }
    fwtest::cRecordingSink sink;
    sink.Install();
    {
        TFenwaveApp app(ProgramFilePath());
        TFenwaveWindow window(nullptr, QString(), 4, folder.path());
        EXPECT_NE(window.Button(CM_HIGH_RESOLUTION), nullptr);
        EXPECT_EQ(window.Button(CM_LOW_RESOLUTION), nullptr);
        for (int id : {CM_EXAMPLE1, CM_EXAMPLE2, CM_EXAMPLE3})
            EXPECT_EQ(window.Button(id), nullptr) << id;
        EXPECT_NE(window.FlattenSwitch(), nullptr);
        EXPECT_EQ(window.ResourceError(), 7);
        // Commands that need a missing button or picture do nothing harmful.
        window.SetupWindow();
        EXPECT_TRUE(window.Command(CM_LOW_RESOLUTION));
        EXPECT_EQ(window.Graph()->getResolution(), 3);
        EXPECT_TRUE(window.Command(CM_EXAMPLE1));
        EXPECT_EQ(window.ActiveExample(), 1);
    }
    EXPECT_NO_REPORTS(sink);
}

// A second application object starts no second poll thread or router.
TEST(FenwaveAppObject, SecondObjectSharesThePollThread)
{
    fwtest::cRecordingSink sink;
    sink.Install();
    {
        TFenwaveApp first(ProgramFilePath());
        cRegistryRouter *router = GetRegistryRouter();
        ASSERT_NE(router, nullptr);
        EXPECT_EQ(TFenwaveApp::Instance(), &first);
        {
            TFenwaveApp second(ProgramFilePath());
            EXPECT_EQ(GetRegistryRouter(), router);
            EXPECT_EQ(TFenwaveApp::Instance(), &second);
        }
        EXPECT_EQ(TFenwaveApp::Instance(), &first);
    }
    EXPECT_EQ(TFenwaveApp::Instance(), nullptr);
    EXPECT_NO_REPORTS(sink);
}

TEST(FenwaveAppObject, WebSiteFailsWithoutAnHtmlFileBesideTheProgram)
{
    QTemporaryDir folder;
    fwtest::cRecordingSink sink;
    sink.Install();
    {
        TFenwaveApp app((folder.path() + "/fenwave").toStdString());
        EXPECT_TRUE(app.Command(CM_WEB_SITE));
    }
    ASSERT_EQ(sink.Count(), 1u) << sink.Describe();
    const fw::sBox box = sink.Boxes()[0];
    EXPECT_EQ(box.kind, fw::eBoxKind::Plain);
    EXPECT_EQ(box.caption, "Fenwave Error");
    EXPECT_EQ(box.text, "Failed to find an HTML file");
    EXPECT_EQ(box.flags & 0xF0u, fw::kBoxIconError);
}

// Without a browser the box keeps its text and adds the address to copy.
TEST(FenwaveAppObject, WebSiteWithoutABrowserShowsTheAddress)
{
    QTemporaryDir folder;
    QFile html(folder.filePath("fenwave.html"));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.close();
    const char *names[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "FENWAVE_WEB_SITE"};
    std::vector<std::pair<bool, std::string>> saved;
    for (const char *n : names) {
        const char *v = std::getenv(n);
        saved.emplace_back(v != nullptr, v ? v : "");
        setenv(n, folder.path().toLocal8Bit().constData(), 1); // no desktop entries there
    }
    unsetenv("FENWAVE_WEB_SITE");
    fwtest::cRecordingSink sink;
    sink.Install();
    {
        TFenwaveApp app((folder.path() + "/fenwave").toStdString());
        EXPECT_TRUE(app.Command(CM_WEB_SITE));
        EXPECT_EQ(app.LastWebSiteError(), "Failed to find a HTML browser");
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].first)
            setenv(names[i], saved[i].second.c_str(), 1);
        else
            unsetenv(names[i]);
    }
    ASSERT_EQ(sink.Count(), 1u) << sink.Describe();
    EXPECT_EQ(sink.Boxes()[0].text, "Failed to find a HTML browser\nhttps://fenwave.example.org/");
}

TEST(FenwaveAppObject, MissingSplashPictureShowsItsBoxAndStartUpGoesOn)
{
    QTemporaryDir folder;
    fwtest::cRecordingSink sink;
    sink.Install();
    {
        TFenwaveApp app((folder.path() + "/fenwave").toStdString());
        app.InitInstance();
        EXPECT_EQ(app.Splash(), nullptr);
        ASSERT_NE(app.MainWindow(), nullptr);
        EXPECT_TRUE(app.MainWindow()->isVisible());
    }
    ASSERT_GE(sink.Count(), 1u);
    const fw::sBox box = sink.Boxes()[0];
    EXPECT_EQ(box.caption, "Vesk Series Fenwave Error");
    EXPECT_EQ(box.text, "Unable to locate splash screen bitmap file - VeskEqsplash.bmp. \n"
                        " Please reinstall the application or contact customer sevices.");
    EXPECT_EQ(box.flags & 0xF0u, fw::kBoxIconWarning);
    EXPECT_EQ(sink.Count(), 1u) << sink.Describe();
}

} // namespace
