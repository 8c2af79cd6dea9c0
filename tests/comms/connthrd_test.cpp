// TCP connections: the packet parser on its own, then whole connections
// made through the connection table to a loopback peer written here.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"

using commstest::Bytes;
using commstest::cLoopbackPeer;
using commstest::Hex;

namespace {

class cTcpLog : public cTcpPacketSink {
public:
    uint16_t NetMessagePacket(cTarvoNetMessage &m) override
    {
        messages.push_back(fwtest::Snapshot(m));
        return result;
    }
    void UtilityPacket(const uint8_t *d, uint32_t n) override { utilities.emplace_back(d, d + n); }
    std::vector<fwtest::sReceived> messages;
    std::vector<Bytes> utilities;
    uint16_t result = 0;
};

class TcpPacketParser : public ::testing::Test {
protected:
    void SetUp() override { mSink.Install(); }
    void TearDown() override { mSink.Uninstall(); }
    void Feed(const Bytes &b) { mParser.Parse(b.data(), static_cast<uint32_t>(b.size())); }
    fwtest::cRecordingSink mSink;
    cTcpLog mLog;
    cTcpPacketParser mParser{&mLog};
};

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A net-message packet announcing length bytes: header, the payload
// (hidden, then filler bytes that are no start byte) and the end byte.
Bytes OverLongPacket(uint32_t length, const Bytes &hidden, uint8_t end = 0xF7)
{
    Bytes p = {0xF0, 0, 1, 0, 2, 0, 3, 0, 4, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    p.insert(p.end(), hidden.begin(), hidden.end());
    p.resize(11 + length, 0x11);
    p.push_back(end);
    return p;
}

TEST(TcpPacket, EmptyMessageIsTwelveBytes)
{
    cTarvoNetMessage m = fwtest::MakeMessage(0x0102, 0x0304, 0x0506, 0x0708);
    uint8_t buffer[16];
    const uint32_t n = BuildTcpPacket(m, buffer);
    EXPECT_EQ(Hex(Bytes(buffer, buffer + n)), "F0 01 02 03 04 05 06 07 08 00 00 F7");
}

TEST_F(TcpPacketParser, TwoPacketsInOneReadAndEverySplitOverTwoReads)
{
    const Bytes stream = Join({commstest::TcpPacket(1, 2, 3, 4, {0xF0, 0xF7}), commstest::TcpPacket(5, 6, 7, 8, {})});
    for (size_t split = 0; split <= stream.size(); ++split) {
        mLog.messages.clear();
        Feed(Bytes(stream.begin(), stream.begin() + static_cast<long>(split)));
        Feed(Bytes(stream.begin() + static_cast<long>(split), stream.end()));
        ASSERT_EQ(mLog.messages.size(), 2u) << "split at " << split;
        EXPECT_EQ(mLog.messages[0].payload, (Bytes{0xF0, 0xF7}));
        EXPECT_EQ(mLog.messages[0].method, 4);
        EXPECT_EQ(mLog.messages[1].destination, 6);
    }
    EXPECT_EQ(mParser.GetPacketsReceived(), 2 * (stream.size() + 1));
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(TcpPacketParser, BytesBeforeAPacketAreCountedAsStray)
{
    Feed(Join({{0x00, 0x41, 0xF7, 0xE7}, commstest::TcpPacket(1, 2, 3, 4, {})}));
    EXPECT_EQ(mParser.GetStrayBytes(), 4u);
    EXPECT_EQ(mLog.messages.size(), 1u);
    EXPECT_NO_REPORTS(mSink);
}

// Each bad packet is reported once; the byte that broke it is parsed again,
// so a packet starting there still arrives.
TEST_F(TcpPacketParser, BadPacketsAreReportedOnceAndParsingResumes)
{
    Bytes netNoEnd = commstest::TcpPacket(1, 2, 3, 4, {9});
    netNoEnd.pop_back();
    Bytes utilNoEnd = commstest::TcpUtility({'x'});
    utilNoEnd.pop_back();
    struct sCase {
        Bytes bad;
        std::string report;
    } cases[] = {
        {netNoEnd, "ERROR - Invalid TarvoNetMessage Data Packet! - No message delimiter"},
        {utilNoEnd, "ERROR - Invalid Util Data Packet! - No message delimiter"},
        {OverLongPacket(5001, {}), "Message too long, length = 1389"},
    };
    for (const sCase &c : cases) {
        mSink.Clear();
        mLog.messages.clear();
        Feed(Join({c.bad, commstest::TcpPacket(7, 7, 7, 0x30, {1})}));
        EXPECT_EQ(mSink.Count(), 1u) << mSink.Describe();
        EXPECT_EQ(mSink.CountMessage(c.report), 1) << mSink.Describe();
        ASSERT_EQ(mLog.messages.size(), 1u) << c.report;
        EXPECT_EQ(mLog.messages[0].connectionId, 7);
    }
    EXPECT_TRUE(mLog.utilities.empty());
}

// The L payload bytes and the end byte of an over-long packet belong to it:
// a packet hidden in its payload is not delivered, nothing in it is stray,
// it is reported once whatever its end byte, and the packet after it arrives
// however the stream is cut.
TEST_F(TcpPacketParser, OverLongPacketsAreSkippedWholeAndReportedOnce)
{
    const Bytes hidden = commstest::TcpPacket(9, 9, 9, 0x31, {0xE0, 0xF0});
    const Bytes next = commstest::TcpPacket(7, 7, 7, 0x30, {1});
    struct sCase {
        uint32_t length;
        uint8_t end;
        const char *report;
    } cases[] = {
        {5001, 0xF7, "Message too long, length = 1389"},
        {0xFFFF, 0xF7, "Message too long, length = FFFF"},
        {6000, 0x00, "Message too long, length = 1770"},
    };
    for (const sCase &c : cases) {
        const Bytes stream = Join({OverLongPacket(c.length, hidden, c.end), next});
        for (size_t split : {size_t{5}, size_t{11}, size_t{20}, stream.size() - next.size() - 1, stream.size() - 3}) {
            mSink.Clear();
            mLog.messages.clear();
            const uint32_t strayBefore = mParser.GetStrayBytes();
            Feed(Bytes(stream.begin(), stream.begin() + static_cast<long>(split)));
            Feed(Bytes(stream.begin() + static_cast<long>(split), stream.end()));
            EXPECT_EQ(mSink.Count(), 1u) << c.report << " split " << split << "\n" << mSink.Describe();
            EXPECT_EQ(mSink.CountMessage(c.report), 1) << mSink.Describe();
            ASSERT_EQ(mLog.messages.size(), 1u) << c.report << " split " << split;
            EXPECT_EQ(mLog.messages[0].method, 0x30);
            EXPECT_EQ(mParser.GetStrayBytes(), strayBefore) << c.report << " split " << split;
            EXPECT_EQ(mParser.GetState(), cTcpPacketParser::kIdle);
        }
    }
}

TEST_F(TcpPacketParser, UtilityPacketsAndRejectedMessages)
{
    Feed(commstest::TcpUtility({'B', 'Y', 'E'}));
    ASSERT_EQ(mLog.utilities.size(), 1u);
    EXPECT_EQ(mLog.utilities[0], (Bytes{'B', 'Y', 'E'}));
    mLog.result = 1;
    Feed(commstest::TcpPacket(1, 2, 3, 4, {}));
    EXPECT_EQ(mSink.CountMessage("ERROR - DUV24MessageRecieved"), 1) << mSink.Describe();
}

// ---------------------------------------------------------------------------
// Connections through the table to a loopback peer.

class TcpLink : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        InstallConnectionTable();
        SetTcpServicePortOverride(mPeer.Port());
        fwtest::cRouterTest::SetUp();
    }
    void TearDown() override
    {
        // Peers that close make every connection end (and be reaped) at once.
        mPeer.CloseAll();
        EXPECT_TRUE(fwtest::WaitUntil([] { return GetTcpConnectionCount() == 0; }, 30000));
        fwtest::cRouterTest::TearDown();
        SetTcpServicePortOverride(0);
        SetConnectionTableHooks(nullptr);
    }
    // Looks up "127.0.0.1/<name>" from obs and returns the peer's socket.
    int Connect(commstest::cLinkObserver &obs, const char *name)
    {
        obs.Find((std::string("127.0.0.1/") + name).c_str());
        return mPeer.Accept();
    }
    cLoopbackPeer mPeer;
};

TEST_F(TcpLink, FindForwardsTheRestOfThePathAndTheAnswerCarriesTheLinkId)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "Some Object");
    ASSERT_GE(s, 0);
    const Bytes name = {'S', 'o', 'm', 'e', ' ', 'O', 'b', 'j', 'e', 'c', 't', 0};
    EXPECT_EQ(Hex(cLoopbackPeer::ReadPacket(s)), Hex(commstest::TcpPacket(5, 0, obs.GetHandle(), M_FIND, name)));
    EXPECT_EQ(GetTcpConnectionCount(), 1);

    cLoopbackPeer::Write(s, commstest::TcpPacket(0, obs.GetHandle(), 0, M_FOUND, {0x00, 0x42}));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 1; }));
    const auto found = obs.Messages()[0];
    EXPECT_EQ(found.method, M_FOUND);
    EXPECT_EQ(found.connectionId, 5);
    EXPECT_EQ(found.source, 0);
    EXPECT_EQ(found.payload, (Bytes{0x00, 0x42}));

    // The same host again: the open connection is reused.
    obs.Find("127.0.0.1/Other");
    EXPECT_EQ(Hex(cLoopbackPeer::ReadPacket(s)),
              Hex(commstest::TcpPacket(5, 0, obs.GetHandle(), M_FIND, {'O', 't', 'h', 'e', 'r', 0})));
    EXPECT_EQ(mPeer.Accept(100), -1);
    EXPECT_EQ(GetTcpConnectionCount(), 1);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(TcpLink, IncomingInformGetsTheConnectionIdAtOffsetZero)
{
    commstest::cLinkObserver obs("Owner", 1);
    const int s = Connect(obs, "Anything");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    cLoopbackPeer::Write(s, commstest::TcpPacket(0, obs.GetHandle(), 0x33, M_ADD_INFORM,
                                                 {0x00, 0x00, 0x00, 0x33, 0x80, 0x01, 0x80, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 1; }));
    const auto m = obs.Messages()[0];
    EXPECT_EQ(m.connectionId, 5);
    EXPECT_EQ(m.method, M_ADD_INFORM);
    EXPECT_EQ(m.payload[0], 0x00);
    EXPECT_EQ(m.payload[1], 0x05);
    fw::cRecursiveLock &lock = Router().RegistryLock();
    std::lock_guard<fw::cRecursiveLock> hold(lock);
    const sInformListItem *item = obs.InformList(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->connectionId, 5);
    EXPECT_EQ(item->handle, 0x33);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(TcpLink, PacketsAreCutFromTheStreamWhateverTheReads)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    const uint16_t h = obs.GetHandle();
    const Bytes first = Join({{0x01, 0x02, 0x03}, commstest::TcpPacket(0, h, 0, 0x30, {1}),
                              commstest::TcpPacket(0, h, 0, 0x30, {2})});
    const Bytes split = commstest::TcpPacket(0, h, 0, 0x30, {3, 3, 3});
    const Bytes head(split.begin(), split.begin() + 6);
    cLoopbackPeer::Write(s, Join({first, head}));
    // Every byte before the cut has been read before the rest is written, so
    // the last packet is assembled across two reads.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return GetTcpBytesReceived(5) == first.size() + head.size(); }))
        << "read " << GetTcpBytesReceived(5);
    cLoopbackPeer::Write(s, Bytes(split.begin() + 6, split.end()));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 3; }));
    const auto m = obs.Messages();
    EXPECT_EQ(m[0].payload, Bytes{1});
    EXPECT_EQ(m[1].payload, Bytes{2});
    EXPECT_EQ(m[2].payload, (Bytes{3, 3, 3}));
    uint32_t received = 0, sent = 0, stray = 0;
    ASSERT_TRUE(GetTcpConnectionCounters(5, received, sent, stray));
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(stray, 3u);
}

TEST_F(TcpLink, ByeFromThePeerIsAnsweredAndEveryObjectIsTold)
{
    commstest::cLinkObserver obs("Requester");
    commstest::cLinkObserver other("Bystander");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    cLoopbackPeer::Write(s, commstest::TcpUtility({'B', 'Y', 'E'}));
    EXPECT_EQ(cLoopbackPeer::ReadPacket(s), commstest::TcpUtility({'B', 'Y', 'E'}));
    ASSERT_TRUE(fwtest::WaitUntil([] { return GetTcpConnectionCount() == 0; })) << "connection not reaped";
    EXPECT_TRUE(cLoopbackPeer::WaitForClose(s));
    EXPECT_EQ(obs.Finished(), std::vector<uint16_t>{5});
    EXPECT_EQ(other.Finished(), std::vector<uint16_t>{5});
    cTarvoNetMessage m = fwtest::MakeMessage(5, 1, obs.GetHandle(), 0x30);
    SendNetMessage(m);
    EXPECT_EQ(Sink().CountMessage("No Connection for Connection Id = 5"), 1) << Sink().Describe();
}

TEST_F(TcpLink, PeerThatClosesEndsTheConnection)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    mPeer.CloseAll();
    ASSERT_TRUE(fwtest::WaitUntil([] { return GetTcpConnectionCount() == 0; }));
    EXPECT_EQ(obs.Finished(), std::vector<uint16_t>{5});
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(TcpLink, UnreachableHostShowsTheBoxAndIsAnsweredNotFound)
{
    SetTcpServicePortOverride(commstest::ClosedLoopbackPort());
    commstest::cLinkObserver obs("Requester");
    obs.Find("127.0.0.1/Some Object");
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 1; }));
    EXPECT_EQ(obs.Messages()[0].method, M_NOT_FOUND);
    const auto boxes = Sink().Boxes();
    ASSERT_EQ(boxes.size(), 1u) << Sink().Describe();
    EXPECT_EQ(boxes[0].kind, fw::eBoxKind::Plain);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, "Failed to connect to server");
    EXPECT_EQ(GetTcpConnectionCount(), 0);
}

TEST_F(TcpLink, MoreThanTenConnectionsAreReported)
{
    std::vector<cClientConnectionThread *> entered;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "unit" + std::to_string(i);
        entered.push_back(new cClientConnectionThread(mPeer.ConnectClient(), name.c_str()));
        EXPECT_EQ(entered.back()->GetConnectionId(), 5 + i);
    }
    EXPECT_EQ(GetTcpConnectionCount(), 10);
    EXPECT_NO_REPORTS(Sink());

    auto *extra = new cClientConnectionThread(mPeer.ConnectClient(), "unit10");
    EXPECT_EQ(extra->GetConnectionId(), 0xFFFF);
    EXPECT_EQ(Sink().CountMessage("Error - No space for connection"), 1) << Sink().Describe();
    delete extra;

    // Through a look-up: the connection that finds no slot is closed again.
    Sink().Clear();
    commstest::cLinkObserver obs("Requester");
    obs.Find("127.0.0.1/Some Object");
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 1; }));
    EXPECT_EQ(obs.Messages()[0].method, M_NOT_FOUND);
    EXPECT_EQ(Sink().CountMessage("Error - No space for connection"), 1) << Sink().Describe();
    for (int i = 0; i < 11; ++i) mPeer.Accept(1000);
    EXPECT_EQ(GetTcpConnectionCount(), 10);
    CloseAllConnections(); // never started: closed without waiting
    EXPECT_EQ(GetTcpConnectionCount(), 0);
}

// Senders on several threads share one connection: every packet arrives
// whole (the send buffer is used by one sender at a time).
TEST_F(TcpLink, ConcurrentSendersNeverInterleave)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([t] {
            cTarvoNetMessage m(600);
            for (int i = 0; i < kEach; ++i) {
                m.mConnectionId = 5;
                m.mDestination = static_cast<uint16_t>(t);
                m.mSource = static_cast<uint16_t>(i);
                m.mMethod = 0x30;
                const uint16_t n = static_cast<uint16_t>(1 + (i * 37 + t * 11) % 590);
                m.SetLength(n);
                for (uint16_t k = 0; k < n; ++k) m.SetUChar(static_cast<uint8_t>(t * 16 + (k & 15)), k);
                SendNetMessage(m);
            }
        });
    }
    int next[kThreads] = {};
    for (int p = 0; p < kThreads * kEach; ++p) {
        const Bytes packet = cLoopbackPeer::ReadPacket(s);
        ASSERT_GE(packet.size(), 12u) << "packet " << p;
        ASSERT_EQ(packet[0], 0xF0);
        ASSERT_EQ(packet.back(), 0xF7) << "packet " << p;
        const int t = packet[4];
        const int i = (packet[5] << 8) | packet[6];
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++) << "thread " << t;
        const size_t n = (packet[9] << 8) | packet[10];
        ASSERT_EQ(packet.size(), n + 12);
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(packet[11 + k], t * 16 + (k & 15)) << "packet " << p;
    }
    for (std::thread &th : senders) th.join();
}

// A packet that finds the link quiet is written by the thread that sends it
// (here the poll thread), a burst goes through the connection's writer;
// either way every packet arrives whole and in order.
TEST_F(TcpLink, LonePacketsGoStraightOutABurstThroughTheWriterAllInOrder)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    cLinkIF::sStatistics before;
    ASSERT_TRUE(GetLinkStatistics(5, before));
    cTarvoNetMessage m(64);
    m.mConnectionId = 5;
    m.mMethod = 0x30;
    m.SetLength(64);
    auto expect = [&](uint16_t sequence) {
        const Bytes packet = cLoopbackPeer::ReadPacket(s);
        ASSERT_EQ(packet.size(), 12u + 64) << "packet " << sequence;
        EXPECT_EQ((packet[5] << 8) | packet[6], sequence);
        EXPECT_EQ(packet.back(), 0xF7);
    };
    // One at a time: each is read by the peer before the next is sent.  A
    // lone packet goes straight out once the writer has gone to sleep, which
    // a busy machine may put off for a while: send until one has.
    constexpr uint16_t kBurst = 1000; // the burst fits the router's small pool
    uint16_t lone = 0;
    cLinkIF::sStatistics now;
    ASSERT_TRUE(fwtest::WaitUntil(
        [&] {
            m.mSource = lone;
            SendNetMessage(m);
            expect(lone++);
            return GetLinkStatistics(5, now) && now.directWrites > before.directWrites;
        },
        30000))
        << lone << " lone packets, none written directly";
    for (uint16_t i = lone; i < lone + kBurst; ++i) {
        m.mSource = i;
        SendNetMessage(m);
    }
    for (uint16_t i = lone; i < lone + kBurst; ++i) expect(i);
    cLinkIF::sStatistics after;
    ASSERT_TRUE(GetLinkStatistics(5, after));
    EXPECT_GT(after.directWrites, before.directWrites);
    EXPECT_GT(after.queueWrites, before.queueWrites);
    EXPECT_EQ(after.packetsSent - before.packetsSent, lone + kBurst);
}

// Threads that keep sending to a connection while it ends and is removed:
// a sender either still holds it (and the removal waits for it) or finds the
// slot empty; none touches it once it is gone (a sanitizer build sees any
// use after the removal), and a new connection in the same slot works.
TEST_F(TcpLink, SendersRacingTheRemovalOfTheirConnectionLeaveItAlone)
{
    commstest::cLinkObserver obs("Requester");
    constexpr int kRounds = 8, kThreads = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const int s = Connect(obs, "X");
        ASSERT_GE(s, 0);
        cLoopbackPeer::ReadPacket(s);
        ASSERT_EQ(GetTcpConnectionCount(), 1);
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&] {
                cTarvoNetMessage m(16);
                m.mConnectionId = 5;
                m.mMethod = 0x30;
                m.SetLength(16);
                while (!stop.load(std::memory_order_relaxed)) {
                    SendToConnectionNoRetry(m);
                    sent.fetch_add(1, std::memory_order_relaxed);
                }
            });
        // The senders are under way; then the peer goes, the link ends and
        // the table removes it while they keep on.
        ASSERT_TRUE(fwtest::WaitUntil([&] { return sent.load() > 1000; }));
        ::shutdown(s, SHUT_RDWR);
        ASSERT_TRUE(fwtest::WaitUntil([] { return GetTcpConnectionCount() == 0; }, 30000));
        const int after = sent.load();
        ASSERT_TRUE(fwtest::WaitUntil([&] { return sent.load() > after + 1000; }));
        stop.store(true);
        for (std::thread &th : senders) th.join();
        Sink().Clear();
    }
    // The slot serves a new connection as before.
    const int s = Connect(obs, "Y");
    ASSERT_GE(s, 0);
    EXPECT_EQ(cLoopbackPeer::ReadPacket(s).size(), 12u + 2);
}

TEST_F(TcpLink, ShutdownSaysByeAndWaitsOnlySoLongForTheAnswer)
{
    commstest::cLinkObserver obs("Requester");
    const int quiet = Connect(obs, "127.0.0.1");
    ASSERT_GE(quiet, 0);
    cLoopbackPeer::ReadPacket(quiet);
    std::thread answering([&] {
        // A well-behaved peer answers "BYE" with "BYE" and closes; this one
        // stays silent, so the wait is bounded by the table.
        EXPECT_EQ(cLoopbackPeer::ReadPacket(quiet, 10000), commstest::TcpUtility({'B', 'Y', 'E'}));
    });
    CloseAllConnections();
    answering.join();
    EXPECT_EQ(GetTcpConnectionCount(), 0);
    EXPECT_EQ(obs.Finished(), std::vector<uint16_t>{5});
}

TEST_F(TcpLink, PeerThatAnswersByeIsClosedWithoutASecondBye)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    std::thread answering([&] {
        EXPECT_EQ(cLoopbackPeer::ReadPacket(s), commstest::TcpUtility({'B', 'Y', 'E'}));
        cLoopbackPeer::Write(s, commstest::TcpUtility({'B', 'Y', 'E'}));
        EXPECT_TRUE(cLoopbackPeer::ReadPacket(s, 3000).empty()) << "a second packet after BYE";
    });
    CloseAllConnections();
    answering.join();
    EXPECT_EQ(GetTcpConnectionCount(), 0);
}

} // namespace

// ---------------------------------------------------------------------------
// Flow control: a peer that sends faster than the poll thread delivers is
// held back by the socket instead of losing messages in full pools.

namespace {

// Counts the messages of method 0x30 it receives, checks that their 4-byte
// sequence numbers rise by one, and, when echo is set, sends each back on the
// connection it came from.
class cSequenceSink : public cNetObject {
public:
    explicit cSequenceSink(bool echo) : cNetObject("Sequence Sink", 0, 0), mEcho(echo) {}
    ~cSequenceSink() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        if (m.mMethod != 0x30 || m.mLength < 4) return;
        if (m.GetULong(0) != mCount.load(std::memory_order_relaxed)) mOutOfOrder.fetch_add(1);
        if (mEcho) {
            m.mDestination = 0;
            SendNetMessage(m); // m.mConnectionId is the connection's own id
        }
        mCount.fetch_add(1, std::memory_order_release);
    }
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    uint32_t Count() const { return mCount.load(std::memory_order_acquire); }
    uint32_t OutOfOrder() const { return mOutOfOrder.load(); }

private:
    const bool mEcho;
    std::atomic<uint32_t> mCount{0};
    std::atomic<uint32_t> mOutOfOrder{0};
};

// Counts what it is sent; with a target, informs it of each message three
// times (as an EQ informs its local subscribers of a flatten).
class cFanOut : public cNetObject {
public:
    explicit cFanOut(const char *name, uint16_t target = 0) : cNetObject(name, 0, 0), mTarget(target) {}
    ~cFanOut() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        mCount.fetch_add(1, std::memory_order_release);
        if (mTarget == 0) return;
        for (int k = 0; k < 3; ++k) {
            cTarvoNetMessage inform = m;
            inform.mConnectionId = 0;
            inform.mDestination = mTarget;
            inform.mSource = GetHandle();
            SendNetMessage(inform);
        }
    }
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    uint32_t Count() const { return mCount.load(std::memory_order_acquire); }

private:
    const uint16_t mTarget;
    std::atomic<uint32_t> mCount{0};
};

Bytes SequencePackets(uint16_t destination, uint32_t first, uint32_t count, uint16_t payloadSize)
{
    Bytes out;
    Bytes payload(payloadSize, 0x5A);
    for (uint32_t n = first; n < first + count; ++n) {
        for (int k = 0; k < 4; ++k) payload[k] = static_cast<uint8_t>(n >> (24 - 8 * k));
        const Bytes p = commstest::TcpPacket(0, destination, 0, 0x30, payload);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace

TEST_F(TcpLink, BurstsLargerThanThePoolsAreHeldBackNotLost)
{
    struct sCase {
        uint32_t count;
        uint16_t size; // payload bytes: 100 come from the small pool, 4000 from the large
    } cases[] = {{1600, 100}, {200, 4000}};
    commstest::cLinkObserver opener("Requester");
    const int s = Connect(opener, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    for (const sCase &c : cases) {
        cSequenceSink sink(false);
        cLoopbackPeer::Write(s, SequencePackets(sink.GetHandle(), 0, c.count, c.size)); // one write
        ASSERT_TRUE(fwtest::WaitUntil([&] { return sink.Count() == c.count; }, 20000))
            << c.size << "-byte burst: delivered " << sink.Count() << " of " << c.count << "\n" << Sink().Describe(5);
        ASSERT_TRUE(WaitForDelivery());
        EXPECT_EQ(sink.OutOfOrder(), 0u);
        EXPECT_NO_REPORTS(Sink());
        EXPECT_EQ(Router().FreePoolMessages(), 1550);
    }
}

// A burst to an object whose every delivery informs another object three
// times: the link leaves the pools room for what its messages give rise to,
// so neither the burst nor the informs are lost.
TEST_F(TcpLink, WhatABurstsDeliveryInformsFindsRoomInThePools)
{
    constexpr uint32_t kCount = 1600;
    commstest::cLinkObserver opener("Requester");
    const int s = Connect(opener, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    cFanOut subscriber("Subscriber");
    cFanOut owner("Owner", subscriber.GetHandle());
    cLoopbackPeer::Write(s, SequencePackets(owner.GetHandle(), 0, kCount, 16)); // one write
    ASSERT_TRUE(fwtest::WaitUntil([&] { return subscriber.Count() == 3 * kCount; }, 20000))
        << "delivered " << owner.Count() << " and informed " << subscriber.Count() << "\n" << Sink().Describe(5);
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_NO_REPORTS(Sink());
    EXPECT_EQ(Router().FreePoolMessages(), 1550);
}

// 100 000 messages to an object that echoes each one back over the same
// connection while the peer goes on writing: both directions are full at
// once and nothing is lost either way.
TEST_F(TcpLink, AStreamBothWaysLosesNothing)
{
    constexpr uint32_t kMessages = 100000;
    constexpr uint32_t kPerWrite = 1000;
    constexpr uint16_t kPayload = 16;
    commstest::cLinkObserver opener("Requester");
    const int s = Connect(opener, "X");
    ASSERT_GE(s, 0);
    cLoopbackPeer::ReadPacket(s);
    cSequenceSink sink(true);
    uint32_t echoed = 0, echoOutOfOrder = 0;
    std::thread reader([&] {
        for (; echoed < kMessages; ++echoed) {
            const Bytes p = cLoopbackPeer::ReadPacket(s, 20000);
            if (p.size() != 12u + kPayload) break;
            const uint32_t n = (uint32_t{p[11]} << 24) | (uint32_t{p[12]} << 16) | (uint32_t{p[13]} << 8) | p[14];
            if (n != echoed || p[1] != 0 || p[2] != 5) ++echoOutOfOrder;
        }
    });
    for (uint32_t first = 0; first < kMessages; first += kPerWrite) {
        cLoopbackPeer::Write(s, SequencePackets(sink.GetHandle(), first, kPerWrite, kPayload));
    }
    reader.join();
    EXPECT_EQ(echoed, kMessages);
    EXPECT_EQ(echoOutOfOrder, 0u);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return sink.Count() == kMessages; }, 20000)) << sink.Count();
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_EQ(sink.OutOfOrder(), 0u);
    EXPECT_NO_REPORTS(Sink());
    EXPECT_EQ(Router().FreePoolMessages(), 1550);
}

// A peer that stops reading: once a send has made no progress for the send
// time-out, the connection ends (and every object is told) rather than
// writing more packets after one that was cut off.
TEST_F(TcpLink, PeerThatStopsReadingEndsTheConnectionAtTheSendTimeOut)
{
    commstest::cLinkObserver obs("Requester");
    const int s = Connect(obs, "X");
    ASSERT_GE(s, 0);
    // A small receive buffer (no autotuning): the link's writer finds the
    // peer full after little data, however slowly a loaded machine sends.
    const int small = 16 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    cLoopbackPeer::ReadPacket(s);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        cTarvoNetMessage m(4000);
        m.mConnectionId = 5;
        m.mMethod = 0x30;
        m.SetLength(4000);
        std::memset(m.mData, 0x42, 4000);
        // Until the connection ends: a message the router's large pool has
        // no room for would be dropped before it reaches the link, so the
        // sender waits for room rather than outrunning the poll thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (GetTcpConnectionCount() == 1 && std::chrono::steady_clock::now() < deadline) {
            if (GetRegistryRouter()->GetMessagesInUse(1) >= cTarvoNetMessagePool::kLargeCount / 2) {
                std::this_thread::yield();
                continue;
            }
            SendNetMessage(m);
        }
        sending = false;
    });
    EXPECT_TRUE(fwtest::WaitUntil([&] { return obs.Finished() == std::vector<uint16_t>{5}; }, 60000))
        << "the connection did not end";
    // What reached the peer: whole packets, then at most one cut short.
    Bytes stream;
    for (Bytes got; !(got = cLoopbackPeer::ReadExactly(s, 1 << 20, 2000)).empty();) {
        stream.insert(stream.end(), got.begin(), got.end());
    }
    size_t at = 0, whole = 0;
    while (at + 12 + 4000 <= stream.size()) {
        ASSERT_EQ(stream[at], 0xF0) << "packet " << whole << " at " << at;
        ASSERT_EQ(stream[at + 11 + 4000], 0xF7) << "packet " << whole;
        at += 12 + 4000;
        ++whole;
    }
    EXPECT_GT(whole, 0u);
    EXPECT_LT(stream.size() - at, 12u + 4000) << "bytes after the last whole packet";
    mPeer.CloseAll();
    sender.join();
    EXPECT_FALSE(sending);
}
