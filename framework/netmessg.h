// The net message: the one record every exchange between objects is made of,
// the framework's method codes and the two send operations.
#pragma once

#include <cstdint>

// Framework method codes.
enum : uint16_t {
    M_SCAN = 1,
    M_FOUND = 2,
    M_NOT_FOUND = 3,
    M_FIND = 4,
    M_PRINT_REGISTRY = 5,
    M_ADD_INFORM = 6,
    M_REMOVE_INFORM = 7,
    M_ADD_DELETE_ITEM = 8,
    M_OBJECT_DELETED = 9,
};

// Parameter n of the destination has the method code 0x8000 + n.
constexpr uint16_t kParameterBase = 0x8000;
// Handle meaning "no object" (the scan tick's source, unset addresses).
constexpr uint16_t kNoObject = 0xFFFF;
// Payload length of M_ADD_INFORM / M_REMOVE_INFORM.
constexpr uint16_t kInformPayloadLength = 10;

// Header plus an owned payload of big-endian fields.  A plain record: one
// thread uses a message object at a time; it has no lock.
class cTarvoNetMessage {
public:
    cTarvoNetMessage() = default;
    explicit cTarvoNetMessage(uint16_t capacity);
    cTarvoNetMessage(const cTarvoNetMessage &other);
    cTarvoNetMessage &operator=(const cTarvoNetMessage &other);
    ~cTarvoNetMessage();

    // Sets mLength to n; a larger n than the capacity replaces the buffer by
    // one of exactly n bytes (contents not kept).  Never shrinks.
    uint16_t SetLength(uint16_t n);
    uint16_t GetLength() const { return mLength; }

    // Payload accessors.  None checks offset + width against mLength: the
    // caller ensures the bound (handlers check mLength before they read).
    void SetUChar(uint8_t value, uint16_t offset) { mData[offset] = value; }
    uint8_t GetUChar(uint16_t offset) const { return mData[offset]; }
    void SetChar(int8_t value, uint16_t offset) { mData[offset] = static_cast<uint8_t>(value); }
    int8_t GetChar(uint16_t offset) const { return static_cast<int8_t>(mData[offset]); }
    void SetUShort(uint16_t value, uint16_t offset);
    uint16_t GetUShort(uint16_t offset) const;
    void SetShort(int16_t value, uint16_t offset) { SetUShort(static_cast<uint16_t>(value), offset); }
    int16_t GetShort(uint16_t offset) const { return static_cast<int16_t>(GetUShort(offset)); }
    void SetULong(uint32_t value, uint16_t offset);
    uint32_t GetULong(uint16_t offset) const;
    void SetLong(int32_t value, uint16_t offset) { SetULong(static_cast<uint32_t>(value), offset); }
    int32_t GetLong(uint16_t offset) const { return static_cast<int32_t>(GetULong(offset)); }
    // Copies the NUL-terminated text, NUL included, to offset.
    void SetString(const char *text, uint16_t offset);
    uint8_t *GetDataPointer(uint16_t offset) { return mData + offset; }
    const uint8_t *GetDataPointer(uint16_t offset) const { return mData + offset; }

    uint16_t mConnectionId = 0;
    uint16_t mDestination = 0;
    uint16_t mSource = 0;
    uint16_t mMethod = 0;
    uint16_t mLength = 0;
    uint16_t mCapacity = 0;
    uint8_t *mData = nullptr;
};

// Sends the message: connection id 0 is queued (copied) for the local poll
// thread, any other id goes to the connection table's acknowledged send.
// Any thread; returns once the message is copied or serialised, so the caller
// may reuse it at once.  Never blocks for long (a serial link may wait for a
// free transmit slot).  Failures are reported where they happen.
void SendNetMessage(const cTarvoNetMessage &message);
// As SendNetMessage, but a link message goes in the unacknowledged form.
void SendNetMessageNoRetry(const cTarvoNetMessage &message);
