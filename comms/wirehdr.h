// The header of a net-message packet on a link, shared by the TCP and the
// serial packet formats (and by any side that answers them):
//
//   F0, connection id, destination, source, method, payload length L
//   (2 bytes each, most significant byte first)
//
// What follows the header differs by link (TCP: L bytes and F7; serial: L
// bytes, an XOR checksum and F7).  Nothing longer than kMaxWirePayload can be
// queued for the router, so a longer packet is rejected at its length field.
//
// Pure code: no state shared between threads, no reports; any thread.
#pragma once

#include <cstdint>

#include "framework/netmessg.h"

constexpr uint8_t kNetMessageStart = 0xF0;
constexpr uint8_t kNetMessageEnd = 0xF7;
// Header bytes after the start byte.
constexpr uint32_t kWireHeaderSize = 10;
constexpr uint16_t kMaxWirePayload = 5000;

struct sWireHeader {
    uint16_t connectionId = 0;
    uint16_t destination = 0;
    uint16_t source = 0;
    uint16_t method = 0;
    uint16_t length = 0; // payload bytes that follow the header
};

// The ten header bytes after the start byte.
sWireHeader DecodeWireHeader(const uint8_t bytes[kWireHeaderSize]);
void EncodeWireHeader(const sWireHeader &header, uint8_t bytes[kWireHeaderSize]);
sWireHeader WireHeaderOf(const cTarvoNetMessage &message);
// Copies the four address fields into the message (its length is left alone).
void ApplyWireHeader(const sWireHeader &header, cTarvoNetMessage &message);

// Collects the ten header bytes after a start byte from a stream that may
// arrive in pieces of any size.  One thread at a time.
class cWireHeaderDecoder {
public:
    enum class eResult {
        kNeedMore, // every byte given was taken; the header is not complete
        kComplete, // the header is complete and its length within the limit
        kTooLong,  // the header is complete and its length above kMaxWirePayload
    };

    // Starts a new header (call right after the start byte).
    void Reset() { mHave = 0; }
    // Takes header bytes from the front of data, at most what the header
    // still needs, and says how many in consumed.  After kComplete or
    // kTooLong, Header() holds the decoded fields.
    eResult Take(const uint8_t *data, uint32_t length, uint32_t &consumed);
    const sWireHeader &Header() const { return mHeader; }

private:
    eResult Result() const;

    uint8_t mBytes[kWireHeaderSize] = {};
    uint32_t mHave = 0;
    sWireHeader mHeader;
};
