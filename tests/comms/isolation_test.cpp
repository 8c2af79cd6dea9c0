// Isolation: one TCP connection carries a million malformed packets mixed
// 10:1 with valid ones.  Every valid message arrives, every malformed one is
// reported exactly once, and the message pools end where they began.
#include <gtest/gtest.h>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"

// Sanitizer builds run a smaller count (set by the build).
#ifndef COMMS_ISOLATION_MALFORMED
#define COMMS_ISOLATION_MALFORMED 1000000
#endif

using commstest::Bytes;
using commstest::cLoopbackPeer;

namespace {

// Writes malformed packets of three kinds and valid ones into one loopback TCP connection, a chunk
// at a time, and waits for each chunk's valid messages before sending the next. Each valid message
// carries its own sequence number, so the observer's list shows loss, duplication or reordering.
// Reports go to a counting sink, whose totals are then compared with the number sent of each kind,
// along with the connection's own counters.
constexpr int kMalformed = COMMS_ISOLATION_MALFORMED;
// The count must be a multiple of ten: the loop sends exactly ten malformed packets per valid one,
// and the total is asserted afterwards.
constexpr int kValid = kMalformed / 10;
constexpr int kValidPerChunk = 100;

const char kNoDelimiter[] = "ERROR - Invalid TarvoNetMessage Data Packet! - No message delimiter";
const char kUtilNoDelimiter[] = "ERROR - Invalid Util Data Packet! - No message delimiter";
// The length is printed in hex: 0x1389 is 5001, the payload size built into tooLong below, so the
// two must change together.
const char kTooLong[] = "Message too long, length = 1389";

class Isolation : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        InstallConnectionTable();
        fwtest::cRouterTest::SetUp();
        mCounting.Install(); // a million reports: count them, keep none
    }
    void TearDown() override
    {
        // Closing the peer ends the link; the table must be empty before the base fixture is torn
        // down, and the hooks come off last.
        mPeer.CloseAll();
        EXPECT_TRUE(fwtest::WaitUntil([] { return GetTcpConnectionCount() == 0; }));
        fwtest::cRouterTest::TearDown();
        SetConnectionTableHooks(nullptr);
    }
    commstest::cCountingSink mCounting;
    cLoopbackPeer mPeer;
};

void Append(Bytes &out, const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); }

TEST_F(Isolation, MalformedPacketsNeverDisturbValidOnes)
{
    commstest::cLinkObserver obs("Receiver", 0);
    const uint16_t h = obs.GetHandle();
    auto *connection = new cClientConnectionThread(mPeer.ConnectClient(), "isolation");
    ASSERT_EQ(connection->GetConnectionId(), 5);
    StartConnection(connection);
    const int s = mPeer.Accept();
    ASSERT_GE(s, 0);

    Bytes noDelimiter = commstest::TcpPacket(0, h, 0, 0x30, {0x55});
    noDelimiter.back() = 0x00;
    Bytes utilNoDelimiter = commstest::TcpUtility({'x'});
    utilNoDelimiter.back() = 0x01;
    // An over-long packet is skipped whole: a valid packet hidden in its
    // payload never arrives.
    Bytes tooLong = {0xF0, 0, 0, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), 0, 0, 0, 0x30, 0x13, 0x89};
    Append(tooLong, commstest::TcpPacket(0, h, 0, 0x30, {0xFF, 0xFF, 0xFF, 0xFF}));
    // 11 header bytes plus the 5001 declared; the end byte follows, so skipping by length lands
    // exactly on the next packet.
    tooLong.resize(11 + 5001, 0x11);
    tooLong.push_back(0xF7);
    const Bytes *bad[3] = {&noDelimiter, &utilNoDelimiter, &tooLong};

    int malformed = 0;
    for (int v = 0; v < kValid;) {
        Bytes chunk;
        for (int k = 0; k < kValidPerChunk && v < kValid; ++k, ++v) {
            // The index runs on across messages, so the kind just before a valid packet rotates
            // too: packets 9, 19 and 29 are kinds 0, 1 and 2.
            for (int m = 0; m < 10; ++m) Append(chunk, *bad[malformed++ % 3]);
            // High byte first, as the check below reassembles it: 258 travels as 00 00 01 02.
            const uint8_t value[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                      static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
            Append(chunk, commstest::TcpPacket(0, h, 0, 0x30, Bytes(value, value + 4)));
        }
        // The wait needs an exact count, so one surplus message fails it just as a missing one
        // does.
        cLoopbackPeer::Write(s, chunk);
        // Keep within the pools: let the poll thread catch up with each chunk.
        ASSERT_TRUE(fwtest::WaitUntil([&] { return obs.MessageCount() == static_cast<size_t>(v); }, 20000))
            << "delivered " << obs.MessageCount() << " of " << v;
    }
    ASSERT_EQ(malformed, kMalformed);
    ASSERT_TRUE(WaitForDelivery());

    const auto messages = obs.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kValid));
    for (int v = 0; v < kValid; ++v) {
        const auto &m = messages[static_cast<size_t>(v)];
        ASSERT_EQ(m.connectionId, 5);
        ASSERT_EQ(m.payload.size(), 4u);
        const int value = (m.payload[0] << 24) | (m.payload[1] << 16) | (m.payload[2] << 8) | m.payload[3];
        ASSERT_EQ(value, v);
    }
    // 1000000 / 3 gives 333333, and the one left over is of the first kind, making 333334. A count
    // that leaves remainder 2 would break these expectations.
    const int third = kMalformed / 3;
    EXPECT_EQ(mCounting.Count(kNoDelimiter), kMalformed - 2 * third);
    EXPECT_EQ(mCounting.Count(kUtilNoDelimiter), third);
    EXPECT_EQ(mCounting.Count(kTooLong), third);
    EXPECT_EQ(mCounting.Total(), kMalformed) << "reports other than the malformed packets'";
    uint32_t received = 0, sent = 0, stray = 0;
    ASSERT_TRUE(GetTcpConnectionCounters(5, received, sent, stray));
    EXPECT_EQ(received, static_cast<uint32_t>(kValid));
    EXPECT_EQ(stray, static_cast<uint32_t>(kMalformed - third)) << "the byte after each broken packet is stray";
    EXPECT_EQ(Router().FreePoolMessages(), 1550);
}

} // namespace
