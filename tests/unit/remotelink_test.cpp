// A display's EQ assembly in this process (builder, intermediate, the
// remote link) against the real fenwave-unit in another, on loopback: the
// unit unreachable at first (no box, one state), the link made when it
// comes, the unit's state taken, a control's change reaching the unit's EQ,
// and after a SIGKILL and a restart the link made again by itself with the
// unit's restored state.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "tests/support/link/loopback.h"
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
            if (s == cRemoteEqLink::eState::kLinked && mOnLinked) mOnLinked();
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
    std::function<void()> mOnLinked; // run in the hook (poll thread) on kLinked; guarded by mStatesLock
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

// The moment the link says linked (in its hook, on the poll thread, before
// anything else is delivered) a control changes a band: the change reaches
// the unit, because the builder has made every link by then.
TEST_F(RemoteEqLink, AChangeMadeTheMomentItSaysLinkedReachesTheUnit)
{
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mEq->link->State() == cRemoteEqLink::eState::kUnreachable; }, kWaitMs));
    int pendingWhenLinked = -1;
    {
        std::lock_guard<std::mutex> lock(mStatesLock);
        mOnLinked = [this, &pendingWhenLinked] {
            pendingWhenLinked = mEq->builder->Pending();
            mEq->SendGain(2, -4 * 256);
        };
    }
    StartUnit();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mEq->link->LinkCount() == 1; }, kLinkWaitMs)) << mUnit->Log();
    EXPECT_TRUE(fwtest::WaitUntil([&] { return StateFile().find("Gain -4.0 dB") != std::string::npos; }, kWaitMs))
        << "the change made when the link said linked never reached the unit\n"
        << StateFile();
    EXPECT_TRUE(WaitForGain(2, -4 * 256));
    {
        std::lock_guard<std::mutex> lock(mStatesLock);
        EXPECT_EQ(pendingWhenLinked, 0);
        mOnLinked = nullptr;
    }
    EXPECT_EQ(Sink().Count(), 0u) << Sink().Describe(5);
}

// A "unit" that accepts every connection and reads what comes, but never
// answers: the look-up is given up after its wait, the unit is reported once
// as unreachable (not left "connecting"), and it is sought again.
class cSilentUnit {
public:
    cSilentUnit() : mListener(loopback::Listen(mPort, 16)) {}
    ~cSilentUnit()
    {
        for (int s : mSockets) ::close(s);
        if (mListener >= 0) ::close(mListener);
    }
    uint16_t Port() const { return mPort; }
    // Accepts and reads for up to ms; returns the look-ups of name seen so far.
    int Serve(int ms, const std::string &name)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<pollfd> fds{{mListener, POLLIN, 0}};
            for (int s : mSockets) fds.push_back({s, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int s = loopback::Accept(mListener, 0);
                if (s >= 0) mSockets.push_back(s);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) mReceived.append(buffer, static_cast<size_t>(n));
            }
        }
        int count = 0;
        for (size_t at = mReceived.find(name); at != std::string::npos; at = mReceived.find(name, at + 1)) ++count;
        return count;
    }

private:
    uint16_t mPort = 0;
    int mListener;
    std::vector<int> mSockets;
    std::string mReceived;
};

TEST_F(RemoteEqLink, AUnitThatAcceptsButNeverAnswersIsReportedOnceAndSoughtAgain)
{
    using eState = cRemoteEqLink::eState;
    mEq.reset();
    mStates.clear();
    cSilentUnit silent;
    SetTcpServicePortOverride(silent.Port());
    mEq = std::make_unique<sDisplayEq>("127.0.0.1", [this](eState s) {
        std::lock_guard<std::mutex> lock(mStatesLock);
        mStates.push_back(s);
    });
    int lookUps = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        lookUps = silent.Serve(20, "Unit Eq");
        return lookUps >= 1;
    }, kWaitMs)) << "the display never sent its look-up";
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        silent.Serve(20, "Unit Eq");
        return mEq->link->State() == eState::kUnreachable;
    }, cRemoteEqLink::kAnswerWaitMs + kWaitMs)) << cRemoteEqLink::StateText(mEq->link->State());
    // Not before the look-up's wait is over.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(cRemoteEqLink::kAnswerWaitMs));
    // Sought again, and still reported only once.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return silent.Serve(20, "Unit Eq") > lookUps; },
                                  cRemoteEqLink::kRetryMs + kWaitMs));
    silent.Serve(cRemoteEqLink::kRetryMs, "Unit Eq");
    EXPECT_EQ(States(), std::vector<eState>{eState::kUnreachable});
    EXPECT_EQ(Sink().Count(), 0u) << Sink().Describe(5);
}

} // namespace
