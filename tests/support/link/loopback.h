// TCP sockets on 127.0.0.1 for tests and benchmarks: a listener on a port
// chosen at run time, clients connected to it, and the write-all and
// read-exactly loops over a stream socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace loopback {

using Clock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1; port is set to the one the system chose.
// -1 when the socket cannot be bound or listen.
int Listen(uint16_t &port, int backlog = 4);
// A listening socket on the loopback address (127.x.y.z) and port given; -1
// when it cannot be bound or listen.
int ListenOn(const char *address, uint16_t port, int backlog = 4);
// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
uint16_t ClosedPort();
// A client socket connected to 127.0.0.1:port, or -1.  A receive buffer
// size other than 0 is set before connecting.
int Connect(uint16_t port, int receiveBufferBytes = 0);
// A client socket bound to the loopback address from (any of 127.0.0.0/8)
// and connected to to:port, or -1.
int ConnectBetween(const char *from, const char *to, uint16_t port);
// Accepts one connection on listener, waiting at most timeoutMs (-1: for
// ever); the accepted socket or -1.
int Accept(int listener, int timeoutMs = -1);
void NoDelay(int socket);

// Writes all n bytes (interrupted writes are resumed); false when the
// socket fails or closes first.
bool WriteAll(int socket, const void *data, size_t n);
// Blocks until n bytes are read; false when the socket fails or closes.
bool ReadAll(int socket, void *out, size_t n);
// Reads up to n bytes before deadline; how many came (n unless the time ran
// out or the socket failed or closed).
size_t ReadBefore(int socket, void *out, size_t n, Clock::time_point deadline);

// A connected pair of loopback sockets, both with TCP_NODELAY; closed on
// destruction.  Ok() tells whether it was made.
class cSocketPair {
public:
    cSocketPair();
    ~cSocketPair();
    cSocketPair(const cSocketPair &) = delete;
    cSocketPair &operator=(const cSocketPair &) = delete;
    bool Ok() const { return mClient >= 0 && mServer >= 0; }
    int Client() const { return mClient; }
    int Server() const { return mServer; }

private:
    int mClient = -1;
    int mServer = -1;
};

} // namespace loopback
