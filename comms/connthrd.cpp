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
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "framework/regroutr.h"
#include "comms/netconnt.h"

static const char kUnitName[] = "connthrd";

namespace {

constexpr uint8_t kUtilityStart = 0xE0;
constexpr uint8_t kUtilityEnd = 0xE7;
constexpr uint16_t kDefaultServicePort = 2169;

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

namespace {

void SetKeepAlive(int s)
{
    const int on = 1;
    const int idle = cConnectionThread::kKeepAliveIdleS;
    const int interval = cConnectionThread::kKeepAliveIntervalS;
    const int probes = cConnectionThread::kKeepAliveProbes;
    // Best effort: a socket without keep-alive still works.
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kPrefetchAhead = 512;

// Asks for the cache line in the state a write needs (a read prefetch would
// leave it shared with the writer's core).  Only a hint.
inline void PrefetchForWriting(const uint8_t *at)
{
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*at));
#else
    __builtin_prefetch(at, 1, 3);
#endif
}

int64_t SteadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now().time_since_epoch()).count();
}

} // namespace

cConnectionThread::cConnectionThread(int socket, const char *peerName)
    : mSocket(socket), mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    std::strncpy(mPeerName, peerName ? peerName : "", kPeerNameSize - 1);
    const int on = 1;
    if (::setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        REPORT("Failed to set socket option");
    }
    SetKeepAlive(mSocket);
    AddConnection(this);
}

cConnectionThread::~cConnectionThread()
{
    if (mWriter.joinable()) mWriter.join(); // only if Run never got to it
    if (mSocket >= 0) ::close(mSocket);
    if (mWakeFd >= 0) ::close(mWakeFd);
}

void cConnectionThread::Terminate()
{
    fw::cThread::Terminate();
    const uint64_t one = 1;
    if (mWakeFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
    }
    mWake.Set();
}

uint8_t *cConnectionThread::sBytes::Append(size_t n)
{
    if (size + n > capacity) {
        size_t grown = capacity < 4096 ? 4096 : capacity * 2;
        while (grown < size + n) grown *= 2;
        std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[grown]);
        if (!bigger) return nullptr;
        if (size > 0) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = grown;
    }
    uint8_t *at = data.get() + size;
    size += n;
    return at;
}

uint32_t cConnectionThread::GetPacketsSent() const
{
    std::lock_guard<fw::cPoolLock> lock(mQueueLock);
    return mPacketsQueued;
}

uint32_t cConnectionThread::GetQueuedBytes() const
{
    std::lock_guard<fw::cPoolLock> lock(mQueueLock);
    return static_cast<uint32_t>(mQueue.size) + mWriting;
}

cLinkIF::sStatistics cConnectionThread::Statistics() const
{
    sStatistics out;
    out.packetsReceived = GetPacketsReceived();
    out.packetsSent = GetPacketsSent();
    out.strayBytes = GetStrayBytes();
    out.refused = mRefused.load(std::memory_order_relaxed);
    out.bytesReceived = GetBytesReceived();
    out.queuedBytes = GetQueuedBytes();
    out.directWrites = GetDirectWrites();
    out.queueWrites = GetWrites();
    return out;
}

cLinkIF::eSendResult cConnectionThread::QueueBytes(const uint8_t *head, uint32_t headLength, const uint8_t *body,
                                                   uint32_t bodyLength, const uint8_t *tail, uint32_t tailLength,
                                                   bool force)
{
    const uint32_t length = headLength + bodyLength + tailLength;
    bool wake = false;
    bool direct = false;
    {
        std::lock_guard<fw::cPoolLock> lock(mQueueLock);
        if (mWriterStop || (!force && mByeQueued)) return eSendResult::kClosed;
        if (!force && mQueue.size + mWriting + length > kSendQueueBytes) {
            mRefused.fetch_add(1, std::memory_order_relaxed);
            return eSendResult::kRefused;
        }
        // Nothing waits and the writer sleeps: the packet goes straight to
        // the socket from here, unless packets come close together (then
        // the writer gathers them into one write).
        if (!force && mQueue.size == 0 && mWriting == 0 && !mDirect && mWriterIdle) {
            const int64_t now = SteadyNowUs();
            direct = now - mLastDirectUs >= kDirectGapUs;
            mLastDirectUs = now;
        }
        if (direct) {
            mDirect = true;
            ++mPacketsQueued;
        } else {
            uint8_t *at = mQueue.Append(length);
            if (!at) {
                mRefused.fetch_add(1, std::memory_order_relaxed);
                return eSendResult::kRefused;
            }
            std::memcpy(at, head, headLength);
            if (bodyLength > 0) std::memcpy(at + headLength, body, bodyLength);
            std::memcpy(at + headLength + bodyLength, tail, tailLength);
            // This buffer was the writer's last batch: its lines are in the
            // writer's cache, and the fence of every later lock would wait
            // for each of them in turn.  Claiming one well ahead now lets
            // those waits overlap.
            if (mQueue.size + kPrefetchAhead < mQueue.capacity)
                PrefetchForWriting(mQueue.data.get() + mQueue.size + kPrefetchAhead);
            if (force) {
                mByeQueued = true; // nothing is queued after the "BYE"
            } else {
                ++mPacketsQueued;
            }
            wake = mWriterIdle && !mDirect;
            if (wake) mWriterIdle = false;
        }
    }
    if (direct) {
        WriteDirect(head, headLength, body, bodyLength, tail, tailLength);
        return eSendResult::kQueued;
    }
    if (wake) mWake.Set();
    return eSendResult::kQueued;
}

void cConnectionThread::WriteDirect(const uint8_t *head, uint32_t headLength, const uint8_t *body, uint32_t bodyLength,
                                    const uint8_t *tail, uint32_t tailLength)
{
    iovec parts[3] = {{const_cast<uint8_t *>(head), headLength},
                      {const_cast<uint8_t *>(body), bodyLength},
                      {const_cast<uint8_t *>(tail), tailLength}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    const ssize_t n = ::sendmsg(mSocket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    const size_t length = static_cast<size_t>(headLength) + bodyLength + tailLength;
    size_t done = n > 0 ? static_cast<size_t>(n) : 0;
    mDirectWrites.fetch_add(1, std::memory_order_relaxed);
    // A lone packet is mostly a request or a change the peer answers: the
    // poll thread stays awake for the answer instead of sleeping.
    if (n > 0) cSyscallPollThread::StayAwakeFor(cSyscallPollThread::kStayAwakeAfterRequestNs);
    bool wake = false;
    {
        std::lock_guard<fw::cPoolLock> lock(mQueueLock);
        mDirect = false;
        if (done < length) {
            // The socket took only part (or failed): the rest goes first,
            // ahead of what was queued meanwhile, and the writer deals with
            // it (a socket that stays full, an error) as with any batch.
            const size_t rest = length - done;
            if (mQueue.Append(rest)) {
                uint8_t *data = mQueue.data.get();
                std::memmove(data + rest, data, mQueue.size - rest);
                for (size_t i = 0; i < 3; ++i) {
                    const size_t skip = done < parts[i].iov_len ? done : parts[i].iov_len;
                    done -= skip;
                    const size_t take = parts[i].iov_len - skip;
                    if (take > 0) std::memcpy(data, static_cast<uint8_t *>(parts[i].iov_base) + skip, take);
                    data += take;
                }
            } else {
                // No memory for the rest: the packet is cut off, and
                // nothing may follow it.
                mQueue.size = 0;
                mClosing.store(1, std::memory_order_release);
                ::shutdown(mSocket, SHUT_RDWR);
            }
        }
        wake = mWriterIdle && (mQueue.size > 0 || mWriterStop);
        if (wake) mWriterIdle = false;
    }
    if (wake) mWake.Set();
}

cLinkIF::eSendResult cConnectionThread::QueueSend(const cTarvoNetMessage &message, bool /*acknowledged*/)
{
    uint8_t head[1 + kWireHeaderSize];
    head[0] = kNetMessageStart;
    EncodeWireHeader(WireHeaderOf(message), head + 1);
    const uint8_t tail = kNetMessageEnd;
    return QueueBytes(head, sizeof head, message.mData, message.mLength, &tail, 1, false);
}

uint16_t cConnectionThread::Send(const cTarvoNetMessage &message)
{
    return QueueSend(message, true) == eSendResult::kQueued ? 0 : 1;
}

void cConnectionThread::SayBye()
{
    if (mClosing.exchange(1) != 0) return; // "BYE" goes out once
    const uint8_t head[3] = {kUtilityStart, 0, sizeof kBye};
    const uint8_t tail = kUtilityEnd;
    QueueBytes(head, sizeof head, kBye, sizeof kBye, &tail, 1, true);
}

bool cConnectionThread::WriteAll(const uint8_t *data, size_t length)
{
    size_t done = 0;
    auto lastProgress = SteadyClock::now();
    while (done < length) {
        const ssize_t n = ::send(mSocket, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = SteadyClock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Asked to end, the rest goes only while the socket takes it.
            const int boundMs = ShouldTerminate() ? kEndFlushMs : kSendTimeoutMs;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  lastProgress + std::chrono::milliseconds(boundMs) - SteadyClock::now())
                                  .count();
            if (left > 0) {
                pollfd p[2] = {{mSocket, POLLOUT, 0}, {mWakeFd, POLLIN, 0}};
                // Once woken for the end, only the socket is waited for.
                ::poll(p, ShouldTerminate() ? 1 : 2, static_cast<int>(left));
                continue;
            }
            if (!ShouldTerminate()) {
                mSlowReader.store(true, std::memory_order_release);
                fw::DebugTrace("connection " + std::to_string(GetConnectionId()) + " to " + mPeerName +
                               " ended: the peer read nothing for " + std::to_string(kSendTimeoutMs) + " ms");
            }
        }
        // Peer gone, or it took nothing for the send time-out.  A packet
        // may be cut off on the wire, and any packet after it would be
        // read as part of it: the connection ends here (the receive thread
        // sees the socket shut and tells the objects).
        mClosing.store(1, std::memory_order_release);
        ::shutdown(mSocket, SHUT_RDWR);
        return false;
    }
    return true;
}

void cConnectionThread::WriterLoop()
{
    sBytes batch;
    for (;;) {
        bool stop = false;
        {
            // Senders take the lock for every packet: a writer that spun on
            // it would pull its cache line away from them at every look, so
            // it gives the processor up between tries instead.
            while (!mQueueLock.try_lock()) std::this_thread::yield();
            std::lock_guard<fw::cPoolLock> lock(mQueueLock, std::adopt_lock);
            mWriting = 0;
            if (mDirect) {
                // A sender is writing a packet itself: nothing may overtake
                // it, and it wakes the writer when it is done.
                mWriterIdle = true;
            } else if (mQueue.size == 0) {
                stop = mWriterStop;
                mWriterIdle = !stop;
            } else {
                std::swap(batch, mQueue); // the old batch's buffer is reused
                mQueue.size = 0;
                mWriting = static_cast<uint32_t>(batch.size);
            }
        }
        if (stop) return; // stopped with nothing left to write
        if (batch.size == 0) {
            mWake.Wait(-1); // until a sender queues (or the end)
            continue;
        }
        mWrites.fetch_add(1, std::memory_order_relaxed);
        if (!WriteAll(batch.data.get(), batch.size)) {
            std::lock_guard<fw::cPoolLock> lock(mQueueLock);
            mWriterStop = true; // nothing follows a packet that may be cut off
            mQueue.size = 0;
            mWriting = 0;
            return;
        }
        batch.size = 0;
    }
}

void cConnectionThread::WaitForSendQueue()
{
    // Only while a peer writes much faster than it reads: a short sleep per
    // look is enough, and nobody has to wake this thread.
    for (;;) {
        {
            std::lock_guard<fw::cPoolLock> lock(mQueueLock);
            if (mQueue.size + mWriting <= kHoldReadsAboveBytes || mWriterStop) return;
        }
        if (ShouldTerminate()) return;
        fw::SleepMs(1);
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
    WaitForSendQueue();
    // After the bound the message is queued anyway (the router reports it
    // if it is lost); a connection that is going drops it.
    if (!WaitForRouterRoom(message.mLength, [this] { return ShouldTerminate() || IsClosing(); })) return 0;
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
    mWriter = std::thread([this] { WriterLoop(); });
    while (!ShouldTerminate()) {
        // After our "BYE" the loop goes on reading only until the peer
        // answers or closes (the connection table bounds that wait).
        const ssize_t n = ::recv(mSocket, mReadBuffer.get(), kReadSize, MSG_DONTWAIT);
        if (n > 0) {
            mBytesReceived.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            mParser.Parse(mReadBuffer.get(), static_cast<uint32_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Nothing to do until the peer sends or the connection is asked
            // to end: no time-out, so an idle connection never wakes.
            pollfd p[2] = {{mSocket, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
            ::poll(p, 2, -1); // the next read tells data, end and errors apart
            continue;
        }
        SayBye(); // the peer closed the connection, or the socket failed
        Terminate();
        break;
    }
    {
        // What is still queued (our "BYE" answer) goes out within the end's
        // bound; then the writer returns.
        std::lock_guard<fw::cPoolLock> lock(mQueueLock);
        mWriterStop = true;
    }
    mWake.Set();
    mWriter.join();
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
