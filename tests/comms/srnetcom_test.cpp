// Serial net-message framing: the packet parser on its own, then a whole
// serial link over a pseudo-terminal, reached through the connection table,
// with the test playing the other unit byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "comms/netconnt.h"
#include "comms/srnetcom.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"

using commstest::Bytes;
using commstest::Hex;
using commstest::sFrame;

namespace {

class cPacketLog : public cSerialPacketSink {
public:
    void PacketReceived(cTarvoNetMessage &m) override { messages.push_back(fwtest::Snapshot(m)); }
    void ConnectionFinishing(uint16_t id) override { finishing.push_back(id); }
    std::vector<fwtest::sReceived> messages;
    std::vector<uint16_t> finishing;
};

class SerialPacketParser : public ::testing::Test {
protected:
    void SetUp() override { mSink.Install(); }
    void TearDown() override { mSink.Uninstall(); }
    void Feed(const Bytes &b) { mParser.Parse(b.data(), static_cast<uint32_t>(b.size())); }
    fwtest::cRecordingSink mSink;
    cPacketLog mLog;
    cSerialPacketParser mParser{&mLog};
};

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SerialPacket, BuildsTheDocumentedBytes)
{
    cTarvoNetMessage m = fwtest::MakeMessage(1, 0, 5, 4, {0x41, 0x00});
    uint8_t buffer[cTarvoNetRS232Comms::kSendBufferSize];
    const uint32_t n = BuildSerialPacket(m, buffer);
    EXPECT_EQ(Hex(Bytes(buffer, buffer + n)), "F0 00 01 00 00 00 05 00 04 00 02 41 00 B3 F7");
    m.SetLength(5001);
    EXPECT_EQ(BuildSerialPacket(m, buffer), 0u);
}

TEST_F(SerialPacketParser, TwoPacketsInOneBlockAreBothQueued)
{
    Feed(Join({commstest::SerialPacket(1, 0, 5, 4, {0x41, 0x00}), commstest::SerialPacket(3, 7, 8, 0x8001, {1, 2, 3})}));
    ASSERT_EQ(mLog.messages.size(), 2u);
    EXPECT_EQ(mLog.messages[0].connectionId, 1);
    EXPECT_EQ(mLog.messages[0].source, 5);
    EXPECT_EQ(mLog.messages[0].method, 4);
    EXPECT_EQ(mLog.messages[0].payload, (Bytes{0x41, 0x00}));
    EXPECT_EQ(mLog.messages[1].connectionId, 3);
    EXPECT_EQ(mLog.messages[1].destination, 7);
    EXPECT_EQ(mLog.messages[1].method, 0x8001);
    EXPECT_EQ(mLog.messages[1].payload, (Bytes{1, 2, 3}));
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPacketParser, PacketSplitByteByByteIsAssembled)
{
    const Bytes p = commstest::SerialPacket(2, 9, 4, 0x20, {0xF0, 0xF7, 0xAA, 0x00});
    for (uint8_t b : p) Feed({b});
    ASSERT_EQ(mLog.messages.size(), 1u);
    EXPECT_EQ(mLog.messages[0].payload, (Bytes{0xF0, 0xF7, 0xAA, 0x00}));
}

// Each bad packet gives exactly one report and the packet after it still
// arrives.
TEST_F(SerialPacketParser, BadPacketsAreReportedOnceAndTheNextPacketIsParsed)
{
    Bytes wrongChecksum = commstest::SerialPacket(1, 0, 5, 4, {0x41, 0x00});
    wrongChecksum[13] ^= 0x5A;
    Bytes noDelimiter = commstest::SerialPacket(1, 0, 5, 4, {0x41, 0x00});
    noDelimiter[14] = 0x00;
    const Bytes tooLong = {0xF0, 0, 1, 0, 0, 0, 5, 0, 4, 0x13, 0x89};
    Bytes badFinishSum = {0xF2, 0x00, 0x03, 0x00, 0xF7};
    Bytes badFinishEnd = {0xF2, 0x00, 0x03, 0xF1, 0x00};
    struct sCase {
        Bytes bad;
        std::string report;
    } cases[] = {
        {wrongChecksum, "Invalid TarvoNetMessage Data Packet! - Checksum  = 5A"},
        {noDelimiter, "ERROR - Invalid TarvoNetMessage Data Packet! - No message delimiter"},
        {tooLong, "Message too long, length = 1389"},
        {badFinishSum, "Invalid connection finishing message! - Checksum  = F1"},
        {badFinishEnd, "Invalid connection finishing message! - No message delimiter"},
    };
    for (const sCase &c : cases) {
        mSink.Clear();
        mLog.messages.clear();
        Feed(Join({c.bad, commstest::SerialPacket(4, 1, 2, 0x30, {9})}));
        EXPECT_EQ(mSink.Count(), 1u) << c.report << "\n" << mSink.Describe();
        EXPECT_EQ(mSink.CountMessage(c.report), 1) << mSink.Describe();
        ASSERT_EQ(mLog.messages.size(), 1u) << c.report;
        EXPECT_EQ(mLog.messages[0].payload, Bytes{9});
    }
    EXPECT_TRUE(mLog.finishing.empty());
}

TEST_F(SerialPacketParser, RemoteTextIsShownAndPlainTextDropped)
{
    Feed(Join({{0xF1, 'H', 'e', 'l', 'l', 'o', 0x00}, {'n', 'o', 'i', 's', 'e', 0x00}}));
    EXPECT_EQ(mSink.Count(), 1u) << mSink.Describe();
    EXPECT_EQ(mSink.CountMessage("Remote Unit...\r\nHello"), 1) << mSink.Describe();
    EXPECT_EQ(mParser.GetState(), cSerialPacketParser::kIdle);
}

TEST_F(SerialPacketParser, TextLongerThan255CharactersIsCut)
{
    Bytes text = {0xF1};
    text.insert(text.end(), 300, 'x');
    text.push_back(0x00);
    Feed(text);
    EXPECT_EQ(mSink.CountMessage("Remote Unit...\r\n" + std::string(255, 'x')), 1) << mSink.Describe();
}

TEST_F(SerialPacketParser, HighByteEndsTextAndStartsTheNextPacket)
{
    Feed(Join({{0xF1, 'a', 'b'}, commstest::SerialPacket(1, 2, 3, 0x40, {})}));
    EXPECT_NO_REPORTS(mSink);
    ASSERT_EQ(mLog.messages.size(), 1u);
    EXPECT_EQ(mLog.messages[0].method, 0x40);
}

TEST_F(SerialPacketParser, HighBytesBetweenPacketsAreSkipped)
{
    Feed(Join({{0xFF, 0x80, 0xF7, 0xE0}, commstest::SerialPacket(1, 2, 3, 0x41, {})}));
    ASSERT_EQ(mLog.messages.size(), 1u);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPacketParser, ConnectionFinishingPacketIsPassedOn)
{
    Feed({0xF2, 0x00, 0x03, 0xF1, 0xF7});
    EXPECT_EQ(mLog.finishing, std::vector<uint16_t>{3});
    EXPECT_NO_REPORTS(mSink);
}

// Two senders on one stream of a link whose peer has gone silent: the first
// (the poll thread) holds the stream's lock while it waits for a ring slot,
// the GUI thread waits for that lock.  The link time-out that frees them
// reports first, and its box needs the GUI thread.
TEST_F(SerialPacketParser, GuiThreadWaitingForTheStreamLockShowsReports)
{
    class cDropLine : public cComPortIF::cByteSink {
    public:
        void Write(const uint8_t *, uint32_t) override {}
    } line;
    class cNoWait : public cSerialRetryComms::cClock {
    public:
        void SleepMs(int) override {}
    } clock;
    cTarvoNetRS232Comms link(3);
    link.SetByteSink(&line);
    link.SetClock(&clock);
    const Bytes connect = commstest::ConnectFrame();
    link.DataReceived(connect.data(), static_cast<uint32_t>(connect.size()));
    ASSERT_TRUE(link.IsLinkUp());
    cTarvoNetMessage m = fwtest::MakeMessage(3, 1, 2, 0x30, {1});
    for (int n = 0; n < cSerialRetryComms::kRingSize - 1; ++n) link.SendPacket(m);
    fw::SetGuiThread();
    std::thread first([&] { link.SendPacket(m); });
    std::thread timer = commstest::TimeOutOnceASenderWaits(link);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return link.SendersWaitingForSlot() == 1; }));
    const bool released = !fwtest::RunWatched([&] { link.SendPacket(m); }, 20000);
    timer.join();
    first.join();
    fw::ClearGuiThread();
    EXPECT_FALSE(released) << "the GUI thread never showed the time-out report";
    EXPECT_EQ(mSink.CountMessage("Communication link timed-out"), 1) << mSink.Describe();
    EXPECT_EQ(link.GetLinkState(), cSerialRetryComms::kDisconnected);
}

// ---------------------------------------------------------------------------
// A serial link through the connection table, over a pseudo-terminal.

bool IsConnect(const sFrame &f) { return f.type == 4; }
bool IsAckData(const sFrame &f) { return f.type == 1; }
bool IsUnackData(const sFrame &f) { return f.type == 0; }
bool IsAck(const sFrame &f) { return f.type == 2; }
bool IsDisconnect(const sFrame &f) { return f.type == 6; }

class SerialLink : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        InstallConnectionTable();
        ::setenv("FENWAVE_COM2", mPty.SlavePath().c_str(), 1);
        fwtest::cRouterTest::SetUp();
    }
    void TearDown() override
    {
        fwtest::cRouterTest::TearDown();
        ::unsetenv("FENWAVE_COM2");
        SetConnectionTableHooks(nullptr);
    }
    // Plays the other unit's side of the handshake after obs asked for path.
    void BringUp(commstest::cLinkObserver &obs, const char *path)
    {
        obs.Find(path);
        const sFrame connect = mPty.ReadFrameUntil(IsConnect, 3000);
        ASSERT_EQ(connect.bytes, commstest::ConnectFrame());
        mPty.Write(commstest::ConnectFrame());
    }
    commstest::cPty mPty;
};

TEST_F(SerialLink, FindOnAComPortBringsTheLinkUpAndForwardsTheRestOfThePath)
{
    commstest::cLinkObserver obs("Requester");
    BringUp(obs, "COM2/Desk EQ");
    const sFrame frame = mPty.ReadFrameUntil(IsAckData, 3000);
    const Bytes name = {'D', 'e', 's', 'k', ' ', 'E', 'Q', 0x00};
    const Bytes packet = commstest::SerialPacket(2, 0, obs.GetHandle(), M_FIND, name);
    EXPECT_EQ(Hex(frame.bytes), Hex(commstest::AckDataFrame(0, packet)));
    EXPECT_EQ(GetSerialLinkBaudRate(2), 57600u);

    // The other unit acknowledges and answers the requester directly.
    mPty.Write(commstest::AckFrame(0));
    mPty.Write(commstest::AckDataFrame(0, commstest::SerialPacket(2, obs.GetHandle(), 0, M_FOUND, {0x00, 0x07})));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 1; }));
    const auto found = obs.Messages()[0];
    EXPECT_EQ(found.method, M_FOUND);
    EXPECT_EQ(found.connectionId, 2);
    EXPECT_EQ(found.payload, (Bytes{0x00, 0x07}));
    const sFrame ack = mPty.ReadFrameUntil(IsAck, 3000);
    EXPECT_EQ(ack.bytes, commstest::AckFrame(0));

    // A second look-up on the same port reuses the link: no new handshake.
    std::vector<sFrame> between;
    obs.Find("COM2/Other");
    const sFrame second = mPty.ReadFrameUntil(IsAckData, 3000, &between);
    EXPECT_EQ(second.sequence, 1);
    EXPECT_EQ(second.data, commstest::SerialPacket(2, 0, obs.GetHandle(), M_FIND, {'O', 't', 'h', 'e', 'r', 0}));
    for (const sFrame &f : between) EXPECT_NE(f.type, 4) << "unexpected connect frame";
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(SerialLink, EarlyFramesAreHeldRepeatsDroppedAndNakAnsweredAtOnce)
{
    commstest::cLinkObserver obs("Requester");
    BringUp(obs, "COM2/Desk EQ");
    const sFrame sent = mPty.ReadFrameUntil(IsAckData, 3000);
    ASSERT_EQ(sent.sequence, 0);

    auto data = [&](uint8_t seq) {
        return commstest::AckDataFrame(seq, commstest::SerialPacket(2, obs.GetHandle(), 0, 0x30, {seq}));
    };
    mPty.Write(data(1)); // early: held
    mPty.Write(data(0));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 2; }));
    mPty.Write(data(1)); // repeat: acknowledged again and dropped
    std::vector<sFrame> acks;
    for (int n = 0; n < 3; ++n) acks.push_back(mPty.ReadFrameUntil(IsAck, 3000));
    EXPECT_EQ(acks[0].bytes, commstest::AckFrame(1));
    EXPECT_EQ(acks[1].bytes, commstest::AckFrame(0));
    EXPECT_EQ(acks[2].bytes, commstest::AckFrame(1));
    const auto messages = obs.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].payload, Bytes{0});
    EXPECT_EQ(messages[1].payload, Bytes{1});
    uint32_t stats[15];
    ASSERT_TRUE(GetSerialLinkStatistics(2, stats));
    EXPECT_EQ(stats[cSerialRetryComms::kStatDuplicatesDropped], 1u);

    // A negative acknowledge brings the unacknowledged frame 0 again at once.
    mPty.Write(commstest::NakFrame(0));
    const sFrame again = mPty.ReadFrameUntil(IsAckData, 400);
    EXPECT_EQ(again.bytes, sent.bytes);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(SerialLink, UnacknowledgedSendTextsAndDisconnect)
{
    commstest::cLinkObserver obs("Requester");
    BringUp(obs, "COM2/Desk EQ");
    mPty.ReadFrameUntil(IsAckData, 3000);

    cTarvoNetMessage m = fwtest::MakeMessage(2, 9, obs.GetHandle(), 0x8000, {0xAA, 0x01});
    SendNetMessageNoRetry(m);
    const sFrame plain = mPty.ReadFrameUntil(IsUnackData, 3000);
    EXPECT_EQ(plain.bytes, commstest::UnackDataFrame(commstest::SerialPacket(2, 9, obs.GetHandle(), 0x8000, {0xAA, 0x01})));

    mPty.Write(commstest::UnackDataFrame({0xF1, 'H', 'i', 0x00, 0xF2, 0x00, 0x05, 0xF7, 0xF7}));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return Sink().Count() == 2; })) << Sink().Describe();
    EXPECT_EQ(Sink().CountMessage("Remote Unit...\r\nHi"), 1);
    EXPECT_EQ(Sink().CountMessage("NetworkConnectionFinished(..) - shouldn't happen on this type of node"), 1);

    mPty.Write(commstest::DisconnectFrame());
    ASSERT_TRUE(fwtest::WaitUntil([&] { return !obs.Finished().empty(); }));
    EXPECT_EQ(obs.Finished(), std::vector<uint16_t>{2});
    EXPECT_TRUE(fwtest::WaitUntil([] { return GetSerialLinkBaudRate(2) == 19200u; }));
}

TEST_F(SerialLink, ClosingAllConnectionsSendsTheDisconnectFrame)
{
    commstest::cLinkObserver obs("Requester");
    BringUp(obs, "COM2/Desk EQ");
    mPty.ReadFrameUntil(IsAckData, 3000);
    CloseAllConnections();
    const sFrame bye = mPty.ReadFrameUntil(IsDisconnect, 2000);
    EXPECT_EQ(bye.bytes, commstest::DisconnectFrame());
    EXPECT_EQ(GetSerialLinkBaudRate(2), 0u);
}

// The other unit has not read for a while (its input holds several KB from
// the link) when the link is closed: the disconnect frame still reaches it,
// after everything sent before it.  Closing the port must not discard what
// the device has already taken.
TEST_F(SerialLink, DisconnectFrameReachesAPeerThatHasNotReadYet)
{
    commstest::cLinkObserver obs("Requester");
    BringUp(obs, "COM2/Desk EQ");
    ASSERT_TRUE(fwtest::WaitUntil([] { return GetSerialLinkBaudRate(2) == 57600u; }));
    // 8 KB on the acknowledged stream, more than the peer's input buffer
    // takes before it reads; the sends return once all of it is queued.
    cTarvoNetMessage m = fwtest::MakeMessage(2, 9, obs.GetHandle(), 0x30);
    m.SetLength(1000);
    std::memset(m.GetDataPointer(0), 0x41, 1000);
    for (int k = 0; k < 8; ++k) SendToConnection(m);
    CloseAllConnections();
    EXPECT_EQ(GetSerialLinkBaudRate(2), 0u);

    Bytes stream;
    for (Bytes more = mPty.Read(1000); !more.empty(); more = mPty.Read(300)) {
        stream.insert(stream.end(), more.begin(), more.end());
    }
    const size_t read = stream.size();
    EXPECT_GT(read, 8000u);
    std::vector<sFrame> frames = commstest::SplitFrames(stream);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().bytes, commstest::DisconnectFrame()) << "read " << read << " bytes";
    EXPECT_NO_REPORTS(Sink());
}

// The other unit answers the connect frame with a disconnect frame (here it
// waits in the line before the port opens, so it is read while the look-up
// still holds the registry lock).  The link tells the objects it ended,
// which needs that lock: the look-up must hand the failed link to the
// reaping path, not wait for its threads.
TEST_F(SerialLink, DisconnectInAnswerToConnectEndsTheLookUpWithoutADeadlock)
{
    commstest::cLinkObserver obs("Requester");
    mPty.Write(commstest::DisconnectFrame());
    obs.Find("COM2/Desk EQ");
    if (!fwtest::WaitUntil([&] { return obs.MessageCount() == 1; }, 10000)) {
        // The poll thread and the link's receive thread wait for each other
        // for good: no teardown can end this process any more.
        ADD_FAILURE() << "look-up never answered: the poll thread is deadlocked";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_EQ(obs.Messages()[0].method, M_NOT_FOUND);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.Finished() == std::vector<uint16_t>{2}; }))
        << "the link's end was not told";
    EXPECT_TRUE(fwtest::WaitUntil([] { return GetSerialLinksBeingReaped() == 0; })) << "failed link never reaped";
    EXPECT_EQ(GetSerialLinkBaudRate(2), 0u);
    // Delivery goes on (the main window holds it off this way on Flatten).
    Router().MessagesPollLock();
    Router().MessagesPollUnLock();
    obs.Find("Requester");
    EXPECT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == 2; }));
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(SerialLink, UnresolvablePortsAreAnsweredNotFound)
{
    struct sCase {
        const char *path;
        const char *report; // empty: none
    } cases[] = {
        {"COM9/Desk EQ", ""},
        {"COM3/Desk EQ", "Couldn't Initialise COM Port - COM3: No such file or directory"},
        {"COM2/Desk EQ", ""}, // opens, but the other unit stays silent
    };
    ::setenv("FENWAVE_COM3", "/nonexistent/tty", 1);
    commstest::cLinkObserver obs("Requester");
    for (const sCase &c : cases) {
        Sink().Clear();
        const size_t before = obs.MessageCount();
        obs.Find(c.path);
        ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == before + 1; })) << c.path;
        EXPECT_EQ(obs.Messages().back().method, M_NOT_FOUND) << c.path;
        if (*c.report) {
            EXPECT_EQ(Sink().CountMessage(c.report), 1) << Sink().Describe();
        } else {
            EXPECT_NO_REPORTS(Sink());
        }
    }
    EXPECT_EQ(GetSerialLinkBaudRate(2), 0u) << "a link that did not come up is torn down";
    ::unsetenv("FENWAVE_COM3");
}

} // namespace
