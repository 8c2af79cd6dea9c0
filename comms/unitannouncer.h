// A unit made known by name on the local network: DNS-SD (service type
// _fenwave._tcp) through the Avahi daemon's client library.
//
// The announcer keeps trying for as long as it lives: without a daemon it
// logs that once and announces when a daemon appears; a daemon that goes
// away and comes back gets the service again.  A name another service
// already holds is replaced by the alternative the library offers ("Fenwave
// unit on studio #2") and the change is logged.
//
// Where it is announced: a unit listening on a loopback address can be
// reached only from its own machine, so it is announced on the loopback
// interface alone (displays on the same machine find it, no other machine
// hears of it); a unit listening on one address is announced on the
// interface that holds it, and one listening on 0.0.0.0 on every interface.
//
// Threads: the owner thread starts and stops it.  The client library runs on
// the announcer's own thread; the log hook is called there, whole lines, with
// the library's lock held, so it must not call back into the announcer.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "comms/avahiclient.h"

struct AvahiClient;
struct AvahiEntryGroup;

// The service type every unit is announced and browsed as.
inline constexpr char kUnitServiceType[] = "_fenwave._tcp";
// The longest service name DNS-SD carries (one DNS label), in bytes.
inline constexpr size_t kMaxServiceNameBytes = 63;

// "Fenwave unit on HOST", cut to kMaxServiceNameBytes without splitting a
// UTF-8 sequence.  Pure.
std::string DefaultUnitServiceName(const std::string &hostName);
// True for a name DNS-SD can carry: 1 to kMaxServiceNameBytes bytes, no
// control characters.  Pure.
bool IsValidServiceName(const std::string &name);
// The interface a unit listening on address (dotted IPv4) is announced on:
// the loopback interface's index for a loopback address, the index of the
// interface holding address, or -1 (every interface) for 0.0.0.0 or an
// address no interface holds.  Reads the interfaces; any thread.
int AnnounceInterfaceFor(const std::string &address);

class cUnitAnnouncer {
public:
    using LogHook = std::function<void(const std::string &line)>;

    // Without a system bus to reach a daemon through, the client is made
    // again this often (with a bus, the library itself waits for a daemon).
    static constexpr unsigned kRetryMs = 15000;

    struct sService {
        std::string name;        // wanted name (IsValidServiceName)
        uint16_t port = 0;       // the TCP port displays connect to
        int interfaceIndex = -1; // -1: every interface (AnnounceInterfaceFor)
    };

    explicit cUnitAnnouncer(LogHook log);
    // Stop().  Owner thread.
    ~cUnitAnnouncer();
    cUnitAnnouncer(const cUnitAnnouncer &) = delete;
    cUnitAnnouncer &operator=(const cUnitAnnouncer &) = delete;

    // Starts the announcer's thread; the service is announced as soon as a
    // daemon answers.  False, with error set, only when the library cannot
    // start at all (no memory, no thread).  Owner thread; does not wait for
    // the daemon.
    bool Start(const sService &service, std::string &error);
    // Withdraws the service and ends the thread.  Owner thread, never from
    // the log hook; blocks until the thread has ended.  Idempotent.
    void Stop();

    // The name the service is announced under now; empty while it is not
    // (no daemon yet, or being registered).  Any thread.
    std::string AnnouncedName() const;

private:
    // Announcer thread, library lock held.
    void OnClientState(AvahiClient *client, int state);
    void OnGroupState(AvahiEntryGroup *group, int state);
    void Register(AvahiClient *client);
    // No client could be made: says so once (the retry is armed).
    void OnNoClient(int failure);
    void SetAnnounced(const std::string &name);
    void Log(const std::string &line) const;

    LogHook mLog;
    sService mService;
    // The client and its thread (the announcer thread).
    cAvahiClient mAvahi;
    // Owned by the announcer thread while it runs (library lock), by the
    // owner before Start and after Stop.
    AvahiEntryGroup *mGroup = nullptr;
    std::string mName; // the name asked for now (an alternative after a collision)
    bool mSaidNoDaemon = false;

    mutable std::mutex mLock; // guards mAnnounced
    std::string mAnnounced;
};
