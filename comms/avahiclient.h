// A client of the Avahi daemon on a thread of its own (the library's
// threaded poll) that outlasts the daemon: made so that without a daemon it
// waits for one, and, where it cannot be made at all (no system bus to reach
// a daemon through), made again every retryMs.  The unit announcer and the
// unit browser are built on it.
//
// Threads: the owner thread starts and stops it.  The hooks run on the
// client's thread with the library's lock held, one at a time (the first
// state calls run inside Start, on the owner thread, before the client's
// thread exists).  A hook must not call Start or Stop.
#pragma once

#include <functional>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiTimeout;

class cAvahiClient {
public:
    struct sHooks {
        // The client's state changed (an AvahiClientState).
        std::function<void(AvahiClient *client, int state)> state;
        // No client could be made (failure: the library's error code);
        // another is made in retryMs.
        std::function<void(int failure)> none;
    };

    cAvahiClient(unsigned retryMs, sHooks hooks);
    // Stop().  Owner thread.
    ~cAvahiClient();
    cAvahiClient(const cAvahiClient &) = delete;
    cAvahiClient &operator=(const cAvahiClient &) = delete;

    // Makes the poll and the client and starts the client's thread.  False,
    // with error set, only when the library cannot start (no memory, no
    // thread).  Owner thread; does not wait for the daemon.
    bool Start(std::string &error);
    // Ends the client's thread, then frees the client (and with it all that
    // was made on it) and the poll.  Owner thread; blocks until the thread
    // has ended.  Idempotent.
    void Stop();
    // The daemon went away: frees client (the one the state hook was given,
    // and with it all that was made on it) and makes a new one, which waits
    // for the daemon.  From the state hook only; what the owner made on the
    // old client must be forgotten first (the new client's first state calls
    // may come before Renew returns).
    void Renew(AvahiClient *client);

    // The client; null while none could be made.  Client thread (hooks), or
    // the owner's while the thread does not run.
    AvahiClient *Client() const { return mClient; }

private:
    // Makes the client; without one, calls the none hook and arms the retry.
    void NewClient();

    const unsigned mRetryMs;
    sHooks mHooks;
    // The client thread's while it runs (library lock), the owner's before
    // Start and after Stop.
    AvahiThreadedPoll *mPoll = nullptr;
    AvahiClient *mClient = nullptr;
    AvahiTimeout *mRetry = nullptr;
};
