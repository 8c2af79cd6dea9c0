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

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "framework/netmessg.h"
#include "comms/linkif.h"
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
    // Forgets a packet or text half received: the next byte is parsed
    // between packets.
    void Reset();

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
// stream parsers on top, and the link's send queue.
//
// The send queue (cLinkIF::QueueSend, what the connection table uses):
// packets wait in the link's own bounded queue, and the link's sender
// thread (started with the first queued packet) hands them one by one to
// SendPacket / SendPacketNoRetry, which may wait for a ring slot or the
// line.  So a full ring (a peer that never acknowledges) holds up only the
// sender thread: the caller, the poll thread under the registry lock
// included, never waits.  A packet that finds kSendQueueBytes waiting is
// refused; the sender thread reports each run of refusals once.
class cTarvoNetRS232Comms : public cSerialRetryComms, public cLinkIF, private cSerialPacketSink {
public:
    static constexpr uint32_t kSendBufferSize = cSerialPacketParser::kMaxPayload + 13;
    // About 11 s of the line at 57600 baud.
    static constexpr uint32_t kSendQueueBytes = 64 * 1024;

    explicit cTarvoNetRS232Comms(uint16_t connectionId);
    // Stops the sender thread (Shutdown releases it from any wait).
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

    // cLinkIF.  QueueSend never blocks (any thread, any lock; takes the
    // queue lock and, for the first packet, starts the sender thread).
    // kClosed once the link is shut down.
    eSendResult QueueSend(const cTarvoNetMessage &message, bool acknowledged) override;
    // Shuts the link down (the connection table writes the disconnect
    // frame itself when it closes the line).  Never blocks.
    void SayBye() override { Shutdown(); StopSender(); }
    sStatistics Statistics() const override;
    // Waits until every queued packet has been handed to the retry protocol
    // (the data in the port's output queue), while the sender makes progress:
    // false after kFlushStallMs without a packet done, or once the link is
    // shut down.  Blocks; no lock the link threads take.  The connection
    // table calls it before the disconnect frame, so that frame follows
    // what was sent before the close.
    bool FlushSendQueue();
    static constexpr int kFlushStallMs = 500;
    // Asks the sender thread to end and waits for it.  Blocks (briefly: the
    // caller shuts the link down first, which releases its waits).  Not on
    // the sender thread; no lock the link threads take.
    void JoinSender();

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
    void StreamsRestarted() override { mParsersStale.store(true, std::memory_order_release); }

private:
    struct sQueued {
        cTarvoNetMessage message;
        bool acknowledged;
    };
    class cSender;
    // Builds the packet in the stream's send buffer, under its lock, and
    // hands it to the stream's send.
    void SendOnStream(const cTarvoNetMessage &message, bool acknowledged);
    void PacketReceived(cTarvoNetMessage &message) override;
    void ConnectionFinishing(uint16_t connectionId) override;
    // Receive thread: resets both parsers if the streams restarted.
    void ResetStaleParsers();
    // Sender thread body; ends once StopSender was called.
    void SenderLoop(const std::atomic<bool> &stop);
    void StopSender();
    bool mStampOwnId = false; // set before the receive thread starts

    cSerialPacketParser mAckParser{this};   // receive thread
    cSerialPacketParser mNoAckParser{this}; // receive thread
    std::atomic<bool> mParsersStale{false};
    std::mutex mAckSendLock;                // guards mAckSendBuffer
    std::mutex mNoAckSendLock;              // guards mNoAckSendBuffer
    uint8_t mAckSendBuffer[kSendBufferSize];
    uint8_t mNoAckSendBuffer[kSendBufferSize];
    const uint16_t mConnectionId;

    // The send queue.
    mutable std::mutex mQueueLock;          // guards the fields below
    std::condition_variable mQueueChanged;
    std::deque<sQueued> mQueue;
    uint32_t mQueuedBytes = 0;
    bool mSenderStop = false;
    bool mSending = false;                  // the sender holds a packet
    uint32_t mPacketsDone = 0;              // packets the sender has handed on
    std::unique_ptr<fw::cThread> mSender;   // started by the first QueueSend
    std::atomic<uint32_t> mPacketsQueued{0};
    std::atomic<uint32_t> mPacketsIn{0};    // checked packets received
    std::atomic<uint32_t> mRefused{0};
    uint32_t mRefusedReported = 0;          // sender thread
};
