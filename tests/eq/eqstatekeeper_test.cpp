// The state keeper on the EQ engine as the window assembles it, headless:
// a state applied through the keeper reaches the EQ object, the intermediate
// and the graph's net object alike, and every change the intermediate makes
// reaches the keeper's mirror.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "control/sysbuild.h"
#include "tests/eq/eqassembly.h"
#include "eq/eqpreset.h"
#include "eq/eqstatekeeper.h"
#include "tests/support/fwtest.h"
#include "eq/peqcurve.h"
#include "eq/peqdriver.h"
#include "eq/peqgraph.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"

using fwtest::MakeMessage;

namespace {

class Keeper : public eqtest::cAssemblyTest {
protected:
    void SetUp() override
    {
        cRouterTest::SetUp();
        MakeAssembly();
        Link("PEQ Intermediate", M_PEQ_BAND_COEFFS, "Graph Display", M_GRAPH_BAND_COEFFS);
        cEqStateKeeper::sHooks hooks;
        hooks.changed = [this] { ++mChanges; };
        hooks.linked = [this] { ++mLinks; };
        mKeeper = std::make_unique<cEqStateKeeper>("Preset Keeper", "Dummy Eq Driver", hooks);
        ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->Linked(); }));
        ASSERT_TRUE(WaitForDelivery());
    }
    void TearDown() override
    {
        mKeeper.reset();
        cAssemblyTest::TearDown();
    }
    template <class F>
    auto Locked(F f)
    {
        std::lock_guard<fw::cRecursiveLock> lock(Router().RegistryLock());
        return f();
    }

    std::atomic<int> mChanges{0}, mLinks{0};
    std::unique_ptr<cEqStateKeeper> mKeeper;
};

preset::sEqState SomeState(uint8_t bypass)
{
    preset::sEqState s = preset::flatState();
    s.bands[0] = {-1280, 13395, 300, peq::kLowShelf, 0};
    s.bands[1] = {2000, 32098, 900, peq::kBell, 1};
    s.bands[2] = {0, 40000, 512, peq::kNotch, 0};
    s.bands[3] = {700, 52014, 617, peq::kHighPass, 0};
    s.level = -768;
    s.bypass = bypass;
    return s;
}

} // namespace

TEST_F(Keeper, StartsWithTheFlattenedEqOnce)
{
    EXPECT_EQ(mLinks.load(), 1);
    EXPECT_EQ(mKeeper->State(), preset::flatState());
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(Keeper, AnAppliedStateReachesTheEqTheIntermediateAndTheGraphAlike)
{
    for (uint8_t bypass : {0, 1}) {
        SCOPED_TRACE(bypass);
        const preset::sEqState want = SomeState(bypass);
        // Held back, nothing has come back yet; then every message does.
        Locked([&] {
            ASSERT_TRUE(mKeeper->Apply(want));
            EXPECT_FALSE(mKeeper->Echoed());
        });
        ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->Echoed(); }));
        EXPECT_EQ(mKeeper->State(), want) << "echoed means the state is the applied one";
        ASSERT_TRUE(WaitForDelivery());
        Locked([&] {
            const cVeskParametricEQ *eq = mDriver->GetEQ();
            EXPECT_EQ(eq->Level(), want.level);
            EXPECT_EQ(eq->Bypass(), want.bypass);
            EXPECT_EQ(mInt->Level(), want.level);
            EXPECT_EQ(mInt->Bypass(), want.bypass);
            for (uint8_t b = 0; b < 4; ++b) {
                const sEqBand got = eq->Band(b);
                const preset::sBand &w = want.bands[b];
                EXPECT_EQ((preset::sBand{got.gain, got.frequency, got.q, got.type, got.style}), w) << int(b);
                // The EQ holds the design the intermediate would send: the
                // band's own, or its bypass design.
                peq::FixedBiquad c;
                EXPECT_TRUE(preset::designBandForEq(w, bypass != 0, c));
                for (size_t k = 0; k < 5; ++k)
                    EXPECT_EQ(got.coefficients[k], c[k]) << int(b) << " " << k;
                const auto &iv = mInt->BandValues(b);
                EXPECT_EQ((preset::sBand{iv.gain, iv.frequency, iv.q, iv.type, iv.style}), w) << int(b);
            }
        });
    }
    // The graph's curve is the designed one (bypass only concerns the EQ): a
    // notch at 40000 pulls the curve to its floor somewhere.
    const sCurveSnapshot s = mModel->snapshot();
    EXPECT_TRUE(std::any_of(s.curve.begin(), s.curve.end(), [](int32_t v) { return v > 100; }));
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(Keeper, AControlsChangeThroughTheIntermediateReachesTheMirror)
{
    const int before = mChanges.load();
    cTarvoNetMessage m = MakeMessage(0, mInt->GetHandle(), mControl->GetHandle(), M_PEQ_GAIN_0 + 2);
    m.SetLength(2);
    m.SetUShort(0x8000 + 5 * 256, 0); // +5 dB on band 2
    SendNetMessage(m);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->State().bands[2].gain == 5 * 256; }));
    EXPECT_GT(mChanges.load(), before);
    // A flatten comes back whole.
    cTarvoNetMessage flatten = MakeMessage(0, mInt->GetHandle(), mControl->GetHandle(), M_PEQ_FLATTEN);
    flatten.SetLength(1);
    flatten.SetUChar(1, 0);
    SendNetMessage(flatten);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->State() == preset::flatState(); }));
    EXPECT_EQ(mLinks.load(), 1) << "linked is said once";
    EXPECT_NO_REPORTS(Sink());
}

// What an applied state made of the EQ is kept apart from the changes after
// it (a control's, the EQ's own flatten), so an owner that takes the echoes
// in late still tells them apart; the next applied state replaces it once
// all of that one is back.
TEST_F(Keeper, TheEchoedStateStaysApartFromLaterChanges)
{
    const preset::sEqState applied = SomeState(0);
    ASSERT_TRUE(mKeeper->Apply(applied));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->Echoed(); }));
    EXPECT_EQ(mKeeper->EchoedState(), applied);
    cTarvoNetMessage m = MakeMessage(0, mInt->GetHandle(), mControl->GetHandle(), M_PEQ_GAIN_0 + 2);
    m.SetLength(2);
    m.SetUShort(0x8000 + 5 * 256, 0);
    SendNetMessage(m);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->State().bands[2].gain == 5 * 256; }));
    EXPECT_EQ(mKeeper->EchoedState(), applied);

    preset::sEqState next = applied;
    next.level = 0;
    next.bands[3].gain = -512;
    Locked([&] {
        ASSERT_TRUE(mKeeper->Apply(next));
        EXPECT_EQ(mKeeper->EchoedState(), applied) << "not before all of it is back";
    });
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->Echoed(); }));
    EXPECT_EQ(mKeeper->EchoedState(), next);
    cTarvoNetMessage flatten = MakeMessage(0, mInt->GetHandle(), mControl->GetHandle(), M_PEQ_FLATTEN);
    flatten.SetLength(1);
    flatten.SetUChar(1, 0);
    SendNetMessage(flatten);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->State() == preset::flatState(); }));
    EXPECT_EQ(mKeeper->EchoedState(), next);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(Keeper, ShortMessagesAreReportedAndIgnored)
{
    for (uint16_t method : {M_EQ_BAND_SET, M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS}) {
        cTarvoNetMessage m = MakeMessage(0, mKeeper->GetHandle(), mControl->GetHandle(), method);
        m.SetLength(0);
        SendNetMessage(m);
    }
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_EQ(Sink().CountContaining("Message too short"), 4) << Sink().Describe();
    EXPECT_EQ(mKeeper->State(), preset::flatState());
    Sink().Clear();
}

// States applied far faster than the poll thread delivers (delivery held off
// while 600 are applied, as on a machine whose poll thread gets no time while
// Ctrl+Z is pressed in a loop): nothing is dropped for want of message
// entries, and the EQ, the intermediate and the graph end on the last state.
TEST_F(Keeper, AFloodOfAppliedStatesEndsOnTheLast)
{
    constexpr int kStates = 600; // three messages each: more than the pools hold
    preset::sEqState last = SomeState(0);
    Locked([&] {
        for (int i = 0; i < kStates; ++i) {
            preset::sEqState s = SomeState(0);
            s.bands[0].gain = static_cast<int16_t>(-1280 + 4 * i);
            s.bands[1].frequency = static_cast<uint16_t>(30000 + 3 * (i % 2));
            s.level = static_cast<int16_t>(i % 2 ? -256 : 0);
            ASSERT_TRUE(mKeeper->Apply(s));
            last = s;
        }
        EXPECT_FALSE(mKeeper->Echoed());
    });
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mKeeper->Echoed(); }));
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_EQ(mKeeper->State(), last);
    cPEQCurveModel expected(4, 320, 125, 10, 3, 6);
    Locked([&] {
        const cVeskParametricEQ *eq = mDriver->GetEQ();
        EXPECT_EQ(eq->Level(), last.level);
        EXPECT_EQ(mInt->Level(), last.level);
        for (uint8_t b = 0; b < 4; ++b) {
            const sEqBand got = eq->Band(b);
            const preset::sBand &w = last.bands[b];
            EXPECT_EQ((preset::sBand{got.gain, got.frequency, got.q, got.type, got.style}), w) << int(b);
            const auto &iv = mInt->BandValues(b);
            EXPECT_EQ((preset::sBand{iv.gain, iv.frequency, iv.q, iv.type, iv.style}), w) << int(b);
            expected.updateBandCurve(b, got.coefficients);
        }
    });
    EXPECT_EQ(mModel->snapshot().curve, expected.snapshot().curve) << "the graph shows the last state";
    EXPECT_NO_REPORTS(Sink());
}
