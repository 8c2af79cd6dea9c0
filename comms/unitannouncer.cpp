/*
 * Publishes the unit as a DNS-SD service through the Avahi daemon and keeps it published across
 * daemon restarts and name clashes. Start stores the service and starts the Avahi client; from
 * then on callbacks do the work. A running client leads to Register, which fills and commits an
 * entry group, and OnGroupState learns whether the name held. mName is the name being tried, while
 * mAnnounced, under mLock, is the one established and is empty at other times.
 */
#include "comms/unitannouncer.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

constexpr char kPrefix[] = "announce: ";

} // namespace

std::string DefaultUnitServiceName(const std::string &hostName)
{
    std::string name = "Fenwave unit on " + (hostName.empty() ? std::string("this machine") : hostName);
    if (name.size() <= kMaxServiceNameBytes) return name;
    // name[cut] is the first byte dropped. If a two-byte character C3 A9 straddles the limit,
    // name[cut] is A9, so cut steps back to C3 and the whole character goes.
    size_t cut = kMaxServiceNameBytes;
    // Back off over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

bool IsValidServiceName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxServiceNameBytes) return false;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the control
        // character test; as unsigned it passes.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

int AnnounceInterfaceFor(const std::string &address)
{
    in_addr wanted{};
    if (::inet_pton(AF_INET, address.c_str(), &wanted) != 1 || wanted.s_addr == htonl(INADDR_ANY)) return -1;
    const bool loopback = (ntohl(wanted.s_addr) >> 24) == 127;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return -1;
    int index = -1;
    for (const ifaddrs *i = list; i && index < 0; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const bool match = loopback ? (i->ifa_flags & IFF_LOOPBACK) != 0
                                    : reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr ==
                                          wanted.s_addr;
        if (match) index = static_cast<int>(::if_nametoindex(i->ifa_name));
    }
    ::freeifaddrs(list);
    // if_nametoindex gives 0 when it fails, for example for an interface just removed; that also
    // becomes -1.
    return index > 0 ? index : -1;
}

cUnitAnnouncer::cUnitAnnouncer(LogHook log)
    : mLog(std::move(log)),
      mAvahi(kRetryMs, {[this](AvahiClient *client, int state) { OnClientState(client, state); },
                        [this](int failure) { OnNoClient(failure); }})
{
}

cUnitAnnouncer::~cUnitAnnouncer()
{
    Stop();
}

void cUnitAnnouncer::Log(const std::string &line) const
{
    if (mLog) mLog(kPrefix + line);
}

std::string cUnitAnnouncer::AnnouncedName() const
{
    // Returns a copy made under the lock, so a later callback cannot change the string while the
    // caller reads it.
    std::lock_guard<std::mutex> hold(mLock);
    return mAnnounced;
}

void cUnitAnnouncer::SetAnnounced(const std::string &name)
{
    std::lock_guard<std::mutex> hold(mLock);
    mAnnounced = name;
}

bool cUnitAnnouncer::Start(const sService &service, std::string &error)
{
    // Ending an earlier run first allows Start to be called again. The fields are set before
    // mAvahi.Start because callbacks may use them once it runs. mName is a working copy that
    // clashes change, so a new Start returns to the name asked for.
    Stop();
    mService = service;
    mName = service.name;
    mSaidNoDaemon = false;
    return mAvahi.Start(error);
}

void cUnitAnnouncer::OnNoClient(int failure)
{
    // Retries can report the same failure again and again; the flag lets one line through until a
    // daemon has been seen running.
    if (!mSaidNoDaemon) {
        Log(std::string("no Avahi daemon (") + avahi_strerror(failure) +
            "): the unit is not announced by name until one runs");
        mSaidNoDaemon = true;
    }
}

void cUnitAnnouncer::Stop()
{
    // Freeing the client frees its entry group, which withdraws the service.
    mAvahi.Stop();
    // The group is already gone with its client, so the pointer is only forgotten here, not freed.
    mGroup = nullptr;
    SetAnnounced(std::string());
}

void cUnitAnnouncer::OnClientState(AvahiClient *client, int state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        if (mSaidNoDaemon) Log("the Avahi daemon is here now");
        mSaidNoDaemon = false;
        Register(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon renames its host; the service is added again when it
        // runs.
        SetAnnounced(std::string());
        // A reset empties the group but keeps it, so Register can fill the same group when the
        // client runs again.
        if (mGroup) avahi_entry_group_reset(mGroup);
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!mSaidNoDaemon) {
            Log("no Avahi daemon: the unit is not announced by name until one runs");
            mSaidNoDaemon = true;
        }
        break;
    case AVAHI_CLIENT_FAILURE:
        SetAnnounced(std::string());
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            // The daemon went away: a new client waits for it to return
            // (the old one is freed with its group).
            Log("the Avahi daemon went away: the unit is announced again when it returns");
            mSaidNoDaemon = true;
            // The group belongs to the old client, so the pointer is dropped before Renew;
            // otherwise Register would take the dead group for a usable one.
            mGroup = nullptr;
            mAvahi.Renew(client);
        } else {
            Log(std::string("DNS-SD failed: ") + avahi_strerror(avahi_client_errno(client)));
        }
        break;
    default: break;
    }
}

void cUnitAnnouncer::Register(AvahiClient *client)
{
    if (!mGroup) {
        mGroup = avahi_entry_group_new(
            client,
            [](AvahiEntryGroup *group, AvahiEntryGroupState state, void *self) {
                static_cast<cUnitAnnouncer *>(self)->OnGroupState(group, state);
            },
            this);
        if (!mGroup) {
            Log(std::string("cannot announce: ") + avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    // A group with entries has been filled already, so a repeated running state does not add the
    // service twice.
    if (!avahi_entry_group_is_empty(mGroup)) return;
    const AvahiIfIndex interface = mService.interfaceIndex > 0 ? mService.interfaceIndex : AVAHI_IF_UNSPEC;
    // The links are IPv4 only: so is the announcement.
    for (int tries = 0; tries < 32; ++tries) {
        const int result = avahi_entry_group_add_service(mGroup, interface, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                                         mName.c_str(), kUnitServiceType, nullptr, nullptr,
                                                         mService.port, nullptr);
        // A clash within this daemon shows up here at once, and the loop tries the next name:
        // "Unit" becomes "Unit #2", then "Unit #3".
        if (result == AVAHI_OK) break;
        if (result != AVAHI_ERR_COLLISION) {
            Log(std::string("cannot announce \"") + mName + "\": " + avahi_strerror(result));
            return;
        }
        // Taken by another service of this daemon: the library's next name.
        char *other = avahi_alternative_service_name(mName.c_str());
        Log("the name \"" + mName + "\" is taken: trying \"" + other + "\"");
        mName = other;
        avahi_free(other);
    }
    // Commit only begins the check on the network. The outcome arrives in OnGroupState, so the
    // name is not set as announced here.
    if (const int result = avahi_entry_group_commit(mGroup); result < 0)
        Log(std::string("cannot announce \"") + mName + "\": " + avahi_strerror(result));
}

void cUnitAnnouncer::OnGroupState(AvahiEntryGroup *group, int state)
{
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        SetAnnounced(mName);
        Log("announced as \"" + mName + "\" (" + kUnitServiceType + ", port " + std::to_string(mService.port) +
            ")");
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another machine holds the name: the library's next name.
        SetAnnounced(std::string());
        char *other = avahi_alternative_service_name(mName.c_str());
        Log("the name \"" + mName + "\" is taken on the network: trying \"" + other + "\"");
        mName = other;
        avahi_free(other);
        // The reset must come before Register, which returns early for a group that still has
        // entries. The new name stays in mName for later registrations too.
        avahi_entry_group_reset(group);
        Register(avahi_entry_group_get_client(group));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        SetAnnounced(std::string());
        Log(std::string("announcing failed: ") +
            avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
    default: break;
    }
}
