// The net message record and the two send operations.
#include "framework/netmessg.h"

#include <cstring>

#include "framework/regroutr.h"
#include "platform/platform.h"

// Stores a message as a small header plus an owned byte buffer, and routes outgoing messages by
// connection id. Assignment reuses the target's buffer when the payload fits, so one message
// object can be refilled and sent repeatedly without new allocations. Multi-byte fields are
// written most significant byte first, whatever the host's byte order. Both send functions pass
// through one helper and differ only for non-zero connection ids.
static const char kUnitName[] = "netmessg";

cTarvoNetMessage::cTarvoNetMessage(uint16_t capacity) : mCapacity(capacity)
{
    if (capacity != 0)
        mData = new uint8_t[capacity];
}

// Works because the member initialisers first leave capacity 0 and a null buffer; the copy then
// gets a buffer of exactly the source's length, not its capacity.
cTarvoNetMessage::cTarvoNetMessage(const cTarvoNetMessage &other)
{
    *this = other;
}

cTarvoNetMessage &cTarvoNetMessage::operator=(const cTarvoNetMessage &other)
{
    if (this == &other)
        return *this;
    mConnectionId = other.mConnectionId;
    mDestination = other.mDestination;
    mSource = other.mSource;
    mMethod = other.mMethod;
    if (other.mLength <= mCapacity)
        mLength = other.mLength; // fits: SetLength would keep the buffer
    else
        SetLength(other.mLength);
    // An empty message may have no buffer at all, so memcpy is not given a null pointer.
    if (mLength != 0)
        std::memcpy(mData, other.mData, mLength);
    return *this;
}

cTarvoNetMessage::~cTarvoNetMessage()
{
    delete[] mData;
}

uint16_t cTarvoNetMessage::SetLength(uint16_t n)
{
    if (n > mCapacity) {
        delete[] mData;
        mData = new uint8_t[n];
        mCapacity = n;
    }
    mLength = n;
    return mLength;
}

void cTarvoNetMessage::SetUShort(uint16_t value, uint16_t offset)
{
    // 0x1234 is stored as 0x12, then 0x34.
    mData[offset] = static_cast<uint8_t>(value >> 8);
    mData[offset + 1] = static_cast<uint8_t>(value);
}

uint16_t cTarvoNetMessage::GetUShort(uint16_t offset) const
{
    return static_cast<uint16_t>((mData[offset] << 8) | mData[offset + 1]);
}

void cTarvoNetMessage::SetULong(uint32_t value, uint16_t offset)
{
    mData[offset] = static_cast<uint8_t>(value >> 24);
    mData[offset + 1] = static_cast<uint8_t>(value >> 16);
    mData[offset + 2] = static_cast<uint8_t>(value >> 8);
    mData[offset + 3] = static_cast<uint8_t>(value);
}

uint32_t cTarvoNetMessage::GetULong(uint16_t offset) const
{
    // Each byte is widened to unsigned first: as a promoted int, 0x80 shifted left by 24 would not
    // fit.
    return (static_cast<uint32_t>(mData[offset]) << 24) | (static_cast<uint32_t>(mData[offset + 1]) << 16) |
           (static_cast<uint32_t>(mData[offset + 2]) << 8) | static_cast<uint32_t>(mData[offset + 3]);
}

void cTarvoNetMessage::SetString(const char *text, uint16_t offset)
{
    std::memcpy(mData + offset, text, std::strlen(text) + 1);
}

// Connection id 0 goes to the local router; anything else to the connection
// table, which the comms layer installs (until then a report).
namespace {

void Send(const cTarvoNetMessage &message, bool noRetry)
{
    if (message.mConnectionId != 0) {
        cConnectionTableHooks *table = GetConnectionTableHooks();
        if (noRetry)
            table->SendToConnectionNoRetry(message);
        else
            table->SendToConnection(message);
        return;
    }
    // The no-retry choice has no effect on this local path.
    cRegistryRouter *router = GetRegistryRouter();
    if (!router) {
        REPORT("No registry router, Message Method = %X", message.mMethod);
        return;
    }
    router->QueueMessage(message);
}

} // namespace

void SendNetMessage(const cTarvoNetMessage &message)
{
    Send(message, false);
}

void SendNetMessageNoRetry(const cTarvoNetMessage &message)
{
    Send(message, true);
}
