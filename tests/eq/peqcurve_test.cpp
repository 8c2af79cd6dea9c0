#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "eq/peqcurve.h"
#include "eq/peqmath.h"

namespace {

// The main window's graph: 4 bands, 320 x 125, +-10 dB, grid at 3 and 6 dB.
cPEQCurveModel makeGraph() { return cPEQCurveModel(4, 320, 125, 10, 3, 6); }

peq::FixedBiquad bell6At1k() { return peq::toFixed(peq::designProportionalBell(6.0, 1000.0, 1.0)); }

// The highest drawn row and the middle x of the points that reach it.
int topRow(const sCurveSnapshot &s, int *atX)
{
    int best = 1 << 30;
    int first = 0, last = 0;
    for (size_t i = 0; i < s.curve.size(); ++i) {
        const int y = s.displayY(s.curve[i]);
        if (y < best) {
            best = y;
            first = last = static_cast<int>(i);
        } else if (y == best) {
            last = static_cast<int>(i);
        }
    }
    *atX = (first + last) / 2 + 1; // point i is drawn at x = i + 1
    return best;
}

} // namespace

TEST(PeqCurve, GeometryOfTheMainWindowGraph)
{
    cPEQCurveModel g = makeGraph();
    EXPECT_EQ(g.pointCount(), 320);
    EXPECT_EQ(g.centreY(), 62);
    const std::array<int32_t, 8> lines = {42, 75, 107, 149, 181, 213, 256, 288};
    EXPECT_EQ(g.frequencyLines(), lines);
    const sCurveSnapshot s = g.snapshot();
    const std::array<int32_t, 4> grid = {62 - 19, 62 + 19, 62 - 37, 62 + 37};
    EXPECT_EQ(s.gridY, grid);

    EXPECT_DOUBLE_EQ(g.pointFrequency(0), 20.0);
    EXPECT_NEAR(g.pointFrequency(319), 20000.0, 1e-9);
    EXPECT_NEAR(g.pointFrequency(181), 1000.0, 10.0);
    // The point table holds z = e^(-jw) for each point's frequency.
    for (int i : {0, 100, 181, 319}) {
        const double w = 2.0 * peq::kPi * g.pointFrequency(i) / 48000.0;
        EXPECT_NEAR(std::abs(g.point(i) - std::polar(1.0, -w)), 0.0, 1e-15) << i;
    }

    // Without a half-range the grid offsets are 20 and 40.
    cPEQCurveModel noRange(4, 320, 125, 0, 3, 6);
    const std::array<int32_t, 4> fallback = {42, 82, 22, 102};
    EXPECT_EQ(noRange.snapshot().gridY, fallback);
}

// The rule rounds the differences and the final sum to single precision, but
// not the quotient or the product.  These widths put a line just below a
// whole column: rounding the sum lifts 2239.99990 to 2240, while rounding
// every step (or none) lands elsewhere.
TEST(PeqCurve, FrequencyLinesRoundOnlyTheSumToSinglePrecision)
{
    struct Case {
        int width;
        int line; // index into 50, 100, 200, 500, 1k, 2k, 5k, 10k Hz
        int32_t x;
    };
    for (const Case &c : {Case{4806, 3, 2240}, Case{6991, 7, 6290}, Case{8593, 6, 6868}}) {
        const cPEQCurveModel g(1, c.width, 125, 10, 3, 6);
        EXPECT_EQ(g.frequencyLines()[static_cast<size_t>(c.line)], c.x) << "width " << c.width;
    }
}

TEST(PeqCurve, FlatCurveSitsOnTheLevelLine)
{
    cPEQCurveModel g = makeGraph();
    sCurveSnapshot s = g.snapshot();
    EXPECT_EQ(s.levelLineY, 0);
    for (int32_t v : s.curve) {
        ASSERT_EQ(v, 62);
        ASSERT_EQ(s.displayY(v), 0); // before a level arrives: row 0
    }
    g.setLevelLine(0);
    g.readSnapshot(s);
    EXPECT_EQ(s.levelLineY, 62);
    for (int32_t v : s.curve)
        ASSERT_EQ(s.displayY(v), 62);
}

TEST(PeqCurve, BellRaisesTheCurveAroundItsFrequency)
{
    cPEQCurveModel g = makeGraph();
    g.setLevelLine(0);
    ASSERT_TRUE(g.updateBandCurve(1, bell6At1k().data()));
    const sCurveSnapshot s = g.snapshot();
    int x = 0;
    EXPECT_EQ(topRow(s, &x), 62 - 37);
    EXPECT_NEAR(x, 182, 2);
    // The other bands are still unity; the ends of the curve stay at 0 dB.
    EXPECT_EQ(s.displayY(s.curve.front()), 62);
    EXPECT_EQ(s.displayY(s.curve.back()), 62);
    EXPECT_DOUBLE_EQ(g.bandMagnitude(0, 181), 1.0);
    EXPECT_NEAR(20 * std::log10(g.bandMagnitude(1, 181)), 6.0, 0.05);
    EXPECT_DOUBLE_EQ(g.bandCoefficient(1, 0), bell6At1k()[0] * 8.0 / 8388608.0);

    // Two bands multiply: the same bell on two bands doubles the dB.
    ASSERT_TRUE(g.updateBandCurve(3, bell6At1k().data()));
    const sCurveSnapshot twice = g.snapshot();
    EXPECT_EQ(topRow(twice, &x), 62 - 74);
}

TEST(PeqCurve, LevelMovesLineAndCurveButNotTheCentre)
{
    cPEQCurveModel g = makeGraph();
    g.setLevelLine(1280); // +5 dB
    const sCurveSnapshot s = g.snapshot();
    EXPECT_EQ(s.levelLineY, 31);
    EXPECT_EQ(s.displayY(s.curve[0]), 31);
    EXPECT_EQ(g.centreY(), 62);
    EXPECT_EQ(cPEQCurveModel::levelRow(-1280, 1, 125, 10), 93);
}

TEST(PeqCurve, ResolutionCompressesAroundTheLevelLine)
{
    cPEQCurveModel g = makeGraph();
    g.setLevelLine(0);
    g.setResolution(3);
    sCurveSnapshot s = g.snapshot();
    EXPECT_EQ(g.getResolution(), 3);
    EXPECT_EQ(s.levelLineY, 62);
    EXPECT_EQ(s.displayY(s.curve[10]), 62);
    EXPECT_EQ(cPEQCurveModel::pointRow(10.0, 125, 10), 0);
    EXPECT_EQ(s.displayY(0), 41); // a +10 dB point
    const std::array<int32_t, 4> grid = {62 - 21, 62 + 21, 62 - 41, 62 + 41};
    EXPECT_EQ(s.gridY, grid);

    const uint64_t before = s.generation;
    g.setResolution(3);
    g.setResolution(0);
    EXPECT_EQ(g.snapshot().generation, before);

    g.setLevelLine(1280);
    EXPECT_EQ(g.snapshot().levelLineY, cPEQCurveModel::levelRow(1280, 3, 125, 10));
    g.setResolution(1);
    s = g.snapshot();
    EXPECT_EQ(s.levelLineY, 31);
    const std::array<int32_t, 4> back = {62 - 19, 62 + 19, 62 - 37, 62 + 37};
    EXPECT_EQ(s.gridY, back);
}

TEST(PeqCurve, OverlayToggles)
{
    cPEQCurveModel g = makeGraph();
    static const int32_t a[320] = {};
    static const int32_t b[320] = {};
    EXPECT_TRUE(g.toggleOverlay(a, 320));
    EXPECT_EQ(g.snapshot().overlay, a);
    EXPECT_TRUE(g.toggleOverlay(b, 320));
    EXPECT_EQ(g.snapshot().overlay, b);
    EXPECT_FALSE(g.toggleOverlay(b, 320));
    EXPECT_EQ(g.snapshot().overlay, nullptr);
    EXPECT_EQ(g.snapshot().overlayCount, 0);
}

TEST(PeqCurve, ZeroProductIsDrawnAtMinus80Db)
{
    cPEQCurveModel g = makeGraph();
    // A numerator of zero: the band's magnitude is 0 at every point.
    const int32_t zero[5] = {0, 0, 0, 0, 0};
    ASSERT_TRUE(g.updateBandCurve(2, zero));
    const sCurveSnapshot s = g.snapshot();
    for (int32_t v : s.curve)
        ASSERT_EQ(v, cPEQCurveModel::pointRow(-80.0, 125, 10));
    EXPECT_EQ(s.curve[0], 62 + 496);
}

TEST(PeqCurve, BandOutOfRangeChangesNothing)
{
    cPEQCurveModel g = makeGraph();
    int hookCalls = 0;
    g.setUpdateHook([&] { ++hookCalls; });
    const uint64_t before = g.snapshot().generation;
    EXPECT_FALSE(g.updateBandCurve(4, bell6At1k().data()));
    EXPECT_EQ(g.snapshot().generation, before);
    EXPECT_EQ(hookCalls, 0);
    EXPECT_TRUE(g.updateBandCurve(3, bell6At1k().data()));
    g.setLevelLine(0);
    EXPECT_EQ(hookCalls, 2);
}

// Updates on one thread, snapshots on another: every snapshot is one whole
// curve, and the hook runs once per update on the updating thread.
TEST(PeqCurve, PaintSeesOnlyWholeUpdates)
{
    cPEQCurveModel g = makeGraph();
    const peq::FixedBiquad bell = bell6At1k();
    const peq::FixedBiquad flat = {1048576, -1823307, 790465, 1823307, -790465};

    cPEQCurveModel refBell = makeGraph();
    refBell.updateBandCurve(0, bell.data());
    const std::vector<int32_t> bellRows = refBell.snapshot().curve;
    const std::vector<int32_t> flatRows = g.snapshot().curve;
    ASSERT_NE(bellRows, flatRows);

    std::atomic<int> hookCalls{0};
    std::atomic<bool> hookOnUpdater{true};
    std::thread::id updater;
    std::atomic<bool> started{false};
    g.setUpdateHook([&] {
        if (std::this_thread::get_id() != updater)
            hookOnUpdater = false;
        ++hookCalls;
    });

    constexpr int kUpdates = 2000;
    std::thread poll([&] {
        updater = std::this_thread::get_id();
        started = true;
        for (int n = 0; n < kUpdates; ++n)
            g.updateBandCurve(0, (n % 2 ? flat : bell).data());
    });
    while (!started)
        std::this_thread::yield();
    sCurveSnapshot s = g.snapshot();
    int torn = 0;
    for (int n = 0; n < 4000; ++n) {
        g.readSnapshot(s);
        if (s.curve != bellRows && s.curve != flatRows)
            ++torn;
    }
    poll.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(hookCalls.load(), kUpdates);
    EXPECT_TRUE(hookOnUpdater.load());
    EXPECT_EQ(g.snapshot().curve, flatRows); // the last update was the flat set

    // Once the hook is removed it is never called again.
    g.setUpdateHook(nullptr);
    g.setLevelLine(0);
    EXPECT_EQ(hookCalls.load(), kUpdates);
}
