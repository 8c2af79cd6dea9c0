// Finding units by name: browses the DNS-SD services of type _fenwave._tcp
// (comms/unitannouncer.h) through the Avahi daemon and resolves each one to
// an IPv4 address and a port.
//
//   cUnitBrowser            live browsing: hooks for every unit found, lost,
//                           and the daemon coming and going
//   cUnitBrowser::FindByName  one unit's address and port by its name,
//                           bounded in time
//
// Names, host names and addresses are the strings the library hands over;
// nothing of them is parsed here.
//
// Threads: the owner thread starts and stops a browser.  The library runs on
// the browser's own thread and the hooks are called there, one at a time,
// with the library's lock held: a hook must be short (post to another
// thread) and must not call Stop or destroy the browser.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "comms/avahiclient.h"

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

struct sUnitService {
    std::string name;    // the announced name ("Fenwave unit on studio")
    std::string host;    // the unit's host name ("studio.local")
    std::string address; // dotted IPv4
    uint16_t port = 0;
    bool operator==(const sUnitService &) const = default;
};

class cUnitBrowser {
public:
    struct sHooks {
        // A unit's name was browsed; it is being resolved.
        std::function<void(const std::string &name)> named;
        // A unit resolved, or resolved again with another address or port.
        std::function<void(const sUnitService &unit)> found;
        // The last announcement of that name went away (or the daemon did).
        std::function<void(const std::string &name)> lost;
        // The daemon answers (true), or there is none or it went away (false).
        std::function<void(bool available)> daemon;
        // Every unit the daemon knew of when browsing began has been named
        // (each is still being resolved).  Once per daemon.
        std::function<void()> allForNow;
    };

    // Without a system bus to reach a daemon through, the client is made
    // again this often (with a bus, the library itself waits for a daemon).
    static constexpr unsigned kRetryMs = 5000;

    explicit cUnitBrowser(sHooks hooks);
    // Stop().  Owner thread.
    ~cUnitBrowser();
    cUnitBrowser(const cUnitBrowser &) = delete;
    cUnitBrowser &operator=(const cUnitBrowser &) = delete;

    // Starts the browser's thread; browsing begins when a daemon answers (at
    // once if one runs; daemon(false) is called first if none does).  False,
    // with error set, only when the library cannot start.  Owner thread;
    // does not wait.
    bool Start(std::string &error);
    // Ends browsing and the thread; no hook runs after it returns.  Owner
    // thread, never from a hook; blocks until the thread has ended.
    // Idempotent.
    void Stop();

    enum class eFind { kFound, kNotAnnounced, kNoDaemon, kTimedOut };
    // The unit announced as name (compared without regard to ASCII case),
    // into unit.  kNotAnnounced once the daemon has named every unit it knows
    // of and name was not among them; kNoDaemon when no daemon runs.  Blocks
    // the calling thread for at most timeoutMs; any thread but a browser's.
    static eFind FindByName(const std::string &name, int timeoutMs, sUnitService &unit);

private:
    // Browser thread, library lock held (or the owner's thread before the
    // thread exists).
    void OnClientState(AvahiClient *client, int state);
    void OnBrowse(int interface, int protocol, int event, const char *name, const char *type, const char *domain);
    void OnResolved(AvahiServiceResolver *resolver, int event, const char *name, const char *host,
                    const char *address, uint16_t port);
    void ForgetAll();
    void SayDaemon(bool available); // the client and with it every browser and resolver are gone

    sHooks mHooks;
    // The client and its thread (the browser thread); without a client the
    // daemon hook hears false and the retry is armed.
    cAvahiClient mAvahi;
    // The browser thread's while it runs (library lock), the owner's before
    // Start and after Stop.
    AvahiServiceBrowser *mBrowser = nullptr;
    // One open resolver per announcement (interface, name); a name may be
    // announced on several interfaces.
    std::map<std::pair<int, std::string>, AvahiServiceResolver *> mResolvers;
    std::map<AvahiServiceResolver *, sUnitService> mResolved; // what each last reported
    bool mDaemonSaid = false; // a daemon hook has been called
    bool mAvailable = false;
};
