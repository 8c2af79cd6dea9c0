/*
 * Browses the network for units through Avahi and turns the library's callbacks into hook calls. A
 * running client gets one service browser; each browsed announcement opens a resolver, and each
 * address that resolves reaches the found hook. The resolver maps belong to the client's lifetime:
 * they are emptied whenever the client goes, without freeing what they point to. FindByName wraps
 * a short-lived browser in a blocking call, its hooks passing results to the waiting thread
 * through a locked struct.
 */
#include "comms/unitbrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "comms/unitannouncer.h"

namespace {

// Folds only A to Z, whatever the locale; other bytes, UTF-8 sequences included, must match
// exactly. "Studio" equals "STUDIO", but "É" differs from "é".
bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

cUnitBrowser::cUnitBrowser(sHooks hooks)
    : mHooks(std::move(hooks)),
      mAvahi(kRetryMs, {[this](AvahiClient *client, int state) { OnClientState(client, state); },
                        [this](int) { SayDaemon(false); }})
{
}

cUnitBrowser::~cUnitBrowser()
{
    Stop();
}

bool cUnitBrowser::Start(std::string &error)
{
    Stop();
    // Forgetting what was said makes the first daemon state of this run reach the hook even if it
    // equals the last one of the previous run.
    mDaemonSaid = false;
    mAvailable = false;
    return mAvahi.Start(error);
}

void cUnitBrowser::SayDaemon(bool available)
{
    // mDaemonSaid is needed because mAvailable starts as false: without it a first "no daemon"
    // would look like a repeat. The states false, false, true call the hook with false, then true.
    if (mDaemonSaid && mAvailable == available) return;
    mDaemonSaid = true;
    mAvailable = available;
    if (mHooks.daemon) mHooks.daemon(available);
}

void cUnitBrowser::Stop()
{
    mAvahi.Stop(); // frees the client with its browser and resolvers
    // The thread has ended, so nothing else touches these. The pointers already dangle and are
    // only dropped; freeing them here would free them twice. The lost hook is not called, unlike
    // in ForgetAll.
    mBrowser = nullptr;
    mResolvers.clear();
    mResolved.clear();
}

void cUnitBrowser::ForgetAll()
{
    // Gathers the names as a set, so one announced on interfaces 2 and 3 is reported lost once.
    // The maps are emptied before the hooks run.
    std::map<std::string, bool> names;
    for (const auto &entry : mResolvers) names[entry.first.second] = true;
    mBrowser = nullptr;
    mResolvers.clear();
    mResolved.clear();
    if (mHooks.lost)
        for (const auto &entry : names) mHooks.lost(entry.first);
}

void cUnitBrowser::OnClientState(AvahiClient *client, int state)
{
    auto say = [this](bool available) { SayDaemon(available); };
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        say(true);
        // A client can enter the running state more than once, for instance after the daemon's
        // host name changes; a second browser would report everything twice.
        if (!mBrowser) {
            mBrowser = avahi_service_browser_new(
                client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, kUnitServiceType, nullptr, AvahiLookupFlags(0),
                [](AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                   const char *name, const char *type, const char *domain, AvahiLookupResultFlags, void *self) {
                    static_cast<cUnitBrowser *>(self)->OnBrowse(interface, protocol, event, name, type, domain);
                },
                this);
        }
        break;
    case AVAHI_CLIENT_CONNECTING: say(false); break;
    case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away; a new client waits for it to return (the
            // old one is freed with its browser and resolvers).
            ForgetAll();
            // Listeners hear each name lost before they hear the daemon is gone. Renew comes last,
            // once no stored pointer refers to the old client's objects.
            say(false);
            mAvahi.Renew(client);
        } else {
            say(false);
        }
        break;
    default: break;
    }
}

void cUnitBrowser::OnBrowse(int interface, int protocol, int event, const char *name, const char *type,
                            const char *domain)
{
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const auto key = std::make_pair(interface, std::string(name));
        // A second resolver under the same key would overwrite the first one's pointer, and REMOVE
        // could then no longer free it.
        if (mResolvers.count(key)) return;
        if (mHooks.named) mHooks.named(key.second);
        // The resolver stays open: a changed address or port is reported
        // again.
        AvahiServiceResolver *resolver = avahi_service_resolver_new(
            mAvahi.Client(), interface, protocol, name, type, domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
            [](AvahiServiceResolver *r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent e, const char *n,
               const char *, const char *, const char *h, const AvahiAddress *a, uint16_t p, AvahiStringList *,
               AvahiLookupResultFlags, void *self) {
                char text[AVAHI_ADDRESS_STR_MAX] = "";
                // On failure the text stays empty, which OnResolved takes as nothing to report.
                if (e == AVAHI_RESOLVER_FOUND && a) avahi_address_snprint(text, sizeof text, a);
                static_cast<cUnitBrowser *>(self)->OnResolved(r, e, n, h, text, p);
            },
            this);
        if (resolver) mResolvers[key] = resolver;
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const auto key = std::make_pair(interface, std::string(name));
        auto it = mResolvers.find(key);
        if (it == mResolvers.end()) return;
        // Must go with the resolver: the map is keyed by pointer, and a later resolver at the same
        // address would inherit this report and could have its first one suppressed as unchanged.
        mResolved.erase(it->second);
        avahi_service_resolver_free(it->second);
        mResolvers.erase(it);
        for (const auto &entry : mResolvers)
            if (entry.first.second == key.second) return; // still announced elsewhere
        if (mHooks.lost) mHooks.lost(key.second);
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        if (mHooks.allForNow) mHooks.allForNow();
        break;
    default: break;
    }
}

void cUnitBrowser::OnResolved(AvahiServiceResolver *resolver, int event, const char *name, const char *host,
                              const char *address, uint16_t port)
{
    if (event != AVAHI_RESOLVER_FOUND || !*address) return; // a failed resolve stays open and may succeed
    sUnitService unit;
    unit.name = name ? name : "";
    unit.host = host ? host : "";
    unit.address = address;
    unit.port = port;
    auto it = mResolved.find(resolver);
    // Compared per resolver: a repeat with the same fields is silent, a new port is reported, and
    // a unit seen on two interfaces is reported once for each.
    if (it != mResolved.end() && it->second == unit) return;
    mResolved[resolver] = unit;
    if (mHooks.found) mHooks.found(unit);
}

cUnitBrowser::eFind cUnitBrowser::FindByName(const std::string &name, int timeoutMs, sUnitService &unit)
{
    struct sWait {
        std::mutex lock; // guards everything below
        std::condition_variable changed;
        bool noDaemon = false, allForNow = false, named = false, found = false;
        sUnitService unit;
    };
    // Shared with the hooks, which hold their own references to it.
    auto wait = std::make_shared<sWait>();
    auto note = [wait](auto change) {
        std::lock_guard<std::mutex> hold(wait->lock);
        change(*wait);
        wait->changed.notify_all();
    };
    sHooks hooks;
    hooks.named = [note, name](const std::string &n) {
        if (SameName(n, name)) note([](sWait &w) { w.named = true; });
    };
    hooks.found = [note, name](const sUnitService &u) {
        if (SameName(u.name, name)) note([&u](sWait &w) { w.found = true, w.unit = u; });
    };
    hooks.daemon = [note](bool available) { note([available](sWait &w) { w.noDaemon = !available; }); };
    hooks.allForNow = [note] { note([](sWait &w) { w.allForNow = true; }); };
    cUnitBrowser browser(std::move(hooks));
    if (std::string error; !browser.Start(error)) return eFind::kNoDaemon;
    eFind result = eFind::kTimedOut;
    {
        // A name that was browsed is waited for until it is resolved (or the
        // time is up), even after "all for now".
        std::unique_lock<std::mutex> hold(wait->lock);
        // The condition is tested before sleeping, so a hook that ran right after Start is not
        // missed. With timeoutMs 3000, a name browsed at 100 ms and resolved at 900 ms gives
        // kFound; if it never resolves, kTimedOut follows at 3000 ms.
        wait->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
            return wait->found || wait->noDaemon || (wait->allForNow && !wait->named);
        });
        // Found is tested first, so a daemon that vanishes just after the answer does not discard
        // it. unit is written only here.
        if (wait->found) {
            unit = wait->unit;
            result = eFind::kFound;
        } else if (wait->noDaemon) {
            result = eFind::kNoDaemon;
        } else if (wait->allForNow && !wait->named) {
            result = eFind::kNotAnnounced;
        }
    }
    // Called after the lock is released: Stop waits for the browser thread, which may be in a hook
    // waiting for that lock.
    browser.Stop();
    return result;
}
