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
#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/netmessg.h"
#include "platform/platform.h"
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

// One TCP connection.  Threads: the receive thread runs Run(); Send and
// SayBye run on any sender's thread and share one send buffer under the send
// lock, so packets never interleave on the wire.
class cConnectionThread : public fw::cThread, protected cTcpPacketSink {
public:
    static constexpr int kPeerNameSize = 256;
    // The receive thread reads what has arrived in blocks of up to this size
    // and waits in poll() only when a read would block.
    static constexpr uint32_t kReadSize = 64 * 1024;
    // Flow control.  A message from the peer is queued for the router only
    // while fewer than 1/kLinkPoolShare of the entries of the pool it needs
    // are in use (the router's count for that pool: 375 small, 12 large).
    // The rest is left for what the delivery of those messages sends in
    // turn: the objects that take them answer and inform their subscribers
    // through the same pools (a flatten gives every local subscriber of the
    // EQ its band records, level and bypass), and the poll thread, which
    // sends those, cannot wait for room.  While it waits the receive thread
    // reads nothing, so TCP's own flow control slows the peer; the poll
    // thread frees messages meanwhile.  After kPoolWaitMs the message is
    // queued anyway (and reported lost if there is still no room).  A
    // connection that is closing drops the message instead of waiting on.
    static constexpr int kPoolWaitMs = 5000;
    static constexpr int kLinkPoolShare = 4;

    // Takes the socket, sets TCP_NODELAY and enters the connection into the
    // connection table, which gives it its id (0xFFFF when the table is
    // full).  Client thread.
    cConnectionThread(int socket, const char *peerName);
    ~cConnectionThread() override;

    // Writes one net-message packet.  Any thread; takes the send lock;
    // blocks while the socket cannot take the bytes (at most about 2 s
    // without progress).  A write that fails or times out ends the
    // connection (the socket is shut down), so no packet ever follows one
    // that was cut off.  Returns 0, or 1 when the send buffer cannot be
    // grown.
    uint16_t Send(const cTarvoNetMessage &message);
    // Writes one utility packet.  Any thread; takes the send lock.
    void SendUtil(const uint8_t *data, uint32_t length);
    // Sets closing and sends "BYE" once.  Any thread.
    void SayBye();

    const char *GetPeerName() const { return mPeerName; }
    uint16_t GetConnectionId() const { return mConnectionId.load(std::memory_order_acquire); }
    // Connection table only (AddConnection).
    void SetConnectionId(uint16_t id) { mConnectionId.store(id, std::memory_order_release); }
    bool IsClosing() const { return mClosing.load(std::memory_order_acquire) != 0; }
    // True once the receive loop has ended and every object was told; the
    // thread itself only returns after that.  Any thread.
    bool IsFinished() const { return mFinished.load(std::memory_order_acquire); }
    bool PeerSaidBye() const { return mPeerSaidBye.load(std::memory_order_acquire) != 0; }
    uint32_t GetPacketsReceived() const { return mParser.GetPacketsReceived(); }
    uint32_t GetPacketsSent() const { return mPacketsSent.load(std::memory_order_relaxed); }
    uint32_t GetStrayBytes() const { return mParser.GetStrayBytes(); }
    // Bytes read from the socket so far (counted before they are parsed).
    // Any thread.
    uint64_t GetBytesReceived() const { return mBytesReceived.load(std::memory_order_acquire); }
    // A connection accepted from a peer that must speak the protocol: the
    // first stray byte or malformed packet ends it ("BYE", then closed),
    // and nothing of that peer after it reaches the router.  Set before the
    // receive thread starts.  Owner thread.
    void SetDropOnMalformedInput(bool drop) { mDropOnMalformedInput.store(drop, std::memory_order_release); }
    // True once the connection was ended for malformed input.  Any thread.
    bool DroppedForMalformedInput() const { return mDroppedForMalformedInput.load(std::memory_order_acquire); }

    // Senders in progress (the connection table counts them so it destroys
    // a connection only once no sender uses it).
    std::atomic<int> mUsers{0};

protected:
    int Run() override;
    // Receive thread.
    virtual uint16_t DUV24MessageRecieved(cTarvoNetMessage &message) = 0;
    virtual uint16_t UtilMessageRecieved(const uint8_t *data, uint32_t length) = 0;
    virtual void ConnectionEnded() {}

private:
    enum class eRoom { kRoom, kTimedOut, kClosing };
    // Receive thread.  Waits, as described at kPoolWaitMs, until the pool a
    // message of this length comes from has room.
    eRoom WaitForPoolRoom(uint16_t length);
    uint16_t NetMessagePacket(cTarvoNetMessage &message) override;
    void UtilityPacket(const uint8_t *data, uint32_t length) override;
    void MalformedInput() override;
    bool WriteAll(const uint8_t *data, uint32_t length);

    const int mSocket;
    char mPeerName[kPeerNameSize] = {};
    std::atomic<uint8_t> mClosing{0};
    std::atomic<uint8_t> mPeerSaidBye{0};
    std::atomic<bool> mFinished{false};
    cTcpPacketParser mParser{this}; // receive thread
    std::unique_ptr<uint8_t[]> mReadBuffer{new uint8_t[kReadSize]}; // receive thread
    std::atomic<uint64_t> mBytesReceived{0};     // written by the receive thread
    std::mutex mSendLock;           // guards the send buffer and socket writes
    uint8_t *mSendBuffer = nullptr; // guarded by mSendLock
    uint32_t mSendBufferSize = 0;   // guarded by mSendLock
    std::atomic<uint32_t> mPacketsSent{0};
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
