// Undo and redo, A/B, bands on and off, the preset keys and the wheel over a
// value box, end to end: the application object with its frame, window,
// poll and tick threads, input as Qt events a person's mouse and keys give.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "app/panel/bandeditor.h"
#include "control/sysbuild.h"
#include "app/panel/editcontroller.h"
#include "eq/eqpreset.h"
#include "eq/eqstatekeeper.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/peqcurve.h"
#include "eq/peqdriver.h"
#include "eq/peqranges.h"
#include "eq/veskparameq.h"
#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "framework/regroutr.h"
#include "tests/app/apptest.h"
#include "tests/support/fwtest.h"
#include "app/shell/menutables.h"
#include "app/panel/ownerdrawbutton.h"
#include "app/panel/presetcontroller.h"
#include "app/desktop/programpath.h"
#include "app/shell/sdidecframe.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

const bool kConfigSet = !RunConfigFolder("fenwave-edit-gui").empty();

// What the EQ object, the knobs, their boxes and the graph show.
struct sShown {
    std::array<sEqBand, 4> eq{};
    int16_t level = 0;
    std::array<uint16_t, 4> gainKnob{}, freqKnob{};
    std::array<QString, 4> gainBox, freqBox;
    std::vector<int32_t> curve;
    bool operator==(const sShown &o) const
    {
        for (int b = 0; b < 4; ++b) {
            const sEqBand &x = eq[b], &y = o.eq[b];
            if (std::memcmp(x.coefficients, y.coefficients, sizeof x.coefficients) != 0 || x.gain != y.gain ||
                x.frequency != y.frequency || x.q != y.q || x.type != y.type || x.style != y.style)
                return false;
        }
        return level == o.level && gainKnob == o.gainKnob && freqKnob == o.freqKnob && gainBox == o.gainBox &&
               freqBox == o.freqBox && curve == o.curve;
    }
};

class EditApp : public cAppTest {
protected:
    void SetUp() override
    {
        cAppTest::SetUp();
        Start();
    }
    void Start()
    {
        StartApp({}, {}, [this] { return mApp->Edit() && mApp->Edit()->History(); });
        if (HasFatalFailure())
            return;
        mEdit = mApp->Edit();
        ASSERT_NE(mEdit, nullptr);
    }
    sShown Shown() const
    {
        sShown s;
        cRegistryRouter *router = GetRegistryRouter();
        router->MessagesPollLock();
        const cVeskParametricEQ *eq = mWindow->EqDriver()->GetEQ();
        for (int b = 0; b < 4; ++b)
            s.eq[b] = eq->Band(static_cast<uint8_t>(b));
        s.level = eq->Level();
        router->MessagesPollUnLock();
        for (int b = 0; b < 4; ++b) {
            s.gainKnob[b] = mWindow->GainRotary(b)->GetValue();
            s.freqKnob[b] = mWindow->FreqRotary(b)->GetValue();
            s.gainBox[b] = mWindow->GainRotary(b)->EditBox()->text();
            s.freqBox[b] = mWindow->FreqRotary(b)->EditBox()->text();
        }
        sCurveSnapshot c;
        mWindow->Graph()->model().readSnapshot(c);
        s.curve = c.curve;
        return s;
    }
    // The knobs show what the EQ holds, and every change has been taken.
    bool Settled() const
    {
        const cEqStateKeeper *keeper = mPresets->Keeper();
        if (!keeper->Echoed())
            return false;
        const preset::sEqState state = keeper->State();
        for (int b = 0; b < 4; ++b)
            if (mWindow->GainRotary(b)->GetValue() != peq::toOffsetBinary(state.bands[b].gain) ||
                mWindow->FreqRotary(b)->GetValue() != state.bands[b].frequency)
                return false;
        return true;
    }
    // Waits until the step in progress is in the history and everything shows it.
    bool StepDone(size_t undoCount)
    {
        const cEqStateKeeper *keeper = mPresets->Keeper();
        if (QTest::qWaitFor(
                [&] {
                    return !mEdit->StepOpen() && mEdit->History()->UndoCount() == undoCount && Settled() &&
                           mEdit->History()->Current().eq == keeper->State();
                },
                kWaitMs))
            return true;
        ADD_FAILURE() << "step open " << mEdit->StepOpen() << ", undo steps " << mEdit->History()->UndoCount()
                      << " (wanted " << undoCount << "), echoed " << keeper->Echoed() << ", settled " << Settled()
                      << ", the history's state the EQ's " << (mEdit->History()->Current().eq == keeper->State());
        return false;
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : mWindow;
        QTest::keyClick(target, key, modifiers);
    }
    // Every message on its way has been delivered (the GUI's queue is not
    // served meanwhile).  An action is given then: a knob's value that no
    // scan has taken yet is replaced by a value arriving for it.
    void DeliveryDone()
    {
        EXPECT_TRUE(fwtest::WaitUntil([] { return GetRegistryRouter()->GetMessagesInUse() == 0; }, kWaitMs));
    }
    bool ShowsAgain(const sShown &want)
    {
        if (QTest::qWaitFor([&] { return Settled() && Shown() == want; }, kWaitMs))
            return true;
        const sShown now = Shown();
        std::ostringstream why;
        why << "settled " << Settled() << "; band: eq gain/freq/q/type/style, knobs, boxes (now | wanted)\n";
        for (int b = 0; b < 4; ++b)
            why << b << ": " << now.eq[b].gain << "/" << now.eq[b].frequency << "/" << now.eq[b].q << "/"
                << int(now.eq[b].type) << "/" << int(now.eq[b].style) << " " << now.gainKnob[b] << " "
                << now.freqKnob[b] << " " << now.gainBox[b].toStdString() << " " << now.freqBox[b].toStdString()
                << " | " << want.eq[b].gain << "/" << want.eq[b].frequency << "/" << want.eq[b].q << "/"
                << int(want.eq[b].type) << "/" << int(want.eq[b].style) << " " << want.gainKnob[b] << " "
                << want.freqKnob[b] << " " << want.gainBox[b].toStdString() << " "
                << want.freqBox[b].toStdString() << "\n";
        why << "curve equal " << (now.curve == want.curve) << ", level " << now.level << " | " << want.level;
        ADD_FAILURE() << why.str();
        return false;
    }

    cEditController *mEdit = nullptr;
};

} // namespace

// Each kind of user action is one step: Ctrl+Z gives back the state before
// it (EQ, knobs, boxes, graph), Ctrl+Shift+Z the one after, and the menu
// names the step.
TEST_F(EditApp, EachActionIsUndoneAndRedoneInOneStep)
{
    const fs::path presetFile = mFolder / "room.txt";
    {
        std::ofstream out(presetFile);
        out << "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 3: ON HS Fc 3000 Hz Gain -4 dB\n";
    }
    struct sAction {
        const char *name; // the menu's step name
        std::function<void()> act;
    };
    auto *lmFreq = mWindow->FreqRotary(1);
    auto *hmGain = mWindow->GainRotary(2);
    const sAction actions[] = {
        {"LM Frequency",
         [&] {
             // A drag with a pause longer than a step's quiet time: still one step.
             const QPoint at(lmFreq->width() / 2, lmFreq->height() / 2);
             SendMouse(lmFreq, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
             for (int i = 1; i <= 10; ++i)
                 SendMouse(lmFreq, QEvent::MouseMove, at + QPoint(3 * i, 0), Qt::NoButton, Qt::LeftButton);
             QTest::qWait(cEditController::kQuietMs + 300);
             for (int i = 11; i <= 20; ++i)
                 SendMouse(lmFreq, QEvent::MouseMove, at + QPoint(3 * i, 0), Qt::NoButton, Qt::LeftButton);
             SendMouse(lmFreq, QEvent::MouseButtonRelease, at + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
         }},
        {"HM Gain",
         [&] {
             for (int i = 0; i < 5; ++i)
                 SendWheel(hmGain, 120);
         }},
        {"HF Frequency", [&] { Type(mWindow->FreqRotary(3)->EditBox(), "12k"); }},
        {"Flatten", [&] { mFrame->DispatchCommand(CM_FLATTEN); }},
        {"LM Frequency and Gain",
         [&] {
             QPointF at;
             ASSERT_TRUE(mWindow->Graph()->markerPosition(1, at));
             SendMouse(mWindow->Graph(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
             for (int i = 1; i <= 6; ++i)
                 SendMouse(mWindow->Graph(), QEvent::MouseMove, at + QPointF(5 * i, -3 * i), Qt::NoButton,
                           Qt::LeftButton);
             SendMouse(mWindow->Graph(), QEvent::MouseButtonRelease, at + QPointF(30, -18), Qt::LeftButton,
                       Qt::NoButton);
         }},
        {"Open Preset", [&] { ASSERT_TRUE(mPresets->OpenPreset(QString::fromStdString(presetFile.string()))); }},
        {"LF Type", [&] { mWindow->BandEditor()->SetType(0, peq::kNotch); }},
    };
    QAction *undo = mFrame->MenuAction(CM_UNDO);
    QAction *redo = mFrame->MenuAction(CM_REDO);
    ASSERT_TRUE(undo && redo);
    EXPECT_FALSE(undo->isEnabled());
    size_t steps = 0;
    for (const sAction &a : actions) {
        SCOPED_TRACE(a.name);
        const sShown before = Shown();
        DeliveryDone();
        a.act();
        ASSERT_TRUE(StepDone(++steps)) << "undo steps " << mEdit->History()->UndoCount();
        const sShown after = Shown();
        ASSERT_FALSE(after == before);
        mEdit->Menu()->aboutToShow();
        EXPECT_EQ(undo->text().toStdString(), std::string("&Undo ") + a.name + "\tCtrl+Z");
        Key(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(ShowsAgain(before));
        EXPECT_EQ(redo->text().toStdString(), std::string("&Redo ") + a.name + "\tCtrl+Shift+Z");
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(ShowsAgain(after));
        EXPECT_EQ(mEdit->History()->UndoCount(), steps);
        EXPECT_EQ(mEdit->History()->RedoCount(), 0u);
    }
    // Two values typed into one box, the second at once after the first
    // has reached the EQ, are two steps.
    Type(mWindow->GainRotary(0)->EditBox(), "1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return mEdit->StepOpen(); }, kWaitMs));
    Type(mWindow->GainRotary(0)->EditBox(), "-2");
    steps += 2;
    ASSERT_TRUE(StepDone(steps));
    // Ctrl+Y redoes too, also with the focus in a value box.
    Key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(StepDone(steps - 1));
    mWindow->GainRotary(0)->EditBox()->setFocus();
    Key(Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(StepDone(steps));
}

// What an action sends the EQ may come back long after the step's quiet
// time (a poll thread that gets no time on a busy machine): the knob's last
// values of a drag, or an opened preset.  It is still the action's one step.
// Delivery is held off while the quiet time runs out.
TEST_F(EditApp, AnActionWhoseChangesComeLateIsStillOneStep)
{
    const fs::path presetFile = mFolder / "late.txt";
    {
        std::ofstream out(presetFile);
        out << "Preamp: -1 dB\nFilter 2: ON PK Fc 800 Hz Gain 4 dB Q 2\n";
    }
    auto *lmFreq = mWindow->FreqRotary(1);
    auto *graph = mWindow->Graph();
    const QPoint knobAt(lmFreq->width() / 2, lmFreq->height() / 2);
    QPointF markerAt;
    struct sAction {
        const char *name;
        std::function<void()> begin; // delivered as usual: the step is open
        std::function<void()> rest;  // while delivery is held off
    };
    const sAction actions[] = {
        {"LM Frequency",
         [&] {
             SendMouse(lmFreq, QEvent::MouseButtonPress, knobAt, Qt::LeftButton, Qt::LeftButton);
             for (int i = 1; i <= 10; ++i)
                 SendMouse(lmFreq, QEvent::MouseMove, knobAt + QPoint(3 * i, 0), Qt::NoButton, Qt::LeftButton);
         },
         [&] {
             for (int i = 11; i <= 20; ++i)
                 SendMouse(lmFreq, QEvent::MouseMove, knobAt + QPoint(3 * i, 0), Qt::NoButton, Qt::LeftButton);
             SendMouse(lmFreq, QEvent::MouseButtonRelease, knobAt + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
         }},
        {"LM Frequency and Gain",
         [&] {
             ASSERT_TRUE(graph->markerPosition(1, markerAt));
             SendMouse(graph, QEvent::MouseButtonPress, markerAt, Qt::LeftButton, Qt::LeftButton);
             for (int i = 1; i <= 3; ++i)
                 SendMouse(graph, QEvent::MouseMove, markerAt + QPointF(5 * i, -3 * i), Qt::NoButton,
                           Qt::LeftButton);
         },
         [&] {
             for (int i = 4; i <= 6; ++i)
                 SendMouse(graph, QEvent::MouseMove, markerAt + QPointF(5 * i, -3 * i), Qt::NoButton,
                           Qt::LeftButton);
             SendMouse(graph, QEvent::MouseButtonRelease, markerAt + QPointF(30, -18), Qt::LeftButton,
                       Qt::NoButton);
         }},
        {"Open Preset", nullptr,
         [&] { ASSERT_TRUE(mPresets->OpenPreset(QString::fromStdString(presetFile.string()))); }},
    };
    auto *quiet = mEdit->findChild<QTimer *>("StepQuiet");
    ASSERT_NE(quiet, nullptr);
    QAction *undo = mFrame->MenuAction(CM_UNDO);
    cRegistryRouter *router = GetRegistryRouter();
    size_t steps = 0;
    for (const sAction &a : actions) {
        SCOPED_TRACE(a.name);
        const sShown before = Shown();
        if (a.begin) {
            a.begin();
            ASSERT_TRUE(QTest::qWaitFor([&] { return mEdit->StepOpen() && Settled(); }, kWaitMs));
        }
        router->MessagesPollLock(); // no scan, and no answer of the EQ, is delivered meanwhile
        QSignalSpy quietEnded(quiet, &QTimer::timeout);
        a.rest();
        const bool ended = QTest::qWaitFor([&] { return quietEnded.count() >= 1; }, kWaitMs);
        router->MessagesPollUnLock();
        ASSERT_TRUE(ended);
        ASSERT_TRUE(StepDone(++steps)) << "undo steps " << mEdit->History()->UndoCount();
        const sShown after = Shown();
        ASSERT_FALSE(after == before);
        mEdit->Menu()->aboutToShow();
        EXPECT_EQ(undo->text().toStdString(), std::string("&Undo ") + a.name + "\tCtrl+Z");
        Key(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(ShowsAgain(before));
        Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(ShowsAgain(after));
    }
}

// The knobs show an undone state before its last notice has been served
// here (it waits in the queue of a busy GUI thread); a value typed then is a
// step of its own, not part of the undo.  The queue is left unserved until
// the typed value has reached the EQ.
TEST_F(EditApp, AValueTypedWhileAnUndoIsTakenInIsAStep)
{
    QLineEdit *box = mWindow->GainRotary(0)->EditBox();
    const sShown start = Shown();
    Type(box, "4");
    ASSERT_TRUE(StepDone(1));
    const cEqStateKeeper *keeper = mPresets->Keeper();
    mFrame->DispatchCommand(CM_UNDO);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return Settled(); }, kWaitMs));
    Type(box, "-1");
    ASSERT_TRUE(fwtest::WaitUntil(
        [&] {
            const int16_t gain = keeper->State().bands[0].gain;
            return gain < 0 && peq::toOffsetBinary(gain) == mWindow->GainRotary(0)->GetValue();
        },
        kWaitMs));
    ASSERT_TRUE(StepDone(1)) << "undo steps " << mEdit->History()->UndoCount();
    EXPECT_EQ(mEdit->History()->RedoCount(), 0u);
    EXPECT_EQ(mEdit->History()->UndoName(), "LF Gain");
    mFrame->DispatchCommand(CM_UNDO);
    ASSERT_TRUE(ShowsAgain(start));
}

// 150 random edits of every kind the keyboard and menus give, undone to
// the start: the first state's codes come back exactly.
TEST_F(EditApp, AHundredAndFiftyRandomEditsUndoToTheStart)
{
    const sShown start = Shown();
    std::mt19937 rng(2112);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int last = -1;
    size_t steps = 0;
    int nextFreq[4] = {};
    const char *freqs[4][3] = {{"30", "80", "180"}, {"150", "700", "1.5k"}, {"600", "3k", "9k"}, {"2k", "9k", "18k"}};
    const cEqStateKeeper *keeper = mPresets->Keeper();
    for (int i = 0; i < 150; ++i) {
        int what = pick(0, 9);
        if (what == last)
            what = (what + 1) % 10; // another parameter: a step of its own at once
        last = what;
        const int band = what % 4;
        const size_t before = mEdit->History()->UndoCount();
        const preset::sEqState was = keeper->State();
        if (what < 4) {
            char text[16];
            std::snprintf(text, sizeof text, "%.1f", pick(-95, 95) / 10.0);
            Type(mWindow->GainRotary(band)->EditBox(), text);
        } else if (what < 8) {
            Type(mWindow->FreqRotary(band)->EditBox(), freqs[band][nextFreq[band]++ % 3]);
        } else if (what == 8) {
            const int b = pick(0, 3);
            mWindow->BandEditor()->SetType(b, static_cast<uint8_t>((was.bands[b].type + pick(1, 5)) % 6));
        } else {
            const int b = pick(0, 3);
            mWindow->BandEditor()->SetBandOff(b, !mWindow->BandEditor()->BandOff(b));
        }
        // This edit's change reaches the EQ and the history (an edit to the
        // value a band has already is none).
        if (QTest::qWaitFor([&] { return !(keeper->State() == was); }, 1000)) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return mEdit->StepOpen() || mEdit->History()->UndoCount() > before; }, kWaitMs));
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mEdit->StepOpen() && Settled(); }, kWaitMs));
    steps = mEdit->History()->UndoCount();
    EXPECT_GE(steps, 140u) << "nearly every edit changes something";
    for (size_t i = 0; i < steps; ++i)
        Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(mEdit->History()->CanUndo());
    EXPECT_TRUE(ShowsAgain(start));
}

// Compare A/B swaps two settings; the copies set one from the other; each
// is a step; the panel says which one is active.
TEST_F(EditApp, CompareAndCopyAB)
{
    QLabel *label = mEdit->SlotLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isHidden()) << "the panel at start-up is unchanged";
    const sShown a = Shown();
    Type(mWindow->GainRotary(0)->EditBox(), "5");
    ASSERT_TRUE(StepDone(1));
    const sShown a2 = Shown();
    Key(Qt::Key_B, Qt::ControlModifier); // Compare: B, still flat
    ASSERT_TRUE(StepDone(2));
    EXPECT_EQ(mEdit->ActiveSlot(), 1);
    EXPECT_TRUE(ShowsAgain(a));
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(label->text(), "SETTING B");
    EXPECT_EQ(label->accessibleDescription(), "Setting B is active");
    Type(mWindow->GainRotary(3)->EditBox(), "-3");
    ASSERT_TRUE(StepDone(3));
    const sShown b = Shown();
    mFrame->DispatchCommand(CM_COMPARE_AB);
    ASSERT_TRUE(StepDone(4));
    EXPECT_TRUE(ShowsAgain(a2));
    EXPECT_EQ(label->text(), "SETTING A");
    mFrame->DispatchCommand(CM_COMPARE_AB);
    ASSERT_TRUE(StepDone(5));
    EXPECT_TRUE(ShowsAgain(b));
    // With B active, Copy B to A: both are B's; Compare then shows B again.
    mFrame->DispatchCommand(CM_COPY_B_TO_A);
    ASSERT_TRUE(StepDone(6));
    mFrame->DispatchCommand(CM_COMPARE_AB);
    ASSERT_TRUE(StepDone(7));
    EXPECT_EQ(mEdit->ActiveSlot(), 0);
    EXPECT_TRUE(ShowsAgain(b));
    // Undo goes back through them: A active with a2... and B aside.
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(StepDone(5));
    EXPECT_EQ(mEdit->ActiveSlot(), 1);
    mFrame->DispatchCommand(CM_COMPARE_AB); // ends the redo branch
    ASSERT_TRUE(StepDone(6));
    EXPECT_TRUE(ShowsAgain(a2));
    EXPECT_EQ(mEdit->History()->RedoCount(), 0u);
    // Copy A to B with A active: Compare changes nothing the EQ shows.
    mFrame->DispatchCommand(CM_COPY_A_TO_B);
    ASSERT_TRUE(StepDone(7));
    mFrame->DispatchCommand(CM_COMPARE_AB);
    ASSERT_TRUE(StepDone(8));
    EXPECT_EQ(mEdit->ActiveSlot(), 1);
    EXPECT_TRUE(ShowsAgain(a2));
}

// Both settings are kept in the state file, A's as the preset and B's
// behind "# Fenwave Slot B:", and come back after a restart.
TEST_F(EditApp, BothSettingsComeBackAfterARestart)
{
    Type(mWindow->GainRotary(0)->EditBox(), "4");
    ASSERT_TRUE(StepDone(1));
    const sShown a = Shown();
    mFrame->DispatchCommand(CM_COMPARE_AB);
    ASSERT_TRUE(StepDone(2));
    Type(mWindow->FreqRotary(2)->EditBox(), "5k");
    ASSERT_TRUE(StepDone(3));
    const sShown b = Shown();
    mPresets->SaveNow(true);
    const std::string text = ReadAll(mFolder / "fenwave" / "last.txt");
    EXPECT_NE(text.find("\nFilter 1: ON PK Fc 69.99 Hz Gain 4.0 dB"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# Fenwave Slot B: Filter 3: ON PK Fc 5000 Hz"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# Fenwave Slot: B\n"), std::string::npos) << text;

    mApp.reset();
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(ShowsAgain(b)) << "B is in the EQ again";
    EXPECT_EQ(mEdit->ActiveSlot(), 1);
    EXPECT_EQ(mEdit->SlotLabel()->text(), "SETTING B");
    EXPECT_FALSE(mEdit->SlotLabel()->isHidden());
    EXPECT_FALSE(mEdit->History()->CanUndo()) << "the start-up state is no step";
    mFrame->DispatchCommand(CM_COMPARE_AB);
    ASSERT_TRUE(StepDone(1));
    EXPECT_TRUE(ShowsAgain(a));
}

// A band off keeps its values; the curve and the EQ's coefficients are
// without it; its knobs are dimmed; a preset writes and reads it as OFF.
TEST_F(EditApp, ABandOffKeepsItsValuesAndLeavesTheCurve)
{
    const sShown flat = Shown();
    Type(mWindow->GainRotary(1)->EditBox(), "6");
    ASSERT_TRUE(StepDone(1));
    const sShown lifted = Shown();
    ASSERT_FALSE(lifted.curve == flat.curve);
    // Shift+double-click on the gain knob switches it off.
    auto *knob = mWindow->GainRotary(1);
    const QPoint at(knob->width() / 2, knob->height() / 2);
    SendMouse(knob, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    SendMouse(knob, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    SendMouse(knob, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    SendMouse(knob, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    ASSERT_TRUE(StepDone(2));
    const sShown off = Shown();
    EXPECT_TRUE(peq::bandIsOff(off.eq[1].style));
    EXPECT_EQ(off.eq[1].gain, lifted.eq[1].gain) << "the band keeps its gain";
    EXPECT_EQ(off.gainKnob, lifted.gainKnob) << "and its knob";
    EXPECT_EQ(off.curve, flat.curve) << "the curve is without it";
    peq::Biquad unity;
    ASSERT_TRUE(peq::designBypass(off.eq[1].type, peq::frequencyCodeToHz(off.eq[1].frequency),
                                  peq::qCodeToQ(off.eq[1].q), unity));
    const peq::FixedBiquad fixed = peq::toFixed(unity);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(off.eq[1].coefficients[k], fixed[k]) << "the audio path's coefficients are unity";
    EXPECT_TRUE(knob->Dimmed());
    EXPECT_TRUE(mWindow->FreqRotary(1)->Dimmed());
    EXPECT_FALSE(mWindow->GainRotary(0)->Dimmed());
    // A preset writes it as OFF with its values and reads it back so.
    const fs::path file = mFolder / "off.txt";
    ASSERT_TRUE(mPresets->SavePresetAs(QString::fromStdString(file.string())));
    EXPECT_NE(ReadAll(file).find("Filter 2: OFF PK Fc 500 Hz Gain 6.0 dB"), std::string::npos) << ReadAll(file);
    // The band's menu switches it on again.
    QMenu *menu = mWindow->BandEditor()->CreateMenu(1, mWindow);
    QAction *onOff = menu->findChild<QAction *>("BandOnOff");
    ASSERT_NE(onOff, nullptr);
    EXPECT_EQ(onOff->text(), "Switch Band O&n");
    onOff->trigger();
    delete menu;
    ASSERT_TRUE(StepDone(3));
    EXPECT_TRUE(ShowsAgain(lifted));
    EXPECT_FALSE(knob->Dimmed());
    ASSERT_TRUE(mPresets->OpenPreset(QString::fromStdString(file.string())));
    ASSERT_TRUE(StepDone(4));
    EXPECT_TRUE(ShowsAgain(off));
}

// Ctrl+O opens, Ctrl+S saves to the preset last opened (the dialog the
// first time), Ctrl+Shift+S asks for a name; the title names the preset
// and marks it while the EQ differs from it.
TEST_F(EditApp, PresetKeysAndTheTitle)
{
    const QString base = mFrame->windowTitle();
    auto answer = [&](const fs::path &file, const std::function<void()> &act) {
        bool answered = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!d || answered)
                return;
            answered = true;
            d->findChild<QLineEdit *>("fileNameEdit")->setText(QString::fromStdString(file.string()));
            static_cast<QDialog *>(d)->accept();
        });
        timer.start();
        act();
        timer.stop();
        return answered;
    };
    const fs::path first = mFolder / "first.txt", second = mFolder / "second.txt";
    Type(mWindow->GainRotary(0)->EditBox(), "2");
    ASSERT_TRUE(StepDone(1));
    mWindow->setFocus();
    ASSERT_TRUE(answer(first, [&] { Key(Qt::Key_S, Qt::ControlModifier); })) << "Ctrl+S asks the first time";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(mFrame->windowTitle(), "first - " + base);
    Type(mWindow->GainRotary(0)->EditBox(), "3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return mFrame->windowTitle() == "first * - " + base; }, kWaitMs));
    ASSERT_FALSE(answer(first, [&] { Key(Qt::Key_S, Qt::ControlModifier); })) << "no dialog the second time";
    EXPECT_NE(ReadAll(first).find("Filter 1: ON PK Fc 69.99 Hz Gain 3.0 dB"), std::string::npos) << ReadAll(first);
    EXPECT_EQ(mFrame->windowTitle(), "first - " + base);
    ASSERT_TRUE(answer(second, [&] { Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier); }));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_EQ(mFrame->windowTitle(), "second - " + base);
    mFrame->DispatchCommand(CM_FLATTEN);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mFrame->windowTitle() == "second * - " + base; }, kWaitMs));
    ASSERT_TRUE(answer(first, [&] { Key(Qt::Key_O, Qt::ControlModifier); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled() && mWindow->GainRotary(0)->GetValue() == 0x8300; }, kWaitMs));
    EXPECT_EQ(mFrame->windowTitle(), "first - " + base);
    // The File menu shows the keys.
    EXPECT_EQ(mFrame->findChild<QAction *>("OpenPreset")->text(), "&Open Preset...\tCtrl+O");
    EXPECT_EQ(mFrame->findChild<QAction *>("SavePreset")->text(), "&Save Preset\tCtrl+S");
    EXPECT_EQ(mFrame->findChild<QAction *>("SavePresetAs")->text(), "Save Preset &As...\tCtrl+Shift+S");
}

// The wheel over a value box turns its knob as over the knob: 4 steps a notch.
TEST_F(EditApp, TheWheelOverAValueBoxTurnsItsKnob)
{
    auto *knob = mWindow->GainRotary(2);
    const int start = knob->Position();
    SendWheel(knob->EditBox(), 120);
    EXPECT_EQ(knob->Position(), start + 4);
    SendWheel(knob->EditBox(), -240);
    EXPECT_EQ(knob->Position(), start - 4);
    ASSERT_TRUE(StepDone(1)) << "one burst, one step";
}

// The Edit menu sits between File and View, with its items named and their keys shown.
TEST_F(EditApp, TheEditMenuAndItsKeys)
{
    QStringList titles;
    for (QAction *top : mFrame->menuBar()->actions())
        titles << top->text();
    ASSERT_GE(titles.size(), 4);
    EXPECT_EQ(titles.mid(0, 3), (QStringList{"&File", "&Edit", "&View"}));
    mEdit->Menu()->aboutToShow();
    EXPECT_EQ(mFrame->MenuAction(CM_UNDO)->text(), "&Undo\tCtrl+Z");
    EXPECT_FALSE(mFrame->MenuAction(CM_UNDO)->isEnabled());
    EXPECT_EQ(mFrame->MenuAction(CM_COMPARE_AB)->text(), "&Compare A/B\tCtrl+B");
    EXPECT_EQ(mFrame->MenuAction(CM_COPY_A_TO_B)->text(), "Copy &A to B");
    EXPECT_EQ(mFrame->MenuAction(CM_COPY_B_TO_A)->text(), "Copy &B to A");
    // The table's keys keep their commands.
    EXPECT_EQ(AcceleratorCommand(Qt::ALT | Qt::Key_F), CM_FLATTEN);
    EXPECT_EQ(AcceleratorCommand(Qt::ALT | Qt::Key_L), CM_LOW_RESOLUTION);
    EXPECT_EQ(AcceleratorCommand(Qt::ALT | Qt::Key_H), CM_HIGH_RESOLUTION);
    EXPECT_EQ(AcceleratorCommand(Qt::CTRL | Qt::Key_D), CM_CTRL_D);
    EXPECT_EQ(AcceleratorCommand(QKeyCombination(Qt::Key_F1)), CM_HELP_CONTENTS);
}

// The graph from the keyboard: Tab reaches it after the buttons; 1 to 4
// select a marker (shown as under the pointer); the arrows step its knobs
// (ten with Shift), Page Up and Down its Q; each change is said in words.
TEST_F(EditApp, TheGraphsKeys)
{
    cPEQGraphDisplay *graph = mWindow->Graph();
    mWindow->setFocus();
    QWidget *before = nullptr;
    for (int i = 0; i < 40 && QApplication::focusWidget() != graph; ++i) {
        before = QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), graph) << "Tab reaches the graph";
    EXPECT_EQ(before, static_cast<QWidget *>(mWindow->Button(CM_EXAMPLE3))) << "after the buttons";
    EXPECT_FALSE(graph->readoutShown());
    QTest::keyClick(graph, Qt::Key_2);
    EXPECT_EQ(graph->keyBand(), 1);
    EXPECT_EQ(graph->hoveredBand(), 1);
    EXPECT_TRUE(graph->readoutShown());
    EXPECT_EQ(graph->accessibleName(), "Response graph: LM, Proportional-Q bell, 500 Hz, 0.0 dB, Q 2.41");

    auto *freq = mWindow->FreqRotary(1);
    auto *gain = mWindow->GainRotary(1);
    const int f0 = freq->Position(), g0 = gain->Position();
    const uint16_t q0 = mWindow->BandEditor()->Values(1).q;
    QTest::keyClick(graph, Qt::Key_Right);
    EXPECT_EQ(freq->Position(), f0 + 1);
    QTest::keyClick(graph, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(freq->Position(), f0 + 11);
    QTest::keyClick(graph, Qt::Key_Left);
    EXPECT_EQ(freq->Position(), f0 + 10);
    QTest::keyClick(graph, Qt::Key_Up);
    EXPECT_EQ(gain->Position(), g0 + 1);
    QTest::keyClick(graph, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(gain->Position(), g0 - 9);
    QTest::keyClick(graph, Qt::Key_PageUp);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mWindow->BandEditor()->Values(1).q > q0; }, kWaitMs));
    // The words follow the band once the EQ has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Settled() && !graph->accessibleName().contains("500 Hz"); }, kWaitMs));
    EXPECT_TRUE(graph->accessibleName().startsWith("Response graph: LM, Proportional-Q bell, ")) << graph->accessibleName().toStdString();
    EXPECT_TRUE(graph->accessibleName().contains("-0.6 dB")) << graph->accessibleName().toStdString();
    EXPECT_EQ(graph->accessibleName(), "Response graph: " + graph->keyBandWords());
    QTest::keyClick(graph, Qt::Key_Escape);
    EXPECT_EQ(graph->keyBand(), -1);
    EXPECT_EQ(graph->accessibleName(), "Response graph");
}
