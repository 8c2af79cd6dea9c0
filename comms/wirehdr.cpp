/*
 * Converts the ten-byte packet header between wire bytes, sWireHeader and net messages, and
 * collects it from a stream. The decoder needs a Reset before each header; once full it takes no
 * more bytes and repeats its verdict.
 */
#include "comms/wirehdr.h"

#include <cstring>

namespace {

uint16_t Get16(const uint8_t *p)
{
    // 0x13, 0x88 gives 0x1388, which is 5000.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void Put16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

} // namespace

sWireHeader DecodeWireHeader(const uint8_t bytes[kWireHeaderSize])
{
    sWireHeader h;
    h.connectionId = Get16(bytes);
    h.destination = Get16(bytes + 2);
    h.source = Get16(bytes + 4);
    h.method = Get16(bytes + 6);
    h.length = Get16(bytes + 8);
    return h;
}

void EncodeWireHeader(const sWireHeader &header, uint8_t bytes[kWireHeaderSize])
{
    Put16(bytes, header.connectionId);
    Put16(bytes + 2, header.destination);
    Put16(bytes + 4, header.source);
    Put16(bytes + 6, header.method);
    Put16(bytes + 8, header.length);
}

sWireHeader WireHeaderOf(const cTarvoNetMessage &message)
{
    sWireHeader h;
    h.connectionId = message.mConnectionId;
    h.destination = message.mDestination;
    h.source = message.mSource;
    h.method = message.mMethod;
    h.length = message.mLength;
    return h;
}

void ApplyWireHeader(const sWireHeader &header, cTarvoNetMessage &message)
{
    message.mConnectionId = header.connectionId;
    message.mDestination = header.destination;
    message.mSource = header.source;
    message.mMethod = header.method;
}

// Pieces of 4 and 20 bytes: the first is consumed whole (kNeedMore), the second gives up 6,
// leaving 14 to the caller as payload.
cWireHeaderDecoder::eResult cWireHeaderDecoder::Take(const uint8_t *data, uint32_t length, uint32_t &consumed)
{
    const uint32_t wanted = kWireHeaderSize - mHave;
    consumed = length < wanted ? length : wanted;
    // Either data was empty or the header was already complete.
    if (consumed == 0) return mHave < kWireHeaderSize ? eResult::kNeedMore : Result();
    if (mHave == 0 && consumed == kWireHeaderSize) {
        mHeader = DecodeWireHeader(data); // the whole header in one piece
    } else {
        std::memcpy(mBytes + mHave, data, consumed);
        mHave += consumed;
        if (mHave < kWireHeaderSize) return eResult::kNeedMore;
        mHeader = DecodeWireHeader(mBytes);
    }
    // The one-piece path leaves mHave at 0, so it is marked full here.
    mHave = kWireHeaderSize;
    return Result();
}

cWireHeaderDecoder::eResult cWireHeaderDecoder::Result() const
{
    // The limit itself passes: 5000 is kComplete, 5001 is kTooLong.
    return mHeader.length > kMaxWirePayload ? eResult::kTooLong : eResult::kComplete;
}
