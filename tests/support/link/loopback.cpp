#include "tests/support/link/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

namespace {

sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

int MsLeft(Clock::time_point deadline)
{
    // The cast drops fractions, so 0.9 ms left counts as 0. A passed deadline must also give 0,
    // because poll takes a negative timeout as waiting without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A socket bound to 127.0.0.1 on a port the system chooses, or -1.
int BindAny(uint16_t &port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a = LoopbackAddress(0);
    socklen_t size = sizeof a;
    // Binding to port 0 makes the system pick one, and getsockname then writes the real port into
    // a.
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

} // namespace

int Listen(uint16_t &port, int backlog)
{
    const int s = BindAny(port);
    // A failed BindAny skips this block, and its -1 is returned below.
    if (s >= 0 && ::listen(s, backlog) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int ListenOn(const char *address, uint16_t port, int backlog)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a = LoopbackAddress(port);
    // SO_REUSEADDR lets a fixed port be bound again while old connections on it are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // inet_pton replaces the loopback address set above and returns 1 only for valid dotted IPv4
    // text.
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

uint16_t ClosedPort()
{
    uint16_t port = 0;
    const int s = BindAny(port);
    // The port was bound but never listened on, so a connection to it is refused unless another
    // socket takes it first. If binding failed, port is still 0.
    if (s >= 0) ::close(s);
    return port;
}

int Connect(uint16_t port, int receiveBufferBytes)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // Set before connecting because TCP settles its window scaling during the handshake. Zero or
    // less keeps the system's default size.
    if (receiveBufferBytes > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    const sockaddr_in a = LoopbackAddress(port);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int ConnectBetween(const char *from, const char *to, uint16_t port)
{
    sockaddr_in local = LoopbackAddress(0);
    sockaddr_in remote = LoopbackAddress(port);
    // Both addresses are parsed before a socket exists, so this return has nothing to close.
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 || ::inet_pton(AF_INET, to, &remote.sin_addr) != 1) return -1;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (::bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int Accept(int listener, int timeoutMs)
{
    pollfd p{listener, POLLIN, 0};
    // poll gives 1 when a connection is waiting, 0 on time-out and -1 on error; only the first
    // goes on to accept.
    if (::poll(&p, 1, timeoutMs) != 1) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void NoDelay(int socket)
{
    // Turns off Nagle's algorithm, so small writes are not held back to be merged with later ones.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool WriteAll(int socket, const void *data, size_t n)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE. A send may
        // take only part: if 6 of 10 bytes go, the next pass sends 4 from offset 6.
        const ssize_t put = ::send(socket, bytes + done, n - done, MSG_NOSIGNAL);
        if (put <= 0) {
            if (put < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool ReadAll(int socket, void *out, size_t n)
{
    auto *bytes = static_cast<uint8_t *>(out);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(socket, bytes + done, n - done, 0);
        // 0 means the peer closed its side before n bytes arrived.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

size_t ReadBefore(int socket, void *out, size_t n, Clock::time_point deadline)
{
    auto *bytes = static_cast<uint8_t *>(out);
    size_t done = 0;
    while (done < n) {
        pollfd p{socket, POLLIN, 0};
        // The time left is worked out anew on each pass, so the deadline bounds the whole read and
        // not each piece. If 3 of 8 bytes arrive in time, the result is 3.
        if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
        const ssize_t got = ::recv(socket, bytes + done, n - done, 0);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

cSocketPair::cSocketPair()
{
    uint16_t port = 0;
    const int listener = Listen(port);
    if (listener < 0) return;
    mClient = Connect(port);
    // One thread can connect and then accept, because the system completes the handshake and
    // queues the connection on the listener.
    if (mClient >= 0) mServer = Accept(listener);
    ::close(listener);
    if (mClient >= 0) NoDelay(mClient);
    if (mServer >= 0) NoDelay(mServer);
}

cSocketPair::~cSocketPair()
{
    if (mClient >= 0) ::close(mClient);
    if (mServer >= 0) ::close(mServer);
}

} // namespace loopback
