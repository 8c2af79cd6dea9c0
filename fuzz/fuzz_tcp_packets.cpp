// The TCP packet parser on arbitrary bytes, fed in two reads split at a
// point the input chooses.  Every message handed on must fit its limits.
#include <cstdint>
#include <cstdlib>

#include "comms/connthrd.h"
#include "fuzz/fuzzsink.h"

namespace {
class cCheckingSink : public cTcpPacketSink {
public:
    uint16_t NetMessagePacket(cTarvoNetMessage &m) override
    {
        if (m.mLength > cTcpPacketParser::kMaxPayload || (m.mLength > 0 && !m.mData)) std::abort();
        uint32_t sum = 0;
        for (uint16_t i = 0; i < m.mLength; ++i) sum += m.mData[i]; // touch every byte
        return static_cast<uint16_t>(sum & 1);
    }
    void UtilityPacket(const uint8_t *d, uint32_t n) override
    {
        volatile uint8_t last = n ? d[n - 1] : 0;
        (void)last;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsink::Install();
    if (size == 0) return 0;
    cCheckingSink sink;
    cTcpPacketParser parser(&sink);
    const size_t split = data[0] % size;
    parser.Parse(data + 1, static_cast<uint32_t>(split > 0 ? split - 1 : 0));
    const size_t start = split > 0 ? split : 1;
    parser.Parse(data + start, static_cast<uint32_t>(size - start));
    if (parser.GetPacketsReceived() > size) std::abort();
    return 0;
}
