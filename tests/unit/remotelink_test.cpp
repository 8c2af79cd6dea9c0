// A display's EQ assembly in this process (builder, intermediate, the
// remote link) against the real fenwave-unit in another, on loopback: the
// unit unreachable at first (no box, one state), the link made when it
// comes, the unit's state taken, a control's change reaching the unit's EQ,
// and after a SIGKILL and a restart the link made again by itself with the
// unit's restored state.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "eq/eqpreset.h"
#include "eq/veskparameq.h"
#include "tests/unit/displayeq.h"
#include "tests/support/fwtest.h"
#include "tests/unit/unitproc.h"

using namespace unittest;
using unit::cRemoteEqLink;

namespace {

constexpr int kLinkWaitMs = kWaitMs + cRemoteEqLink::kRetryMs;

class RemoteEqLink : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        mPort = commstest::ClosedLoopbackPort();
        InstallConnectionTable();
        SetTcpServicePortOverride(mPort);
        SetConnectFailureBox(false);
        cRouterTest::SetUp();
        mEq = std::make_unique<sDisplayEq>("127.0.0.1", [this](cRemoteEqLink::eState s) {
            std::lock_guard<std::mutex> lock(mStatesLock);
            mStates.push_back(s);
        });
    }
    void TearDown() override
    {
        mEq.reset();
        mUnit.reset();
        cRouterTest::TearDown();
        SetConnectFailureBox(true);
        SetTcpServicePortOverride(0);
    }
    void StartUnit()
    {
        mUnit = std::make_unique<cUnitProcess>(std::vector<std::string>{
            "--no-audio", "--listen", "127.0.0.1:" + std::to_string(mPort), "--state", mFolder.File("unit.txt")});
        ASSERT_NE(mUnit->WaitForPort(), 0) << mUnit->Log();
    }
    preset::sBand Band(uint8_t band) { return mEq->Band(band); }
    bool WaitForGain(uint8_t band, int16_t gain)
    {
        return fwtest::WaitUntil([&] { return Band(band).gain == gain; }, kLinkWaitMs);
    }
    std::vector<cRemoteEqLink::eState> States()
    {
        std::lock_guard<std::mutex> lock(mStatesLock);
        return mStates;
    }
    std::string StateFile() const
    {
        std::ifstream in(mFolder.File("unit.txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    uint16_t mPort = 0;
    cTempFolder mFolder;
    std::unique_ptr<cUnitProcess> mUnit;
    std::unique_ptr<sDisplayEq> mEq;
    std::mutex mStatesLock;
    std::vector<cRemoteEqLink::eState> mStates;
};

TEST_F(RemoteEqLink, FollowsTheUnitThroughAbsenceChangeKillAndRestart)
{
    using eState = cRemoteEqLink::eState;
    // No unit yet: one state, no box, no report, no link asked of the builder.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mEq->link->State() == eState::kUnreachable; }, kWaitMs));
    EXPECT_GT(mEq->link->RecordedLinks(), 0u);
    EXPECT_EQ(mEq->builder->Pending(), 0);

    preset::sEqState seeded = preset::flatState();
    seeded.bands[1].gain = 6 * 256;
    ASSERT_TRUE(preset::writeFileAtomically(mFolder.File("unit.txt"), preset::formatPreset(seeded)).ok);
    StartUnit();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mEq->link->State() == eState::kLinked; }, kLinkWaitMs)) << mUnit->Log();
    // The display takes the unit's state.
    EXPECT_TRUE(WaitForGain(1, 6 * 256));
    EXPECT_EQ(Band(1), seeded.bands[1]);

    // Another display watches the unit's band changes.
    cDisplayPeer watcher(mPort);
    const int eq = watcher.Find("Unit Eq", 4);
    ASSERT_GT(eq, 0);
    watcher.SendMessage(static_cast<uint16_t>(eq), 4, M_ADD_INFORM,
                        {0, 0, 0, 4, 0x80, 0x00, 0x80, 0x00, 0, 0});
    ASSERT_EQ(watcher.Find("Unit Eq", 5), eq);

    // A control of this display informs the intermediate, as the LM... HF
    // gain controllers do.
    mEq->SendGain(2, -4 * 256);
    sPacket packet;
    bool seen = false;
    while (!seen && watcher.Read(packet)) {
        seen = !packet.utility && packet.method == M_EQ_BAND_SET && packet.payload.size() >= 29 &&
               packet.payload[0] == 2 && packet.payload[21] == 0xFC && packet.payload[22] == 0x00;
    }
    EXPECT_TRUE(seen) << "the unit's EQ never published band 2 at -4 dB";

    // Saved by the unit, then killed: the display shows the loss.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return StateFile().find("Gain -4.0 dB") != std::string::npos; }, kWaitMs))
        << StateFile();
    mUnit->Signal(SIGKILL);
    EXPECT_TRUE(fwtest::WaitUntil([&] { return mEq->link->State() == eState::kLost; }, kWaitMs));
    mUnit.reset();

    // Restarted: linked again by itself, with the restored state.
    StartUnit();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mEq->link->LinkCount() == 2; }, kLinkWaitMs)) << mUnit->Log();
    EXPECT_EQ(mEq->link->State(), eState::kLinked);
    EXPECT_TRUE(WaitForGain(2, -4 * 256));
    EXPECT_EQ(Band(1).gain, 6 * 256);

    const std::vector<eState> expected{eState::kUnreachable, eState::kLinked, eState::kLost, eState::kLinked};
    EXPECT_EQ(States(), expected);
    EXPECT_EQ(Sink().Count(), 0u) << Sink().Describe(5);
}

} // namespace
