/*
 * Builds serial frames and TCP packets byte by byte, and plays the far end of a link over a
 * pseudo-terminal or a loopback socket. Bytes read from the terminal gather in mPending,
 * SplitFrames cuts whole frames off its front, and ReadFrameUntil returns the first one that
 * matches. On the TCP side ReadPacket uses the length in the header to know how much to read. The
 * box sink and the net object record under a mutex and hand out copies, so a test can look while
 * other threads still deliver.
 */
#include "tests/comms/commstest.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/regroutr.h"
#include "tests/support/fwtest.h"

namespace commstest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative time-out as waiting for ever. Fractions are cut off,
// so 0.9 ms left already counts as 0.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// High byte first: 0x0102 becomes 01 02.
void Put16(Bytes &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
}

Bytes Escape(const Bytes &data)
{
    Bytes out;
    for (uint8_t b : data) {
        out.push_back(b);
        if (b == 0xAA) out.push_back(0xAA);
    }
    return out;
}

// The length field holds the offset of the checksum, so it counts header and doubled bytes. It is
// filled in before the XOR because the checksum covers it. Sequence 1 with data 41 gives AA 01 01
// 00 06 41, then checksum ED and the terminator 00.
Bytes CloseDataFrame(Bytes frame, size_t lengthPos)
{
    const size_t checksumPos = frame.size();
    frame[lengthPos] = static_cast<uint8_t>(checksumPos >> 8);
    frame[lengthPos + 1] = static_cast<uint8_t>(checksumPos & 0xFF);
    uint8_t x = 0;
    for (uint8_t b : frame) x ^= b;
    frame.push_back(x);
    frame.push_back(0x00);
    return frame;
}

} // namespace

std::string Hex(const Bytes &bytes)
{
    std::string s;
    // Room for a space, two digits and the closing zero.
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// Only the data are escaped; sequence and length go out as they are, because the splitter finds
// them by position.
Bytes AckDataFrame(uint8_t sequence, const Bytes &data)
{
    Bytes frame = {0xAA, 0x01, sequence, 0, 0};
    const Bytes escaped = Escape(data);
    frame.insert(frame.end(), escaped.begin(), escaped.end());
    return CloseDataFrame(frame, 3);
}

Bytes UnackDataFrame(const Bytes &data)
{
    Bytes frame = {0xAA, 0x00, 0, 0};
    const Bytes escaped = Escape(data);
    frame.insert(frame.end(), escaped.begin(), escaped.end());
    return CloseDataFrame(frame, 2);
}

// The checksum is the XOR of the three bytes before it. 0xAA ^ 0x02 is 0xA8, so sequence 5 gives
// 0xAD; for a NAK the constant part is 0xAA ^ 0x03 = 0xA9.
Bytes AckFrame(uint8_t sequence) { return {0xAA, 0x02, sequence, static_cast<uint8_t>(sequence ^ 0xA8), 0x00}; }
Bytes NakFrame(uint8_t sequence) { return {0xAA, 0x03, sequence, static_cast<uint8_t>(sequence ^ 0xA9), 0x00}; }
Bytes ConnectFrame() { return {0xAA, 0x04, 0xAE, 0x00}; }
Bytes DisconnectFrame() { return {0xAA, 0x06, 0xAC, 0x00}; }

// The XOR runs from 0xF0 to the last payload byte and leaves out the end byte. Ids 1, 2, 3, method
// 4 and no payload give checksum F4. Nothing is escaped here; that happens when the packet is put
// into a data frame.
Bytes SerialPacket(uint16_t connectionId, uint16_t destination, uint16_t source, uint16_t method,
                   const Bytes &payload)
{
    Bytes p = {0xF0};
    for (uint16_t v : {connectionId, destination, source, method, static_cast<uint16_t>(payload.size())}) Put16(p, v);
    p.insert(p.end(), payload.begin(), payload.end());
    uint8_t x = 0;
    for (uint8_t b : p) x ^= b;
    p.push_back(x);
    p.push_back(0xF7);
    return p;
}

// The same layout without the checksum, so a packet is 12 bytes plus the payload. Payload bytes
// equal to 0xF0 or 0xF7 stay as they are, as the reader goes by the length.
Bytes TcpPacket(uint16_t connectionId, uint16_t destination, uint16_t source, uint16_t method,
                const Bytes &payload)
{
    Bytes p = {0xF0};
    for (uint16_t v : {connectionId, destination, source, method, static_cast<uint16_t>(payload.size())}) Put16(p, v);
    p.insert(p.end(), payload.begin(), payload.end());
    p.push_back(0xF7);
    return p;
}

Bytes TcpUtility(const Bytes &data)
{
    Bytes p = {0xE0};
    Put16(p, static_cast<uint16_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(0xE7);
    return p;
}

std::vector<sFrame> SplitFrames(Bytes &stream)
{
    std::vector<sFrame> frames;
    size_t i = 0;
    while (i < stream.size()) {
        if (stream[i] != 0xAA) { // keep-alive zeros (or noise) between frames
            ++i;
            continue;
        }
        if (i + 1 >= stream.size()) break;
        const uint8_t type = stream[i + 1];
        size_t total = 0;
        if (type == 0 || type == 1) {
            const size_t lengthPos = i + (type == 1 ? 3 : 2);
            if (lengthPos + 1 >= stream.size()) break;
            // The stored length is the checksum's offset; two more bytes cover checksum and
            // terminator, so a length of 6 means 8 bytes in all.
            total = ((static_cast<size_t>(stream[lengthPos]) << 8) | stream[lengthPos + 1]) + 2;
        } else if (type == 4 || type == 6) {
            total = 4;
        } else {
            total = 5;
        }
        // Stopping with i still on the 0xAA keeps the partial frame in stream, to be completed by
        // bytes the caller appends.
        if (i + total > stream.size()) break;
        sFrame f;
        f.type = type;
        f.bytes.assign(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i + total));
        if (type == 0 || type == 1) {
            const size_t start = type == 1 ? 5 : 4;
            if (type == 1) f.sequence = f.bytes[2];
            // Ends before the checksum and terminator. After an 0xAA its double is skipped, so 41
            // AA AA yields 41 AA.
            for (size_t k = start; k + 2 < f.bytes.size(); ++k) {
                f.data.push_back(f.bytes[k]);
                if (f.bytes[k] == 0xAA) ++k;
            }
        } else if (total == 5) {
            f.sequence = f.bytes[2];
        }
        frames.push_back(std::move(f));
        i += total;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<long>(i));
    return frames;
}

// The thread holds link by reference, so link must outlive the join. If exactly one waiting sender
// is not seen in time, no tick is run.
std::thread TimeOutOnceASenderWaits(cSerialRetryComms &link)
{
    return std::thread([&link] {
        if (!fwtest::WaitUntil([&link] { return link.SendersWaitingForSlot() == 1; }, 10000)) return;
        // Runs kSilenceLimit + 1 ticks, one past the limit.
        for (int tick = 0; tick <= cSerialRetryComms::kSilenceLimit; ++tick) link.RetryTimer();
    });
}

// ---------------------------------------------------------------------------

void cPty::Write(const Bytes &bytes)
{
    // A write may take only part of the bytes, so done tracks the progress. What is left after 2 s
    // is not sent.
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (done < bytes.size() && Clock::now() < deadline) {
        ssize_t n = ::write(mPty.Master(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            pollfd p{mPty.Master(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

Bytes cPty::Read(int waitMs)
{
    Bytes out;
    auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (MsLeft(deadline) > 0) {
        pollfd p{mPty.Master(), POLLIN, 0};
        if (::poll(&p, 1, out.empty() ? MsLeft(deadline) : std::min(20, MsLeft(deadline))) <= 0) {
            if (!out.empty()) break;
            // A poll that ends early with nothing read goes round again until the deadline.
            continue;
        }
        uint8_t buf[4096];
        ssize_t n = ::read(mPty.Master(), buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
}

sFrame cPty::ReadFrameUntil(bool (*pred)(const sFrame &), int timeoutMs, std::vector<sFrame> *skipped)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<sFrame> frames = SplitFrames(mPending);
        for (size_t k = 0; k < frames.size(); ++k) {
            if (pred(frames[k])) {
                // Put the frames after the match back in front of the stream.
                Bytes rest;
                // The later frames go ahead of any incomplete tail still in mPending, which keeps
                // the stream in its order for the next call.
                for (size_t j = k + 1; j < frames.size(); ++j) rest.insert(rest.end(), frames[j].bytes.begin(), frames[j].bytes.end());
                mPending.insert(mPending.begin(), rest.begin(), rest.end());
                return frames[k];
            }
            if (skipped) skipped->push_back(frames[k]);
        }
        // Checked after the split, so frames already pending are looked at even with a time-out of
        // 0. Tell the empty result by its empty bytes, since type 0 is also a real frame type.
        if (MsLeft(deadline) == 0) return {};
        // Short slices, so a line that never goes quiet still has its frames examined in between.
        Bytes more = Read(std::min(100, MsLeft(deadline)));
        mPending.insert(mPending.end(), more.begin(), more.end());
    }
}

// ---------------------------------------------------------------------------

cLoopbackPeer::cLoopbackPeer()
{
    mListener = loopback::Listen(mPort, 32);
    if (mListener < 0) throw std::runtime_error("loopback listener failed");
}

cLoopbackPeer::cLoopbackPeer(const char *address, uint16_t port) : mPort(port)
{
    mListener = loopback::ListenOn(address, port, 32);
    if (mListener < 0) throw std::runtime_error("loopback listener failed");
}

cLoopbackPeer::~cLoopbackPeer()
{
    CloseAll();
    if (mListener >= 0) ::close(mListener);
}

// The socket is recorded for CloseAll, so a caller must not close it too: the number could by then
// belong to another descriptor.
int cLoopbackPeer::Accept(int timeoutMs)
{
    const int s = loopback::Accept(mListener, timeoutMs);
    if (s >= 0) mAccepted.push_back(s);
    return s;
}

// Not entered in mAccepted, so CloseAll leaves this socket to whoever takes it.
int cLoopbackPeer::ConnectClient()
{
    return loopback::Connect(mPort);
}

void cLoopbackPeer::Write(int socket, const Bytes &bytes)
{
    loopback::WriteAll(socket, bytes.data(), bytes.size());
}

Bytes cLoopbackPeer::ReadExactly(int socket, size_t n, int timeoutMs)
{
    Bytes out(n);
    out.resize(loopback::ReadBefore(socket, out.data(), n, Clock::now() + std::chrono::milliseconds(timeoutMs)));
    return out;
}

// Each of the three reads gets the full timeoutMs, so a slow packet can take up to three times as
// long. A packet cut short comes back incomplete. Any first byte other than 0xE0 is read as a net
// message.
Bytes cLoopbackPeer::ReadPacket(int socket, int timeoutMs)
{
    Bytes first = ReadExactly(socket, 1, timeoutMs);
    if (first.empty()) return {};
    if (first[0] == 0xE0) {
        Bytes length = ReadExactly(socket, 2, timeoutMs);
        if (length.size() < 2) return first;
        const size_t n = (static_cast<size_t>(length[0]) << 8) | length[1];
        Bytes rest = ReadExactly(socket, n + 1, timeoutMs);
        first.insert(first.end(), length.begin(), length.end());
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }
    Bytes header = ReadExactly(socket, 10, timeoutMs);
    first.insert(first.end(), header.begin(), header.end());
    if (header.size() < 10) return first;
    const size_t n = (static_cast<size_t>(header[8]) << 8) | header[9];
    // One byte more than the payload, for the end byte.
    Bytes rest = ReadExactly(socket, n + 1, timeoutMs);
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Data that arrive before the close are read and dropped. A receive error, such as a reset, counts
// as closed as well.
bool cLoopbackPeer::WaitForClose(int socket, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (MsLeft(deadline) > 0) {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(deadline)) != 1) return false;
        uint8_t buf[256];
        ssize_t n = ::recv(socket, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

void cLoopbackPeer::CloseAll()
{
    for (int s : mAccepted) ::close(s);
    // Emptied so that the destructor does not close the same sockets again after a test has called
    // this.
    mAccepted.clear();
}

// ---------------------------------------------------------------------------

cCountingSink::~cCountingSink()
{
    // Otherwise the framework would keep a pointer to a destroyed sink.
    if (mInstalled) fw::SetBoxSink(nullptr);
}

void cCountingSink::ShowBox(const fw::sBox &box)
{
    std::lock_guard<std::mutex> lock(mLock);
    ++mCounts[box.kind == fw::eBoxKind::ErrorReport ? box.message : box.text];
    ++mTotal;
}

void cCountingSink::Install()
{
    fw::SetBoxSink(this);
    mInstalled = true;
}

int cCountingSink::Count(const std::string &message) const
{
    std::lock_guard<std::mutex> lock(mLock);
    // Looked up with find, so asking for an unseen message adds no entry.
    auto it = mCounts.find(message);
    return it == mCounts.end() ? 0 : it->second;
}

int cCountingSink::Total() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mTotal;
}

std::map<std::string, int> cCountingSink::Counts() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mCounts;
}

// ---------------------------------------------------------------------------

cLinkObserver::cLinkObserver(const char *name, uint16_t numParameters) : cNetObject(name, numParameters, 0), mFind(128) {}

cLinkObserver::~cLinkObserver()
{
    // Done here, while the overrides and the recorded lists still exist; in the base destructor
    // they would be gone.
    Unregister();
}

void cLinkObserver::EntrypointMessage(cTarvoNetMessage &message)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        sMessage m{message.mConnectionId, message.mDestination, message.mSource, message.mMethod, {}};
        if (message.mLength) m.payload.assign(message.mData, message.mData + message.mLength);
        mMessages.push_back(std::move(m));
    }
    // Called after the lock is released, so the base class never runs under mLock. Methods outside
    // this range are only recorded.
    if (message.mMethod >= M_ADD_INFORM && message.mMethod <= M_OBJECT_DELETED) cNetObject::EntrypointMessage(message);
}

void cLinkObserver::ConnectionFinished(uint16_t connectionId)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mFinished.push_back(connectionId);
    }
    cNetObject::ConnectionFinished(connectionId);
}

std::vector<cLinkObserver::sMessage> cLinkObserver::Messages() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mMessages;
}

// Spares a polling test the copy of every payload that Messages makes.
size_t cLinkObserver::MessageCount() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mMessages.size();
}

std::vector<uint16_t> cLinkObserver::Finished() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mFinished;
}

// The closing zero is sent too, so "X" has length 2. The one mFind is refilled at each call, so
// calls must not overlap.
void cLinkObserver::Find(const char *name)
{
    mFind.mConnectionId = 0;
    mFind.mDestination = 0;
    mFind.mSource = GetHandle();
    mFind.mMethod = M_FIND;
    mFind.SetLength(static_cast<uint16_t>(std::strlen(name) + 1));
    mFind.SetString(name, 0);
    SendNetMessage(mFind);
}

} // namespace commstest
