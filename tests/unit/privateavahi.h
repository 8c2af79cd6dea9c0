// A DNS-SD world of the test's own: a network namespace with only the
// loopback interface (up, multicast on), a mount namespace whose /run is a
// fresh tmpfs, a private D-Bus system bus there and an Avahi daemon that
// uses the loopback interface alone.  Nothing of it is seen outside the
// test process and its children.
//
//   EnterPrivateNetwork   main(), before any thread: the namespaces
//   cPrivateAvahi         the bus and the daemon, started and stopped by PID
//
// Only root can run these tests (the daemon does not start in a user
// namespace); elsewhere PrivateNetworkProblem() says what stopped it and the
// tests skip, saying so.
#pragma once

#include <sys/types.h>

#include <string>

namespace unittest {

// Enters new network and mount namespaces (root only), mounts a tmpfs on /run, brings the loopback interface up with
// multicast and points DBUS_SYSTEM_BUS_ADDRESS at the private bus.  False,
// with why set, when any step is refused.  Single-threaded: call first in
// main().
bool EnterPrivateNetwork(std::string &why);
// Whether EnterPrivateNetwork succeeded, and if not why.
bool InPrivateNetwork();
const std::string &PrivateNetworkProblem();

// The private bus's address (the system bus for every process of the test).
inline constexpr char kPrivateBusPath[] = "/run/dbus/system_bus_socket";

class cPrivateAvahi {
public:
    static constexpr int kStartMs = 20000;
    cPrivateAvahi() = default;
    // Stops both by PID.
    ~cPrivateAvahi();

    // Starts the bus (when it does not run yet) and waits until it accepts
    // connections.  False, with the problem in Log(), on failure or after
    // kStartMs.
    bool StartBus();
    // StartBus, then the daemon, and waits for its "Server startup
    // complete".  Same failures.
    bool Start();
    // Ends the daemon (SIGTERM, then SIGKILL after a bound) and reaps it;
    // the bus stays.
    void StopDaemon();
    void Stop();
    std::string Log() const;

private:
    pid_t mBus = -1;
    pid_t mDaemon = -1;
    std::string mFolder;
    std::string mDaemonLog;
    std::string mProblem;
};

} // namespace unittest
