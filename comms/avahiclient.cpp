#include "comms/avahiclient.h"

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <utility>

#if defined(__SANITIZE_THREAD__)
// The D-Bus library takes its bus lock and a connection's lock in either
// order on one thread while a client connects and is freed; it is that
// library's own design, not code of ours.  Weak: a program may bring its
// own.
extern "C" __attribute__((weak)) const char *__tsan_default_suppressions()
{
    return "deadlock:libdbus-1.so\n";
}
#endif

cAvahiClient::cAvahiClient(unsigned retryMs, sHooks hooks) : mRetryMs(retryMs), mHooks(std::move(hooks)) {}

cAvahiClient::~cAvahiClient()
{
    Stop();
}

bool cAvahiClient::Start(std::string &error)
{
    Stop();
    mPoll = avahi_threaded_poll_new();
    if (!mPoll) {
        error = "cannot start the DNS-SD client (no memory)";
        return false;
    }
    // The first client callbacks run inside avahi_client_new, on this
    // thread, before the client's thread exists.
    NewClient();
    if (avahi_threaded_poll_start(mPoll) < 0) {
        error = "cannot start the DNS-SD thread";
        Stop();
        return false;
    }
    return true;
}

void cAvahiClient::NewClient()
{
    int failure = 0;
    // NO_FAIL: without a daemon the client waits for one (CONNECTING).
    mClient = avahi_client_new(
        avahi_threaded_poll_get(mPoll), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient *client, AvahiClientState state, void *self) {
            const auto &hook = static_cast<cAvahiClient *>(self)->mHooks.state;
            if (hook) hook(client, state);
        },
        this, &failure);
    if (mClient) return;
    if (mHooks.none) mHooks.none(failure);
    const AvahiPoll *api = avahi_threaded_poll_get(mPoll);
    timeval due{};
    avahi_elapse_time(&due, mRetryMs, 0);
    if (mRetry) {
        api->timeout_update(mRetry, &due);
    } else {
        mRetry = api->timeout_new(
            api, &due,
            [](AvahiTimeout *timeout, void *self) {
                avahi_threaded_poll_get(static_cast<cAvahiClient *>(self)->mPoll)->timeout_update(timeout, nullptr);
                static_cast<cAvahiClient *>(self)->NewClient();
            },
            this);
    }
}

void cAvahiClient::Renew(AvahiClient *client)
{
    // The library allows the client to be freed from its own callback.
    avahi_client_free(client);
    mClient = nullptr;
    NewClient();
}

void cAvahiClient::Stop()
{
    if (!mPoll) return;
    avahi_threaded_poll_stop(mPoll); // no-op when it never started
    // The thread has ended: everything below is the owner's again.
    if (mClient) avahi_client_free(mClient);
    mClient = nullptr;
    if (mRetry) avahi_threaded_poll_get(mPoll)->timeout_free(mRetry);
    mRetry = nullptr;
    avahi_threaded_poll_free(mPoll);
    mPoll = nullptr;
}
