// The connection table's routing of sends and look-ups that need no link,
// and the teardown of links at shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/socket.h>
#include <thread>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"

namespace {

class ConnectionTable : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        InstallConnectionTable();
        fwtest::cRouterTest::SetUp();
    }
    void TearDown() override
    {
        fwtest::cRouterTest::TearDown();
        SetConnectionTableHooks(nullptr);
    }
};

TEST_F(ConnectionTable, SendsToIdsWithoutALinkAreReportedByKind)
{
    struct sCase {
        uint16_t id;
        const char *report; // empty: dropped silently
    } cases[] = {
        {0, "Can't send network message - Local connection Id!"},
        {4, ""}, // serial port not in use
        {7, "No Connection for Connection Id = 7"},
        {14, "No Connection for Connection Id = 14"},
        {15, "Error - Connection Id Out of Range = 15"},
        {300, "Error - Connection Id Out of Range = 300"},
    };
    for (const sCase &c : cases) {
        for (bool retry : {true, false}) {
            Sink().Clear();
            cTarvoNetMessage m = fwtest::MakeMessage(c.id, 1, 2, 0x30, {1});
            if (retry) {
                SendToConnection(m);
            } else {
                SendToConnectionNoRetry(m);
            }
            if (*c.report) {
                EXPECT_EQ(Sink().Count(), 1u) << Sink().Describe();
                EXPECT_EQ(Sink().CountMessage(c.report), 1) << Sink().Describe();
            } else {
                EXPECT_NO_REPORTS(Sink());
            }
        }
    }
}

TEST_F(ConnectionTable, NonLocalSendsReachTheTableThroughTheSendOperations)
{
    cTarvoNetMessage m = fwtest::MakeMessage(9, 1, 2, 0x30);
    SendNetMessage(m);
    SendNetMessageNoRetry(m);
    EXPECT_EQ(Sink().CountMessage("No Connection for Connection Id = 9"), 2) << Sink().Describe();
}

TEST_F(ConnectionTable, LookUpsThatNameNoUsableUnitAreNotForwarded)
{
    // A path payload without its NUL is read only up to its length.
    cTarvoNetMessage m = fwtest::MakeMessage(0, 0, 1, M_FIND, {'C', 'O', 'M', '9', '/', 'x'});
    EXPECT_EQ(ForwardFindMessage(m), 6);
    cTarvoNetMessage noSlash = fwtest::MakeMessage(0, 0, 1, M_FIND, {'a', 'b', 0});
    EXPECT_EQ(ForwardFindMessage(noSlash), 6);
    for (const char *name : {"COM0", "COM5", "COM", "COM1x", "COM0001"}) {
        EXPECT_EQ(ResolveConnection(name), 0xFFFF) << name;
    }
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(ConnectionTable, UnitIdentityTextsAreCut)
{
    SetUnitType("Desk");
    EXPECT_STREQ(GetUnitType(), "Desk");
    SetUnitMaker(std::string(40, 'm').c_str());
    EXPECT_EQ(std::string(GetUnitMaker()), std::string(31, 'm'));
}

} // namespace

// ---------------------------------------------------------------------------
// Teardown: the test's thread is the GUI thread, as in the program, and
// deletes the poll thread itself, which closes every link.  A link thread
// that reports meanwhile waits for its box, which only this thread shows.

namespace {

using commstest::Bytes;
using commstest::cLoopbackPeer;

bool IsConnectFrame(const commstest::sFrame &f) { return f.type == 4; }
bool IsAckDataFrame(const commstest::sFrame &f) { return f.type == 1; }

class LinkTeardown : public fwtest::cRouterTest {
protected:
    static constexpr int kHangMs = 20000;

    void SetUp() override
    {
        fw::SetGuiThread();
        InstallConnectionTable();
        SetTcpServicePortOverride(mPeer.Port());
        ::setenv("FENWAVE_COM1", mPty.SlavePath().c_str(), 1);
        fwtest::cRouterTest::SetUp();
    }
    void TearDown() override
    {
        fwtest::cRouterTest::TearDown();
        fw::ClearGuiThread();
        ::unsetenv("FENWAVE_COM1");
        SetTcpServicePortOverride(0);
        SetConnectionTableHooks(nullptr);
    }
    // Runs step here, on the GUI thread.  True when it finished by itself;
    // if it still blocks after kHangMs a watchdog shows the waiting boxes in
    // its place (so the test can end) and it is false.
    bool RunWatched(const std::function<void()> &step)
    {
        const bool finished = fwtest::RunWatched(step, kHangMs);
        if (!finished) fw::SetGuiThread();
        return finished;
    }
    // Deletes the poll thread on the GUI thread, as the application does:
    // that closes every link and destroys the router.
    bool DeletePollThread()
    {
        return RunWatched([this] { mPollThread.reset(); });
    }
    void RestartPollThread()
    {
        mPollThread = std::make_unique<cSyscallPollThread>();
        mPollThread->Start();
    }
    cLoopbackPeer mPeer;
    commstest::cPty mPty;
};

// The peer answers our "BYE" with a broken packet and closes: the
// connection thread reports while the GUI thread is closing the links.
TEST_F(LinkTeardown, TcpFramingReportsDuringShutdownAreShown)
{
    Bytes noEnd = commstest::TcpPacket(0, 1, 0, 0x30, {1, 2});
    noEnd.back() = 0x00;
    Bytes utilNoEnd = commstest::TcpUtility({'x'});
    utilNoEnd.back() = 0x00;
    struct sCase {
        Bytes answer;
        const char *report;
    } cases[] = {
        {{0xF0, 0, 0, 0, 1, 0, 0, 0, 0x30, 0xFF, 0xFF}, "Message too long, length = FFFF"},
        {noEnd, "ERROR - Invalid TarvoNetMessage Data Packet! - No message delimiter"},
        {utilNoEnd, "ERROR - Invalid Util Data Packet! - No message delimiter"},
    };
    for (const sCase &c : cases) {
        Sink().Clear();
        {
            commstest::cLinkObserver obs("Requester");
            obs.Find("127.0.0.1/X");
            const int s = mPeer.Accept();
            ASSERT_GE(s, 0);
            cLoopbackPeer::ReadPacket(s); // the forwarded M_FIND
            std::thread peer([&] {
                if (cLoopbackPeer::ReadPacket(s, kHangMs) == commstest::TcpUtility({'B', 'Y', 'E'})) {
                    cLoopbackPeer::Write(s, c.answer);
                }
                ::shutdown(s, SHUT_WR);
            });
            EXPECT_TRUE(DeletePollThread()) << c.report << ": shutdown blocked with a box waiting";
            peer.join();
            mPeer.CloseAll();
        }
        EXPECT_EQ(Sink().CountMessage(c.report), 1) << Sink().Describe();
        EXPECT_EQ(GetTcpConnectionCount(), 0);
        RestartPollThread();
    }
}

// A serial link's receive thread (parser reports) or timer thread (the
// link time-out) is waiting for its box when the GUI thread closes the
// links.
TEST_F(LinkTeardown, SerialReportsWaitingAtShutdownAreShown)
{
    Bytes badChecksum = commstest::SerialPacket(1, 1, 0, 0x30, {0x41, 0x00});
    badChecksum[13] ^= 0x5A;
    struct sCase {
        Bytes frame; // empty: the peer stays silent until the link times out
        std::string report;
    } cases[] = {
        {commstest::AckDataFrame(0, badChecksum), "Invalid TarvoNetMessage Data Packet! - Checksum  = 5A"},
        {commstest::UnackDataFrame({0xF1, 'H', 'i', 0x00}), "Remote Unit...\r\nHi"},
        {{}, "Communication link timed-out"},
    };
    for (const sCase &c : cases) {
        Sink().Clear();
        {
            commstest::cLinkObserver obs("Requester");
            obs.Find("COM1/Desk EQ");
            ASSERT_EQ(mPty.ReadFrameUntil(IsConnectFrame, 5000).bytes, commstest::ConnectFrame());
            mPty.Write(commstest::ConnectFrame());
            ASSERT_EQ(mPty.ReadFrameUntil(IsAckDataFrame, 5000).sequence, 0) << "link did not come up";
            if (!c.frame.empty()) mPty.Write(c.frame);
            ASSERT_TRUE(fwtest::WaitUntil([] { return fw::PendingBoxCount() == 1; }, kHangMs))
                << c.report << ": no box waiting";
            EXPECT_TRUE(RunWatched(CloseAllConnections)) << c.report << ": closing blocked with a box waiting";
        }
        EXPECT_EQ(Sink().CountMessage(c.report), 1) << Sink().Describe();
        EXPECT_EQ(GetSerialLinkBaudRate(1), 0u);
        mPty.Read(200); // the disconnect frame and whatever the link still wrote
    }
}

} // namespace
