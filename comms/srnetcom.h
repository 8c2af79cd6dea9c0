// Serial net-message framing: net messages travel on the two streams of the
// retry protocol as packets with an XOR checksum:
//
//   F0, connection id, destination, source, method, length L (2 bytes each,
//   high first), L payload bytes (L <= 5000), checksum, F7
//
// Besides net messages a stream may carry remote text (F1, text, 00), plain
// text (any other first byte, up to a 00, dropped) and the connection-
// finishing packet (F2, id high, id low, checksum, F7).
#pragma once

#include <cstdint>
#include <mutex>

#include "framework/netmessg.h"
#include "comms/serretry.h"
#include "comms/wirehdr.h"

// Where a parser's results go.  Called on the parsing thread.
class cSerialPacketSink {
public:
    virtual ~cSerialPacketSink() = default;
    // A checked net message, with the connection id as it was received.
    virtual void PacketReceived(cTarvoNetMessage &message) = 0;
    // A valid connection-finishing packet.
    virtual void ConnectionFinishing(uint16_t connectionId) = 0;
};

// One stream's packet parser: a pure state machine over the stream's bytes.
// Remote texts are shown with the error report; every bad packet is
// reported once and parsing resumes after it.  One thread at a time.
class cSerialPacketParser {
public:
    static constexpr uint16_t kMaxPayload = kMaxWirePayload;
    static constexpr int kTextSize = 256; // 255 characters and the NUL

    enum eState : int32_t { kIdle = 0, kNetMessage = 1, kPlainText = 2, kRemoteText = 3, kFinishing = 4 };

    explicit cSerialPacketParser(cSerialPacketSink *sink) : mSink(sink) {}

    void Parse(const uint8_t *data, uint32_t length);

    int32_t GetState() const { return mState; }

private:
    // Where inside a net-message packet the parser is.
    enum class ePhase { kHeader, kPayload, kChecksum, kEnd };

    // Takes bytes of a net-message packet from the front of a block and
    // returns how many it used (at least one).
    uint32_t NetMessageBytes(const uint8_t *data, uint32_t length);
    // Returns false when the byte must be parsed again in the idle state.
    bool TextByte(uint8_t byte);
    void FinishingByte(uint8_t byte);
    void Idle();

    cSerialPacketSink *mSink;
    int32_t mState = kIdle;
    uint32_t mCount = 0;
    uint8_t mChecksum = 0;
    ePhase mPhase = ePhase::kHeader;
    cWireHeaderDecoder mHeader;
    uint32_t mFilled = 0; // payload bytes stored so far
    cTarvoNetMessage mMessage;
    char mText[kTextSize] = {};
    int mTextLength = 0;
    uint16_t mFinishingId = 0;
};

// Builds the serial packet of a message into buffer (at least L + 13 bytes).
// Returns the packet length, or 0 when the payload is above 5000 bytes.
// Pure.
uint32_t BuildSerialPacket(const cTarvoNetMessage &message, uint8_t *buffer);

// The serial link object of one port: the retry protocol with the two
// stream parsers on top.
class cTarvoNetRS232Comms : public cSerialRetryComms, private cSerialPacketSink {
public:
    static constexpr uint32_t kSendBufferSize = cSerialPacketParser::kMaxPayload + 13;

    explicit cTarvoNetRS232Comms(uint16_t connectionId);
    ~cTarvoNetRS232Comms() override;

    // Sends the message as one packet on the acknowledged / unacknowledged
    // stream.  Any thread; one sender at a time per stream (each stream's
    // send buffer has its own lock, held for the whole packet, so packets of
    // two senders never interleave; the receive and timer threads never take
    // it).  May block while the ring is full or the line pushes back, never
    // holding the lock the receive thread needs; on the GUI thread every such
    // wait (the stream lock too) shows the boxes other threads wait on.  A payload above 5000 bytes
    // is reported and not sent.
    void SendPacket(const cTarvoNetMessage &message);
    void SendPacketNoRetry(const cTarvoNetMessage &message);

    uint16_t GetConnectionId() const { return mConnectionId; }
    // The answering end of a line (a unit serving a display): messages
    // received are stamped with this link's own connection id, and so is
    // the subscriber of M_ADD_INFORM and M_REMOVE_INFORM (payload offset 0),
    // as a TCP connection does; otherwise they keep the id the other unit
    // wrote.  Set before the receive thread starts.  Owner thread.
    void SetStampOwnConnectionId(bool stamp) { mStampOwnId = stamp; }

protected:
    void AcknowledgedDataReceived(const uint8_t *data, uint32_t length) override;
    void UnacknowledgedDataReceived(const uint8_t *data, uint32_t length) override;
    void RawByteReceived(uint8_t) override {}
    void LinkFinished() override;
    // The plain port write of this link does not mark the link as written,
    // so the keep-alive byte goes out on every tick while the link is up.
    void NoteWritten() override {}

private:
    // Builds the packet in the stream's send buffer, under its lock, and
    // hands it to the stream's send.
    void SendOnStream(const cTarvoNetMessage &message, bool acknowledged);
    void PacketReceived(cTarvoNetMessage &message) override;
    void ConnectionFinishing(uint16_t connectionId) override;
    bool mStampOwnId = false; // set before the receive thread starts

    cSerialPacketParser mAckParser{this};   // receive thread
    cSerialPacketParser mNoAckParser{this}; // receive thread
    std::mutex mAckSendLock;                // guards mAckSendBuffer
    std::mutex mNoAckSendLock;              // guards mNoAckSendBuffer
    uint8_t mAckSendBuffer[kSendBufferSize];
    uint8_t mNoAckSendBuffer[kSendBufferSize];
    const uint16_t mConnectionId;
};
