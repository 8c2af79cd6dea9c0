// Labelled knobs and their net drivers: the edit box, commits, text refresh,
// the value mapping and the six formats as the widgets use them.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <thread>

#include <gtest/gtest.h>

#include "widgets/duckreleaselabeldrv.h"
#include "widgets/freqlabeldrv.h"
#include "tests/support/fwtest.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/holdtimelabeldrv.h"
#include "widgets/qlabeldrv.h"
#include "widgets/timelabeldrv.h"
#include "widgets/valueformats.h"
#include "widgets/widgetaccessible.h"
#include "tests/widgets/widgettest.h"
#include "widgets/winnetrotarydrv.h"
#include "widgets/winrotarylabel.h"

using namespace wtest;

namespace {

class LabelTest : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        fwtest::cManualRouterTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(500, 450);
        other = new QLineEdit(window.get());
        other->setGeometry(400, 400, 60, 20);
    }
    void TearDown() override
    {
        window.reset();
        EXPECT_NO_REPORTS(Sink());
        fwtest::cManualRouterTest::TearDown();
    }
    // The main window's gain rotary of the low band.
    cWinNetRotaryGainLabelDrv *Gain(bool offAtMinimum = false)
    {
        return new cWinNetRotaryGainLabelDrv(window.get(), "LFGainRotary", 1, &pics.background,
                                             &pics.mask, pics.Frames(), 88, 59, 336, 301, 1.0f,
                                             false, true, -70, 0x7600, 0x8A00, offAtMinimum, 1);
    }
    cWinNetRotaryFreqLabelDrv *Freq(uint16_t lower, uint16_t upper)
    {
        return new cWinNetRotaryFreqLabelDrv(window.get(), "LMFreqRotary", 1, &pics.background,
                                             &pics.mask, pics.Frames(), 88, 169, 260, 301, 1.0f,
                                             true, true, -70, lower, upper);
    }
    void ShowActive()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        Drain();
    }
    // Types text into the label's box and presses Enter there.
    void Enter(cWinRotaryLabel *label, const QString &text)
    {
        label->EditBox()->clear();
        QTest::keyClicks(label->EditBox(), text);
        QTest::keyClick(label->EditBox(), Qt::Key_Return);
        Drain();
    }
    QString Text(cWinRotaryLabel *label) { return label->EditBox()->text(); }

    sKnobPictures pics = MarkedKnob();
    std::unique_ptr<QWidget> window;
    QLineEdit *other = nullptr;
};

TEST_F(LabelTest, BoxIsASiblingAboveTheKnobShowingTheFirstValue)
{
    auto *gain = Gain();
    cControlEditBox *box = gain->EditBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), window.get());
    EXPECT_EQ(box->geometry(), QRect(59, 322, 51, 12));
    EXPECT_EQ(box->ControlId(), 256);
    EXPECT_EQ(box->EntryLimit(), 7);
    EXPECT_EQ(box->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_EQ(box->font().family(), QStringLiteral("Small Fonts"));
    EXPECT_EQ(box->font().pixelSize(), 8);
    EXPECT_EQ(box->font().weight(), QFont::Normal);
    EXPECT_TRUE(box->text().isEmpty());
    window->show();
    Drain();
    EXPECT_EQ(Text(gain), QStringLiteral("10.0dB")); // the knobs start at their upper end
    EXPECT_EQ(gain->FrameIndex(), 87);
}

TEST_F(LabelTest, BoxTakesSevenFilteredCharacters)
{
    auto *gain = Gain();
    window->show();
    Drain();
    cControlEditBox *box = gain->EditBox();
    box->clear();
    QTest::keyClicks(box, QStringLiteral("1234567"));
    QTest::keyClick(box, '8');
    EXPECT_EQ(box->text(), QStringLiteral("1234567"));
    // A longer text set by the program is shown whole; typing cannot lengthen it.
    box->SetShownText(QStringLiteral("-128.0dB"));
    EXPECT_EQ(box->text(), QStringLiteral("-128.0dB"));
    box->end(false);
    QTest::keyClick(box, '1');
    EXPECT_EQ(box->text(), QStringLiteral("-128.0dB"));
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), QStringLiteral("-128.0d"));
    box->clear();
    QTest::keyClicks(box, QStringLiteral("-2"));
    QTest::keyClick(box, 'x');
    QTest::keyClick(box, 'k');
    QTest::keyClicks(box, QStringLiteral("dB"));
    EXPECT_EQ(box->text(), QStringLiteral("-2dB"));
}

TEST_F(LabelTest, EnterInTheBoxCommitsAndRewritesCanonically)
{
    auto *gain = Gain();
    window->show();
    Drain();
    struct sCase {
        const char *typed;
        uint16_t value;
        const char *shown;
    } cases[] = {
        {"3", 33536, "3.0dB"},     {"-3", 32001, "-3.0dB"}, {"+2.5dB", 33408, "2.5dB"},
        {"15", 0x8A00, "10.0dB"},
        // No number: nothing is committed, the box shows the value again.
        {"dB", 0x8A00, "10.0dB"},  {"", 0x8A00, "10.0dB"},  {"-", 0x8A00, "10.0dB"},
        {"-1", 32513, "-1.0dB"},
    };
    for (const sCase &c : cases) {
        Enter(gain, QString::fromLatin1(c.typed));
        EXPECT_EQ(gain->GetValue(), c.value) << c.typed;
        EXPECT_EQ(Text(gain), QString::fromLatin1(c.shown)) << c.typed;
    }
}

// An empty box, "k" or "-" commits nothing (a frequency knob does not drop
// to its bottom); a text longer than the box's 7 characters (pasted, or set
// through assistive technology) is refused, not cut into another value;
// Escape restores the value shown and leaves the edit for the knob.
TEST_F(LabelTest, EntriesWithoutAValueCommitNothingAndEscapeRestores)
{
    auto *freq = Freq(22610, 41314); // 120 Hz to 2 kHz
    ShowActive();
    Enter(freq, QStringLiteral("1k"));
    const uint16_t oneK = freq->GetValue();
    ASSERT_EQ(Text(freq), QStringLiteral("1000Hz"));
    for (const char *typed : {"", "k", "K", "Hz"}) {
        Enter(freq, QString::fromLatin1(typed));
        EXPECT_EQ(freq->GetValue(), oneK) << typed;
        EXPECT_EQ(Text(freq), QStringLiteral("1000Hz")) << typed;
    }
    // A long text, as a paste or an assistive tool leaves it.
    freq->EditBox()->setText(QStringLiteral("1.23456789k"));
    freq->EditBox()->setModified(true);
    QTest::keyClick(freq->EditBox(), Qt::Key_Return);
    Drain();
    EXPECT_EQ(freq->GetValue(), oneK);
    EXPECT_EQ(Text(freq), QStringLiteral("1000Hz"));

    freq->EditBox()->setFocus();
    Drain();
    freq->EditBox()->clear();
    QTest::keyClicks(freq->EditBox(), QStringLiteral("150"));
    QTest::keyClick(freq->EditBox(), Qt::Key_Escape);
    Drain();
    EXPECT_EQ(Text(freq), QStringLiteral("1000Hz"));
    EXPECT_FALSE(freq->EditBox()->isModified());
    EXPECT_TRUE(freq->hasFocus()) << "the edit is left";
    // Leaving the knob now commits nothing either.
    other->setFocus();
    Drain();
    EXPECT_EQ(freq->GetValue(), oneK);
    // While a box is being edited its knob's value is still the knob's.
    freq->EditBox()->setFocus();
    QTest::keyClicks(freq->EditBox(), QStringLiteral("77"));
    EXPECT_EQ(freq->AccessibleValueText(), QStringLiteral("1000Hz"));
}

TEST_F(LabelTest, EnterOnTheKnobAndFocusLossCommit)
{
    auto *gain = Gain();
    ShowActive();
    cControlEditBox *box = gain->EditBox();

    // Focus leaves the box for another control.
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, QStringLiteral("-3"));
    other->setFocus();
    Drain();
    EXPECT_EQ(gain->GetValue(), 32001);
    EXPECT_EQ(Text(gain), QStringLiteral("-3.0dB"));

    // Clicking the knob takes the focus from the box: the typed text commits.
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, QStringLiteral("2.5"));
    Press(gain, {20, 20});
    Release(gain, {20, 20});
    Drain();
    EXPECT_EQ(gain->GetValue(), 33408);
    EXPECT_EQ(Text(gain), QStringLiteral("2.5dB"));
    EXPECT_TRUE(gain->hasFocus());

    // Enter while the knob has the focus.
    box->setText(QStringLiteral("-1"));
    Key(gain, Qt::Key_Return);
    Drain();
    EXPECT_EQ(gain->GetValue(), 32768 - 255);

    // The knob losing the focus, with an edited text in its box.
    box->setText(QStringLiteral("4"));
    box->setModified(true);
    other->setFocus();
    Drain();
    EXPECT_EQ(gain->GetValue(), 32768 + 1024);
    EXPECT_EQ(Text(gain), QStringLiteral("4.0dB"));
}

// A text the program wrote commits nothing when the focus passes through: the
// shown text rounds (70.0Hz reads back as code 19028, not 19027), so a commit
// would move the knob by one code.  Only an edit is committed.
TEST_F(LabelTest, FocusPassingThroughAnUneditedBoxCommitsNothing)
{
    auto *freq = Freq(10699, 26007);
    ShowActive();
    freq->SetValue(19027);
    Drain();
    cControlEditBox *box = freq->EditBox();
    ASSERT_EQ(Text(freq), QStringLiteral("70.0Hz"));
    for (QWidget *w : {static_cast<QWidget *>(box), static_cast<QWidget *>(freq)}) {
        w->setFocus();
        other->setFocus();
        Drain();
        EXPECT_EQ(freq->GetValue(), 19027) << w->metaObject()->className();
    }
    // An edit that leaves the same characters still counts as an entry.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QStringLiteral("z"));
    other->setFocus();
    Drain();
    EXPECT_EQ(freq->GetValue(), 19028);
}

TEST_F(LabelTest, TextFollowsEveryStepAndEveryValueFromTheNet)
{
    auto *gain = Gain();
    window->show();
    Drain();
    Press(gain, {20, 20});
    Move(gain, {20, 21}); // one step down from the top: 0x7600 + round(5120 * 299 / 300)
    EXPECT_EQ(Text(gain), QStringLiteral("9.9dB")) << "rewritten at once, not posted";
    EXPECT_EQ(gain->IsTouched(), 1);
    Move(gain, {20, 400});
    EXPECT_EQ(Text(gain), QStringLiteral("-10.0dB"));
    Release(gain, {20, 400});
    EXPECT_EQ(gain->IsTouched(), 0);

    // Typed text that is not committed is overwritten by a value from the net.
    gain->EditBox()->setText(QStringLiteral("5"));
    std::thread poll([&] { gain->SetValue(0x8000); });
    poll.join();
    EXPECT_EQ(Text(gain), QStringLiteral("5"));
    Drain();
    EXPECT_EQ(Text(gain), QStringLiteral("0.0dB"));
    EXPECT_EQ(gain->Position(), 150);
}

TEST_F(LabelTest, ControllerMessagesMoveKnobAndText)
{
    auto *gain = Gain();
    window->show();
    Drain();
    const uint16_t handle = gain->GetController()->GetHandle();
    SendNetMessage(fwtest::MakeMessage(0, handle, 77, M_CONTINUOUS_CONTROLLER_VALUE, {0x7D, 0x00}));
    Deliver();
    Drain();
    EXPECT_EQ(gain->GetValue(), 0x7D00);
    EXPECT_EQ(gain->GetController()->GetStoredValue(), 0x7D00);
    EXPECT_EQ(Text(gain), QStringLiteral("-3.0dB"));
    // A range that excludes the value: the controller moves the knob into it.
    SendNetMessage(fwtest::MakeMessage(0, handle, 77, M_CONTINUOUS_CONTROLLER_RANGE,
                                       {0x80, 0x00, 0x8A, 0x00}));
    Deliver();
    Drain();
    EXPECT_EQ(gain->ControllerRangeLower.load(), 0x8000);
    EXPECT_EQ(gain->GetValue(), 0x8000);
    EXPECT_EQ(gain->Position(), 0);
    EXPECT_EQ(Text(gain), QStringLiteral("0.0dB"));
}

TEST_F(LabelTest, GainOffAtMinimum)
{
    auto *gain = Gain(true);
    gain->SetFractionNow(0.0f);
    EXPECT_EQ(gain->GetValue(), 0);
    gain->SetFractionNow(1.0f);
    gain->SetValue(0);
    EXPECT_EQ(gain->Position(), 0);
    EXPECT_EQ(gain->GetValue(), 0);
    EXPECT_EQ(gain->FormatValue(), QStringLiteral("-128.0dB"));
    gain->SetSignedValue(0);
    EXPECT_EQ(gain->GetValue(), 0x8000);
}

TEST_F(LabelTest, FrequencyEntriesAreClampedIntoTheBand)
{
    auto *lm = Freq(22610, 41314);
    window->show();
    Drain();
    EXPECT_EQ(Text(lm), QStringLiteral("2.00kHz"));
    Enter(lm, QStringLiteral("1k"));
    EXPECT_EQ(lm->GetValue(), 36706);
    EXPECT_EQ(Text(lm), QStringLiteral("1000Hz")); // 999.95 Hz is not above 1000
    Enter(lm, QStringLiteral("5"));                // 19 Hz, then the band's lower end
    EXPECT_EQ(lm->GetValue(), 22610);
    EXPECT_EQ(Text(lm), QStringLiteral("120Hz"));
    Enter(lm, QStringLiteral("1.5kHz"));
    EXPECT_EQ(lm->GetValue(), 39402);
}

TEST_F(LabelTest, OtherFormatsThroughTheirWidgets)
{
    auto *q = new cWinNetRotaryQLabelDrv(window.get(), "QRotary", 1, &pics.background, &pics.mask,
                                         pics.Frames(), 88, 0, 100, 301, 0.0f, false, true, -70);
    auto *hold = new cWinNetRotaryHoldTimeLabelDrv(window.get(), "HoldRotary", 1, &pics.background,
                                                   &pics.mask, pics.Frames(), 88, 60, 100, 301,
                                                   0.0f, false, true, -70, 0, 250);
    auto *time = new cWinNetRotaryTimeLabelDrv(window.get(), "TimeRotary", 1, &pics.background,
                                               &pics.mask, pics.Frames(), 88, 120, 100, 301, 0.0f,
                                               false, true, -70, 20.0, 10, false, 0, 200);
    auto *duck = new cWinNetRotaryDuckReleaseLabelDrv(window.get(), "DuckRotary", 1,
                                                      &pics.background, &pics.mask, pics.Frames(),
                                                      88, 180, 100, 301, 0.0f, false, true, -70,
                                                      1.5f, 20.7f);
    window->show();
    Drain();
    EXPECT_EQ(q->ControllerRangeLower.load(), 0);
    EXPECT_EQ(q->ControllerRangeUpper.load(), 65535);
    q->SetValue(300);
    Drain();
    EXPECT_EQ(Text(q), QStringLiteral("40Hz"));
    Enter(q, QStringLiteral("95"));
    EXPECT_EQ(q->GetValue(), 896);
    EXPECT_EQ(Text(q), QStringLiteral("100Hz"));

    Enter(hold, QStringLiteral("1.3"));
    EXPECT_EQ(hold->GetValue(), 33);
    EXPECT_EQ(Text(hold), QStringLiteral("1.3s"));

    Enter(time, QStringLiteral("12ms"));
    EXPECT_EQ(time->GetValue(), 62);
    time->SetValue(40);
    Drain();
    EXPECT_EQ(Text(time), QStringLiteral("1.0ms"));
    Enter(time, QStringLiteral("2"));
    EXPECT_EQ(time->GetValue(), 106);

    EXPECT_EQ(duck->ControllerRangeLower.load(), 1);
    EXPECT_EQ(duck->ControllerRangeUpper.load(), 20);
    Enter(duck, QStringLiteral("30"));
    EXPECT_EQ(duck->GetValue(), 20);
    EXPECT_EQ(Text(duck), QStringLiteral("20dB"));
}

TEST_F(LabelTest, ATextLongerThanTheLabelBufferIsCut)
{
    // 1 us x 10^(150 / 4): about 3e31 s, far more digits than the 12-character
    // buffer of the label holds.
    auto *time = new cWinNetRotaryTimeLabelDrv(window.get(), "LongTime", 1, &pics.background,
                                               &pics.mask, pics.Frames(), 88, 0, 100, 301, 0.0f,
                                               false, true, -70, 4.0, 1, false, 0, 150);
    window->show();
    time->SetValue(150);
    Drain();
    EXPECT_EQ(Text(time).size(), 11);
    EXPECT_TRUE(Text(time).startsWith(QStringLiteral("316227")));
}

TEST_F(LabelTest, PlainLabelShowsAndTakesTheFraction)
{
    auto *label = new cWinRotaryLabel(window.get(), 1, &pics.background, &pics.mask, pics.Frames(),
                                      88, 10, 100, 301, 0.25f, false, true, 2, 1);
    window->show();
    Drain();
    EXPECT_EQ(label->EditBox()->geometry(), QRect(10, 158, 51, 12));
    EXPECT_EQ(Text(label), QStringLiteral("0.25000"));
    Enter(label, QStringLiteral("0.5"));
    EXPECT_EQ(label->Position(), 150);
    EXPECT_EQ(Text(label), QStringLiteral("0.5")) << "the plain label does not rewrite a commit";
    QTest::keyClick(label->EditBox(), 'd');
    EXPECT_EQ(Text(label), QStringLiteral("0.5"));
}

TEST_F(LabelTest, BoxFollowsEnableAndShowAndIsDeletedOnce)
{
    auto *gain = Gain();
    window->show();
    Drain();
    QPointer<cControlEditBox> box = gain->EditBox();
    gain->setEnabled(false);
    EXPECT_FALSE(box->isEnabled());
    gain->setEnabled(true);
    EXPECT_TRUE(box->isEnabled());
    gain->hide();
    EXPECT_FALSE(box->isVisible());
    gain->show();
    EXPECT_TRUE(box->isVisible());

    // The label goes first: it takes its box with it.
    delete gain;
    EXPECT_TRUE(box.isNull());
    EXPECT_EQ(Router().ObjectAt(1), nullptr) << "the controller left the registry";

    // The parent goes first with a label in it: each window is deleted once.
    QPointer<cWinNetRotaryGainLabelDrv> second = Gain();
    QPointer<cControlEditBox> secondBox = second->EditBox();
    window.reset();
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(secondBox.isNull());
}

TEST_F(LabelTest, AccessibleNameValueAndLabelText)
{
    auto *gain = Gain();
    window->show();
    Drain();
    gain->SetValue(0x7D00);
    Drain();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(gain);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("LFGainRotary"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("-3.0dB"));
}

// A screen reader speaks a knob's number: it is the value in the unit its box
// shows (dB, Hz), not the controller's 16-bit code, and a number set through
// it is taken in that unit.  One increment is one knob step.
TEST_F(LabelTest, AccessibleValueIsInTheUnitTheBoxShows)
{
    auto *gain = Gain();
    auto *freq = Freq(22610, 41314); // 120 Hz .. 2 kHz
    window->show();
    Drain();
    struct {
        cWinNetRotaryLabelDrv *knob;
        uint16_t code;
        double value, minimum, maximum; // in dB or Hz
        double step;                    // codes of one knob step: the span over 300 steps
        double set;                     // a value set through assistive technology
        const char *shown;              // the box afterwards
    } cases[] = {
        {gain, 0x7D00, -3.0, -10.0, 10.0, 5120 / 300.0, 2.5, "2.5dB"},
        {freq, 32098, valueformat::FrequencyHz(32098), valueformat::FrequencyHz(22610),
         valueformat::FrequencyHz(41314), (41314 - 22610) / 300.0, 1200.0, "1.20kHz"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        c.knob->SetValue(c.code);
        Drain();
        QAccessibleValueInterface *v = QAccessible::queryAccessibleInterface(c.knob)->valueInterface();
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->currentValue().toDouble(), c.value, 0.01);
        EXPECT_NEAR(v->minimumValue().toDouble(), c.minimum, 0.01);
        EXPECT_NEAR(v->maximumValue().toDouble(), c.maximum, 0.01);
        // An increase by the increment moves the knob one step up.
        const int before = c.knob->GetValue();
        v->setCurrentValue(v->currentValue().toDouble() + v->minimumStepSize().toDouble());
        Drain();
        EXPECT_NEAR(c.knob->GetValue() - before, c.step, 1.0);
        v->setCurrentValue(c.set);
        Drain();
        EXPECT_EQ(Text(c.knob), QString::fromLatin1(c.shown));
    }
}

// The value box is editable text named after its knob and labelled by it; a
// knob's description is its value in words.
TEST_F(LabelTest, BoxIsLabelledByItsKnobAndTheKnobSaysItsValueInWords)
{
    auto *gain = Gain();
    gain->setAccessibleName(QStringLiteral("LF gain"));
    window->show();
    gain->SetValue(33408); // +2.5 dB
    Drain();
    QAccessibleInterface *knob = QAccessible::queryAccessibleInterface(gain);
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(gain->EditBox());
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(knob->text(QAccessible::Description), QStringLiteral("2.5 dB"));
    EXPECT_EQ(box->role(), QAccessible::EditableText);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("LF gain"));
    const auto labels = box->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->object(), gain);

    QAccessibleTextInterface *text = box->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("2.5dB"));
    QAccessibleEditableTextInterface *edit = box->editableTextInterface();
    ASSERT_NE(edit, nullptr);
    edit->replaceText(0, text->characterCount(), QStringLiteral("x"));
    EXPECT_EQ(gain->EditBox()->text(), QStringLiteral("2.5dB")) << "the box's filter applies";
    edit->replaceText(0, text->characterCount(), QStringLiteral("-4"));
    EXPECT_EQ(gain->EditBox()->text(), QStringLiteral("-4"));
    // A range outside the text changes nothing (not the character at the
    // cursor instead).
    const std::pair<int, int> outside[] = {{5, 9}, {-3, 1}, {2, 1}, {0, 40}};
    for (const auto &[start, end] : outside) {
        edit->deleteText(start, end);
        edit->replaceText(start, end, QStringLiteral("1"));
        EXPECT_EQ(gain->EditBox()->text(), QStringLiteral("-4")) << start << ".." << end;
    }
}

TEST(SpokenValue, ABlankBetweenNumberAndUnit)
{
    const std::pair<const char *, const char *> cases[] = {
        {"2.5dB", "2.5 dB"}, {"-3.0dB", "-3.0 dB"}, {"1.20kHz", "1.20 kHz"}, {"70.0Hz", "70.0 Hz"},
        {"1.3s", "1.3 s"},   {"0.50000", "0.50000"}, {"dB", "dB"},          {"", ""},
    };
    for (const auto &[shown, spoken] : cases)
        EXPECT_EQ(SpokenValueText(QString::fromLatin1(shown)), QString::fromLatin1(spoken)) << shown;
}

// The plain net driver: clamping, the mapping and its round trip.
class NetRotaryTest : public fwtest::cManualRouterTest {
protected:
    void TearDown() override
    {
        EXPECT_NO_REPORTS(Sink());
        fwtest::cManualRouterTest::TearDown();
    }
    sKnobPictures pics = MarkedKnob();
};

TEST_F(NetRotaryTest, ValueMappingClampsAndRoundTrips)
{
    cWinNetRotaryDrv knob(nullptr, "LFFreqRotary", 1, &pics.background, &pics.mask, pics.Frames(),
                          88, 0, 0, 301, 1.0f, true, true, 10699, 26007);
    EXPECT_EQ(knob.GetValue(), 26007);
    knob.SetFractionNow(0.0f);
    EXPECT_EQ(knob.GetValue(), 10699);
    knob.SetValue(60000);
    EXPECT_EQ(knob.GetValue(), 26007);
    knob.SetValue(5);
    EXPECT_EQ(knob.GetValue(), 10699);
    // Every value of the range reads back exactly, between knob positions too.
    int mismatches = 0;
    for (int v = 10699; v <= 26007; ++v) {
        knob.SetValue(static_cast<uint16_t>(v));
        if (knob.GetValue() != v)
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // Turning: position 150 of the gain range is exactly 0 dB.
    cWinNetRotaryDrv gain(nullptr, "LFGainRotary", 1, &pics.background, &pics.mask, pics.Frames(),
                          88, 0, 0, 301, 0.5f, false, true, 0x7600, 0x8A00);
    EXPECT_EQ(gain.GetValue(), 0x8000);
}

TEST_F(NetRotaryTest, RangeChangeKeepsTheFractionAndAnEmptyRangeGivesZero)
{
    cWinNetRotaryDrv knob(nullptr, "Knob", 1, &pics.background, &pics.mask, pics.Frames(), 88, 0, 0,
                          301, 0.5f, true, true, 0, 1000);
    knob.SetRange(0, 2000);
    EXPECT_EQ(knob.Fraction(), 0.5f);
    EXPECT_EQ(knob.GetValue(), 1000);
    knob.SetRange(300, 300);
    knob.SetValue(300);
    EXPECT_EQ(knob.Position(), 0);
    EXPECT_EQ(knob.Fraction(), 0.0f);
}

} // namespace
