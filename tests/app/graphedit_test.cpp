// The graph you can read and touch, and the band settings beyond the knobs,
// on the real assembled program (poll thread and tick thread running): the
// pointer readout against the exact model, marker drags against the knobs,
// and type, style and Q from the band menu and the wheel through the
// intermediate's messages.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "app/panel/bandeditor.h"
#include "control/sysbuild.h"
#include "eq/peqdriver.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"
#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "framework/regroutr.h"
#include "tests/support/fwtest.h"
#include "app/shell/menutables.h"
#include "app/desktop/programpath.h"
#include "app/shell/sdidecframe.h"
#include "tests/eq/eqresponse.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/rotaryvaluemap.h"
#include "widgets/valueformats.h"

namespace {

constexpr uint16_t kZeroDb = 0x8000;
constexpr uint16_t kFlatFrequencies[4] = {19027, 32098, 42797, 49642}; // 70 Hz, 500 Hz, 2.5 kHz, 7 kHz
constexpr int kWaitMs = 10000;

// Frequency under graph column x of a 320-point graph (point i at x = i + 1).
double ColumnHz(double x)
{
    return 20.0 * std::pow(10.0, std::clamp(x - 1.0, 0.0, 319.0) * 3.0 / 319.0);
}

void SendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// inverted: a natural-scrolling device, whose delta is the content's way,
// the opposite of the hand's.
void SendWheel(QWidget *w, QPointF at, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               bool inverted = false)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                  inverted);
    QApplication::sendEvent(w, &e);
}

bool SameValues(const sBandSettings &a, const cBandEditor::sValues &b)
{
    return a.known && a.gain == b.gain && a.frequency == b.frequency && a.q == b.q && a.type == b.type &&
           a.style == b.style;
}

class GraphEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSink.SetKeepLimit(2000);
        mSink.Install();
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
        mApp->InitInstance();
        ASSERT_NE(mApp->MainWindow(), nullptr);
        mWindow = mApp->MainWindow()->Client();
        ASSERT_NE(mWindow, nullptr);
        mGraph = mWindow->Graph();
        mEditor = mWindow->BandEditor();
        ASSERT_TRUE(mGraph && mEditor);
        ASSERT_TRUE(QTest::qWaitFor([this] { return Linked() || mSink.Overflowed(); }, kWaitMs)) << mSink.Describe(20);
        fwtest::cRecordingObject ticks("Start-up Scans", 0, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= 2; }, kWaitMs));
    }
    void TearDown() override
    {
        mApp.reset();
        EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
        mSink.Uninstall();
    }
    bool Linked() const
    {
        if (mWindow->SystemBuilder()->Pending() != 0)
            return false;
        for (int b = 0; b < 4; ++b) {
            if (mWindow->GainRotary(b)->GetValue() != kZeroDb || mWindow->FreqRotary(b)->GetValue() != kFlatFrequencies[b])
                return false;
            if (!SameValues(mGraph->shownSnapshot().bands[static_cast<size_t>(b)], mEditor->Values(b)))
                return false;
        }
        return true;
    }
    std::vector<cBandEditor::sValues> AllValues() const
    {
        std::vector<cBandEditor::sValues> v;
        for (int b = 0; b < 4; ++b)
            v.push_back(mEditor->Values(b));
        return v;
    }
    // The graph shows what the intermediate holds for every band.
    bool GraphShowsIntermediate() const
    {
        for (int b = 0; b < 4; ++b)
            if (!SameValues(mGraph->shownSnapshot().bands[static_cast<size_t>(b)], mEditor->Values(b)))
                return false;
        return true;
    }
    // The code a knob sends for its current fraction.
    static uint16_t KnobCode(cWinNetRotaryLabelDrv *knob)
    {
        return rotarymap::ValueOf(knob->Fraction(), knob->ControllerRangeLower.load(), knob->ControllerRangeUpper.load());
    }
    // The knob position nearest code, as a user would turn it there.
    static int PositionOf(cWinNetRotaryLabelDrv *knob, long code)
    {
        const double lower = knob->ControllerRangeLower.load(), upper = knob->ControllerRangeUpper.load();
        return static_cast<int>(std::lround(std::clamp((code - lower) / (upper - lower), 0.0, 1.0) * knob->MaxPosition()));
    }

    fwtest::cRecordingSink mSink;
    std::unique_ptr<TFenwaveApp> mApp;
    TFenwaveWindow *mWindow = nullptr;
    cPEQGraphDisplay *mGraph = nullptr;
    cBandEditor *mEditor = nullptr;
};

} // namespace

// With the pointer over the graph the readout follows it and its dB is the
// curve's exact value at the pointer's frequency (the combined response and
// the overall level, to the one decimal it shows), for random settings of
// all four bands; its frequency reads as a value box writes it; with the
// pointer gone the graph is the plain picture again, pixel for pixel.
TEST_F(GraphEdit, ReadoutShowsTheExactResponseUnderThePointer)
{
    const QImage plain = mGraph->grab().toImage();
    // An overall level of -2 dB, as the EQ hands it to the graph.
    constexpr int16_t kLevel = -512;
    GetRegistryRouter()->MessagesPollLock();
    mGraph->model().setLevelLine(kLevel);
    GetRegistryRouter()->MessagesPollUnLock();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mGraph->shownSnapshot().level == kLevel; }, kWaitMs));
    std::mt19937 random(20261218);
    const QRegularExpression line(QStringLiteral("^([0-9.]+) (Hz|kHz)  ([+-]?[0-9.]+) dB$"));
    int overMarker = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        uint16_t wantFreq[4], wantGain[4];
        for (int b = 0; b < 4; ++b) {
            auto *gain = mWindow->GainRotary(b);
            auto *freq = mWindow->FreqRotary(b);
            const uint8_t type = static_cast<uint8_t>(random() % 6);
            mEditor->SetType(b, type);
            mEditor->SetStyle(b, static_cast<uint8_t>(random() % 2));
            mEditor->SetQ(b, static_cast<uint16_t>(type == peq::kNotch ? random() % 897 : 128 + random() % 1409));
            const double lowHz = valueformat::FrequencyHz(freq->ControllerRangeLower.load());
            const double highHz = valueformat::FrequencyHz(freq->ControllerRangeUpper.load());
            const double hz = lowHz * std::pow(highHz / lowHz, (random() % 1001) / 1000.0);
            mEditor->MoveBand(b, hz, (static_cast<int>(random() % 2001) - 1000) / 100.0);
            wantFreq[b] = KnobCode(freq);
            wantGain[b] = KnobCode(gain);
        }
        // The knobs' controllers carry the values on the next scan.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (int b = 0; b < 4; ++b) {
                const cBandEditor::sValues v = mEditor->Values(b);
                if (v.frequency != wantFreq[b] || v.gain != peq::fromOffsetBinary(wantGain[b]))
                    return false;
            }
            return true;
        }, kWaitMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return GraphShowsIntermediate(); }, kWaitMs));
        const std::vector<cBandEditor::sValues> bands = AllValues();

        const QPoint at(static_cast<int>(random() % 320), static_cast<int>(random() % 125));
        SendMouse(mGraph, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        ASSERT_TRUE(mGraph->readoutShown());
        const QStringList lines = mGraph->readoutLines();
        ASSERT_FALSE(lines.isEmpty());
        const QRegularExpressionMatch m = line.match(lines[0]);
        ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
        const double hz = ColumnHz(at.x());
        const double shownHz = m.captured(1).toDouble() * (m.captured(2) == QStringLiteral("kHz") ? 1000.0 : 1.0);
        EXPECT_NEAR(shownHz, hz, hz * 0.005) << lines[0].toStdString();
        EXPECT_EQ((m.captured(1) + m.captured(2)).toStdString(),
                  valueformat::FrequencyText(static_cast<float>(mGraph->frequencyAt(at.x()))))
            << "the box's text of the frequency";
        ASSERT_EQ(mGraph->shownSnapshot().level, kLevel);
        const double exact = eqtest::ReferenceResponseDb(bands, hz) + kLevel / 256.0;
        EXPECT_NEAR(m.captured(3).toDouble(), exact, 0.05 + 1e-9) << lines[0].toStdString() << " at x " << at.x();

        const int band = mGraph->hoveredBand();
        if (band >= 0) {
            ++overMarker;
            ASSERT_EQ(lines.size(), 2);
            EXPECT_TRUE(lines[1].startsWith(mGraph->bandName(band))) << lines[1].toStdString();
            const cBandEditor::sValues &v = bands[static_cast<size_t>(band)];
            if (v.type == peq::kBell) {
                EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Q ") + QString::number(v.q / 256.0, 'f', 2)))
                    << lines[1].toStdString();
            }
        }
    }
    // A marker under the pointer is named, with its Q.
    QPointF marker;
    ASSERT_TRUE(mGraph->markerPosition(3, marker));
    mEditor->SetType(3, peq::kBell);
    mEditor->SetQ(3, 640);
    ASSERT_TRUE(QTest::qWaitFor([&] { return GraphShowsIntermediate(); }, kWaitMs));
    ASSERT_TRUE(mGraph->markerPosition(3, marker));
    SendMouse(mGraph, QEvent::MouseMove, marker, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(mGraph->hoveredBand(), 3);
    ASSERT_EQ(mGraph->readoutLines().size(), 2);
    EXPECT_TRUE(mGraph->readoutLines()[1].startsWith(QStringLiteral("HF  ")));
    EXPECT_TRUE(mGraph->readoutLines()[1].endsWith(QStringLiteral("Q 2.50")));
    EXPECT_NE(mGraph->grab().toImage(), plain); // markers and readout drawn

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(mGraph, &leave);
    EXPECT_FALSE(mGraph->readoutShown());
    // Flatten and level 0 bring back the settings of the plain picture.
    GetRegistryRouter()->MessagesPollLock();
    mGraph->model().setLevelLine(0);
    GetRegistryRouter()->MessagesPollUnLock();
    mWindow->Command(CM_FLATTEN);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Linked(); }, kWaitMs));
    EXPECT_EQ(mGraph->grab().toImage(), plain);
}

// Dragging a marker turns its band's knobs to the codes they would give for
// that frequency and gain; the boxes follow, and the intermediate gets the
// knobs' codes through the controllers.
TEST_F(GraphEdit, MarkerDragTurnsTheBandsKnobs)
{
    auto *freq = mWindow->FreqRotary(1);
    auto *gain = mWindow->GainRotary(1);
    QPointF at;
    ASSERT_TRUE(mGraph->markerPosition(1, at));
    const QPointF press = at + QPointF(2, -1); // within reach, not on the centre
    SendMouse(mGraph, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(mGraph->hoveredBand(), 1);
    const QPointF move(40, -25);
    for (int i = 1; i <= 5; ++i)
        SendMouse(mGraph, QEvent::MouseMove, press + move * i / 5.0, Qt::NoButton, Qt::LeftButton);
    SendMouse(mGraph, QEvent::MouseButtonRelease, press + move, Qt::LeftButton, Qt::NoButton);

    // The marker moved with the pointer: its centre went by the same distance.
    const QPointF target = at + move;
    const double hz = ColumnHz(target.x());
    const double dB = (62.0 - target.y()) / 6.2; // resolution 1, level 0: 6.2 rows per dB around row 62
    const int freqPosition = PositionOf(freq, std::lround(4608.0 * std::log2(hz / 4.0)));
    const int gainPosition = PositionOf(gain, 32768 + std::lround(dB * 256.0));
    EXPECT_EQ(freq->Position(), freqPosition);
    EXPECT_EQ(gain->Position(), gainPosition);
    const uint16_t freqCode = rotarymap::ValueOf(static_cast<float>(freqPosition) / 300.0f, 22610, 41314);
    const uint16_t gainCode = rotarymap::ValueOf(static_cast<float>(gainPosition) / 300.0f, 0x7600, 0x8A00);
    EXPECT_EQ(freq->EditBox()->text().toStdString(), valueformat::FrequencyText(valueformat::FrequencyHz(freqCode)));
    EXPECT_EQ(gain->EditBox()->text().toStdString(), valueformat::GainText(gainCode));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const cBandEditor::sValues v = mEditor->Values(1);
        return v.frequency == freqCode && v.gain == peq::fromOffsetBinary(gainCode);
    }, kWaitMs));
    // The graph's marker follows the EQ to the new place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return GraphShowsIntermediate(); }, kWaitMs));
    QPointF now;
    ASSERT_TRUE(mGraph->markerPosition(1, now));
    EXPECT_NEAR(now.x(), target.x(), 1.0);
    EXPECT_NEAR(now.y(), target.y(), 0.5);
    // The other bands did not move.
    EXPECT_EQ(mEditor->Values(0).frequency, kFlatFrequencies[0]);
    EXPECT_EQ(mEditor->Values(2).gain, 0);
}

// Each filter type chosen from a knob's menu, opened from the keyboard, sends
// the intermediate's type message for that band; the range answers follow the
// type, the EQ object and the graph take the new design, and the wheel over
// the marker sets the band's Q.
TEST_F(GraphEdit, TypeFromTheKnobMenuAndQFromTheWheel)
{
    cVeskParametricEqIntermediate *intermediate = mWindow->Intermediate();
    fwtest::cRecordingObject spy("Range Spy");
    for (uint16_t p : {M_PEQ_TYPE, M_PEQ_FREQ_RANGE_0, M_PEQ_Q_RANGE})
        SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, intermediate->GetHandle(), 0, spy.GetHandle(), p, p, 0, 255));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.ReceivedWith(M_PEQ_Q_RANGE).empty(); }, kWaitMs));

    auto *knob = mWindow->GainRotary(2);
    knob->setFocus();
    const struct {
        uint8_t type;
        uint16_t freqMin, freqMax; // 0x8013
        int qMin;                  // 0x8017, -1: none sent
    } cases[] = {{1, 30615, 50530, -1}, {2, 30615, 50530, -1}, {3, 10699, 56622, 0},
                 {4, 10699, 56622, -1}, {5, 10699, 56622, -1}, {0, 10699, 56622, 128}};
    bool shiftF10 = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.type));
        spy.ClearReceived();
        if (shiftF10)
            QTest::keyClick(knob, Qt::Key_F10, Qt::ShiftModifier);
        else
            QTest::keyClick(knob, Qt::Key_Menu);
        shiftF10 = !shiftF10;
        QMenu *menu = mEditor->OpenMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kWaitMs));
        QAction *choice = nullptr;
        for (QAction *a : menu->actions())
            if (a->isCheckable() && a->data().isValid() && a->data().toInt() == c.type)
                choice = a;
        ASSERT_NE(choice, nullptr);
        QTest::keyClick(menu, Qt::Key_Escape);
        choice->trigger();

        EXPECT_EQ(mEditor->Values(2).type, c.type);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !spy.ReceivedWith(M_PEQ_TYPE).empty(); }, kWaitMs));
        EXPECT_EQ(spy.ReceivedWith(M_PEQ_TYPE).back().payload, (std::vector<uint8_t>{c.type}));
        const auto freqRange = spy.ReceivedWith(M_PEQ_FREQ_RANGE_0);
        ASSERT_EQ(freqRange.size(), 1u);
        EXPECT_EQ(freqRange[0].payload, (std::vector<uint8_t>{uint8_t(c.freqMin >> 8), uint8_t(c.freqMin),
                                                              uint8_t(c.freqMax >> 8), uint8_t(c.freqMax)}));
        const auto qRange = spy.ReceivedWith(M_PEQ_Q_RANGE);
        if (c.qMin < 0) {
            EXPECT_TRUE(qRange.empty());
        } else {
            ASSERT_EQ(qRange.size(), 1u);
            uint16_t lo = 0, hi = 0;
            ASSERT_TRUE(QRangeForType(c.type, lo, hi));
            EXPECT_EQ(lo, c.qMin);
            EXPECT_EQ(qRange[0].payload, (std::vector<uint8_t>{uint8_t(lo >> 8), uint8_t(lo), uint8_t(hi >> 8), uint8_t(hi)}));
        }
        // The EQ object holds the type and the graph draws the design of it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return GraphShowsIntermediate(); }, kWaitMs));
        cRegistryRouter *router = GetRegistryRouter();
        router->MessagesPollLock();
        const sEqBand eq = mWindow->EqDriver()->GetEQ()->Band(2);
        router->MessagesPollUnLock();
        EXPECT_EQ(eq.type, c.type);
        const std::vector<cBandEditor::sValues> bands = AllValues();
        const sCurveSnapshot &shown = mGraph->shownSnapshot();
        for (int i = 0; i < 320; i += 11)
            EXPECT_NEAR(shown.curveDb[static_cast<size_t>(i)], eqtest::ReferenceResponseDb(bands, mGraph->model().pointFrequency(i)), 1e-9);
    }

    // The bell's Q by the wheel over its marker: a notch is 2^(1/6); two
    // half notches of a smooth wheel make one more; Shift makes a fine step.
    ASSERT_EQ(mEditor->Values(2).q, 617);
    QPointF at;
    ASSERT_TRUE(mGraph->markerPosition(2, at));
    SendWheel(mGraph, at, 120);
    uint16_t q = static_cast<uint16_t>(std::lround(617 * std::pow(2.0, 1.0 / 6.0)));
    EXPECT_EQ(mEditor->Values(2).q, q);
    SendWheel(mGraph, at, 60);
    EXPECT_EQ(mEditor->Values(2).q, q);
    SendWheel(mGraph, at, 60);
    q = static_cast<uint16_t>(std::lround(q * std::pow(2.0, 1.0 / 6.0)));
    EXPECT_EQ(mEditor->Values(2).q, q);
    SendWheel(mGraph, at, -120, Qt::ShiftModifier);
    q = static_cast<uint16_t>(std::lround(q * std::pow(2.0, -1.0 / 24.0)));
    EXPECT_EQ(mEditor->Values(2).q, q);
    // Natural scrolling turns Q the way the hand turns, as it turns a knob.
    SendWheel(mGraph, at, -120, Qt::NoModifier, true);
    q = static_cast<uint16_t>(std::lround(q * std::pow(2.0, 1.0 / 6.0)));
    EXPECT_EQ(mEditor->Values(2).q, q);
    for (int i = 0; i < 40; ++i)
        SendWheel(mGraph, at, 120);
    EXPECT_EQ(mEditor->Values(2).q, kBellQMax); // held at the top of the range
    ASSERT_TRUE(QTest::qWaitFor([&] { return GraphShowsIntermediate(); }, kWaitMs));

    // The marker's own menu (right button) is the band's menu.
    ASSERT_TRUE(mGraph->markerPosition(2, at));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at.toPoint(), mGraph->mapToGlobal(at.toPoint()));
    QApplication::sendEvent(mGraph, &menuEvent);
    ASSERT_NE(mEditor->OpenMenu(), nullptr);
    EXPECT_TRUE(mEditor->OpenMenu()->title() == QStringLiteral("HM"));

    // Q from the keyboard: the menu's "Q..." asks for it in a dialog.
    QAction *askQ = nullptr;
    for (QAction *a : mEditor->OpenMenu()->actions())
        if (a->text() == QStringLiteral("&Q..."))
            askQ = a;
    ASSERT_NE(askQ, nullptr);
    ASSERT_TRUE(askQ->isEnabled());
    mEditor->OpenMenu()->close();
    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->setDoubleValue(2.0);
        dialog->accept();
        answered = true;
    });
    askQ->trigger();
    EXPECT_TRUE(answered);
    EXPECT_EQ(mEditor->Values(2).q, 512);
}
