// The EQ engine as the main window assembles it, headless: router with its
// poll thread, system builder, EQ driver with 4 bands, intermediate, graph
// net object with its curve model, and one gain control.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>

#include "control/sysbuild.h"
#include "tests/eq/eqassembly.h"
#include "tests/eq/eqresponse.h"
#include "tests/eq/eqtest.h"
#include "eq/peqcurve.h"
#include "eq/peqdriver.h"
#include "eq/peqgraph.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"

using namespace eqtest;
using fwtest::cRecordingObject;
using fwtest::MakeMessage;

namespace {

class Assembly : public cAssemblyTest {
protected:
    void SetUp() override
    {
        cRouterTest::SetUp();
        MakeAssembly([this] { ++mUpdates; });

        Link("PEQ Intermediate", M_PEQ_BAND_COEFFS, "Graph Display", M_GRAPH_BAND_COEFFS);
        Link("PEQ Intermediate", M_PEQ_LEVEL, "Graph Display", M_GRAPH_LEVEL);
        Link("PEQ Intermediate", M_PEQ_GAIN_0 + 1, "LM Gain", 0x8000);
        Link("Dummy Eq Driver", M_EQ_BAND_SET, "Graph Display", M_GRAPH_EQ_BAND, 0);
        Link("Dummy Eq Driver", M_EQ_ALL_BANDS, "Graph Display", M_GRAPH_EQ_ALL_BANDS);
        ASSERT_TRUE(Settle());
    }
    // Every link made and every message delivered.
    bool Settle()
    {
        return fwtest::WaitUntil([&] { return mBuilder->Pending() == 0 && mBuilder->State() == 0; }) &&
               WaitForDelivery();
    }
    void FromControl(uint16_t method, std::vector<uint8_t> payload)
    {
        cTarvoNetMessage m = MakeMessage(0, mInt->GetHandle(), mControl->GetHandle(), method);
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        SendNetMessage(m);
        ASSERT_TRUE(WaitForDelivery());
    }
    // Reads EQ state while no delivery runs.
    template <class F>
    auto Locked(F f)
    {
        std::lock_guard<fw::cRecursiveLock> lock(Router().RegistryLock());
        return f();
    }
    int TopRow()
    {
        const sCurveSnapshot s = mModel->snapshot();
        int best = 1 << 30;
        for (int32_t v : s.curve)
            best = std::min(best, s.displayY(v));
        return best;
    }
    int BottomRow()
    {
        const sCurveSnapshot s = mModel->snapshot();
        int worst = -(1 << 30);
        for (int32_t v : s.curve)
            worst = std::max(worst, s.displayY(v));
        return worst;
    }

    std::atomic<int> mUpdates{0};
};

} // namespace

TEST_F(Assembly, LinkingBringsTheEqStateToIntermediateGraphAndControl)
{
    // The intermediate took over the flattened EQ.
    EXPECT_EQ(Locked([&] { return mInt->BandValues(2).frequency; }), 42797);
    EXPECT_EQ(Locked([&] { return mInt->BandValues(0).q; }), 617);
    // The graph got four bands and the level: the flat curve on row 62.
    EXPECT_GE(mUpdates.load(), 5);
    const sCurveSnapshot s = mModel->snapshot();
    EXPECT_EQ(s.levelLineY, 62);
    EXPECT_EQ(TopRow(), 62);
    EXPECT_EQ(BottomRow(), 62);
    // The control shows band 1's gain, 0 dB in offset binary.
    const auto got = mControl->ReceivedWith(0x8000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().payload, (std::vector<uint8_t>{0x80, 0x00}));
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(Assembly, GainMovesTheEqAndTheCurveAndFlattenBringsItBack)
{
    mControl->ClearReceived();
    FromControl(M_PEQ_GAIN_0 + 1, {0x8A, 0x00}); // +10 dB on band 1 (500 Hz)
    const sEqBand band = Locked([&] { return mDriver->GetEQ()->Band(1); });
    EXPECT_EQ(band.gain, 2560);
    EXPECT_EQ(band.frequency, 32098);
    const peq::FixedBiquad want =
        peq::toFixed(peq::designProportionalBell(10.0, peq::frequencyCodeToHz(32098), 617 / 256.0));
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(band.coefficients[k], want[k]);
        EXPECT_DOUBLE_EQ(Locked([&] { return mModel->bandCoefficient(1, k); }), want[k] * 8.0 / 8388608.0);
    }
    EXPECT_LE(TopRow(), 62 - 60); // about +10 dB: 62 rows up
    EXPECT_TRUE(Published(*mControl).empty()); // its own change is not echoed

    FromControl(M_PEQ_FLATTEN, {1});
    EXPECT_EQ(Locked([&] { return mDriver->GetEQ()->Band(1).gain; }), 0);
    EXPECT_EQ(Locked([&] { return mInt->BandValues(1).gain; }), 0);
    EXPECT_EQ(TopRow(), 62);
    EXPECT_EQ(BottomRow(), 62);
    const auto back = mControl->ReceivedWith(0x8000);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.back().payload, (std::vector<uint8_t>{0x80, 0x00}));
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(Assembly, GraphRejectsShortAndOutOfRangeMessages)
{
    const int before = mUpdates.load();
    auto send = [&](uint16_t method, std::vector<uint8_t> payload) {
        cTarvoNetMessage m = MakeMessage(0, mGraph->GetHandle(), mControl->GetHandle(), method);
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        SendNetMessage(m);
        ASSERT_TRUE(WaitForDelivery());
    };
    std::vector<uint8_t> coeffs(21, 0);
    coeffs[0] = 4;
    send(M_GRAPH_BAND_COEFFS, coeffs);
    send(M_GRAPH_BAND_COEFFS, std::vector<uint8_t>(20, 0));
    send(M_GRAPH_LEVEL, {0x80});
    EXPECT_EQ(Sink().CountMessage("Graph Band number out-of-range = 4"), 1);
    EXPECT_EQ(Sink().CountMessage("Message too short, Method = 8000, Length = 20\r\nObjectName = Graph Display"), 1);
    EXPECT_EQ(Sink().CountMessage("Message too short, Method = 8001, Length = 1\r\nObjectName = Graph Display"), 1);
    EXPECT_EQ(mUpdates.load(), before);

    send(M_GRAPH_LEVEL, {0x00, 0x00}); // offset-binary 0 is -32767
    EXPECT_EQ(mModel->snapshot().level, -32767);
    send(M_GRAPH_EQ_BAND, std::vector<uint8_t>(28, 0));
    send(M_GRAPH_EQ_ALL_BANDS, std::vector<uint8_t>(112, 0));
    std::vector<uint8_t> band(29, 0);
    band[0] = 4;
    send(M_GRAPH_EQ_BAND, band);
    EXPECT_EQ(Sink().CountMessage("Message too short, Method = 8002, Length = 28\r\nObjectName = Graph Display"), 1);
    EXPECT_EQ(Sink().CountMessage("Message too short, Method = 8003, Length = 112\r\nObjectName = Graph Display"), 1);
    EXPECT_EQ(Sink().CountMessage("Graph Band number out-of-range = 4"), 2);
    for (const sBandSettings &b : mModel->snapshot().bands)
        EXPECT_EQ(b.q, 617); // still the EQ's values, not the zeros sent
    send(0x8004, {});
    EXPECT_EQ(Sink().CountContaining("Unknown Method = 8004"), 1);
}

// Type, style and Q of any band, set with the intermediate's messages, reach
// the EQ object and the graph's band values, and the graph's curve is the
// design of the new values at every point.
TEST_F(Assembly, TypeStyleAndQOfABandReachTheEqAndTheGraph)
{
    const sCurveSnapshot start = mModel->snapshot();
    ASSERT_EQ(start.bands.size(), 4u);
    for (int b = 0; b < 4; ++b) {
        EXPECT_TRUE(start.bands[b].known) << b; // from the EQ's full state at linking
        EXPECT_EQ(start.bands[b].q, 617);
    }
    FromControl(M_PEQ_GAIN_0 + 2, {0x86, 0x00}); // +6 dB on band 2, which becomes selected
    struct sCase {
        uint8_t type, style;
        uint16_t q;
    };
    const sCase cases[] = {{1, 0, 617}, {2, 0, 617}, {3, 0, 512}, {4, 0, 617}, {5, 0, 617}, {0, 1, 900}, {0, 0, 300}};
    for (const sCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " style " << int(c.style) << " q " << c.q);
        FromControl(M_PEQ_TYPE, {c.type});
        FromControl(M_PEQ_STYLE, {c.style});
        FromControl(M_PEQ_Q, {uint8_t(c.q >> 8), uint8_t(c.q), 2});
        const sEqBand eq = Locked([&] { return mDriver->GetEQ()->Band(2); });
        EXPECT_EQ(eq.type, c.type);
        EXPECT_EQ(eq.style, c.style);
        EXPECT_EQ(eq.q, c.q);
        const sCurveSnapshot s = mModel->snapshot();
        EXPECT_EQ(s.bands[2].type, c.type);
        EXPECT_EQ(s.bands[2].style, c.style);
        EXPECT_EQ(s.bands[2].q, c.q);
        EXPECT_EQ(s.bands[2].gain, 6 * 256);
        for (int i = 0; i < mModel->pointCount(); i += 7)
            EXPECT_NEAR(s.curveDb[static_cast<size_t>(i)], ReferenceResponseDb(s.bands, mModel->pointFrequency(i)), 1e-9) << i;
    }
    // A Q for band 0 in the two-byte form still addresses band 0 only.
    FromControl(M_PEQ_Q, {0x02, 0x00});
    EXPECT_EQ(mModel->snapshot().bands[0].q, 512);
    EXPECT_EQ(mModel->snapshot().bands[2].q, 300);
    EXPECT_NO_REPORTS(Sink());
}
