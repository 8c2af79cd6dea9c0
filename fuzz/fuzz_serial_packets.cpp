// The serial net-message parser (one stream) on arbitrary bytes, fed in
// blocks whose sizes the input chooses.
#include <cstdint>
#include <cstdlib>

#include "comms/srnetcom.h"
#include "fuzz/fuzzsink.h"

namespace {
class cCheckingSink : public cSerialPacketSink {
public:
    void PacketReceived(cTarvoNetMessage &m) override
    {
        // The payload pointer may be null only when the length is 0.
        if (m.mLength > cSerialPacketParser::kMaxPayload || (m.mLength > 0 && !m.mData)) std::abort();
        // Reads the last byte into a volatile so the access is kept and a sanitizer can catch a
        // length that runs past the buffer.
        volatile uint8_t last = m.mLength ? m.mData[m.mLength - 1] : 0;
        (void)last;
    }
    void ConnectionFinishing(uint16_t) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsink::Install();
    if (size == 0) return 0;
    cCheckingSink sink;
    cSerialPacketParser parser(&sink);
    // The first byte gives a block of 1 to 64 bytes: 70 gives 1 + 6 = 7.
    const size_t block = 1 + data[0] % 64;
    for (size_t at = 1; at < size; at += block) {
        const size_t n = size - at < block ? size - at : block;
        parser.Parse(data + at, static_cast<uint32_t>(n));
    }
    return 0;
}
