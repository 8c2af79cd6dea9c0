// The knob: position and frame arithmetic, programmatic values from any
// thread, dragging, the wheel, keys, double-click, the focus ring, the three
// drawing modes and the picture holders.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <thread>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "widgets/greenrotarybitmaps.h"
#include "widgets/rotarybitmaps.h"
#include "tests/widgets/widgettest.h"
#include "widgets/winrotary.h"

using namespace wtest;

namespace {

// A knob that counts its ValueChanged calls.
class cCountingRotary : public cWinRotary {
public:
    using cWinRotary::cWinRotary;
    // Tells user steps from values set by code: the tests expect this count to stay put after
    // SetFraction and SetFractionNow, and to rise after a drag, key or wheel turn.
    void ValueChanged() override { ++changes; }
    int changes = 0;
};

// The pictures belong to the fixture and reach the knob as pointers. A knob made in a test body is
// destroyed before the fixture, so the pictures outlast it.
class RotaryTest : public ::testing::Test {
protected:
    // The defaults give the plainest knob: value 0, one pixel of drag per step, keyboard on and no
    // parent. Tests override only what they are about.
    std::unique_ptr<cCountingRotary> Make(float initial = 0.0f, int pixelsPerStep = 1,
                                          bool keyboard = true, QWidget *parent = nullptr)
    {
        // 301 is the number of positions, so they run from 0 to 300. The frames run from 0 to 87,
        // which makes the frame index 87 * position / 300 in integer arithmetic throughout these
        // tests.
        auto knob = std::make_unique<cCountingRotary>(parent, 1, &pics.background, &pics.mask,
                                                      pics.Frames(), pics.Count(), 3, 4, 301,
                                                      initial, false, keyboard, pixelsPerStep);
        return knob;
    }
    sKnobPictures pics = MarkedKnob();
};

// The size comes from the 51 x 56 background and the place from the arguments 3 and 4. A frame
// index of -1 means no frame has been chosen yet: that waits until the knob is shown or given a
// value with SetFractionNow.
TEST_F(RotaryTest, ConstructionTakesBackgroundSizeAndPosition)
{
    auto knob = Make();
    EXPECT_EQ(knob->geometry(), QRect(3, 4, 51, 56));
    EXPECT_EQ(knob->MaxPosition(), 300);
    EXPECT_EQ(knob->MaxFrame(), 87);
    EXPECT_EQ(knob->FrameIndex(), -1);
    EXPECT_FALSE(knob->IsDragging());
}

TEST_F(RotaryTest, SetFractionQuantisesPositionAndKeepsClampedFraction)
{
    // The position is 300 * fraction + 0.5, truncated, and the frame follows from the position:
    // 150 gives 87 * 150 / 300 = 43.5, so 43. The fraction itself is only clamped, not rounded to
    // a position: 0.0049 stays as it is although position 1 would be 0.0033. Not-a-number counts
    // as 0.
    struct sCase {
        float in;
        int position;
        float fraction;
        int frame;
    } cases[] = {
        {0.5f, 150, 0.5f, 43},        // 300 * 0.5 + 0.5 = 150.5, truncated
        {1.0f / 3.0f, 100, 1.0f / 3.0f, 29},
        {1.0f, 300, 1.0f, 87},
        {1.7f, 300, 1.0f, 87},
        {-0.25f, 0, 0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f, 0},
        {0.0049f, 1, 0.0049f, 0},     // 1.47 + 0.5 -> 1
        {0.0016f, 0, 0.0016f, 0},     // 0.48 + 0.5 -> 0
    };
    auto knob = Make();
    for (const sCase &c : cases) {
        // SetFractionNow updates the frame before it returns, even on a knob that has not been
        // shown, so the checks below need no event loop.
        knob->SetFractionNow(c.in);
        EXPECT_EQ(knob->Position(), c.position) << c.in;
        EXPECT_EQ(knob->Fraction(), c.fraction) << c.in;
        EXPECT_EQ(knob->FrameIndex(), c.frame) << c.in;
        EXPECT_EQ(ShownFrame(knob.get()), c.frame) << c.in;
    }
    EXPECT_EQ(knob->changes, 0) << "a programmatic value is not a user step";
}

// SetFraction stores the position at once but leaves the drawing to a posted event, which is what
// lets a thread other than the GUI thread call it.
TEST_F(RotaryTest, SetFractionOnlyPostsTheDisplay)
{
    auto knob = Make(0.0f);
    knob->show();
    // Empties the queue of whatever show left there, so that the later Drain delivers the event of
    // SetFraction and the starting frame is a known 0.
    Drain();
    ASSERT_EQ(knob->FrameIndex(), 0);
    std::thread other([&] { knob->SetFraction(1.0f); });
    // The join comes before the checks, so the new position is surely stored by then. What remains
    // outstanding is the posted display update alone.
    other.join();
    EXPECT_EQ(knob->Position(), 300);
    EXPECT_EQ(knob->FrameIndex(), 0) << "nothing is drawn until the GUI thread takes the event";
    Drain();
    EXPECT_EQ(knob->FrameIndex(), 87);
    EXPECT_EQ(ShownFrame(knob.get()), 87);
}

// Position 75 gives 87 * 75 / 300 = 21.75, so frame 21. The set-up has to use the current value,
// not the initial 0.5, whose frame would be 43.
TEST_F(RotaryTest, ValueSetBeforeTheWindowExistsIsShownAtSetUp)
{
    auto knob = Make(0.5f);
    knob->SetFraction(0.25f); // position 75, frame 21
    EXPECT_EQ(knob->FrameIndex(), -1);
    knob->show(); // set-up, before any posted event is delivered
    EXPECT_EQ(knob->FrameIndex(), 21);
    EXPECT_EQ(ShownFrame(knob.get()), 21);
    // Only now does the update queued before the window existed arrive. It must not be taken for a
    // user step.
    Drain();
    EXPECT_EQ(knob->changes, 0);
}

TEST_F(RotaryTest, ClickWithoutMovementOnlyTakesFocus)
{
    QWidget parent;
    auto knob = Make(0.5f, 1, true, &parent);
    QLineEdit *other = new QLineEdit(&parent);
    parent.show();
    QApplication::setActiveWindow(&parent);
    // The focus starts on the line edit, so the press on the knob has to move it for the last
    // check to pass.
    other->setFocus();
    Press(knob.get(), {20, 20});
    EXPECT_TRUE(knob->IsDragging());
    Release(knob.get(), {20, 20});
    EXPECT_FALSE(knob->IsDragging());
    EXPECT_EQ(knob->Position(), 150);
    EXPECT_EQ(knob->changes, 0);
    // The parent's focusWidget names the child that last took the focus even if the window system
    // never made the window active, so this check does not depend on activation.
    EXPECT_EQ(parent.focusWidget(), knob.get());
    // Both the pointer and the parent widget own the knob. Destroying it first takes it off the
    // parent's list of children; were the parent destroyed first, it would delete the knob and the
    // pointer would delete it again.
    knob.reset();
}

// Steps are the pixels moved right plus the pixels moved up since the last point, divided by the
// pixels per step. The last point moves only when a step is made, so slow movement adds up from
// the press, while the remainder of a move that did step is lost.
TEST_F(RotaryTest, DragStepsCountBothAxesAndDropRemainders)
{
    auto knob = Make(0.5f, 3);
    knob->show();
    Press(knob.get(), {10, 10});
    Move(knob.get(), {11, 10}); // 1 px: no step, last point stays
    Move(knob.get(), {12, 10}); // 2 px from the press: still none
    EXPECT_EQ(knob->Position(), 150);
    EXPECT_EQ(knob->changes, 0);
    Move(knob.get(), {13, 10}); // 3 px: one step
    EXPECT_EQ(knob->Position(), 151);
    EXPECT_EQ(knob->changes, 1);
    Move(knob.get(), {18, 10}); // 5 px: one step, remainder 2 dropped
    EXPECT_EQ(knob->Position(), 152);
    Move(knob.get(), {19, 10}); // 1 px from the new last point: none
    EXPECT_EQ(knob->Position(), 152);
    // The last point is still {18, 10}, since the move to 19 made no step: 4 + 3 = 7 pixels, and 7
    // / 3 = 2 steps.
    Move(knob.get(), {22, 7});  // right 4 and up 3: 7 px, two steps
    EXPECT_EQ(knob->Position(), 154);
    Move(knob.get(), {17, 7});  // left 5: -5 / 3 truncates toward zero to -1
    EXPECT_EQ(knob->Position(), 153);
    Move(knob.get(), {17, 16}); // down 9: three steps down
    EXPECT_EQ(knob->Position(), 150);
    EXPECT_FLOAT_EQ(knob->Fraction(), 0.5f);
    Release(knob.get(), {17, 16});
    Move(knob.get(), {60, 16}); // not dragging: ignored
    EXPECT_EQ(knob->Position(), 150);
    // One call for each move that stepped, however many steps it made: the moves to 13, 18, 22,
    // back to 17 and down to 16. The last of them took three steps and counts once.
    EXPECT_EQ(knob->changes, 5);
}

TEST_F(RotaryTest, DragPastTheEndsClampsAndStillReportsEachStep)
{
    auto knob = Make(1.0f);
    knob->show();
    Press(knob.get(), {10, 30});
    // 20 pixels to the right and then 10 more, with the knob already at the top. Neither changes
    // the value, yet both are reported.
    Move(knob.get(), {30, 30});
    Move(knob.get(), {40, 30});
    EXPECT_EQ(knob->Position(), 300);
    EXPECT_EQ(knob->Fraction(), 1.0f);
    EXPECT_EQ(knob->changes, 2);
    // 440 pixels to the left ask for 440 steps down from 300. The position stops at 0, and the
    // frame is redrawn within the move, without draining events.
    Move(knob.get(), {-400, 30}); // far past the low end
    EXPECT_EQ(knob->Position(), 0);
    EXPECT_EQ(knob->FrameIndex(), 0);
    EXPECT_EQ(ShownFrame(knob.get()), 0);
    Release(knob.get(), {-400, 30});
}

// Page Up and Page Down take ten steps, the arrows one. A result outside 0 to 300 is clamped, as
// when 295 + 10 gives 300.
TEST_F(RotaryTest, TurningKeysStepAndClamp)
{
    struct sCase {
        int start, key, expected;
    } cases[] = {
        {150, Qt::Key_Up, 151},      {150, Qt::Key_Down, 149},  {150, Qt::Key_PageUp, 160},
        {150, Qt::Key_PageDown, 140}, {295, Qt::Key_PageUp, 300}, {5, Qt::Key_PageDown, 0},
        {300, Qt::Key_Up, 300},      {150, Qt::Key_Escape, 150},
        // Left and Right act as Down and Up; Home and End go to the ends.
        {150, Qt::Key_Left, 149},    {150, Qt::Key_Right, 151}, {0, Qt::Key_Left, 0},
        {150, Qt::Key_Home, 0},      {150, Qt::Key_End, 300},   {300, Qt::Key_End, 300},
        {0, Qt::Key_Home, 0},
    };
    auto knob = Make();
    for (const sCase &c : cases) {
        // start / 300 as a float may fall slightly below the exact value. The added 0.5 in the
        // position arithmetic absorbs that, and the assertion makes sure that each case really
        // begins at its start.
        knob->SetFractionNow(c.start / 300.0f);
        ASSERT_EQ(knob->Position(), c.start);
        // One knob serves all the cases and its count keeps growing, so only the difference means
        // anything. Setting the start adds nothing to it.
        const int before = knob->changes;
        Key(knob.get(), c.key);
        EXPECT_EQ(knob->Position(), c.expected) << c.start << " key " << c.key;
        EXPECT_EQ(knob->FrameIndex(), 87 * c.expected / 300);
        EXPECT_EQ(knob->changes - before, c.key == Qt::Key_Escape ? 0 : 1) << "clamped steps count too";
    }
}

TEST_F(RotaryTest, TabAndShiftReachTheParentOnlyWithKeyboardEnabled)
{
    for (bool enabled : {true, false}) {
        QWidget parent;
        // Records the key events that arrive at the parent, that is, those the knob passed on.
        cEventRecorder recorder(&parent);
        auto knob = Make(0.5f, 1, enabled, &parent);
        Key(knob.get(), Qt::Key_Tab);
        Key(knob.get(), Qt::Key_Shift, Qt::ShiftModifier);
        KeyUp(knob.get(), Qt::Key_Shift);
        // With the keyboard enabled Up is used by the knob, 150 to 151, and neither its press nor
        // its release goes to the parent, nor does Escape. With it disabled the knob neither turns
        // nor passes on a single key.
        Key(knob.get(), Qt::Key_Up);
        KeyUp(knob.get(), Qt::Key_Up);
        Key(knob.get(), Qt::Key_Escape);
        std::vector<std::pair<QEvent::Type, int>> seen;
        for (auto &k : recorder.keys)
            seen.emplace_back(k.type, k.key);
        if (enabled) {
            const std::vector<std::pair<QEvent::Type, int>> expected = {
                {QEvent::KeyPress, Qt::Key_Tab},
                {QEvent::KeyPress, Qt::Key_Shift},
                {QEvent::KeyRelease, Qt::Key_Shift}};
            EXPECT_EQ(seen, expected);
            EXPECT_EQ(knob->Position(), 151);
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(knob->Position(), 150);
        }
        knob.reset();
    }
}

// One wheel turn as Qt delivers it: angle delta in eighths of a degree.
void Wheel(QWidget *w, int eighths, Qt::KeyboardModifiers mods = Qt::NoModifier, bool inverted = false)
{
    // A fixed point inside the 51 x 56 knob. The turn's amount travels in the angle delta alone,
    // the pixel delta being left empty.
    const QPointF at(20, 20);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton, mods,
                  Qt::NoScrollPhase, inverted);
    // sendEvent handles the turn before it returns, so callers can check the position on the next
    // line.
    QApplication::sendEvent(w, &e);
}

TEST_F(RotaryTest, WheelTurnsFourStepsANotchOneWithShiftAndAddsUpSmallDeltas)
{
    // Four steps a notch and 30 eighths a step make a notch 120 eighths. With Shift a step takes
    // the whole notch.
    constexpr int kNotch = cWinRotary::kEighthsPerNotch;
    struct sTurn {
        int eighths;
        bool shift;
        int position; // after this turn
    };
    // The small deltas traced: 15 + 15 = 30 makes a step and leaves 0; 20 + 20 = 40 makes one and
    // leaves 10; -10 takes that back to 0; -25 is not enough; -5 more reaches -30, one step down.
    // In the case of the carried remainder, 20 + 100 = 120 is just one Shift step.
    struct sCase {
        const char *what;
        int start;
        std::vector<sTurn> turns;
    } cases[] = {
        {"notches", 150, {{kNotch, false, 154}, {kNotch, false, 158}, {-kNotch, false, 154}, {2 * kNotch, false, 162}}},
        {"Shift", 150, {{kNotch, true, 151}, {-kNotch, true, 150}, {-3 * kNotch, true, 147}}},
        // A smooth-scrolling device: 30 eighths make a step, the rest waits.
        {"small deltas", 150, {{15, false, 150}, {15, false, 151}, {20, false, 151}, {20, false, 152},
                               {-10, false, 152}, {-25, false, 152}, {-5, false, 151}}},
        {"small Shift deltas", 150, {{40, true, 150}, {40, true, 150}, {40, true, 151}}},
        // What was left from unshifted turns counts for a Shift turn.
        {"remainder carries", 150, {{20, false, 150}, {100, true, 151}}},
        {"clamped at the top", 299, {{kNotch, false, 300}, {kNotch, false, 300}}},
        {"clamped at the bottom", 2, {{-kNotch, false, 0}}},
    };
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new knob for each case, because the eighths left over from one case would otherwise
        // count in the next.
        auto knob = Make();
        knob->SetFractionNow(c.start / 300.0f);
        ASSERT_EQ(knob->Position(), c.start);
        int turn = 0;
        for (const sTurn &t : c.turns) {
            Wheel(knob.get(), t.eighths, t.shift ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_EQ(knob->Position(), t.position) << "turn " << turn;
            EXPECT_EQ(knob->FrameIndex(), 87 * t.position / 300) << "turn " << turn;
            ++turn;
        }
        // A user step sets the fraction from the position: after the case that starts at 299 and
        // is clamped at 300, it is exactly 1.
        EXPECT_FLOAT_EQ(knob->Fraction(), c.turns.back().position / 300.0f);
    }
    // Every turn that made a step calls ValueChanged once, clamped or not.
    auto knob = Make(1.0f);
    // 10 eighths are short of the 30 a step needs, so nothing is reported. The notch that follows
    // makes steps that are all clamped at the top, and that still gives one call.
    Wheel(knob.get(), 10);
    EXPECT_EQ(knob->changes, 0);
    Wheel(knob.get(), kNotch);
    EXPECT_EQ(knob->changes, 1);
    // The knob follows the hand with natural scrolling too.
    auto natural = Make(0.5f);
    natural->SetFractionNow(0.5f);
    // The event is marked as inverted, so the knob reverses its sign: minus one notch turns it up
    // four steps, from 150 to 154.
    Wheel(natural.get(), -kNotch, Qt::NoModifier, true);
    EXPECT_EQ(natural->Position(), 154);
}

// The rule of the last point is the same as without Shift, only with four times the distance: 9
// pixels up make 9 / 4 = 2 steps and the odd pixel is dropped.
TEST_F(RotaryTest, ShiftDragTakesFourTimesThePixelsPerStep)
{
    auto knob = Make(0.5f, 1);
    knob->show();
    Press(knob.get(), {10, 10});
    Move(knob.get(), {13, 10}, Qt::ShiftModifier); // 3 px: no step yet
    EXPECT_EQ(knob->Position(), 150);
    EXPECT_EQ(knob->changes, 0);
    Move(knob.get(), {14, 10}, Qt::ShiftModifier); // 4 px: one step
    EXPECT_EQ(knob->Position(), 151);
    Move(knob.get(), {14, 1}, Qt::ShiftModifier);  // up 9: two steps, 1 px dropped
    EXPECT_EQ(knob->Position(), 153);
    Move(knob.get(), {10, 1}, Qt::ShiftModifier);  // left 4: one step down
    EXPECT_EQ(knob->Position(), 152);
    // Releasing Shift in the middle of a drag takes effect with the next move. It is measured from
    // {10, 1}, where the last step was made, so 2 pixels give two steps.
    Move(knob.get(), {12, 1});                     // without Shift: a step a pixel
    EXPECT_EQ(knob->Position(), 154);
    Release(knob.get(), {12, 1});
    EXPECT_EQ(knob->changes, 4);

    auto coarse = Make(0.5f, 3); // three pixels a step: twelve with Shift
    Press(coarse.get(), {10, 10});
    // 11 pixels are one short of 3 * 4 = 12. The last point stays at the press, so the next single
    // pixel completes the step.
    Move(coarse.get(), {21, 10}, Qt::ShiftModifier);
    EXPECT_EQ(coarse->Position(), 150);
    Move(coarse.get(), {22, 10}, Qt::ShiftModifier);
    EXPECT_EQ(coarse->Position(), 151);
    Release(coarse.get(), {22, 10});
}

TEST_F(RotaryTest, DoubleClickReturnsToTheResetValueAndHoldsTheButton)
{
    QWidget parent;
    auto knob = Make(0.9f, 1, true, &parent);
    parent.resize(60, 60);
    parent.show();
    // The double-click below goes through the parent's native window, so that window has to be on
    // the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // A double-click as the window system gives it: two quick clicks.
    auto doubleClick = [&] {
        // The point is given in the knob's own coordinates and mapped to the parent, since the
        // window takes the clicks and finds the widget under them.
        QTest::mouseDClick(parent.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           knob->mapTo(&parent, QPoint(20, 20)));
    };
    // Without a reset value a double-click is a click.
    doubleClick();
    // 300 * 0.9 + 0.5 = 270.5, so 270: the two clicks neither moved the knob nor reported a
    // change.
    EXPECT_EQ(knob->Position(), 270);
    EXPECT_EQ(knob->changes, 0);

    knob->SetResetFraction(0.3f);
    doubleClick();
    EXPECT_EQ(knob->Position(), 90);
    EXPECT_EQ(knob->Fraction(), 0.3f) << "the reset value itself, not the nearest position";
    // 87 * 90 / 300 = 26.1, so frame 26.
    EXPECT_EQ(ShownFrame(knob.get()), 87 * 90 / 300);
    EXPECT_EQ(knob->changes, 1);
    EXPECT_FALSE(knob->IsDragging()) << "released";
    // Delete is the double-click of the keyboard.
    knob->SetFractionNow(0.9f);
    Key(knob.get(), Qt::Key_Delete);
    EXPECT_EQ(knob->Position(), 90);
    EXPECT_EQ(knob->changes, 2);

    // The second press holds the knob: a drag from there turns it on.
    knob->SetFractionNow(0.9f);
    Press(knob.get(), {20, 20});
    Release(knob.get(), {20, 20});
    const QPointF at(20, 20);
    // Built by hand because the helper above also releases the button, and here it has to stay
    // down for the drag that follows.
    QMouseEvent second(QEvent::MouseButtonDblClick, at, knob->mapToGlobal(at),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(knob.get(), &second);
    EXPECT_TRUE(knob->IsDragging());
    Move(knob.get(), {25, 20});
    // The double-click put the knob at 90 and started a new drag at {20, 20}; 5 pixels to the
    // right at one pixel a step make 95.
    EXPECT_EQ(knob->Position(), 95);
    Release(knob.get(), {25, 20});
    knob.reset();
}

TEST_F(RotaryTest, FocusRingShowsOnlyOnTheFocusedKnob)
{
    QWidget parent;
    auto a = Make(0.5f, 1, true, &parent);
    auto b = Make(0.5f, 1, true, &parent);
    b->move(60, 4);
    parent.resize(120, 70);
    parent.show();
    QApplication::setActiveWindow(&parent);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    // Takes the focus away from both knobs, so that the two pictures grabbed next are without a
    // ring.
    parent.setFocus();
    const QImage plainA = a->grab().toImage(), plainB = b->grab().toImage();
    // Both knobs look alike without focus, which is what allows ringPixels to compare either of
    // them with plainA.
    ASSERT_EQ(plainA, plainB);

    // The pixels that differ from the unfocused picture: all on the ring.
    auto ringPixels = [&](cWinRotary *knob) {
        const QImage shown = knob->grab().toImage();
        // The ring is measured from half the width in both directions, although the knob is 56
        // high: for a width of 51 the centre is 25.5, 25.5 and the radius 17.
        const double centre = knob->width() / 2.0, radius = knob->width() / 3.0;
        int count = 0, off = 0, green = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == plainA.pixel(x, y))
                    continue;
                ++count;
                // Half a pixel is added to measure from the middle of the pixel. A changed pixel
                // may lie at most one pen width from the circle.
                const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
                off += std::abs(d - radius) > cWinRotary::kFocusRingPenWidth ? 1 : 0;
                green += qGreen(shown.pixel(x, y)) > qRed(shown.pixel(x, y)) + 0x20 ? 1 : 0;
            }
        EXPECT_EQ(off, 0) << "changed pixels away from the ring";
        EXPECT_GE(green, count / 2) << "the ring is the accent green";
        return count;
    };
    a->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(a->hasFocus());
    // A circle of radius 17 is about 107 pixels round, so 60 is a loose lower limit that a ring of
    // a few stray pixels would miss.
    EXPECT_GT(ringPixels(a.get()), 60) << "a ring round the knob";
    EXPECT_EQ(b->grab().toImage(), plainB);
    b->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(a->grab().toImage(), plainA) << "the ring goes with the focus";
    EXPECT_GT(ringPixels(b.get()), 60);
    // The ring is drawn over the picture, not into it: the frame still shows.
    EXPECT_EQ(ShownFrame(b.get()), 43);
    a.reset();
    b.reset();
}

// Drawing: raster operations with known bit patterns.
class RotaryDrawTest : public ::testing::Test {
protected:
    // The grey values differ in their bits so that the operations can be told apart by their
    // results. The mask is smaller than the background, which gives points inside it and outside
    // it.
    QImage background = Solid(51, 56, qRgb(0xF0, 0xF0, 0xF0));
    QImage mask = Solid(40, 40, qRgb(0x0F, 0x0F, 0x0F));
    QImage frameA = Solid(51, 56, qRgb(0x3C, 0x3C, 0x3C));
    QImage frameB = Solid(51, 56, qRgb(0x5A, 0x5A, 0x5A));
    const QImage *frames[2] = {&frameA, &frameB};

    QRgb Draw(int mode, bool frameAnd, float fraction, QPoint at)
    {
        // Two positions and two frames, so fraction 0 shows frame A and fraction 1 shows frame B.
        cWinRotary knob(nullptr, mode, &background, &mask, frames, 2, 0, 0, 2, 0.0f, frameAnd,
                        true, 1);
        knob.show();
        knob.SetFractionNow(fraction);
        return PixelOf(&knob, at.x(), at.y());
    }
};

TEST_F(RotaryDrawTest, ModesCombinePicturesWithTheirRasterOperations)
{
    // The results worked out: F0 AND 0F is 00, OR 3C gives 3C; outside the mask F0 OR 3C gives FC.
    // In mode 0, F0 AND 3C is 30, and NOT 3C is C3, which OR F0 gives F3. On white, FF AND 3C
    // leaves 3C, while OR with anything stays FF.
    struct sCase {
        int mode;
        bool frameAnd;
        QPoint at;
        QRgb expected;
    } cases[] = {
        // mode 1: (background AND mask) OR frame, mask only over its 40 x 40
        {1, false, {10, 10}, qRgb(0x3C, 0x3C, 0x3C)},
        {1, false, {45, 50}, qRgb(0xFC, 0xFC, 0xFC)},
        {1, true, {45, 50}, qRgb(0xFC, 0xFC, 0xFC)}, // frameAnd is for direct modes only
        // mode 0: background copied, frame combined into it
        {0, true, {10, 10}, qRgb(0x30, 0x30, 0x30)},  // AND
        {0, false, {10, 10}, qRgb(0xF3, 0xF3, 0xF3)}, // NOT source OR destination
        // other modes: the frame combined with the (white) window alone
        {2, true, {10, 10}, qRgb(0x3C, 0x3C, 0x3C)},
        {2, false, {10, 10}, qRgb(0xFF, 0xFF, 0xFF)},
    };
    for (const sCase &c : cases)
        EXPECT_EQ(Draw(c.mode, c.frameAnd, 0.0f, c.at), c.expected & 0xFFFFFFu)
            << "mode " << c.mode << " and " << c.frameAnd;
}

TEST_F(RotaryDrawTest, DirectModeWithoutBackgroundAccumulatesFrames)
{
    // A background is passed, but mode 2 does not paint it, so nothing wipes out frame A, drawn by
    // show, before frame B arrives: 3C AND 5A is 18.
    cWinRotary knob(nullptr, 2, &background, &mask, frames, 2, 0, 0, 2, 0.0f, true, true, 1);
    knob.show();
    knob.SetFractionNow(1.0f); // frame B ANDed over frame A
    EXPECT_EQ(PixelOf(&knob, 5, 5), qRgb(0x3C & 0x5A, 0x3C & 0x5A, 0x3C & 0x5A) & 0xFFFFFFu);
}

TEST_F(RotaryDrawTest, SetBitmapsKeepsTheFractionAndTakesTheNewSize)
{
    QImage bigger = Solid(60, 70, qRgb(0, 0, 0));
    QImage f0 = Solid(60, 70, qRgb(1, 0, 0)), f1 = Solid(60, 70, qRgb(2, 0, 0)),
           f2 = Solid(60, 70, qRgb(3, 0, 0));
    const QImage *three[3] = {&f0, &f1, &f2};
    QWidget parent;
    // Eleven positions run from 0 to 10, so 0.5 gives position 5. With two frames that is frame 1
    // * 5 / 10 = 0, and with the three that follow it is frame 1.
    cWinRotary knob(&parent, 1, &background, &mask, frames, 2, 7, 8, 11, 0.5f, false, true, 1);
    parent.show();
    // A black background under a white mask stays black, and black OR the frame is the frame, so
    // the pixel read below is the frame's own colour.
    QImage white = Solid(60, 70, qRgb(255, 255, 255));
    knob.SetBitmaps(1, &bigger, &white, three, 3);
    EXPECT_EQ(knob.geometry(), QRect(7, 8, 60, 70));
    EXPECT_EQ(knob.Fraction(), 0.5f);
    EXPECT_EQ(knob.Position(), 5);
    EXPECT_EQ(knob.FrameIndex(), 1); // 2 * 5 / 10
    // The point lies outside the old 51 x 56 picture, so it also proves that the larger area is
    // drawn.
    EXPECT_EQ(PixelOf(&knob, 55, 65), qRgb(2, 0, 0) & 0xFFFFFFu);

    // New pictures with the same frame index shown: the new ones are drawn.
    QImage g0 = Solid(60, 70, qRgb(0, 1, 0)), g1 = Solid(60, 70, qRgb(0, 2, 0)),
           g2 = Solid(60, 70, qRgb(0, 3, 0));
    const QImage *green[3] = {&g0, &g1, &g2};
    // The index stays at 1, so a redraw that depended on the index changing would leave the old
    // red picture on the screen.
    knob.SetBitmaps(1, &bigger, &white, green, 3);
    EXPECT_EQ(knob.FrameIndex(), 1);
    EXPECT_EQ(PixelOf(&knob, 55, 65), qRgb(0, 2, 0) & 0xFFFFFFu);
}

// Assistive technology gets the range in positions, 0 to 300, but the text is the fraction with
// five decimals. A value set through this interface counts as a user step.
TEST_F(RotaryTest, AccessibleValueFollowsThePosition)
{
    auto knob = Make(0.5f);
    knob->setAccessibleName(QStringLiteral("Trim"));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(knob.get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Trim"));
    EXPECT_EQ(a->valueInterface()->currentValue().toDouble(), 150.0);
    EXPECT_EQ(a->valueInterface()->minimumValue().toDouble(), 0.0);
    EXPECT_EQ(a->valueInterface()->maximumValue().toDouble(), 300.0);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("0.50000"));
    a->valueInterface()->setCurrentValue(200);
    EXPECT_EQ(knob->Position(), 200);
    EXPECT_EQ(knob->changes, 1);
}

// The picture holders read BMP files (indexed ones keep their colours).
TEST(RotaryBitmaps, LoadEveryPictureAndTurnItIntoTheDisplayFormat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto save = [&](int id, int w, int h, QRgb colour) {
        QImage img(w, h, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < 20; ++i) // 17 or more entries: written at 8 bits per pixel
            table.push_back(qRgb(i, 2 * i, 3 * i));
        // Entry 5 gets the wanted colour and the fill then sets every pixel to index 5, so the
        // colour is found only by a loader that uses the colour table.
        table[5] = colour;
        img.setColorTable(table);
        img.fill(5);
        ASSERT_TRUE(img.save(dir.path() + QStringLiteral("/%1.bmp").arg(id)));
    };
    // The frame's number is its red value, so a frame loaded into the wrong place shows up in its
    // colour.
    for (int id = 1501; id <= 1588; ++id)
        save(id, 51, 56, qRgb(id - 1501, 1, 2));
    for (int id = 1608; id <= 1636; ++id)
        save(id, 40, 40, qRgb(9, 9, 9));
    // These have to differ from each other too: id modulo 256 gives 64 for 1600 and 70 for 1606.
    for (int id : {1600, 1601, 1602, 1605, 1606, 1607})
        save(id, 40, 40, qRgb(id % 256, 0, 0));
    save(1637, 51, 56, qRgb(7, 7, 7));
    // The second set of frames carries its number in green instead of red, so frames taken from
    // the wrong set would be noticed.
    for (int id = 31000; id <= 31087; ++id)
        save(id, 51, 56, qRgb(0, id - 31000, 0));

    cRotaryBitmaps shared;
    ASSERT_TRUE(shared.Load(dir.path()));
    ASSERT_NE(shared.mKnobFrames[87], nullptr);
    EXPECT_EQ(shared.mKnobFrames[87]->size(), QSize(51, 56));
    EXPECT_EQ(shared.mKnobFrames[87]->format(), QImage::Format_RGB32);
    EXPECT_EQ(shared.mKnobFrames[87]->pixel(3, 3) & 0xFFFFFFu, qRgb(87, 1, 2) & 0xFFFFFFu);
    EXPECT_EQ(shared.mPointerFrames[28]->size(), QSize(40, 40));
    EXPECT_EQ(shared.mRedKnob->pixel(0, 0) & 0xFFFFFFu, qRgb(1606 % 256, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(shared.mMask->pixel(0, 0) & 0xFFFFFFu, qRgb(1600 % 256, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(shared.mCentreScale->size(), QSize(51, 56));

    cGreenRotaryBitmaps green;
    ASSERT_TRUE(green.Load(dir.path()));
    // This holder has no pointer frames, and a successful load leaves that member null.
    EXPECT_EQ(green.mPointerFrames, nullptr);
    EXPECT_EQ(green.mKnobFrames[40]->pixel(0, 0) & 0xFFFFFFu, qRgb(0, 40, 0) & 0xFFFFFFu);

    // A missing picture fails the load and leaves that member empty.
    ASSERT_TRUE(QFile::remove(dir.path() + QStringLiteral("/1605.bmp")));
    cRotaryBitmaps broken;
    EXPECT_FALSE(broken.Load(dir.path()));
    // The load reports failure, yet it is not all or nothing: the picture without a file stays
    // null while another knob picture is there.
    EXPECT_EQ(broken.mYellowKnob, nullptr);
    EXPECT_NE(broken.mCyanKnob, nullptr);
}

} // namespace
