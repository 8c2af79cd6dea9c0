#include "comms/connthrd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "framework/regroutr.h"
#include "comms/netconnt.h"

static const char kUnitName[] = "connthrd";

namespace {

constexpr uint8_t kUtilityStart = 0xE0;
constexpr uint8_t kUtilityEnd = 0xE7;
constexpr uint16_t kDefaultServicePort = 2169;
constexpr int kSendTimeoutMs = 2000;
constexpr int kReadWaitMs = 50;

std::atomic<uint16_t> gServicePortOverride{0};
std::atomic<bool> gConnectFailureBox{true};

const uint8_t kBye[3] = {'B', 'Y', 'E'};

} // namespace

uint16_t TcpServicePort()
{
    const uint16_t forced = gServicePortOverride.load(std::memory_order_acquire);
    if (forced != 0) return forced;
    servent entry{};
    servent *found = nullptr;
    char buffer[1024];
    if (::getservbyname_r("tarvoaudionet", "tcp", &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return ntohs(static_cast<uint16_t>(found->s_port));
    }
    return kDefaultServicePort;
}

void SetConnectFailureBox(bool show)
{
    gConnectFailureBox.store(show, std::memory_order_release);
}

void SetTcpServicePortOverride(uint16_t port)
{
    gServicePortOverride.store(port, std::memory_order_release);
}

uint32_t BuildTcpPacket(const cTarvoNetMessage &message, uint8_t *buffer)
{
    uint32_t pos = 0;
    buffer[pos++] = kNetMessageStart;
    EncodeWireHeader(WireHeaderOf(message), buffer + pos);
    pos += kWireHeaderSize;
    if (message.mLength > 0) std::memcpy(buffer + pos, message.mData, message.mLength);
    pos += message.mLength;
    buffer[pos++] = kNetMessageEnd;
    return pos;
}

// ---------------------------------------------------------------------------
// The packet parser.

cTcpPacketParser::cTcpPacketParser(cTcpPacketSink *sink) : mSink(sink) {}

cTcpPacketParser::~cTcpPacketParser()
{
    delete[] mUtilityBuffer;
}

void cTcpPacketParser::Parse(const uint8_t *data, uint32_t length)
{
    uint32_t i = 0;
    while (i < length) {
        switch (mReceivingMessageType) {
        case kIdle: {
            uint32_t start = i;
            while (i < length && data[i] != kNetMessageStart && data[i] != kUtilityStart) ++i;
            if (i > start) {
                mStrayBytes.fetch_add(i - start, std::memory_order_relaxed);
                mSink->MalformedInput();
            }
            if (i == length) return;
            if (data[i] == kNetMessageStart) {
                mReceivingMessageType = kNetMessage;
                mPhase = ePhase::kHeader;
                mHeader.Reset();
            } else {
                mReceivingMessageType = kUtility;
                mUtilityLengthBytes = 0;
                mUtilityLength = 0;
            }
            ++i;
            break;
        }
        case kNetMessage:
            i += NetMessageBytes(data + i, length - i);
            break;
        case kUtility:
            i += UtilityBytes(data + i, length - i);
            break;
        default:
            REPORT("Invalid mReceivingMessageType");
            mReceivingMessageType = kIdle;
            ++i;
            break;
        }
    }
}

uint32_t cTcpPacketParser::NetMessageBytes(const uint8_t *data, uint32_t length)
{
    switch (mPhase) {
    case ePhase::kHeader: {
        uint32_t used = 0;
        switch (mHeader.Take(data, length, used)) {
        case cWireHeaderDecoder::eResult::kNeedMore:
            break;
        case cWireHeaderDecoder::eResult::kTooLong:
            REPORT("Message too long, length = %X", mHeader.Header().length);
            mSink->MalformedInput();
            mToSkip = mHeader.Header().length + 1u; // the payload and the end byte
            mPhase = ePhase::kSkip;
            break;
        case cWireHeaderDecoder::eResult::kComplete:
            ApplyWireHeader(mHeader.Header(), mReceiveMessage);
            mReceiveMessage.SetLength(mHeader.Header().length);
            mFilled = 0;
            mPhase = mReceiveMessage.mLength > 0 ? ePhase::kPayload : ePhase::kEnd;
            break;
        }
        return used;
    }
    case ePhase::kPayload: {
        const uint32_t wanted = mReceiveMessage.mLength - mFilled;
        const uint32_t take = length < wanted ? length : wanted;
        std::memcpy(mReceiveMessage.mData + mFilled, data, take);
        mFilled += take;
        if (mFilled == mReceiveMessage.mLength) mPhase = ePhase::kEnd;
        return take;
    }
    case ePhase::kSkip: {
        const uint32_t take = length < mToSkip ? length : mToSkip;
        mToSkip -= take;
        if (mToSkip == 0) mReceivingMessageType = kIdle;
        return take;
    }
    case ePhase::kEnd:
        break;
    }
    mReceivingMessageType = kIdle;
    if (data[0] != kNetMessageEnd) {
        REPORT("ERROR - Invalid TarvoNetMessage Data Packet! - No message delimiter");
        mSink->MalformedInput();
        return 0; // the byte may start the next packet
    }
    mPacketsReceived.fetch_add(1, std::memory_order_relaxed);
    if (mSink->NetMessagePacket(mReceiveMessage) != 0) REPORT("ERROR - DUV24MessageRecieved");
    return 1;
}

uint32_t cTcpPacketParser::UtilityBytes(const uint8_t *data, uint32_t length)
{
    if (mUtilityLengthBytes < 2) {
        mUtilityLength = (mUtilityLength << 8) | data[0];
        if (++mUtilityLengthBytes == 2) {
            mFilled = 0;
            mUtilityLost = false;
            if (mUtilityBufferSize < mUtilityLength) {
                delete[] mUtilityBuffer;
                mUtilityBufferSize = 0;
                mUtilityBuffer = new (std::nothrow) uint8_t[mUtilityLength];
                if (mUtilityBuffer) {
                    mUtilityBufferSize = mUtilityLength;
                } else {
                    REPORT("Error - Out of Memory");
                    mUtilityLost = true;
                }
            }
        }
        return 1;
    }
    if (mFilled < mUtilityLength) {
        const uint32_t wanted = mUtilityLength - mFilled;
        const uint32_t take = length < wanted ? length : wanted;
        if (!mUtilityLost) std::memcpy(mUtilityBuffer + mFilled, data, take);
        mFilled += take;
        return take;
    }
    mReceivingMessageType = kIdle;
    if (data[0] != kUtilityEnd) {
        REPORT("ERROR - Invalid Util Data Packet! - No message delimiter");
        mSink->MalformedInput();
        return 0;
    }
    if (!mUtilityLost) mSink->UtilityPacket(mUtilityBuffer, mUtilityLength);
    return 1;
}

// ---------------------------------------------------------------------------
// The connection thread.

cConnectionThread::cConnectionThread(int socket, const char *peerName) : mSocket(socket)
{
    std::strncpy(mPeerName, peerName ? peerName : "", kPeerNameSize - 1);
    const int on = 1;
    if (::setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        REPORT("Failed to set socket option");
    }
    // Sends give up after a while, so a peer that stops reading cannot hold
    // a sender (or the closing handshake) for ever.
    timeval limit{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(mSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    AddConnection(this);
}

cConnectionThread::~cConnectionThread()
{
    delete[] mSendBuffer;
    if (mSocket >= 0) ::close(mSocket);
}

bool cConnectionThread::WriteAll(const uint8_t *data, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::send(mSocket, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Peer gone, or it took nothing for the send time-out.  A packet
            // may be cut off on the wire, and any packet after it would be
            // read as part of it: the connection ends here (the receive
            // thread sees the socket shut and tells the objects).
            ::shutdown(mSocket, SHUT_RDWR);
            return false;
        }
    }
    return true;
}

uint16_t cConnectionThread::Send(const cTarvoNetMessage &message)
{
    std::lock_guard<std::mutex> lock(mSendLock);
    const uint32_t needed = message.mLength + 12u;
    if (mSendBufferSize < needed) {
        delete[] mSendBuffer;
        mSendBufferSize = 0;
        mSendBuffer = new (std::nothrow) uint8_t[needed];
        if (!mSendBuffer) return 1;
        mSendBufferSize = needed;
    }
    const uint32_t length = BuildTcpPacket(message, mSendBuffer);
    WriteAll(mSendBuffer, length);
    mPacketsSent.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void cConnectionThread::SendUtil(const uint8_t *data, uint32_t length)
{
    if (length > 0xFFFF) return;
    std::lock_guard<std::mutex> lock(mSendLock);
    const uint32_t needed = length + 4;
    if (mSendBufferSize < needed) {
        delete[] mSendBuffer;
        mSendBufferSize = 0;
        mSendBuffer = new (std::nothrow) uint8_t[needed];
        if (!mSendBuffer) return;
        mSendBufferSize = needed;
    }
    mSendBuffer[0] = kUtilityStart;
    mSendBuffer[1] = static_cast<uint8_t>(length >> 8);
    mSendBuffer[2] = static_cast<uint8_t>(length & 0xFF);
    if (length > 0) std::memcpy(mSendBuffer + 3, data, length);
    mSendBuffer[3 + length] = kUtilityEnd;
    WriteAll(mSendBuffer, needed);
}

void cConnectionThread::SayBye()
{
    if (mClosing.exchange(1) != 0) return; // "BYE" goes out once
    SendUtil(kBye, sizeof kBye);
}

cConnectionThread::eRoom cConnectionThread::WaitForPoolRoom(uint16_t length)
{
    const cRegistryRouter *router = GetRegistryRouter();
    const int pool = cTarvoNetMessagePool::PoolIndexFor(length);
    if (!router || pool < 0) return eRoom::kRoom; // nothing to wait for: queuing reports
    // Each pool's own count: small traffic never holds back a large message.
    const int limit = (pool == 0 ? cTarvoNetMessagePool::kSmallCount : cTarvoNetMessagePool::kLargeCount) /
                      kLinkPoolShare;
    auto hasRoom = [&] { return router->GetMessagesInUse(pool) < limit; };
    if (hasRoom()) return eRoom::kRoom;
    // The poll thread frees messages at its delivery rate: yield for a
    // while (a short wait is the common case), then sleep in growing steps.
    constexpr int kYields = 200;
    constexpr int kFirstSleepUs = 20;
    constexpr int kLongestSleepUs = 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPoolWaitMs);
    int sleepUs = kFirstSleepUs;
    for (int round = 0;; ++round) {
        if (ShouldTerminate() || IsClosing()) return eRoom::kClosing;
        if (round < kYields) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
            sleepUs = sleepUs * 2 > kLongestSleepUs ? kLongestSleepUs : sleepUs * 2;
        }
        if (hasRoom()) return eRoom::kRoom;
        if (std::chrono::steady_clock::now() >= deadline) return eRoom::kTimedOut;
    }
}

void cConnectionThread::MalformedInput()
{
    if (!mDropOnMalformedInput.load(std::memory_order_acquire)) return;
    // Nothing more from this peer reaches the router: the rest of the block
    // is dropped and the connection closes as after the peer's "BYE".
    mDroppedForMalformedInput.store(true, std::memory_order_release);
    SayBye();
    Terminate();
}

uint16_t cConnectionThread::NetMessagePacket(cTarvoNetMessage &message)
{
    if (mDroppedForMalformedInput.load(std::memory_order_acquire)) return 0;
    switch (WaitForPoolRoom(message.mLength)) {
    case eRoom::kRoom:
    case eRoom::kTimedOut: // queued anyway: the router reports it if it is lost
        break;
    case eRoom::kClosing:
        return 0; // the connection is going: nobody reads it any more
    }
    return DUV24MessageRecieved(message);
}

void cConnectionThread::UtilityPacket(const uint8_t *data, uint32_t length)
{
    if (length == sizeof kBye && std::memcmp(data, kBye, sizeof kBye) == 0) {
        mPeerSaidBye.store(1, std::memory_order_release);
        SayBye();
        Terminate();
        return;
    }
    if (UtilMessageRecieved(data, length) != 0) REPORT("ERROR - UtilMessageRecieved");
}

int cConnectionThread::Run()
{
    while (!ShouldTerminate()) {
        // After our "BYE" the loop goes on reading only until the peer
        // answers or closes (the connection table bounds that wait).  The
        // socket stays blocking for the senders: each read alone does not wait.
        const ssize_t n = ::recv(mSocket, mReadBuffer.get(), kReadSize, MSG_DONTWAIT);
        if (n > 0) {
            mBytesReceived.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            mParser.Parse(mReadBuffer.get(), static_cast<uint32_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{mSocket, POLLIN, 0};
            ::poll(&p, 1, kReadWaitMs); // the next read tells data, end and errors apart
            continue;
        }
        SayBye(); // the peer closed the connection, or the socket failed
        Terminate();
        break;
    }
    ConnectionEnded();
    ConnectionThreadFinished(this);
    // Nothing of this object is touched after this point, so the poll thread
    // may reap it now; wake it rather than leave that to its next turn.
    mFinished.store(true, std::memory_order_release);
    MessagesWaitingEvent().Set();
    return 0;
}

cClientConnectionThread::~cClientConnectionThread()
{
    Terminate();
    WaitForExit();
}

uint16_t cClientConnectionThread::DUV24MessageRecieved(cTarvoNetMessage &message)
{
    const uint16_t id = GetConnectionId();
    message.mConnectionId = id;
    // The subscriber of an inform request is on this connection.  A payload
    // too short to hold it is passed on unchanged for the object to reject.
    if ((message.mMethod == M_ADD_INFORM || message.mMethod == M_REMOVE_INFORM) && message.mLength >= 2) {
        message.SetUShort(id, 0);
    }
    QueueReceivedMessage(message, id);
    return 0;
}

// ---------------------------------------------------------------------------
// The client thread.

cClientThread::cClientThread(const char *hostName)
{
    std::strncpy(mHostName, hostName ? hostName : "", sizeof mHostName - 1);
}

cClientThread::~cClientThread()
{
    Terminate();
    WaitForExit();
}

namespace {

bool ConnectBounded(int s, const sockaddr_in &address, int timeoutMs)
{
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    int r = ::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (r != 0 && errno != EINPROGRESS) return false;
    if (r != 0) {
        pollfd p{s, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    return ::fcntl(s, F_SETFL, flags) == 0;
}

} // namespace

int cClientThread::Run()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, mHostName, &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(mHostName, nullptr, &hints, &found) != 0 || !found) {
            ::close(s);
            return 0; // unknown host: no report
        }
        address.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    address.sin_port = htons(TcpServicePort());
    if (!ConnectBounded(s, address, kConnectTimeoutMs)) {
        ::close(s);
        if (gConnectFailureBox.load(std::memory_order_acquire))
            fw::MessageBox("Error", "Failed to connect to server", fw::kBoxOk);
        return 0;
    }
    auto *connection = new cClientConnectionThread(s, mHostName);
    if (connection->GetConnectionId() == 0xFFFF) {
        // Not in the table (it was full, and that was reported): nobody
        // would ever reap it, so it is closed here.
        delete connection;
        return 0;
    }
    StartConnection(connection);
    return 0;
}
