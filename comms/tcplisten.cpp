/*
 * Accepts TCP peers on one IPv4 listening socket and starts a connection object for each one that
 * gets a place in the connection table. Open must succeed before the thread runs, because Run
 * polls the socket that Open stored. Terminate ends that wait through an eventfd. Accept takes a
 * peer through the address filter, a bounded wait for a slot and the table's own verdict, in that
 * order, and counts the outcome in atomics that other threads may read.
 */
#include "comms/tcplisten.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/regroutr.h"
#include "comms/connthrd.h"
#include "comms/netconnt.h"

namespace {

constexpr uint16_t kNoConnection = 0xFFFF;
constexpr int kTcpSlotCount = 10; // connection ids 5 to 14

std::string ErrnoText(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void BoundSendBuffer(int s)
{
    const int bytes = cTcpListener::kSendBufferBytes;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

} // namespace

cTcpListener::cTcpListener(LogHook log) : mLog(std::move(log)), mWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

cTcpListener::~cTcpListener()
{
    // The thread has to end before the descriptors are closed, since its poll uses both and a
    // closed number could be reused by another open.
    Terminate();
    WaitForExit();
    if (mSocket >= 0) ::close(mSocket);
    if (mWakeFd >= 0) ::close(mWakeFd);
}

bool cTcpListener::Open(const std::string &address, uint16_t port, std::string &error)
{
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0 || !found) {
            error = "cannot resolve listening address " + address;
            return false;
        }
        bound.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = ErrnoText("socket");
        return false;
    }
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) != 0 || ::listen(s, kBacklog) != 0) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
        // The text is built before close, which may overwrite errno.
        error = ErrnoText(("cannot listen on " + std::string(text) + ":" + std::to_string(port)).c_str());
        ::close(s);
        return false;
    }
    // With port 0 the system picks the port at bind, so the real one is read back: a request for 0
    // may end up as 40321.
    sockaddr_in actual{};
    socklen_t size = sizeof actual;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&actual), &size);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &actual.sin_addr, text, sizeof text);
    mAddress = text;
    mPort.store(ntohs(actual.sin_port), std::memory_order_release);
    mSocket = s;
    return true;
}

void cTcpListener::Terminate()
{
    // The stop request goes first, so the woken thread finds it when it tests ShouldTerminate. The
    // eventfd is never read back: it stays readable, and a stop that falls between that test and
    // poll still wakes the thread.
    fw::cThread::Terminate();
    const uint64_t one = 1;
    if (mWakeFd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
    }
}

void cTcpListener::SetAllowed(const cAddressFilter &filter)
{
    mAllowed = filter;
    mFiltered = true;
}

int cTcpListener::Run()
{
    while (!ShouldTerminate()) {
        // No time-out: the listener wakes for a peer or for its end.
        pollfd p[2] = {{mSocket, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready > 0 && (p[0].revents & POLLIN)) Accept();
    }
    return 0;
}

void cTcpListener::Accept()
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int s = ::accept4(mSocket, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
    if (s < 0) {
        // A peer that gave up before it was accepted, or no descriptors left:
        // the next turn tries again.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && mLog) mLog(ErrnoText("accept"));
        return;
    }
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    const std::string from = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
    if (mFiltered && !mAllowed.Allows(ntohl(peer.sin_addr.s_addr))) {
        ::close(s);
        mRefusedByAddress.fetch_add(1, std::memory_order_acq_rel);
        if (mLog) mLog("refused connection from " + from + ": address not allowed (--allow " + mAllowed.Text() + ")");
        return;
    }
    BoundSendBuffer(s);
    const auto reapDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReapWaitMs);
    // With 10 connections counted, this looks again about every millisecond for at most 2000 ms,
    // while further peers wait in the listen backlog. Leaving the loop promises no slot: the id
    // check below decides.
    while (GetTcpConnectionCount() >= kTcpSlotCount && std::chrono::steady_clock::now() < reapDeadline &&
           !ShouldTerminate()) {
        if (GetTcpConnectionsAwaitingReap() > 0)
            MessagesWaitingEvent().Set(); // the poll thread reaps on its next turn
        fw::SleepMs(1);
    }
    // The peer name is the address alone, as a path would name the host.
    auto *connection = new cClientConnectionThread(s, address);
    if (connection->GetConnectionId() == kNoConnection) {
        // The table had no room (and said so): closed at once.
        delete connection;
        mRefused.fetch_add(1, std::memory_order_acq_rel);
        if (mLog) mLog("refused connection from " + from + ": all connections in use");
        return;
    }
    connection->SetDropOnMalformedInput(true);
    // The id is copied before the start, because a started connection can end and be reaped at its
    // own time; the pointer is not used after StartConnection.
    const uint16_t id = connection->GetConnectionId();
    StartConnection(connection);
    mAccepted.fetch_add(1, std::memory_order_acq_rel);
    if (mLog) mLog("display connected from " + from + " as connection " + std::to_string(id));
}
