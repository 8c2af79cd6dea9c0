// The graph window painted offscreen, checked by pixel colours.
#include <QApplication>
#include <QImage>
#include <array>
#include <cmath>
#include <thread>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fwtest.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/peqmath.h"
#include "tests/widgets/widgettest.h"
#include "audio/spectrumanalyser.h"

using namespace wtest;

namespace {

const QRgb kBlack = qRgb(0, 0, 0) & 0xFFFFFFu, kWhite = qRgb(255, 255, 255) & 0xFFFFFFu,
           kGrey = qRgb(96, 96, 96) & 0xFFFFFFu, kOlive = qRgb(128, 128, 0) & 0xFFFFFFu,
           kYellow = qRgb(255, 255, 0) & 0xFFFFFFu, kRed = qRgb(255, 0, 0) & 0xFFFFFFu;
const std::array<int, 8> kFrequencyColumns = {42, 75, 107, 149, 181, 213, 256, 288};

class GraphTest : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        fwtest::cManualRouterTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(612, 432);
        graph = new cPEQGraphDisplay(window.get(), "Graph Display", 4, 85, 35, 405, 160, 1, 10, 3, 6);
        window->show();
        Drain();
    }
    void TearDown() override
    {
        window.reset();
        EXPECT_NO_REPORTS(Sink());
        fwtest::cManualRouterTest::TearDown();
    }
    QImage Picture() { return graph->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    static QRgb At(const QImage &img, int x, int y) { return img.pixel(x, y) & 0xFFFFFFu; }
    // Rows of column x painted in colour.
    static std::vector<int> RowsOf(const QImage &img, int x, QRgb colour)
    {
        std::vector<int> rows;
        for (int y = 0; y < img.height(); ++y)
            if (At(img, x, y) == colour)
                rows.push_back(y);
        return rows;
    }
    // A level message through the net object, as the intermediate sends it.
    void SendLevel(int16_t level)
    {
        const uint16_t code = peq::toOffsetBinary(level);
        SendNetMessage(fwtest::MakeMessage(0, graph->netObject()->GetHandle(), 50, M_GRAPH_LEVEL,
                                           {uint8_t(code >> 8), uint8_t(code & 0xFF)}));
        Deliver();
    }

    std::unique_ptr<QWidget> window;
    cPEQGraphDisplay *graph = nullptr;
};

TEST_F(GraphTest, NewGraphDrawsCentreGridAndTheFlatCurveOnRowZero)
{
    EXPECT_EQ(graph->geometry(), QRect(85, 35, 320, 125));
    EXPECT_STREQ(graph->netObjectName(), "Graph Display");
    const QImage img = Picture();
    ASSERT_EQ(img.size(), QSize(320, 125));
    EXPECT_EQ(At(img, 10, 62), kWhite);
    for (int row : {25, 43, 81, 99})
        EXPECT_EQ(At(img, 10, row), kGrey) << row;
    EXPECT_EQ(At(img, 10, 0), kYellow) << "the flat curve sits with the level line on row 0";
    EXPECT_EQ(RowsOf(img, 10, kOlive), std::vector<int>{}) << "the curve covers the level line";
    EXPECT_EQ(At(img, 10, 110), kBlack);
    for (int x : kFrequencyColumns) {
        EXPECT_EQ(At(img, x, 110), kGrey) << x;
        EXPECT_EQ(At(img, x, 62), kGrey) << "frequency lines are drawn after the centre line";
        EXPECT_EQ(At(img, x + 1, 110), kBlack) << x;
    }
    // Exactly eight grey columns on a row with nothing else.
    int greyColumns = 0;
    for (int x = 0; x < 320; ++x)
        greyColumns += At(img, x, 110) == kGrey;
    EXPECT_EQ(greyColumns, 8);
}

TEST_F(GraphTest, LevelFromThePollSideReachesTheWindowByAPostedEvent)
{
    // The model is updated on another thread; the window shows it only once
    // the GUI thread has taken the posted event.
    std::thread poll([&] { graph->model().setLevelLine(0); });
    poll.join();
    EXPECT_EQ(At(Picture(), 10, 0), kYellow);
    Drain();
    QImage img = Picture();
    EXPECT_EQ(At(img, 10, 62), kYellow);
    EXPECT_EQ(At(img, 10, 0), kBlack);

    SendLevel(1280); // +5 dB: level line and curve 31 rows up, centre line stays
    Drain();
    img = Picture();
    EXPECT_EQ(At(img, 10, 31), kYellow);
    EXPECT_EQ(At(img, 10, 62), kWhite);
}

TEST_F(GraphTest, SixDbBellAtOneKilohertzPeaksNearRow25AtColumn182)
{
    SendLevel(0);
    peq::FixedBiquad stored = peq::toFixed(peq::designProportionalBell(6.0, 1000.0, 1.0));
    cTarvoNetMessage m = fwtest::MakeMessage(0, graph->netObject()->GetHandle(), 50,
                                             M_GRAPH_BAND_COEFFS);
    m.SetLength(21);
    m.SetUChar(2, 0); // band 2
    for (int k = 0; k < 5; ++k)
        m.SetLong(stored[static_cast<size_t>(k)], static_cast<uint16_t>(1 + 4 * k));
    SendNetMessage(m);
    Deliver();
    Drain();
    const QImage img = Picture();
    // The highest yellow row, and the middle of the columns that reach it.
    int topRow = 125, first = -1, last = -1;
    for (int x = 0; x < 320; ++x) {
        const std::vector<int> rows = RowsOf(img, x, kYellow);
        if (rows.empty())
            continue;
        if (rows.front() < topRow) {
            topRow = rows.front();
            first = last = x;
        } else if (rows.front() == topRow) {
            last = x;
        }
    }
    EXPECT_NEAR(topRow, 25, 1);
    EXPECT_NEAR((first + last) / 2.0, 182, 2) << first << ".." << last;
    EXPECT_EQ(At(img, 2, 62), kYellow) << "far from the bell the curve is flat";
    EXPECT_EQ(At(img, 318, 62), kYellow);
}

TEST_F(GraphTest, OverlayIsRedAndASecondToggleRemovesIt)
{
    SendLevel(0);
    Drain();
    std::vector<int32_t> overlay(320, 31); // stored row 31: +5 dB
    EXPECT_TRUE(graph->toggleOverlay(overlay.data(), 320));
    QImage img = Picture();
    EXPECT_EQ(At(img, 100, 31), kRed);
    EXPECT_EQ(At(img, 100, 62), kYellow);
    EXPECT_FALSE(graph->toggleOverlay(overlay.data(), 320));
    img = Picture();
    EXPECT_EQ(At(img, 100, 31), kBlack);

    // Another array replaces the shown one.
    std::vector<int32_t> other(320, 93);
    EXPECT_TRUE(graph->toggleOverlay(overlay.data(), 320));
    EXPECT_TRUE(graph->toggleOverlay(other.data(), 320));
    img = Picture();
    EXPECT_EQ(At(img, 100, 93), kRed);
    EXPECT_EQ(At(img, 100, 31), kBlack);
    graph->toggleOverlay(other.data(), 320);
}

TEST_F(GraphTest, LowResolutionCompressesAroundTheLevelLine)
{
    SendLevel(0);
    Drain();
    std::vector<int32_t> tenDb(320, 0); // stored row 0: +10 dB
    graph->toggleOverlay(tenDb.data(), 320);
    graph->setResolution(3);
    EXPECT_EQ(graph->getResolution(), 3);
    QImage img = Picture();
    EXPECT_EQ(At(img, 100, 41), kRed);
    EXPECT_EQ(At(img, 100, 62), kYellow);
    EXPECT_EQ(At(img, 10, 62 - 21), kRed) << "overlay covers the grid row too";
    for (int row : {62 + 21, 62 - 41, 62 + 41})
        EXPECT_EQ(At(img, 10, row), kGrey) << row;
    graph->setResolution(3);
    EXPECT_EQ(Picture(), img);
    graph->setResolution(1);
    EXPECT_EQ(At(Picture(), 100, 0), kRed);
    graph->toggleOverlay(tenDb.data(), 320);
}

} // namespace

// At a device pixel ratio of 2 the graph draws on the finer grid: its lines
// cover exactly the two device rows of their row, and the curve follows the
// model's unrounded response, antialiased (colours between yellow and black
// appear), with its centre where the exact response puts it.  At a ratio of
// 1 the same graph paints the plain raster.
TEST_F(GraphTest, AtRatioTwoTheCurveIsDrawnFromTheUnroundedResponse)
{
    SendLevel(0);
    peq::FixedBiquad stored = peq::toFixed(peq::designProportionalBell(6.0, 1000.0, 1.0));
    cTarvoNetMessage m = fwtest::MakeMessage(0, graph->netObject()->GetHandle(), 50, M_GRAPH_BAND_COEFFS);
    m.SetLength(21);
    m.SetUChar(2, 0);
    for (int k = 0; k < 5; ++k)
        m.SetLong(stored[static_cast<size_t>(k)], static_cast<uint16_t>(1 + 4 * k));
    SendNetMessage(m);
    Deliver();
    Drain();

    QImage fine(640, 250, QImage::Format_RGB32);
    fine.setDevicePixelRatio(2.0);
    fine.fill(Qt::blue);
    graph->render(&fine);
    fine.setDevicePixelRatio(1.0);
    // The level line (over the centre line) on row 62: device rows 124 and
    // 125 only (under the bell, where the curve is far above it).
    EXPECT_EQ(At(fine, 2 * 182, 123), kBlack);
    EXPECT_EQ(At(fine, 2 * 182, 124), kOlive);
    EXPECT_EQ(At(fine, 2 * 182, 125), kOlive);
    EXPECT_EQ(At(fine, 2 * 182, 126), kBlack);
    // A grid row (62 - 37 = 25) and a frequency column (42).
    EXPECT_EQ(At(fine, 2 * 10, 2 * 25), kGrey);
    EXPECT_EQ(At(fine, 2 * 10, 2 * 25 + 1), kGrey);
    EXPECT_EQ(At(fine, 2 * 42, 2 * 10), kGrey);
    EXPECT_EQ(At(fine, 2 * 42 + 1, 2 * 10), kGrey);

    const sCurveSnapshot &s = graph->shownSnapshot();
    int blended = 0;
    for (int i = 100; i < 260; i += 5) {
        // Point i sits at the centre of column i + 1, between its two device
        // columns.  The yellow of those columns, weighted by row, is the
        // curve's centre; it must lie where the exact response puts it.
        double weight = 0, sum = 0;
        for (int x = 2 * (i + 1); x <= 2 * (i + 1) + 1; ++x)
        for (int y = 0; y < fine.height(); ++y) {
            const QRgb c = At(fine, x, y);
            if (qRed(c) == qGreen(c) && qBlue(c) == 0 && qRed(c) > 0 && c != kOlive) {
                weight += qRed(c);
                sum += qRed(c) * (y + 0.5);
                blended += qRed(c) < 255;
            }
        }
        ASSERT_GT(weight, 0) << "point " << i;
        const double exact = 2.0 * (s.exactDisplayY(s.curveDb[static_cast<size_t>(i)]) + 0.5);
        EXPECT_NEAR(sum / weight, exact, 0.6) << "point " << i;
    }
    EXPECT_GT(blended, 10) << "the curve is antialiased";

    QImage plain(320, 125, QImage::Format_RGB32);
    graph->render(&plain);
    EXPECT_EQ(plain, Picture());
}

// The spectrum of a 1 kHz sine (the analyser's own bands) changes the graph
// only within two bands (a third of an octave) of the 1 kHz column, in the spectrum's own
// colours, with the output's peak on the row of its level; with the
// spectrum off, or a picture of no sound, the graph is exactly as before.
TEST_F(GraphTest, SpectrumOfASineChangesOnlyItsColumns)
{
    constexpr int kRate = 48000;
    const int points = audio::AnalysisPoints(kRate);
    audio::cSpectrumAnalyser analyser(kRate, points);
    std::vector<float> sine(static_cast<size_t>(points));
    for (int n = 0; n < points; ++n)
        sine[static_cast<size_t>(n)] = static_cast<float>(0.2512 * std::sin(2.0 * M_PI * 1000.0 * n / kRate));
    spectrum::sFrame tone;
    analyser.Analyse(sine.data(), tone.outDb);
    tone.inDb = tone.outPeakDb = tone.outDb;
    tone.active = tone.hasInput = true;
    spectrum::sFrame quiet = tone;
    quiet.active = false;

    const QImage plain = Picture();
    const double column = graph->model().frequencyColumn(1000.0);
    // A tone's width: the band either side carries the window's leakage
    // (about -80 dBFS), which the line reaches from the band beyond.
    const double reach = graph->model().frequencyColumn(1000.0 * std::exp2(2.0 / 6.0)) - column + 1.0;
    const QRgb kOutput = qRgb(96, 170, 255) & 0xFFFFFFu, kInput = qRgb(28, 52, 96) & 0xFFFFFFu;
    struct sCase {
        spectrum::eShow show;
        bool active;
        bool drawn;
    };
    for (const sCase c : {sCase{spectrum::eShow::Off, true, false}, sCase{spectrum::eShow::Output, false, false},
                          sCase{spectrum::eShow::Input, true, true}, sCase{spectrum::eShow::Output, true, true},
                          sCase{spectrum::eShow::Both, true, true}}) {
        SCOPED_TRACE(::testing::Message() << spectrum::ShowOptionWord(c.show) << (c.active ? " active" : " quiet"));
        graph->setSpectrumShow(c.show);
        graph->setSpectrum(c.active ? tone : quiet);
        EXPECT_EQ(graph->spectrumDrawn(), c.drawn);
        const QImage shown = Picture();
        int changed = 0;
        bool outputSeen = false, inputSeen = false;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                if (At(shown, x, y) == At(plain, x, y))
                    continue;
                ++changed;
                EXPECT_LE(std::abs(x - column), reach) << "changed at " << x << "," << y;
                outputSeen |= At(shown, x, y) == kOutput;
                inputSeen |= At(shown, x, y) == kInput;
            }
        EXPECT_EQ(changed > 0, c.drawn);
        EXPECT_EQ(outputSeen, c.drawn && spectrum::ShowsOutput(c.show));
        EXPECT_EQ(inputSeen, c.drawn && spectrum::ShowsInput(c.show));
        if (c.drawn && spectrum::ShowsOutput(c.show)) {
            // -12 dBFS lies 12/90 of the way down.
            const int row = static_cast<int>(std::lround(graph->spectrumRow(-12.0)));
            EXPECT_NEAR(row, 125 * 12 / 90, 1);
            bool near = false;
            for (int y = row - 1; y <= row + 1; ++y)
                near |= At(shown, static_cast<int>(column), y) == kOutput;
            EXPECT_TRUE(near) << "no output peak at row " << row;
        }
    }
    graph->setSpectrum(quiet);
    EXPECT_EQ(Picture(), plain);
}

// At a ratio of 1.5 (a 150 % desktop) every grid line is snapped to whole
// device pixels: each row and column line is full grey over the same number
// of device pixels, none at half brightness.
TEST_F(GraphTest, AtOneAndAHalfEveryGridLineIsEquallyBright)
{
    SendLevel(0);
    Deliver();
    Drain();
    for (const double ratio : {1.5, 1.25, 1.75}) {
        SCOPED_TRACE(ratio);
        const int W = static_cast<int>(std::ceil(320 * ratio)), H = static_cast<int>(std::ceil(125 * ratio));
        QImage fine(W, H, QImage::Format_RGB32);
        fine.setDevicePixelRatio(ratio);
        fine.fill(Qt::blue);
        graph->render(&fine);
        fine.setDevicePixelRatio(1.0);
        const sCurveSnapshot &s = graph->shownSnapshot();
        const auto &columns = graph->model().frequencyLines();
        // The grey pixels of a window row's line at a device column between
        // the frequency lines, and of a column's line at a device row near
        // the top (no row line there).
        auto greyAcross = [&](int from, int to, auto pixel) {
            int grey = 0;
            for (int d = from; d <= to; ++d) {
                const QRgb c = pixel(d);
                EXPECT_TRUE(c == kGrey || c == kBlack) << "device pixel " << d << " is " << std::hex << c;
                grey += c == kGrey;
            }
            return grey;
        };
        const int x = static_cast<int>((columns[0] + columns[1]) / 2 * ratio);
        std::set<int> widths;
        for (int row : {s.gridY[0], s.gridY[1], s.gridY[2], s.gridY[3]})
            widths.insert(greyAcross(static_cast<int>(row * ratio) - 1, static_cast<int>((row + 1) * ratio) + 1,
                                     [&](int d) { return At(fine, x, d); }));
        for (int32_t column : columns)
            widths.insert(greyAcross(static_cast<int>(column * ratio) - 1,
                                     std::min(W - 1, static_cast<int>((column + 1) * ratio) + 1),
                                     [&](int d) { return At(fine, d, 3); }));
        EXPECT_EQ(widths.size(), 1u) << "lines of different widths";
        EXPECT_GE(*widths.begin(), 1);
    }
}
