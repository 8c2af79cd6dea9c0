// The retry protocol without a port: writes go to a byte sink, the retry
// timer is called by the test (the simulated clock), so every step is
// deterministic.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <thread>
#include <deque>
#include <memory>
#include <random>

#include "comms/serretry.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"

using commstest::Bytes;
using commstest::Hex;

namespace {

// Records every write as one unit (each write is one frame or one byte).
class cWriteLog : public cComPortIF::cByteSink {
public:
    void Write(const uint8_t *data, uint32_t length) override { writes.emplace_back(data, data + length); }
    std::vector<Bytes> writes;
    Bytes Last() const { return writes.empty() ? Bytes{} : writes.back(); }
};

class cNoWaitClock : public cSerialRetryComms::cClock {
public:
    void SleepMs(int ms) override { slept += ms; }
    int slept = 0;
};

// A protocol object that records what it hands up.
class cTestLink : public cSerialRetryComms {
public:
    cTestLink()
    {
        SetClock(&clock);
        SetByteSink(&log);
    }
    std::vector<Bytes> acknowledged, unacknowledged;
    Bytes raw;
    int finished = 0;
    cWriteLog log;
    cNoWaitClock clock;

    void Feed(const Bytes &b) { DataReceived(b.data(), static_cast<uint32_t>(b.size())); }
    uint32_t Stat(eStatistic s)
    {
        uint32_t all[kStatCount];
        GetStatistics(all);
        return all[s];
    }

protected:
    void AcknowledgedDataReceived(const uint8_t *d, uint32_t n) override { acknowledged.emplace_back(d, d + n); }
    void UnacknowledgedDataReceived(const uint8_t *d, uint32_t n) override { unacknowledged.emplace_back(d, d + n); }
    void RawByteReceived(uint8_t b) override { raw.push_back(b); }
    void LinkFinished() override { ++finished; }
};

// A link brought up by the other side's connect frame.
std::unique_ptr<cTestLink> ConnectedLink()
{
    auto link = std::make_unique<cTestLink>();
    link->Feed(commstest::ConnectFrame());
    link->log.writes.clear();
    return link;
}

class RetryProtocol : public ::testing::Test {
protected:
    void SetUp() override { mSink.Install(); }
    void TearDown() override { mSink.Uninstall(); }
    fwtest::cRecordingSink mSink;
};

TEST_F(RetryProtocol, HandshakeBringsBothSidesUpAndAnswersFromTheIdleSide)
{
    cTestLink a, b;
    a.Connect();
    ASSERT_EQ(a.log.writes.size(), 1u);
    EXPECT_EQ(a.log.Last(), commstest::ConnectFrame());
    EXPECT_EQ(a.GetLinkState(), cSerialRetryComms::kConnecting);
    EXPECT_FALSE(a.IsLinkUp());

    b.Feed(a.log.Last()); // idle side: reset-and-connect, answers with its own connect frame
    EXPECT_EQ(b.GetLinkState(), cSerialRetryComms::kConnected);
    EXPECT_TRUE(b.IsLinkUp());
    EXPECT_EQ(b.log.Last(), commstest::ConnectFrame());
    EXPECT_EQ(b.clock.slept, 50);

    a.Feed(b.log.Last()); // connecting side: no answer
    EXPECT_EQ(a.GetLinkState(), cSerialRetryComms::kConnected);
    EXPECT_TRUE(a.IsLinkUp());
    EXPECT_EQ(a.log.writes.size(), 1u);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(RetryProtocol, FirstAcknowledgedFrameHasTheDocumentedBytes)
{
    auto link = ConnectedLink();
    const Bytes data = {0x01, 0xAA, 0x02};
    link->SendAcknowledged(data.data(), 3);
    ASSERT_EQ(link->log.writes.size(), 1u);
    EXPECT_EQ(Hex(link->log.Last()), "AA 01 00 00 09 01 AA AA 02 A1 00");
    EXPECT_EQ(link->log.Last(), commstest::AckDataFrame(0, data));
    EXPECT_EQ(link->InFlight(), 1);
}

TEST_F(RetryProtocol, SendingWhileDisconnectedDropsFramedDataAndWritesPlainDataRaw)
{
    cTestLink link;
    const Bytes data = {1, 2, 3};
    link.SendAcknowledged(data.data(), 3);
    EXPECT_TRUE(link.log.writes.empty());
    link.SendUnacknowledged(data.data(), 3);
    ASSERT_EQ(link.log.writes.size(), 1u);
    EXPECT_EQ(link.log.Last(), data);
}

TEST_F(RetryProtocol, UnacknowledgedFramesAreEscapedAndDeliveredOnTheirOwnStream)
{
    auto sender = ConnectedLink();
    auto receiver = ConnectedLink();
    const Bytes data = {0xAA, 0x00, 0xAA, 0xAA, 0x55};
    sender->SendUnacknowledged(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(sender->log.writes.size(), 1u);
    EXPECT_EQ(sender->log.Last(), commstest::UnackDataFrame(data));
    receiver->Feed(sender->log.Last());
    ASSERT_EQ(receiver->unacknowledged.size(), 1u);
    EXPECT_EQ(receiver->unacknowledged[0], data);
    EXPECT_TRUE(receiver->acknowledged.empty());
    EXPECT_TRUE(receiver->log.writes.empty()) << "no acknowledge for an unnumbered frame";
}

TEST_F(RetryProtocol, LongDataIsSplitIntoFramesThatFitAndReassembleInOrder)
{
    auto sender = ConnectedLink();
    auto receiver = ConnectedLink();
    Bytes data(2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 7 == 0 ? 0xAA : i);
    sender->SendAcknowledged(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_GE(sender->log.writes.size(), 4u);
    Bytes joined;
    for (const Bytes &frame : sender->log.writes) {
        EXPECT_LE(frame.size(), 512u);
        receiver->Feed(frame);
    }
    for (const Bytes &part : receiver->acknowledged) joined.insert(joined.end(), part.begin(), part.end());
    EXPECT_EQ(joined, data);
}

TEST_F(RetryProtocol, EscapedByteAtTheFrameEndStillFitsIn512Bytes)
{
    auto link = ConnectedLink();
    // 504 plain bytes put the next data byte at position 509, where an
    // escaped pair would leave no room for the checksum and terminator.
    Bytes data(504, 0x11);
    data.push_back(0xAA);
    link->SendAcknowledged(data.data(), static_cast<uint32_t>(data.size()));
    ASSERT_EQ(link->log.writes.size(), 2u);
    EXPECT_LE(link->log.writes[0].size(), 512u);
    EXPECT_EQ(link->log.writes[1], commstest::AckDataFrame(1, {0xAA}));
}

TEST_F(RetryProtocol, EarlyFrameIsHeldAndAcknowledgedThenDeliveredInOrder)
{
    auto link = ConnectedLink();
    link->Feed(commstest::AckDataFrame(1, {0x31}));
    EXPECT_TRUE(link->acknowledged.empty());
    EXPECT_EQ(link->HeldCount(), 1);
    EXPECT_EQ(link->log.Last(), commstest::AckFrame(1));

    link->Feed(commstest::AckDataFrame(0, {0x30}));
    ASSERT_EQ(link->acknowledged.size(), 2u);
    EXPECT_EQ(link->acknowledged[0], Bytes{0x30});
    EXPECT_EQ(link->acknowledged[1], Bytes{0x31});
    EXPECT_EQ(link->HeldCount(), 0);
    EXPECT_EQ(link->GetExpectedSequence(), 2);
}

TEST_F(RetryProtocol, RepeatOfADeliveredFrameIsAcknowledgedAgainAndDropped)
{
    auto link = ConnectedLink();
    const Bytes frame = commstest::AckDataFrame(0, {0x42});
    link->Feed(frame);
    link->Feed(frame);
    EXPECT_EQ(link->acknowledged.size(), 1u);
    ASSERT_EQ(link->log.writes.size(), 2u);
    EXPECT_EQ(link->log.writes[1], commstest::AckFrame(0));
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatDuplicatesDropped), 1u);
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatAckFramesReceived), 2u);
}

// A lost acknowledge makes the sender repeat a frame the receiver still
// holds.  Each sequence is held once, so nothing stale is left to be
// delivered 256 sequences later in place of the real frame.
TEST_F(RetryProtocol, RepeatOfAHeldFrameIsNotHeldTwice)
{
    auto link = ConnectedLink();
    link->Feed(commstest::AckDataFrame(1, {0x01}));
    link->Feed(commstest::AckDataFrame(1, {0x01})); // the repeat after a lost acknowledge
    EXPECT_EQ(link->HeldCount(), 1);
    link->Feed(commstest::AckDataFrame(0, {0x00}));
    EXPECT_EQ(link->HeldCount(), 0);
    // Go once round the sequence space: every frame must be the real one.
    for (int n = 2; n < 2 + 300; ++n) {
        link->Feed(commstest::AckDataFrame(static_cast<uint8_t>(n), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}));
    }
    ASSERT_EQ(link->acknowledged.size(), 302u);
    for (int n = 0; n < 302; ++n) {
        const Bytes expected = n < 2 ? Bytes{static_cast<uint8_t>(n)} : Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
        ASSERT_EQ(link->acknowledged[static_cast<size_t>(n)], expected) << "message " << n;
    }
}

TEST_F(RetryProtocol, NegativeAcknowledgeResendsThatFrameAtOnce)
{
    auto link = ConnectedLink();
    for (uint8_t n = 0; n < 6; ++n) link->SendAcknowledged(&n, 1);
    const Bytes frame5 = link->log.writes[5];
    EXPECT_EQ(frame5, commstest::AckDataFrame(5, {5}));
    link->log.writes.clear();
    link->Feed(commstest::NakFrame(5));
    ASSERT_EQ(link->log.writes.size(), 1u);
    EXPECT_EQ(link->log.Last(), frame5);
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatNaksReceived), 1u);
}

TEST_F(RetryProtocol, AcknowledgesFreeSlotsAndTheTimerRepeatsOnlyWhatIsLeft)
{
    auto link = ConnectedLink();
    for (uint8_t n = 0; n < 3; ++n) link->SendAcknowledged(&n, 1);
    link->Feed(commstest::AckFrame(1)); // out of order: marked, ack index stays
    EXPECT_EQ(link->InFlight(), 3);
    link->Feed(commstest::AckFrame(0)); // passes over 0 and 1
    EXPECT_EQ(link->InFlight(), 1);
    link->log.writes.clear();
    link->RetryTimer(); // countdown 2 -> 1
    link->RetryTimer(); // 1 -> 0: repeat
    std::vector<Bytes> frames;
    for (const Bytes &w : link->log.writes) {
        if (w.size() > 1) frames.push_back(w);
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], commstest::AckDataFrame(2, {2}));
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatTimerRepeats), 1u);
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatErrors), 1u);
}

TEST_F(RetryProtocol, KeepAliveWhenIdleAndTimeOutOnThe22ndSilentTick)
{
    auto link = ConnectedLink();
    // The connect answer was written since the last tick: no keep-alive on
    // the first tick, one zero byte on each tick after it.
    for (int tick = 1; tick <= 21; ++tick) {
        link->log.writes.clear();
        link->RetryTimer();
        if (tick == 1) {
            EXPECT_TRUE(link->log.writes.empty());
            continue;
        }
        ASSERT_EQ(link->log.writes.size(), 1u) << "tick " << tick;
        EXPECT_EQ(link->log.Last(), Bytes{0x00});
    }
    EXPECT_NO_REPORTS(mSink);
    EXPECT_TRUE(link->IsLinkUp());
    link->RetryTimer();
    EXPECT_EQ(mSink.CountMessage("Communication link timed-out"), 1) << mSink.Describe();
    EXPECT_FALSE(link->IsLinkUp());
    EXPECT_EQ(link->GetLinkState(), cSerialRetryComms::kDisconnected);
    EXPECT_EQ(link->finished, 1);
}

TEST_F(RetryProtocol, ReceivedBytesRestartTheSilenceCount)
{
    auto link = ConnectedLink();
    for (int tick = 0; tick < 40; ++tick) {
        link->RetryTimer();
        if (tick % 10 == 0) link->Feed({0x00});
    }
    EXPECT_NO_REPORTS(mSink);
    EXPECT_TRUE(link->IsLinkUp());
}

TEST_F(RetryProtocol, DisconnectFrameResetsTheLinkAndFinishesIt)
{
    auto link = ConnectedLink();
    uint8_t b = 7;
    link->SendAcknowledged(&b, 1);
    link->Feed(commstest::DisconnectFrame());
    EXPECT_EQ(link->GetLinkState(), cSerialRetryComms::kDisconnected);
    EXPECT_FALSE(link->IsLinkUp());
    EXPECT_EQ(link->InFlight(), 0);
    EXPECT_EQ(link->finished, 1);
    link->SendDisconnect();
    EXPECT_EQ(link->log.Last(), commstest::DisconnectFrame());
}

TEST_F(RetryProtocol, BytesOutsideFramesGoToRawOnlyWhileNotConnected)
{
    cTestLink idle;
    idle.Feed({0x41, 0x00, 0x42});
    EXPECT_EQ(idle.raw, (Bytes{0x41, 0x00, 0x42}));

    auto link = ConnectedLink();
    link->Feed({0x00, 0x41, 0x00, 0x42});
    EXPECT_TRUE(link->raw.empty());
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatStrayBytes), 2u);
    EXPECT_EQ(link->Stat(cSerialRetryComms::kStatErrors), 2u);
}

// Malformed frames: each is counted where it belongs, acknowledged data get
// a negative acknowledge, and the frame after it is still received.
TEST_F(RetryProtocol, MalformedFramesAreCountedAndScanningResumes)
{
    struct sCase {
        const char *name;
        Bytes frame;
        cSerialRetryComms::eStatistic stat;
        bool nak;
    };
    Bytes badChecksum = commstest::AckDataFrame(0, {1, 2});
    badChecksum[badChecksum.size() - 2] ^= 0x01;
    Bytes badEnd = commstest::UnackDataFrame({1, 2});
    badEnd.back() = 0x05;
    Bytes badEscape = {0xAA, 0x01, 0x00, 0x00, 0x08, 0xAA, 0x11, 0x00, 0x00};
    Bytes overLength = {0xAA, 0x01, 0x00, 0x02, 0x01};
    Bytes underLength = {0xAA, 0x00, 0x00, 0x02};
    Bytes badAck = {0xAA, 0x02, 0x00, 0x00, 0x00};
    const sCase cases[] = {
        {"checksum", badChecksum, cSerialRetryComms::kStatBadFrameEnds, true},
        {"terminator", badEnd, cSerialRetryComms::kStatBadFrameEnds, false},
        {"escape", badEscape, cSerialRetryComms::kStatBadEscapes, true},
        {"over-length", overLength, cSerialRetryComms::kStatOverLength, true},
        {"under-length", underLength, cSerialRetryComms::kStatOverLength, false},
        {"acknowledge check", badAck, cSerialRetryComms::kStatBadFrameEnds, false},
    };
    for (const sCase &c : cases) {
        auto link = ConnectedLink();
        Bytes block = c.frame;
        const Bytes good = commstest::UnackDataFrame({0x77});
        block.insert(block.end(), good.begin(), good.end());
        link->Feed(block);
        EXPECT_EQ(link->Stat(c.stat), 1u) << c.name;
        EXPECT_GE(link->Stat(cSerialRetryComms::kStatErrors), 1u) << c.name;
        EXPECT_EQ(link->Stat(cSerialRetryComms::kStatNaksSent), c.nak ? 1u : 0u) << c.name;
        if (c.nak) {
            EXPECT_EQ(link->log.writes.at(0), commstest::NakFrame(0)) << c.name;
        }
        EXPECT_TRUE(link->acknowledged.empty()) << c.name;
        ASSERT_EQ(link->unacknowledged.size(), 1u) << c.name;
        EXPECT_EQ(link->unacknowledged[0], Bytes{0x77}) << c.name;
    }
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(RetryProtocol, SkipTypeIgnoresTheRestOfTheBlock)
{
    auto link = ConnectedLink();
    Bytes block = {0xAA, 0x07};
    const Bytes dropped = commstest::UnackDataFrame({1});
    block.insert(block.end(), dropped.begin(), dropped.end());
    link->Feed(block);
    EXPECT_TRUE(link->unacknowledged.empty());
}

TEST_F(RetryProtocol, SenderWaitingForAFreeSlotReturnsWhenTheLinkGoesDown)
{
    auto link = ConnectedLink();
    for (uint8_t n = 0; n < cSerialRetryComms::kRingSize - 1; ++n) link->SendAcknowledged(&n, 1);
    ASSERT_TRUE(link->TransmitRingFull());
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        uint8_t b = 0xEE;
        link->SendAcknowledged(&b, 1);
        returned = true;
    });
    ASSERT_TRUE(fwtest::WaitUntil([&] { return link->SendersWaitingForSlot() == 1; }));
    EXPECT_FALSE(returned.load());
    link->Feed(commstest::DisconnectFrame());
    sender.join();
    EXPECT_TRUE(returned.load());
    for (const Bytes &w : link->log.writes) EXPECT_NE(w, commstest::AckDataFrame(79, {0xEE}));
}

TEST_F(RetryProtocol, SenderWaitingForAFreeSlotGoesOnWhenAnAcknowledgeArrives)
{
    auto link = ConnectedLink();
    for (uint8_t n = 0; n < cSerialRetryComms::kRingSize - 1; ++n) link->SendAcknowledged(&n, 1);
    std::thread sender([&] {
        uint8_t b = 0xEE;
        link->SendAcknowledged(&b, 1);
    });
    // The acknowledge must find the sender already waiting for its slot.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return link->SendersWaitingForSlot() == 1; }));
    EXPECT_NE(link->log.Last(), commstest::AckDataFrame(79, {0xEE}));
    link->Feed(commstest::AckFrame(0));
    sender.join();
    EXPECT_EQ(link->SendersWaitingForSlot(), 0);
    EXPECT_EQ(link->log.Last(), commstest::AckDataFrame(79, {0xEE}));
}

// The GUI thread sends on a link whose peer has gone silent and waits for a
// slot.  Only the link time-out frees it, and the timer thread raises its
// report first, which waits for the GUI thread's box: the waiting sender
// must show it.
TEST_F(RetryProtocol, SenderOnTheGuiThreadShowsReportsWhileItWaitsForASlot)
{
    auto link = ConnectedLink();
    for (uint8_t n = 0; n < cSerialRetryComms::kRingSize - 1; ++n) link->SendAcknowledged(&n, 1);
    fw::SetGuiThread();
    std::thread timer = commstest::TimeOutOnceASenderWaits(*link);
    uint8_t b = 0xEE;
    const bool released = !fwtest::RunWatched([&] { link->SendAcknowledged(&b, 1); }, 20000);
    timer.join();
    fw::ClearGuiThread();
    EXPECT_FALSE(released) << "the sender on the GUI thread never showed the time-out report";
    EXPECT_EQ(mSink.CountMessage("Communication link timed-out"), 1) << mSink.Describe();
    EXPECT_EQ(link->finished, 1);
    EXPECT_EQ(link->GetLinkState(), cSerialRetryComms::kDisconnected);
}

// A line slower than the timer: frames still on their way out are not
// repeated; each frame's two ticks start once it has left the line.
class cSlowLine : public cWriteLog {
public:
    void Write(const uint8_t *data, uint32_t length) override
    {
        cWriteLog::Write(data, length);
        written += length;
    }
    uint64_t Unsent() override { return written - std::min(sent, written); }
    uint64_t written = 0;           // bytes written to the line
    uint64_t sent = ~uint64_t{0};   // how many of them it has sent
};

TEST_F(RetryProtocol, RepeatTimeStartsWhenTheFrameHasLeftTheLine)
{
    auto link = ConnectedLink();
    cSlowLine line;
    link->SetByteSink(&line);
    std::vector<Bytes> frames;
    for (uint8_t n = 0; n < 3; ++n) {
        link->SendAcknowledged(&n, 1);
        frames.push_back(line.Last());
    }
    auto repeats = [&] { return link->Stat(cSerialRetryComms::kStatTimerRepeats); };
    // All three frames still wait on the line.
    line.sent = 0;
    for (int tick = 0; tick < 6; ++tick) link->RetryTimer();
    EXPECT_EQ(repeats(), 0u) << "repeated before it had left";

    // Frame 0 leaves: repeated on the second tick after that, alone.
    line.sent = frames[0].size();
    line.writes.clear();
    link->RetryTimer();
    EXPECT_EQ(repeats(), 0u);
    link->RetryTimer();
    EXPECT_EQ(repeats(), 1u);
    EXPECT_EQ(line.Last(), frames[0]);

    // The rest leave (and the repeat with them): 1 and 2 follow two ticks on.
    line.sent = ~uint64_t{0};
    line.writes.clear();
    link->RetryTimer();
    link->RetryTimer();
    EXPECT_EQ(repeats(), 4u);
    std::vector<Bytes> data;
    for (const Bytes &w : line.writes) {
        if (w.size() > 1) data.push_back(w);
    }
    EXPECT_EQ(data, (std::vector<Bytes>{frames[0], frames[1], frames[2]}));
}

// ---------------------------------------------------------------------------
// Two protocol objects joined by a lossy line: 20 % of writes dropped each
// way, 5 % duplicated, and writes reordered within a small window and across
// turns.  The retry timer runs once per turn.

class cLossyLine : public cComPortIF::cByteSink {
public:
    explicit cLossyLine(uint32_t seed) : mRandom(seed) {}
    bool lossy = false;
    void Write(const uint8_t *data, uint32_t length) override { mQueue.emplace_back(data, data + length); }

    // Moves what was written to the receiver, mangled.
    void Pump(cTestLink &to)
    {
        std::vector<Bytes> units;
        units.swap(mLate);
        while (!mQueue.empty()) {
            units.push_back(std::move(mQueue.front()));
            mQueue.pop_front();
        }
        std::vector<Bytes> out;
        for (Bytes &u : units) {
            const double r = lossy ? mUniform(mRandom) : 1.0;
            if (r < 0.20) {
                ++dropped;
                continue;
            }
            if (r < 0.25) out.push_back(u); // duplicate
            if (lossy && mUniform(mRandom) < 0.05) {
                mLate.push_back(std::move(u)); // arrives a turn later
                continue;
            }
            out.push_back(std::move(u));
        }
        for (size_t i = 0; lossy && i + 1 < out.size(); ++i) { // reorder within a window of 4
            std::uniform_int_distribution<size_t> pick(i, std::min(out.size() - 1, i + 3));
            std::swap(out[i], out[pick(mRandom)]);
        }
        for (const Bytes &u : out) {
            if (u.size() >= 2 && u[0] == 0xAA && u[1] == 0x01) ++dataDelivered;
            if (u.size() >= 2 && u[0] == 0xAA && u[1] == 0x02) ++acksDelivered;
            to.Feed(u);
        }
    }

    uint64_t dropped = 0, dataDelivered = 0, acksDelivered = 0;

private:
    std::deque<Bytes> mQueue;
    std::vector<Bytes> mLate;
    std::mt19937 mRandom;
    std::uniform_real_distribution<double> mUniform{0.0, 1.0};
};

// Counts frames of type 1 that a link writes, so repeats can be checked.
class cCountingLine : public cComPortIF::cByteSink {
public:
    explicit cCountingLine(cLossyLine &line) : mLine(line) {}
    void Write(const uint8_t *data, uint32_t length) override
    {
        if (length >= 2 && data[0] == 0xAA && data[1] == 0x01) ++dataWritten;
        mLine.Write(data, length);
    }
    uint64_t dataWritten = 0;

private:
    cLossyLine &mLine;
};

TEST_F(RetryProtocol, LossyLineDeliversEveryMessageOnceAndInOrder)
{
    constexpr uint32_t kMessages = 100000;
    cTestLink a, b;
    cLossyLine toB(12345), toA(67890);
    cCountingLine aOut(toB);
    a.SetByteSink(&aOut);
    b.SetByteSink(&toA);

    // Handshake on a clean line.
    a.Connect();
    toB.Pump(b);
    toA.Pump(a);
    ASSERT_TRUE(a.IsLinkUp());
    ASSERT_TRUE(b.IsLinkUp());
    aOut.dataWritten = 0;
    toA.lossy = toB.lossy = true;

    uint32_t sent = 0;
    int turns = 0;
    while (b.acknowledged.size() < kMessages && turns < 200000) {
        for (int burst = 0; burst < 40 && sent < kMessages && !a.TransmitRingFull(); ++burst, ++sent) {
            const uint8_t m[4] = {static_cast<uint8_t>(sent >> 24), static_cast<uint8_t>(sent >> 16),
                                  static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent)};
            a.SendAcknowledged(m, 4);
        }
        toB.Pump(b);
        toA.Pump(a);
        a.RetryTimer();
        b.RetryTimer();
        ++turns;
    }
    ASSERT_EQ(b.acknowledged.size(), kMessages) << "after " << turns << " turns";
    for (uint32_t i = 0; i < kMessages; ++i) {
        const Bytes &m = b.acknowledged[i];
        ASSERT_EQ(m.size(), 4u);
        const uint32_t value = (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | m[3];
        ASSERT_EQ(value, i) << "message " << i << " out of order or repeated";
    }
    EXPECT_GE(kMessages / 256, 10u) << "sequence wrapped fewer than 10 times";
    EXPECT_EQ(b.GetExpectedSequence(), kMessages % 256);
    EXPECT_EQ(b.HeldCount(), 0);
    EXPECT_TRUE(a.IsLinkUp());
    EXPECT_TRUE(b.IsLinkUp());
    EXPECT_EQ(a.finished + b.finished, 0);
    EXPECT_NO_REPORTS(mSink);

    using S = cSerialRetryComms;
    const uint32_t repeats = a.Stat(S::kStatTimerRepeats);
    const uint32_t duplicates = b.Stat(S::kStatDuplicatesDropped);
    EXPECT_GT(toB.dropped, 0u);
    EXPECT_GT(repeats, 0u);
    EXPECT_GT(duplicates, 0u);
    EXPECT_EQ(a.Stat(S::kStatAckFramesSent), kMessages);
    // Every good numbered frame is new (delivered or held) or a dropped repeat.
    EXPECT_EQ(b.Stat(S::kStatAckFramesReceived), kMessages + duplicates);
    EXPECT_EQ(b.Stat(S::kStatAckFramesReceived), toB.dataDelivered);
    EXPECT_EQ(b.Stat(S::kStatAcksSent), b.Stat(S::kStatAckFramesReceived));
    EXPECT_EQ(a.Stat(S::kStatAcksReceived), toA.acksDelivered);
    // Nothing was corrupted, so the only errors are the timer's repeats and
    // no negative acknowledge was needed.
    EXPECT_EQ(a.Stat(S::kStatErrors), repeats);
    EXPECT_EQ(b.Stat(S::kStatErrors), 0u);
    EXPECT_EQ(b.Stat(S::kStatNaksSent), 0u);
    EXPECT_EQ(aOut.dataWritten, uint64_t{kMessages} + repeats);
}

} // namespace
