// The wire-header decoder shared by the TCP and serial packet parsers.
#include <gtest/gtest.h>

#include "comms/wirehdr.h"
#include "tests/comms/commstest.h"

using commstest::Bytes;

namespace {

// Header bytes after the start byte, built independently of the code.
Bytes HeaderBytes(uint16_t id, uint16_t destination, uint16_t source, uint16_t method, uint16_t length)
{
    Bytes b;
    for (uint16_t v : {id, destination, source, method, length}) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return b;
}

// Every way of cutting the ten bytes into two pieces gives the same header
// and the same verdict on its length, and the decoder never takes a byte
// beyond the header.
TEST(WireHeaderDecoder, AnyCutGivesTheSameHeaderAndLengthVerdict)
{
    struct sCase {
        uint16_t length;
        cWireHeaderDecoder::eResult result;
    } cases[] = {
        {0, cWireHeaderDecoder::eResult::kComplete},
        {5000, cWireHeaderDecoder::eResult::kComplete},
        {5001, cWireHeaderDecoder::eResult::kTooLong},
        {0xFFFF, cWireHeaderDecoder::eResult::kTooLong},
    };
    for (const sCase &c : cases) {
        Bytes stream = HeaderBytes(0x0102, 0x0304, 0xFFFE, 0x8001, c.length);
        stream.push_back(0xF7); // the byte after the header is not taken
        for (uint32_t cut = 0; cut <= kWireHeaderSize; ++cut) {
            cWireHeaderDecoder decoder;
            decoder.Reset();
            uint32_t first = 0, second = 0;
            const auto r1 = decoder.Take(stream.data(), cut, first);
            EXPECT_EQ(first, cut);
            EXPECT_EQ(r1, cut < kWireHeaderSize ? cWireHeaderDecoder::eResult::kNeedMore : c.result) << "cut " << cut;
            const auto r2 = decoder.Take(stream.data() + first, static_cast<uint32_t>(stream.size() - first), second);
            EXPECT_EQ(first + second, kWireHeaderSize) << "cut " << cut;
            EXPECT_EQ(r2, c.result) << "length " << c.length << " cut " << cut;
            const sWireHeader &h = decoder.Header();
            EXPECT_EQ(h.connectionId, 0x0102);
            EXPECT_EQ(h.destination, 0x0304);
            EXPECT_EQ(h.source, 0xFFFE);
            EXPECT_EQ(h.method, 0x8001);
            EXPECT_EQ(h.length, c.length);
        }
    }
}

TEST(WireHeaderDecoder, EncodesWhatItDecodesHighByteFirst)
{
    const Bytes expected = HeaderBytes(5, 0x1234, 0xABCD, 0x8000, 4096);
    const sWireHeader h = DecodeWireHeader(expected.data());
    uint8_t encoded[kWireHeaderSize];
    EncodeWireHeader(h, encoded);
    EXPECT_EQ(Bytes(encoded, encoded + kWireHeaderSize), expected);
    cTarvoNetMessage m;
    ApplyWireHeader(h, m);
    m.SetLength(h.length);
    const sWireHeader back = WireHeaderOf(m);
    EXPECT_EQ(back.connectionId, 5);
    EXPECT_EQ(back.destination, 0x1234);
    EXPECT_EQ(back.source, 0xABCD);
    EXPECT_EQ(back.method, 0x8000);
    EXPECT_EQ(back.length, 4096);
}

} // namespace
