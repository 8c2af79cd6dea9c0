// The serial port over a pseudo-terminal, and two whole links (retry
// protocol and port threads) joined through a relay between two
// pseudo-terminals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "comms/sercomm.h"
#include "comms/serretry.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"

using commstest::Bytes;

namespace {

class cBlockLog : public cComPortIF {
public:
    void DataReceived(const uint8_t *d, uint32_t n) override { blocks.emplace_back(d, d + n); }
    std::vector<Bytes> blocks;
};

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override { mSink.Install(); }
    void TearDown() override { mSink.Uninstall(); }
    speed_t LineSpeed()
    {
        termios t{};
        ::tcgetattr(mPty.SlaveFd(), &t);
        return ::cfgetospeed(&t);
    }
    fwtest::cRecordingSink mSink;
    commstest::cPty mPty;
};

TEST_F(SerialPort, OpeningAMissingDeviceFailsWithoutAReport)
{
    cBlockLog port;
    EXPECT_FALSE(port.Open("/nonexistent/ttyS9", 4096));
    EXPECT_FALSE(port.IsOpen());
    const uint8_t b = 1;
    EXPECT_FALSE(port.WriteData(&b, 1));
    EXPECT_FALSE(port.Receive(10));
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, OpensRaw8N1At19200AndSwitchesOnlyToListedRates)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    termios t{};
    ::tcgetattr(mPty.SlaveFd(), &t);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B19200));
    EXPECT_TRUE(port.SetBaudRate(57600));
    EXPECT_EQ(port.GetBaudRate(), 57600u);
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B57600));
    EXPECT_TRUE(port.SetBaudRate(14400)); // not listed: settings written back unchanged
    EXPECT_EQ(port.GetBaudRate(), 57600u);
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B57600));
    port.Close();
    EXPECT_EQ(port.GetBaudRate(), 0u);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, WritesGoOutWholeAndReadsHandEveryBlockUp)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    const Bytes out = {0xAA, 0x04, 0xAE, 0x00, 0xFF};
    EXPECT_TRUE(port.WriteData(out.data(), static_cast<uint32_t>(out.size())));
    EXPECT_EQ(mPty.Read(1000), out);
    EXPECT_EQ(port.GetBytesWritten(), out.size());

    // Nothing arriving: Receive waits its 100 ms and hands nothing up.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(port.Receive(10));
    EXPECT_TRUE(port.blocks.empty());

    mPty.Write({1, 2, 3});
    fwtest::WaitUntil([&] {
        port.Receive(10);
        return !port.blocks.empty();
    }, 10000);
    ASSERT_EQ(port.blocks.size(), 1u);
    EXPECT_EQ(port.blocks[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(port.GetNearOverflowCount(), 0u);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, HalfFullReadSoundsTheBeepAndIsStillDelivered)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    mPty.Write(Bytes(2048, 0x5A));
    // The whole block waits in the line's input queue (shared by every
    // descriptor of the slave) before the port reads.
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        int queued = 0;
        return ::ioctl(mPty.SlaveFd(), FIONREAD, &queued) == 0 && queued >= 2048;
    }, 10000));
    size_t total = 0;
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        port.Receive(10);
        total = 0;
        for (const Bytes &b : port.blocks) total += b.size();
        return total >= 2048;
    }, 10000));
    EXPECT_EQ(total, 2048u);
    ASSERT_EQ(port.blocks.size(), 1u) << "the terminal handed the block over in pieces";
    EXPECT_EQ(port.GetNearOverflowCount(), 1u);
}

// ---------------------------------------------------------------------------
// Output queue of a bare port.

// Fills the pseudo-terminal's buffer towards the master from the test's own
// slave descriptor, so the port's next write finds the device full.  The
// terminal moves bytes between its own buffers after a refused write and
// may then take more: it counts as full once it has stayed unwritable for
// 200 ms.
size_t FillDevice(int slaveFd)
{
    const int flags = ::fcntl(slaveFd, F_GETFL);
    ::fcntl(slaveFd, F_SETFL, flags | O_NONBLOCK);
    const Bytes junk(256, 0x11);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(slaveFd, junk.data(), junk.size());
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        pollfd p{slaveFd, POLLOUT, 0};
        if (::poll(&p, 1, 200) != 1) break;
    }
    ::fcntl(slaveFd, F_SETFL, flags);
    return total;
}

// With the device full nothing waits: blocks stay queued whole, an
// acknowledge queued last goes out first, then the data in order.
TEST_F(SerialPort, FullDeviceQueuesWholeBlocksAndSendsControlBeforeData)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    const size_t junk = FillDevice(mPty.SlaveFd());
    ASSERT_GT(junk, 0u);

    const Bytes d1(300, 0xD1), d2(200, 0xD2), ack = {0xAA, 0x02, 0x07, 0xAF, 0x00};
    uint64_t end1 = 0, end2 = 0;
    EXPECT_TRUE(port.QueueOutput(d1.data(), 300, cComPortIF::eTxClass::kData, &end1));
    EXPECT_TRUE(port.QueueOutput(d2.data(), 200, cComPortIF::eTxClass::kData, &end2));
    EXPECT_TRUE(port.QueueOutput(ack.data(), 5, cComPortIF::eTxClass::kControl, nullptr));
    EXPECT_EQ(end2 - end1, 200u);
    EXPECT_GE(port.GetDeviceFullCount(), 1u);
    EXPECT_EQ(port.GetOutputQueued(), 505u);
    EXPECT_LT(port.BytesOnLine(), end1) << "nothing of the data reached the device";
    // The data queue is over its limit only by what one empty queue takes.
    const Bytes big(cComPortIF::kDataQueueLimit, 0xB0);
    EXPECT_FALSE(port.QueueOutput(big.data(), static_cast<uint32_t>(big.size()), cComPortIF::eTxClass::kData, nullptr));
    EXPECT_FALSE(port.WaitForRoom(static_cast<uint32_t>(big.size()), cComPortIF::eTxClass::kData, 0));

    // The other side reads: the junk, then the acknowledge, then d1 and d2.
    Bytes stream;
    const size_t want = junk + 505;
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        port.PumpOutput();
        Bytes more = mPty.Read(20);
        stream.insert(stream.end(), more.begin(), more.end());
        return stream.size() >= want;
    }, 10000)) << stream.size() << " of " << want;
    ASSERT_EQ(stream.size(), want);
    Bytes expected(stream.begin(), stream.begin() + static_cast<long>(junk));
    for (const Bytes *b : {&ack, &d1, &d2}) expected.insert(expected.end(), b->begin(), b->end());
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(port.GetOutputQueued(), 0u);
    EXPECT_TRUE(fwtest::WaitUntil([&] { return port.BytesOnLine() == end2; })) << "the line model catches up";
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, ClosingReleasesAWriterWaitingForRoomAndDiscardsTheQueue)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    FillDevice(mPty.SlaveFd());
    const Bytes block(cComPortIF::kDataQueueLimit, 0x5A);
    ASSERT_TRUE(port.QueueOutput(block.data(), static_cast<uint32_t>(block.size()), cComPortIF::eTxClass::kData, nullptr));
    std::atomic<int> result{-1};
    std::thread writer([&] { result = port.WaitForRoom(16, cComPortIF::eTxClass::kData, 60000) ? 1 : 0; });
    ASSERT_TRUE(fwtest::WaitUntil([&] { return port.GetWritersWaiting() == 1; }));
    EXPECT_EQ(result.load(), -1);
    port.Close();
    writer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(port.GetOutputQueued(), 0u);
    EXPECT_FALSE(port.QueueOutput(block.data(), 16, cComPortIF::eTxClass::kData, nullptr));
}

// A link on the port without its threads: the test plays the receive
// thread (Feed) and the transmit thread (PumpOutput), and reads what the
// link writes from the master.
class cPortLink : public cSerialRetryComms {
public:
    class cNoWait : public cClock {
    public:
        void SleepMs(int) override {}
    };
    cPortLink() { SetClock(&mClock); }
    void Feed(const Bytes &b) { DataReceived(b.data(), static_cast<uint32_t>(b.size())); }
    uint32_t Stat(eStatistic s)
    {
        uint32_t all[kStatCount];
        GetStatistics(all);
        return all[s];
    }
    std::atomic<int> delivered{0};

protected:
    void AcknowledgedDataReceived(const uint8_t *, uint32_t) override { ++delivered; }
    void UnacknowledgedDataReceived(const uint8_t *, uint32_t) override {}
    void RawByteReceived(uint8_t) override {}

private:
    cNoWait mClock;
};

// Closing the links runs on the GUI thread, and the disconnect frame may
// have to wait for the line there (here for ever: the device is full and
// the queue too).  Reports of other threads are shown meanwhile.
TEST_F(SerialPort, DisconnectWaitingForTheLineOnTheGuiThreadShowsReports)
{
    cPortLink link;
    ASSERT_TRUE(link.Open(mPty.SlavePath().c_str(), 4096));
    FillDevice(mPty.SlaveFd());
    const Bytes block(cComPortIF::kDataQueueLimit, 0x5A);
    ASSERT_TRUE(link.QueueOutput(block.data(), static_cast<uint32_t>(block.size()), cComPortIF::eTxClass::kData, nullptr));
    fw::SetGuiThread();
    std::thread reporter([] { fw::ErrorReport("sercomm_test", 1, "Waiting for the GUI"); });
    ASSERT_TRUE(fwtest::WaitUntil([] { return fw::PendingBoxCount() == 1; }));
    link.SendDisconnect();
    const int shownWhileWaiting = mSink.CountMessage("Waiting for the GUI");
    fw::ClearGuiThread(); // shows it now if it is still waiting
    reporter.join();
    EXPECT_EQ(shownWhileWaiting, 1) << "the report waited until the disconnect gave up";
}

// A sender waiting for the line must not keep the receive side from its
// work: while it waits for room, a frame from the other side is delivered
// and acknowledged, and the acknowledge overtakes the data still queued.
TEST_F(SerialPort, ReceivingGoesOnWhileASenderWaitsForTheLine)
{
    cPortLink link;
    ASSERT_TRUE(link.Open(mPty.SlavePath().c_str(), 4096));
    link.Feed(commstest::ConnectFrame());
    ASSERT_TRUE(link.IsLinkUp());
    mPty.Read(100); // the connect answer
    const size_t junk = FillDevice(mPty.SlaveFd());

    const Bytes data(10 * 500, 0x33); // ten frames: more than the data queue holds
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        link.SendAcknowledged(data.data(), static_cast<uint32_t>(data.size()));
        sent = true;
    });
    ASSERT_TRUE(fwtest::WaitUntil([&] { return link.GetWritersWaiting() == 1; }));

    link.Feed(commstest::AckDataFrame(0, {0x42}));
    EXPECT_EQ(link.delivered.load(), 1);
    EXPECT_EQ(link.Stat(cSerialRetryComms::kStatAcksSent), 1u);
    EXPECT_FALSE(sent.load()) << "the sender was meant to be still waiting";

    // The other side reads again: everything goes out, the acknowledge
    // before the last data frame.
    Bytes stream;
    const bool all = fwtest::WaitUntil([&] {
        link.PumpOutput(); // the transmit thread's part
        Bytes more = mPty.Read(20);
        stream.insert(stream.end(), more.begin(), more.end());
        return sent.load() && link.GetOutputQueued() == 0;
    }, 20000);
    sender.join();
    ASSERT_TRUE(all);
    Bytes rest = mPty.Read(100);
    stream.insert(stream.end(), rest.begin(), rest.end());
    stream.erase(stream.begin(), stream.begin() + static_cast<long>(std::min(junk, stream.size())));
    std::vector<commstest::sFrame> frames = commstest::SplitFrames(stream);
    int dataFrames = 0, ackAt = -1;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].type == 1) ++dataFrames;
        if (frames[k].type == 2) ackAt = static_cast<int>(k);
    }
    EXPECT_EQ(dataFrames, 10);
    ASSERT_GE(ackAt, 0);
    EXPECT_EQ(frames[static_cast<size_t>(ackAt)].bytes, commstest::AckFrame(0));
    EXPECT_LT(ackAt, static_cast<int>(frames.size()) - 1);
    link.Shutdown();
    EXPECT_NO_REPORTS(mSink);
}

// ---------------------------------------------------------------------------
// Two links joined through a relay between two pseudo-terminals.

using ptyline::cPacedRelay;
using ptyline::cPtyPair;

// A whole link with its receive and timer threads, counting the numbered
// messages it receives on the acknowledged stream.
class cRelayedLink : public cSerialRetryComms {
public:
    explicit cRelayedLink(const std::string &device)
    {
        if (!Open(device.c_str(), 4096)) throw std::runtime_error("cannot open " + device);
        mRx = std::make_unique<cComPortPollRxThread>(this);
        mTx = std::make_unique<cComPortPollTxThread>(this);
        mRx->Start();
        mTx->Start();
    }
    ~cRelayedLink() override
    {
        Shutdown();
        mRx.reset();
        mTx.reset();
    }
    static Bytes Message(uint32_t index, size_t size)
    {
        Bytes m(size, static_cast<uint8_t>(index));
        for (int k = 0; k < 4; ++k) m[static_cast<size_t>(k)] = static_cast<uint8_t>(index >> (24 - 8 * k));
        return m;
    }
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> outOfOrder{0};

protected:
    void AcknowledgedDataReceived(const uint8_t *d, uint32_t n) override
    {
        const uint32_t index = n < 4 ? ~0u : (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
        if (index != received.load()) ++outOfOrder;
        ++received;
    }
    void UnacknowledgedDataReceived(const uint8_t *, uint32_t) override {}
    void RawByteReceived(uint8_t) override {}

private:
    std::unique_ptr<cComPortPollRxThread> mRx;
    std::unique_ptr<cComPortPollTxThread> mTx;
};

// Both ends send 300 messages while b stops reading.  Each side's
// acknowledges come from its receive thread, so while the line from a to b
// pushes back, a must still read b's frames: a link whose writer waits for
// the line holding the lock its receive thread needs stops reading, the
// other end's line fills in turn, and both ends write while neither reads.
// A window of 79 frames of 250 bytes is more than the line's buffers hold,
// so the stall cannot dissolve by itself.
TEST_F(SerialPort, BothEndsSendingThroughAPauseOfOneReaderDeliverEverything)
{
    constexpr uint32_t kMessages = 300;
    constexpr size_t kSize = 250;
    // Line time of all the frames one way (7 bytes of framing each), and the
    // bound allowed after the pause: twice that and 15 s.
    constexpr double kLineSeconds = kMessages * (kSize + 7) / cPacedRelay::kBytesPerSecond;
    constexpr int kDeliveryBoundMs = static_cast<int>(2 * kLineSeconds * 1000) + 15000;
    cPtyPair ptyA, ptyB;
    cPacedRelay relay(ptyA.Master(), ptyB.Master());
    cRelayedLink a(ptyA.SlavePath()), b(ptyB.SlavePath());
    a.Connect();
    ASSERT_TRUE(fwtest::WaitUntil([&] { return a.IsLinkUp() && b.IsLinkUp(); }, 30000));

    relay.holdAToB = true;
    auto send = [&](cRelayedLink &link) {
        for (uint32_t i = 0; i < kMessages; ++i) {
            const Bytes m = cRelayedLink::Message(i, kSize);
            link.SendAcknowledged(m.data(), static_cast<uint32_t>(m.size()));
        }
    };
    std::thread senderA(send, std::ref(a)), senderB(send, std::ref(b));
    // Hold until the line from a pushes back on its device and b's window is
    // full for want of a's acknowledges (a few seconds of line).
    const bool stalled = fwtest::WaitUntil([&] { return a.GetDeviceFullCount() > 0 && b.TransmitRingFull(); }, 30000);
    relay.holdAToB = false;
    EXPECT_TRUE(stalled) << "the line never pushed back: device full " << a.GetDeviceFullCount();

    // Everything arrives at the line's pace once the reader is back.
    const bool all =
        fwtest::WaitUntil([&] { return a.received == kMessages && b.received == kMessages; }, kDeliveryBoundMs);
    EXPECT_TRUE(all);
    EXPECT_EQ(a.received.load(), kMessages);
    EXPECT_EQ(b.received.load(), kMessages);
    EXPECT_EQ(a.outOfOrder.load() + b.outOfOrder.load(), 0u);
    if (!all) {
        a.Shutdown(); // releases a sender still waiting, so it can be joined
        b.Shutdown();
    }
    senderA.join();
    senderB.join();
    EXPECT_TRUE(a.IsLinkUp());
    EXPECT_TRUE(b.IsLinkUp());
    EXPECT_NO_REPORTS(mSink);
}

} // namespace
