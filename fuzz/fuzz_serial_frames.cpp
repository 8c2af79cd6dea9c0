// The serial frame receiver (retry protocol) on arbitrary bytes, with the
// serial net-message parsers on top, as a link receives them.  The first
// byte chooses whether the link is connected first and how the rest is cut
// into blocks; odd inputs also run the retry timer between blocks.  Writes
// go to a sink that drops them; the protocol never waits.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "comms/serretry.h"
#include "comms/srnetcom.h"
#include "fuzz/fuzzsink.h"

namespace {

class cDropLine : public cComPortIF::cByteSink {
public:
    // Every write of the protocol is one frame (or one keep-alive byte).
    void Write(const uint8_t *, uint32_t length) override
    {
        if (length == 0 || length > cSerialRetryComms::kFrameSize) std::abort();
    }
};

class cNoWait : public cSerialRetryComms::cClock {
public:
    void SleepMs(int) override {}
};

// The framing and packet layers of a link, without the table behind them.
class cFuzzLink : public cSerialRetryComms, private cSerialPacketSink {
public:
    cFuzzLink()
    {
        SetByteSink(&mLine);
        SetClock(&mClock);
    }
    void Feed(const uint8_t *d, size_t n) { DataReceived(d, static_cast<uint32_t>(n)); }

protected:
    void AcknowledgedDataReceived(const uint8_t *d, uint32_t n) override
    {
        if (n > kFrameSize) std::abort();
        mAck.Parse(d, n);
    }
    void UnacknowledgedDataReceived(const uint8_t *d, uint32_t n) override
    {
        if (n > kFrameSize) std::abort();
        mNoAck.Parse(d, n);
    }
    void RawByteReceived(uint8_t) override {}

private:
    void PacketReceived(cTarvoNetMessage &m) override
    {
        if (m.mLength > cSerialPacketParser::kMaxPayload) std::abort();
    }
    void ConnectionFinishing(uint16_t) override {}

    cDropLine mLine;
    cNoWait mClock;
    cSerialPacketParser mAck{this};
    cSerialPacketParser mNoAck{this};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsink::Install();
    if (size == 0) return 0;
    auto link = std::make_unique<cFuzzLink>();
    const uint8_t mode = data[0];
    if (mode & 0x80) {
        const uint8_t connect[4] = {0xAA, 0x04, 0xAE, 0x00};
        link->Feed(connect, sizeof connect);
        // Something in the ring, so acknowledges and repeats have slots to act on.
        const size_t n = size - 1 < 1200 ? size - 1 : 1200;
        link->SendAcknowledged(data + 1, static_cast<uint32_t>(n));
    }
    const size_t block = 1 + (mode & 0x3F) * 8;
    for (size_t at = 1; at < size; at += block) {
        const size_t n = size - at < block ? size - at : block;
        link->Feed(data + at, n);
        if (mode & 0x40) link->RetryTimer();
    }
    if (link->InFlight() < 0 || link->InFlight() >= cSerialRetryComms::kRingSize) std::abort();
    if (link->HeldCount() > cSerialRetryComms::kHeldSize) std::abort();
    return 0;
}
