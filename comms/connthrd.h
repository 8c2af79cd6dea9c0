// TCP connections between units.  A client thread connects to the other
// unit's service and hands the socket to a connection thread, which enters
// itself into the connection table, reads the socket, cuts the stream into
// packets and passes complete net messages to the local router.
//
// Net-message packet:  F0, connection id, destination, source, method,
//                      length L (2 bytes each, high first), L bytes, F7
// Utility packet:      E0, length L (high, low), L bytes, E7
// The utility packet "BYE" closes the connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/netmessg.h"
#include "framework/poollock.h"
#include "platform/platform.h"
#include "comms/linkif.h"
#include "comms/wirehdr.h"

// Where the TCP packet parser's results go.  Called on the parsing thread.
class cTcpPacketSink {
public:
    virtual ~cTcpPacketSink() = default;
    // A complete net message; non-zero means the handler rejected it.
    virtual uint16_t NetMessagePacket(cTarvoNetMessage &message) = 0;
    // A complete utility packet.
    virtual void UtilityPacket(const uint8_t *data, uint32_t length) = 0;
    // Bytes between packets, or a packet that was reported and dropped (a
    // missing end byte, an over-long length).  Called after the report.
    virtual void MalformedInput() {}
};

// The TCP packet parser: a pure state machine over the received bytes, fed
// blocks of any size; payload runs are copied whole.  A net-message packet
// is F0, the wire header (wirehdr.h), L payload bytes and F7: those L + 12
// bytes belong to the packet whatever L is.  A packet whose length is above
// kMaxPayload is reported once at its length field and its payload and end
// byte are skipped without being stored; parsing resumes after it.  Any
// other bad packet is reported once and parsing resumes at the offending
// byte.  One thread at a time.
class cTcpPacketParser {
public:
    // Nothing longer can be queued for the router.
    static constexpr uint16_t kMaxPayload = kMaxWirePayload;

    enum eState : int32_t { kIdle = 0, kNetMessage = 1, kUtility = 2 };

    explicit cTcpPacketParser(cTcpPacketSink *sink);
    ~cTcpPacketParser();
    cTcpPacketParser(const cTcpPacketParser &) = delete;
    cTcpPacketParser &operator=(const cTcpPacketParser &) = delete;

    void Parse(const uint8_t *data, uint32_t length);

    // Counted before the packet is handed to the sink, so a reader that saw
    // the message arrive sees it counted.  Any thread.
    uint32_t GetPacketsReceived() const { return mPacketsReceived.load(std::memory_order_relaxed); }
    uint32_t GetStrayBytes() const { return mStrayBytes.load(std::memory_order_relaxed); }
    int32_t GetState() const { return mReceivingMessageType; }

private:
    // Where inside a packet the parser is.
    enum class ePhase { kHeader, kPayload, kSkip, kEnd };

    // Each takes bytes from the front of a block in the packet's state and
    // returns how many it used; 0 means the first byte ended the packet
    // without belonging to it and must be parsed again between packets.
    uint32_t NetMessageBytes(const uint8_t *data, uint32_t length);
    uint32_t UtilityBytes(const uint8_t *data, uint32_t length);

    cTcpPacketSink *mSink;
    int32_t mReceivingMessageType = kIdle;
    ePhase mPhase = ePhase::kHeader;
    cWireHeaderDecoder mHeader;
    uint32_t mFilled = 0;    // payload bytes stored so far
    uint32_t mToSkip = 0;    // bytes of an over-long packet still to skip
    cTarvoNetMessage mReceiveMessage{kMaxPayload};
    uint8_t *mUtilityBuffer = nullptr;
    uint32_t mUtilityBufferSize = 0;
    uint32_t mUtilityLength = 0;
    uint32_t mUtilityLengthBytes = 0; // length bytes read so far (0 to 2)
    bool mUtilityLost = false;        // no memory for this packet's data
    // Read by other threads for statistics.
    std::atomic<uint32_t> mPacketsReceived{0};
    std::atomic<uint32_t> mStrayBytes{0};
};

// Builds the TCP packet of a message (L + 12 bytes) into buffer.  Pure.
uint32_t BuildTcpPacket(const cTarvoNetMessage &message, uint8_t *buffer);

// One TCP connection.  Threads: the receive thread runs Run(), which starts
// the connection's writer thread and joins it before it ends.  Senders on
// any thread never wait for the socket (QueueSend): a packet that finds
// nothing waiting, the writer asleep and the last such packet at least
// kDirectGapUs ago is written by the sender itself with one non-blocking
// send (what the socket does not take at once goes to the front of the
// queue for the writer); any other packet is appended whole to the
// connection's bounded send queue, and the writer takes everything waiting
// and writes it with one send.  So packets reach the wire whole and in
// order, a lone packet without a thread hop, a stream several at a time.  A writer that makes no progress
// for kSendTimeoutMs (a peer that stopped reading) ends the connection.
// Idle, both threads block: the receive thread in poll() on the socket and
// the wake descriptor, the writer on its condition; a peer that vanished is
// found by TCP keep-alive.
class cConnectionThread : public fw::cThread, public cLinkIF, protected cTcpPacketSink {
public:
    static constexpr int kPeerNameSize = 256;
    // The receive thread reads what has arrived in blocks of up to this size
    // and waits in poll() only when a read would block.
    static constexpr uint32_t kReadSize = 64 * 1024;
    // The send queue: packets beyond this many waiting bytes are refused.
    static constexpr uint32_t kSendQueueBytes = 1024 * 1024;
    // While more than this waits to be written, the receive thread holds
    // back what the peer sends (its answers would only add to the queue), so
    // TCP's own flow control slows a peer that writes without reading.
    static constexpr uint32_t kHoldReadsAboveBytes = kSendQueueBytes / 2;
    // A writer that could write nothing for this long ends the connection.
    static constexpr int kSendTimeoutMs = 2000;
    // Packets closer together than this go through the writer, which
    // gathers them; a lone one is written by its sender.
    static constexpr int64_t kDirectGapUs = 10;
    // Once the connection is asked to end, what is still queued is written
    // only while the socket takes it; after this long without progress the
    // rest is dropped.
    static constexpr int kEndFlushMs = 200;
    // Keep-alive: first probe after kKeepAliveIdleS seconds of silence, then
    // every kKeepAliveIntervalS; a peer that misses kKeepAliveProbes is gone.
    static constexpr int kKeepAliveIdleS = 10;
    static constexpr int kKeepAliveIntervalS = 5;
    static constexpr int kKeepAliveProbes = 3;
    // Flow control: a message from the peer is queued for the router only
    // once the router's pool has room for a link (WaitForRouterRoom,
    // netconnt.h); a connection that is closing drops it instead.
    // Takes the socket, sets TCP_NODELAY and keep-alive and enters the
    // connection into the connection table, which gives it its id (0xFFFF
    // when the table is full).  Client thread.
    cConnectionThread(int socket, const char *peerName);
    ~cConnectionThread() override;

    // cLinkIF.  QueueSend writes the message's packet to the socket without
    // waiting or appends it to the send queue (see above; acknowledged or
    // not is the same on TCP); kRefused when the queue holds
    // kSendQueueBytes, kClosed once the connection is closing.  Never blocks
    // on the socket (a direct write is one non-blocking send): any thread,
    // any lock; takes the queue lock.
    eSendResult QueueSend(const cTarvoNetMessage &message, bool acknowledged) override;
    // Sets closing and queues "BYE" once, behind what is queued.  Any thread.
    void SayBye() override;
    sStatistics Statistics() const override;
    // Asks both threads to end and wakes them.  Any thread; never blocks.
    void Terminate() override;

    // QueueSend; 0 when queued, 1 when not.  Any thread.
    uint16_t Send(const cTarvoNetMessage &message);

    const char *GetPeerName() const { return mPeerName; }
    uint16_t GetConnectionId() const { return mConnectionId.load(std::memory_order_acquire); }
    // Connection table only (AddConnection).
    void SetConnectionId(uint16_t id) { mConnectionId.store(id, std::memory_order_release); }
    bool IsClosing() const { return mClosing.load(std::memory_order_acquire) != 0; }
    // True once the receive loop has ended and every object was told; the
    // thread itself only returns after that.  Any thread.
    bool IsFinished() const { return mFinished.load(std::memory_order_acquire); }
    bool PeerSaidBye() const { return mPeerSaidBye.load(std::memory_order_acquire) != 0; }
    // True once the writer ended the connection because the peer read
    // nothing for kSendTimeoutMs.  Any thread.
    bool EndedForSlowReader() const { return mSlowReader.load(std::memory_order_acquire); }
    uint32_t GetPacketsReceived() const { return mParser.GetPacketsReceived(); }
    uint32_t GetPacketsSent() const;
    uint32_t GetStrayBytes() const { return mParser.GetStrayBytes(); }
    // Bytes read from the socket so far (counted before they are parsed).
    // Any thread.
    uint64_t GetBytesReceived() const { return mBytesReceived.load(std::memory_order_acquire); }
    // Bytes waiting in the send queue or being written now.  Any thread.
    uint32_t GetQueuedBytes() const;
    // Writes (send calls) the writer has made; each takes every packet that
    // waited.  Any thread.
    uint32_t GetWrites() const { return mWrites.load(std::memory_order_relaxed); }
    // Packets their senders wrote to the socket themselves.  Any thread.
    uint32_t GetDirectWrites() const { return mDirectWrites.load(std::memory_order_relaxed); }
    // A connection accepted from a peer that must speak the protocol: the
    // first stray byte or malformed packet ends it ("BYE", then closed),
    // and nothing of that peer after it reaches the router.  Set before the
    // receive thread starts.  Owner thread.
    void SetDropOnMalformedInput(bool drop) { mDropOnMalformedInput.store(drop, std::memory_order_release); }
    // True once the connection was ended for malformed input.  Any thread.
    bool DroppedForMalformedInput() const { return mDroppedForMalformedInput.load(std::memory_order_acquire); }

protected:
    int Run() override;
    // Receive thread.
    virtual uint16_t DUV24MessageRecieved(cTarvoNetMessage &message) = 0;
    virtual uint16_t UtilMessageRecieved(const uint8_t *data, uint32_t length) = 0;
    virtual void ConnectionEnded() {}

private:
    // Receive thread.  Waits while more than kHoldReadsAboveBytes wait to be
    // written (the writer ends the connection if it stays so).
    void WaitForSendQueue();
    uint16_t NetMessagePacket(cTarvoNetMessage &message) override;
    void UtilityPacket(const uint8_t *data, uint32_t length) override;
    void MalformedInput() override;
    // Queues bytes already framed; force ignores the bound and is the last
    // packet (the "BYE").
    eSendResult QueueBytes(const uint8_t *head, uint32_t headLength, const uint8_t *body, uint32_t bodyLength,
                           const uint8_t *tail, uint32_t tailLength, bool force);
    // A sender's own write of one packet (QueueBytes chose it and set
    // mDirect); the rest of a partial write goes to the front of the queue.
    // The sending thread; takes the queue lock.
    void WriteDirect(const uint8_t *head, uint32_t headLength, const uint8_t *body, uint32_t bodyLength,
                     const uint8_t *tail, uint32_t tailLength);
    // Writer thread.
    void WriterLoop();
    bool WriteAll(const uint8_t *data, size_t length);

    const int mSocket;
    const int mWakeFd;              // eventfd, written once by Terminate
    char mPeerName[kPeerNameSize] = {};
    std::atomic<uint8_t> mClosing{0};
    std::atomic<uint8_t> mPeerSaidBye{0};
    std::atomic<bool> mFinished{false};
    std::atomic<bool> mSlowReader{false};
    cTcpPacketParser mParser{this}; // receive thread
    std::unique_ptr<uint8_t[]> mReadBuffer{new uint8_t[kReadSize]}; // receive thread
    std::atomic<uint64_t> mBytesReceived{0};     // written by the receive thread
    // A growable byte buffer (the queue and the batch being written swap).
    struct sBytes {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
        size_t capacity = 0;
        // Room for n more bytes at the end (size grows by n); null when
        // memory runs out.
        uint8_t *Append(size_t n);
    };
    // The send queue.  The queue lock is held only to append or swap (a few
    // instructions), so it spins instead of sleeping; the writer sleeps on
    // mWake when it has nothing to write.
    // On cache lines of their own: senders write them for every packet.
    alignas(64) mutable fw::cPoolLock mQueueLock; // guards the eight fields below
    sBytes mQueue;                       // whole packets waiting, in order
    uint32_t mPacketsQueued = 0;         // packets ever queued (the "BYE" not counted)
    uint32_t mWriting = 0;               // bytes of the batch being written
    bool mWriterStop = false;            // the receive loop has ended
    bool mWriterIdle = false;            // the writer sleeps (or is about to)
    bool mByeQueued = false;
    bool mDirect = false;                // a sender writes a packet itself: the writer waits
    int64_t mLastDirectUs = INT64_MIN / 2; // when a packet last found the writer asleep
    fw::cEvent mWake;                    // set for an idle writer and at the end
    std::thread mWriter;                 // receive thread starts and joins it
    alignas(64) std::atomic<uint32_t> mRefused{0}; // apart from the queue: the writer counts mWrites
    std::atomic<uint32_t> mWrites{0};
    std::atomic<uint32_t> mDirectWrites{0};
    std::atomic<uint16_t> mConnectionId{0xFFFF};
    std::atomic<bool> mDropOnMalformedInput{false};
    std::atomic<bool> mDroppedForMalformedInput{false}; // written by the receive thread
};

class cClientConnectionThread : public cConnectionThread {
public:
    cClientConnectionThread(int socket, const char *peerName) : cConnectionThread(socket, peerName) {}
    ~cClientConnectionThread() override;

protected:
    // Stamps the connection's own id on the message (and, for M_ADD_INFORM
    // and M_REMOVE_INFORM, on the subscriber at payload offset 0), then
    // queues it for the router.
    uint16_t DUV24MessageRecieved(cTarvoNetMessage &message) override;
    uint16_t UtilMessageRecieved(const uint8_t *, uint32_t) override { return 0; }
};

// Connects to a host's service and, on success, starts the connection
// thread.  A failed connection shows the "Failed to connect to server" box.
// Connecting gives up after kConnectTimeoutMs.
class cClientThread : public fw::cThread {
public:
    static constexpr int kConnectTimeoutMs = 3000;

    explicit cClientThread(const char *hostName);
    ~cClientThread() override;

protected:
    int Run() override;

private:
    char mHostName[cConnectionThread::kPeerNameSize] = {};
};

// The port of the service "tarvoaudionet" over "tcp", else 2169; tests set
// an override (0 removes it).  Any thread.
uint16_t TcpServicePort();
void SetTcpServicePortOverride(uint16_t port);
// Whether a failed connection shows the "Failed to connect to server" box
// (the default).  A display that supervises its link to a unit says so once
// itself and turns the box off.  Any thread.
void SetConnectFailureBox(bool show);
