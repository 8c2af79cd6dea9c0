// The wiring table against the objects it joins: every row's message reaches
// its subscriber with the method and at least the bytes the row names, and the
// graph linked by the table takes a band's curve and marker from one message,
// with the EQ near or held a round trip away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "eq/eqwiring.h"
#include "eq/peqcurve.h"
#include "eq/peqdriver.h"
#include "eq/peqgraph.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"
#include "tests/eq/eqassembly.h"
#include "tests/eq/eqtest.h"

using namespace eqtest;
using fwtest::cRecordingObject;
using fwtest::MakeMessage;

namespace {

// The combined response in dB the snapshot's curve has at freqHz.
double ShownDb(const sCurveSnapshot &s, double freqHz) { return s.responseDbAt(freqHz); }

cTarvoNetMessage Payload(uint16_t destination, uint16_t source, uint16_t method, std::vector<uint8_t> bytes)
{
    cTarvoNetMessage m = MakeMessage(0, destination, source, method);
    m.SetLength(static_cast<uint16_t>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        m.SetUChar(bytes[i], static_cast<uint16_t>(i));
    return m;
}

std::vector<uint8_t> OffsetBinary(int16_t value)
{
    const uint16_t v = peq::toOffsetBinary(value);
    return {uint8_t(v >> 8), uint8_t(v)};
}

// Each row of the table whose owner is the intermediate or the EQ object,
// subscribed as the row says by a recorder of its own; then every kind of
// change is made once.
class TableRows : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        cManualRouterTest::SetUp();
        mDriver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", 4, 0, 0, 0, 0);
        mInt = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4, "Dummy Eq Driver");
        mControl = std::make_unique<cRecordingObject>("A Control");
        Deliver();
    }
    void TearDown() override
    {
        mProbes.clear();
        mControl.reset();
        mInt.reset();
        mDriver.reset();
        cManualRouterTest::TearDown();
    }
    const cNetObject *Owner(const sLinkEnd &end) const
    {
        switch (end.object) {
        case eLinkObject::kIntermediate: return mInt.get();
        case eLinkObject::kEqObject: return mDriver->GetEQ();
        default: return nullptr;
        }
    }
    void Subscribe(const sParameterLinkRow *rows, int count)
    {
        for (int i = 0; i < count; ++i) {
            const cNetObject *owner = Owner(rows[i].owner);
            if (!owner)
                continue;
            const std::string name = "Probe " + std::to_string(mProbes.size());
            mProbes.push_back({&rows[i], std::make_unique<cRecordingObject>(name.c_str())});
            SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, owner->GetHandle(), 0, mProbes.back().probe->GetHandle(),
                                              rows[i].informMethod, rows[i].sourceMethod, 0, rows[i].updateNow));
        }
        Deliver();
    }
    void FromControl(const cNetObject &to, uint16_t method, std::vector<uint8_t> bytes)
    {
        SendNetMessage(Payload(to.GetHandle(), mControl->GetHandle(), method, std::move(bytes)));
        Deliver();
    }

    struct sProbe {
        const sParameterLinkRow *row;
        std::unique_ptr<cRecordingObject> probe;
    };
    std::unique_ptr<cParametricEQDriver> mDriver;
    std::unique_ptr<cVeskParametricEqIntermediate> mInt;
    std::unique_ptr<cRecordingObject> mControl;
    std::vector<sProbe> mProbes;
};

} // namespace

TEST_F(TableRows, EachRowCarriesItsMethodAndTheBytesItNames)
{
    Subscribe(kPanelLinks, kPanelLinkCount);
    Subscribe(kEqLinks, kEqLinkCount);
    Subscribe(kKeeperLinks, kKeeperLinkCount);
    ASSERT_EQ(mProbes.size(), 8u + 2u + kEqLinkCount + kKeeperLinkCount); // the knobs' own rows are not here

    for (uint8_t b = 0; b < 4; ++b) {
        FromControl(*mInt, static_cast<uint16_t>(M_PEQ_GAIN_0 + b), OffsetBinary(static_cast<int16_t>(512 * (b + 1))));
        FromControl(*mInt, static_cast<uint16_t>(M_PEQ_FREQ_0 + b), {0x7D, 0x00});
    }
    FromControl(*mInt, M_PEQ_LEVEL, OffsetBinary(-768));
    FromControl(*mInt, M_PEQ_BYPASS, {1});
    cTarvoNetMessage band;
    band.SetLength(kBandSetLength);
    band.SetUChar(2, 0);
    WriteBandRecord(band, 1, sEqBand{});
    FromControl(*mDriver->GetEQ(), M_EQ_BAND_SET, std::vector<uint8_t>(band.mData, band.mData + kBandSetLength));
    FromControl(*mInt, M_PEQ_FLATTEN, {1});
    FromControl(*mDriver->GetEQ(), M_EQ_FLATTEN, {});

    for (const sProbe &p : mProbes) {
        SCOPED_TRACE(testing::Message() << std::hex << "parameter " << p.row->sourceMethod << " -> method "
                                        << p.row->informMethod << ": " << p.row->payload);
        const auto got = Published(*p.probe);
        EXPECT_FALSE(got.empty());
        for (const fwtest::sReceived &m : got) {
            EXPECT_EQ(m.method, p.row->informMethod);
            EXPECT_GE(m.payload.size(), p.row->payloadLength);
        }
    }
    EXPECT_EQ(Sink().CountContaining("too short"), 0);
    EXPECT_NO_REPORTS(Sink());
}

namespace {

// The panel's rows from the intermediate made by the builder from the table
// (with a recorder in band 1's gain knob's place), on the local EQ.
class TableAssembly : public cAssemblyTest {
protected:
    void SetUp() override
    {
        cRouterTest::SetUp();
        MakeAssembly([this] { ++mUpdates; });
        // The recorder has no parameter of its own: the rows the intermediate
        // owns.
        std::vector<sParameterLinkRow> rows;
        for (const sParameterLinkRow &row : kPanelLinks)
            if (row.owner.object == eLinkObject::kIntermediate)
                rows.push_back(row);
        const int made = RequestLinks(*mBuilder, rows.data(), static_cast<int>(rows.size()),
                                      [](const sLinkEnd &end) -> const char * {
                                          switch (end.object) {
                                          case eLinkObject::kIntermediate: return "PEQ Intermediate";
                                          case eLinkObject::kGraph: return "Graph Display";
                                          case eLinkObject::kGainRotary: return end.band == 1 ? "LM Gain" : nullptr;
                                          default: return nullptr;
                                          }
                                      });
        ASSERT_EQ(made, 3); // LM gain to its knob, the band views and the level
        ASSERT_TRUE(fwtest::WaitUntil([&] { return mBuilder->Pending() == 0 && mBuilder->State() == 0; }));
        ASSERT_TRUE(WaitForDelivery());
    }
    void FromControl(uint16_t method, std::vector<uint8_t> bytes)
    {
        SendNetMessage(Payload(mInt->GetHandle(), mControl->GetHandle(), method, std::move(bytes)));
        ASSERT_TRUE(WaitForDelivery());
    }

    std::atomic<int> mUpdates{0};
};

} // namespace

TEST_F(TableAssembly, AKnobTurnIsOnePublicationOfCurveAndMarker)
{
    const sCurveSnapshot before = mModel->snapshot();
    for (uint8_t b = 0; b < 4; ++b) {
        ASSERT_TRUE(before.bands[b].known) << int(b);
        EXPECT_EQ(before.bands[b].frequency, kFlatFrequency4[b]);
    }
    const int updates = mUpdates.load();
    FromControl(M_PEQ_GAIN_0 + 1, OffsetBinary(8 * 256));
    const sCurveSnapshot after = mModel->snapshot();
    // The EQ object informs the intermediate and nobody else of the graph's:
    // one change, one update of the graph.
    EXPECT_EQ(mUpdates.load() - updates, 1);
    EXPECT_EQ(after.generation, before.generation + 1);
    EXPECT_EQ(after.bands[1].gain, 8 * 256);
    EXPECT_NEAR(ShownDb(after, peq::frequencyCodeToHz(after.bands[1].frequency)), 8.0, 0.05);
    EXPECT_NO_REPORTS(Sink());
}

// The issue an earlier graph feed had: after FLATTEN the graph is flat again,
// its markers back at the flat values.
TEST_F(TableAssembly, FlattenLeavesTheGraphFlatWithItsMarkersAtTheFlatValues)
{
    for (uint8_t b = 0; b < 4; ++b)
        FromControl(static_cast<uint16_t>(M_PEQ_GAIN_0 + b), OffsetBinary(static_cast<int16_t>(-1500 + 900 * b)));
    FromControl(M_PEQ_FREQ_0 + 2, {0xB0, 0x00});
    const sCurveSnapshot moved = mModel->snapshot();
    EXPECT_EQ(moved.bands[3].gain, -1500 + 2700);
    EXPECT_NE(moved.bands[2].frequency, kFlatFrequency4[2]);

    FromControl(M_PEQ_FLATTEN, {1});
    const sCurveSnapshot flat = mModel->snapshot();
    for (uint8_t b = 0; b < 4; ++b) {
        SCOPED_TRACE(int(b));
        EXPECT_TRUE(flat.bands[b].known);
        EXPECT_EQ(flat.bands[b].gain, kFlatGain);
        EXPECT_EQ(flat.bands[b].frequency, kFlatFrequency4[b]);
        EXPECT_EQ(flat.bands[b].q, kFlatQ);
    }
    double worst = 0.0;
    for (double db : flat.curveDb)
        worst = std::max(worst, std::abs(db));
    EXPECT_LT(worst, 0.05);
    int top = 1 << 30, bottom = -(1 << 30);
    for (int32_t v : flat.curve) {
        top = std::min(top, flat.displayY(v));
        bottom = std::max(bottom, flat.displayY(v));
    }
    EXPECT_EQ(top, 62);
    EXPECT_EQ(bottom, 62);
    EXPECT_NO_REPORTS(Sink());
}

namespace {

// A display whose EQ is a unit that has not answered yet: the intermediate
// and the graph here, linked as the table links them, and a recorder in the
// unit's EQ's place that takes the intermediate's messages and answers only
// when the test makes it.
class FarEq : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        cManualRouterTest::SetUp();
        mEq = std::make_unique<cRecordingObject>("Far Eq");
        mInt = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4, "Far Eq");
        mModel = std::make_unique<cPEQCurveModel>(4, 320, 125, 10, 3, 6);
        mGraph = std::make_unique<cPEQGraphNetObject>(*mModel, "Graph Display");
        mControl = std::make_unique<cRecordingObject>("LM Gain");
        for (const sParameterLinkRow &row : kPanelLinks)
            if (row.subscriber.object == eLinkObject::kGraph)
                SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, mInt->GetHandle(), 0, mGraph->GetHandle(),
                                                  row.informMethod, row.sourceMethod, 0, row.updateNow));
        SendNetMessage(Subscription(*mInt, M_EQ_BAND_SET, *mEq));
        Deliver();
    }
    void TearDown() override
    {
        mControl.reset();
        mGraph.reset();
        mModel.reset();
        mInt.reset();
        mEq.reset();
        cManualRouterTest::TearDown();
    }
    void Turn(int16_t gain)
    {
        SendNetMessage(Payload(mInt->GetHandle(), mControl->GetHandle(), M_PEQ_GAIN_0 + 1, OffsetBinary(gain)));
        Deliver();
    }
    // The unit's whole state, as its EQ answers the intermediate's link.
    void EqAnswers()
    {
        cTarvoNetMessage all;
        all.SetLength(AllBandsLength(4));
        for (uint8_t b = 0; b < 4; ++b) {
            sEqBand band;
            band.frequency = kFlatFrequency4[b];
            band.q = kFlatQ;
            WriteBandRecord(all, static_cast<uint16_t>(kBandRecordSize * b), band);
        }
        all.SetUChar(0, static_cast<uint16_t>(kBandRecordSize * 4));
        SendNetMessage(Payload(mInt->GetHandle(), mEq->GetHandle(), M_EQ_ALL_BANDS,
                               std::vector<uint8_t>(all.mData, all.mData + AllBandsLength(4))));
        Deliver();
    }

    std::unique_ptr<cRecordingObject> mEq;
    std::unique_ptr<cVeskParametricEqIntermediate> mInt;
    std::unique_ptr<cPEQCurveModel> mModel;
    std::unique_ptr<cPEQGraphNetObject> mGraph;
    std::unique_ptr<cRecordingObject> mControl;
};

} // namespace

TEST_F(FarEq, TheMarkerFollowsTheCurveWithoutWaitingForTheUnit)
{
    // Before the unit's state: the curve follows the knob, no marker is shown.
    Turn(3 * 256);
    sCurveSnapshot s = mModel->snapshot();
    EXPECT_FALSE(s.bands[1].known);
    EXPECT_NEAR(ShownDb(s, peq::frequencyCodeToHz(25051)), 3.0, 0.05);

    EqAnswers();
    s = mModel->snapshot();
    for (uint8_t b = 0; b < 4; ++b)
        EXPECT_TRUE(s.bands[b].known) << int(b);
    EXPECT_EQ(s.bands[1].gain, 0);
    EXPECT_NEAR(ShownDb(s, peq::frequencyCodeToHz(kFlatFrequency4[1])), 0.0, 0.05);

    // Turns the unit has not answered: after each, marker and curve agree.
    const size_t sentBefore = Published(*mEq).size();
    for (int16_t gain : {int16_t(4 * 256), int16_t(-7 * 256), int16_t(9 * 256 + 128)}) {
        Turn(gain);
        s = mModel->snapshot();
        EXPECT_EQ(s.bands[1].gain, gain);
        EXPECT_NEAR(ShownDb(s, peq::frequencyCodeToHz(s.bands[1].frequency)), peq::gainCodeToDb(gain), 0.05)
            << gain;
    }
    EXPECT_EQ(Published(*mEq).size(), sentBefore + 3); // each turn went to the unit, none came back
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(FarEq, AShortViewOrOneOfNoSuchBandIsReportedAndChangesNothing)
{
    const sCurveSnapshot before = mModel->snapshot();
    std::vector<uint8_t> view(kBandViewLength, 0);
    view[0] = 4;
    view[kBandViewLength - 1] = 1;
    for (const std::vector<uint8_t> &bytes : {std::vector<uint8_t>(kBandViewLength - 1, 0), view}) {
        SendNetMessage(Payload(mGraph->GetHandle(), mControl->GetHandle(), M_GRAPH_BAND_VIEW, bytes));
        Deliver();
    }
    EXPECT_EQ(Sink().CountMessage("Message too short, Method = 8005, Length = 29\r\nObjectName = Graph Display"), 1);
    EXPECT_EQ(Sink().CountMessage("Graph Band number out-of-range = 4"), 1);
    EXPECT_EQ(mModel->snapshot().generation, before.generation);
}
