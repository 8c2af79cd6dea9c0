// The answering side of TCP: a listening socket whose accepted connections
// enter the connection table exactly like the ones this unit opens (the
// same connection thread class, ids 5 to 14, "BYE", reaping,
// ConnectionFinished).  A connection for which the table has no room is
// closed at once.  Every connection gets TCP keep-alive (connthrd.h), so a peer that
// vanished without closing is found and reaped; a peer that sends anything
// but packets is dropped (cConnectionThread::SetDropOnMalformedInput).
//
// Threads: the owner thread opens, starts and stops the listener; the
// listener's own thread accepts (it waits in poll() without a time-out on
// the socket and a wake descriptor that Terminate writes).  The log hook
// is called on the listener thread, no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "comms/addressfilter.h"

class cTcpListener : public fw::cThread {
public:
    static constexpr int kBacklog = 16;
    // A display that leaves is told gone a moment before its thread has
    // ended, and its slot is free once the poll thread has reaped it.  So a
    // peer accepted while the table is full waits up to kReapWaitMs for a
    // slot (asking the poll thread to reap whenever an ended connection
    // waits for it) before it is refused.
    static constexpr int kReapWaitMs = 2000;
    // The send buffer of an accepted socket: what a display that stops
    // reading can hold back before the connection's bounded send gives up
    // and ends it (the kernel's own growth could let it hold megabytes).
    static constexpr int kSendBufferBytes = 64 * 1024;

    using LogHook = std::function<void(const std::string &line)>;

    explicit cTcpListener(LogHook log);
    // Stops the thread (the owner must not hold the registry lock) and
    // closes the socket.  Owner thread.
    ~cTcpListener() override;
    // Asks the thread to end and wakes it.  Any thread; never blocks.
    void Terminate() override;

    // Binds a dotted IPv4 address (or "0.0.0.0", or a host name resolved to
    // its first IPv4 address) and port (0: one the system picks) and
    // listens.  False, with error set, when that fails.  Owner thread,
    // before Start; blocks only on name resolution.
    bool Open(const std::string &address, uint16_t port, std::string &error);
    // Serves only peers whose address the filter allows; every other
    // connection is closed as soon as it is accepted, before a byte is read,
    // and logged with its address.  Without a call every peer is served.
    // Owner thread, before Start.
    void SetAllowed(const cAddressFilter &filter);
    // The bound address and port (after Open).  Any thread.
    const std::string &Address() const { return mAddress; }
    uint16_t Port() const { return mPort.load(std::memory_order_acquire); }
    // Connections accepted and entered / refused because the table was full.
    // Any thread.
    uint32_t Accepted() const { return mAccepted.load(std::memory_order_acquire); }
    uint32_t Refused() const { return mRefused.load(std::memory_order_acquire); }
    // Connections closed because their address is not allowed.  Any thread.
    uint32_t RefusedByAddress() const { return mRefusedByAddress.load(std::memory_order_acquire); }

protected:
    int Run() override;

private:
    void Accept();

    LogHook mLog;
    const int mWakeFd;         // eventfd, written once by Terminate
    int mSocket = -1;          // owner thread until Start, then the listener thread
    std::string mAddress;      // set by Open
    std::atomic<uint16_t> mPort{0};
    std::atomic<uint32_t> mAccepted{0};
    std::atomic<uint32_t> mRefused{0};
    std::atomic<uint32_t> mRefusedByAddress{0};
    bool mFiltered = false;     // owner thread until Start, then read by the listener thread
    cAddressFilter mAllowed;    // likewise
};
