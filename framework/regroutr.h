// The registry router: handles, names, the scanned list and local delivery on
// the poll thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "../platform/platform.h"
#include "messpool.h"
#include "poollock.h"
#include "netmessg.h"

class cNetObject;

struct sScannedList {
    cNetObject *object;
    sScannedList *next;
};

// The seam the connection table fills.  Until one is installed, a non-local
// send is reported as "Error - Connection Id Out of Range = %d", a path
// look-up answers "cannot resolve" and the rest do nothing.  Install before
// the poll thread starts; the pointer is read without a lock afterwards.
class cConnectionTableHooks {
public:
    virtual ~cConnectionTableHooks() = default;
    // Acknowledged / unacknowledged send of a message with a non-zero
    // connection id.  Any thread.
    virtual void SendToConnection(const cTarvoNetMessage &message) = 0;
    virtual void SendToConnectionNoRetry(const cTarvoNetMessage &message) = 0;
    // Forwards an M_FIND whose payload holds a "/" path.  Returns 0 if
    // forwarded, 6 if the unit name cannot be resolved.  Poll thread, under
    // the registry lock; may block while a link is brought up.
    virtual int ForwardFindMessage(cTarvoNetMessage &message) = 0;
    // Router creation / destruction and the poll loop's reaping.
    virtual void ClearConnectionTable() = 0;
    virtual void CloseAllConnections() = 0;
    virtual void ReapConnections() = 0;
};
void SetConnectionTableHooks(cConnectionTableHooks *hooks);
cConnectionTableHooks *GetConnectionTableHooks();

class cRegistryRouter {
public:
    static constexpr int kRegistrySize = 4000;
    static constexpr int kQueueSize = 2050;

    cRegistryRouter();
    virtual ~cRegistryRouter();
    cRegistryRouter(const cRegistryRouter &) = delete;
    cRegistryRouter &operator=(const cRegistryRouter &) = delete;

    // Registry.  Any thread; take the registry lock (wait for the delivery in
    // progress).
    void RegisterObject(cNetObject *object);
    void UnregisterObject(cNetObject *object);
    void AddScannedObject(cNetObject *object);

    // Copies the message into a pooled message, queues it and sets the
    // messages-waiting event.  Any thread; takes only the pool lock; never
    // allocates; never blocks on the registry lock.  A pool whose free list
    // is empty takes the poll thread's returned stack for that pool in one
    // exchange (under the pool lock).  When neither holds an entry it reports
    // (outside the pool lock), and so blocks until the box is dismissed.
    void QueueMessage(const cTarvoNetMessage &message);
    // Delivers everything queued, in order, one message at a time under the
    // registry lock; right after each delivery gives the entry back to its
    // own pool's returned stack and lowers the in-use count, without the pool
    // lock.  Poll thread only (the only thread that gives entries back).
    void PollMessages();
    // Pool messages taken and not yet given back.  Any thread; lock-free
    // read, never blocks.  Read given-back first: every entry given back was
    // taken before, so the difference never goes below zero.
    uint16_t GetMessagesInUse() const
    {
        const uint32_t givenBack = mGivenBack.load(std::memory_order_acquire);
        const uint32_t taken = mTaken.load(std::memory_order_relaxed);
        return static_cast<uint16_t>(taken - givenBack);
    }
    // Calls ConnectionFinished(id) on every registered object under the
    // registry lock.  Link threads.
    void ConnectionFinished(uint16_t connectionId);

    // Holds off delivery (enters the registry lock on the calling thread,
    // nesting).  Owner thread (the GUI thread); the unlock must come from the
    // thread that locked.  MessagesPollLock blocks until the delivery in
    // progress has ended (serving boxes meanwhile on the GUI thread);
    // MessagesPollUnLock never blocks.
    void MessagesPollLock();
    void MessagesPollUnLock();

    // The router's own entry point (handle 0).  Poll thread, registry lock held.
    void EntrypointMessage(cTarvoNetMessage &message);

    // The registry lock, for code that must exclude delivery for a moment
    // (the GUI thread takes it with fw::LockServingBoxes).  While messages
    // keep coming the poll thread holds it from one delivery to the next and
    // lets go at least every 64 deliveries (at once for registration and
    // MessagesPollLock, which tell it they are waiting), so a thread that
    // takes it here waits at most that long.
    fw::cRecursiveLock &RegistryLock() { return mRegistryLock; }

    // Diagnostics and tests (take the lock they need).  FreePoolMessages
    // counts the pools' free lists and the returned stacks (takes the pool
    // lock, so no sender takes a returned stack meanwhile).
    int FreeSlots();
    int FreePoolMessages();
    int PollLockCount() const { return mPollLockCount; }
    cNetObject *ObjectAt(uint16_t handle); // null if none

private:
    void DeliverMessage(cTarvoNetMessage &message);
    // Pool lock held (any sender): the free list of the pool for length is
    // empty; takes that pool's whole returned stack and hands out its head,
    // or returns null when the stack is empty too.
    sPooledMessage *TakeReturned(uint16_t length);
    // Poll thread only, no lock: pushes a delivered entry onto its pool's
    // returned stack and counts it given back.
    void GiveBack(sPooledMessage *entry);
    void ScanObjects();
    void FindObject(cTarvoNetMessage &request);
    void PrintRegistry();
    // Takes the registry lock for registry work on the calling thread: on the
    // GUI thread it serves waiting boxes meanwhile (a poll thread reporting
    // during a delivery holds the lock), and it makes the poll thread hold
    // back its next delivery so a flood of messages cannot starve it.
    void LockRegistry();

    // Fields are grouped by the threads that write them, each group on its
    // own cache line: per message, senders write only the pool lock's line
    // and the poll thread only its own; they meet on the ring slots and the
    // entries, and on the poll thread's line when a sender takes a returned
    // stack (once per pool's worth of messages).

    // Guards mRegistry, mScannedList, mNextFree, mFreeSlots, mReplyMessage;
    // held for each delivery.
    fw::cRecursiveLock mRegistryLock;
    void *mPollLockHolder = nullptr; // GUI thread only
    int16_t mPollLockCount = 0;      // GUI thread only
    cNetObject *mRegistry[kRegistrySize] = {};
    sScannedList *mScannedList = nullptr;
    int32_t mNextFree = 0;
    int32_t mFreeSlots = kRegistrySize;
    cTarvoNetMessage mReplyMessage;

    // Guards mPools (the free lists and the pools' own counts), the changes
    // of mTaken and mWriteIndex (so appends of different senders never
    // interleave), and the taking of a returned stack (mReturned exchanges).
    // The poll thread never takes it per message.
    // The pools sit right behind the lock: the lock, the counts and the small
    // pool's free list share one cache line.
    alignas(64) fw::cPoolLock mPoolLock;
    // Entries ever taken (wraps).  Changed under mPoolLock; read without it.
    std::atomic<uint32_t> mTaken{0};
    std::atomic<int32_t> mWriteIndex{0}; // changed under mPoolLock; read by the poll thread
    cTarvoNetMessagePool mPoolStore;
    cTarvoNetMessagePool *const mPools = &mPoolStore;

    // The poll thread's side.
    alignas(64) std::atomic<int32_t> mReadIndex{0}; // poll thread only
    // Entries ever given back (wraps).  Written only by the poll thread
    // (release, after the push); read by anybody (GetMessagesInUse).
    std::atomic<uint32_t> mGivenBack{0};
    // Per pool (0 small, 1 large): delivered entries given back and not yet
    // in the free list, linked by next, the head's returnedDepth counting
    // them.  Pushed (CAS, release) only by the poll thread, without a lock;
    // taken whole (exchange to null, acquire) only under mPoolLock.  A
    // single pusher and take-all popping leave no ABA case.
    std::atomic<sPooledMessage *> mReturned[2] = {};
    std::atomic<int> mLockWanted{0}; // threads inside LockRegistry()

    // Written by senders (under mPoolLock), read by the poll thread.
    alignas(64) sPooledMessage *mQueue[kQueueSize] = {};
};

// The one router of the unit; null until created.  Set once by
// CreateRegistryRouter on the GUI thread before other threads use it.
cRegistryRouter *GetRegistryRouter();
// The messages-waiting event (auto-reset), set by every QueueMessage.
fw::cEvent &MessagesWaitingEvent();
// Creates the router and clears the connection table; called by the poll
// thread's constructor.  DestroyRegistryRouter closes every connection, then
// destroys the router; called by the poll thread's destructor.
void CreateRegistryRouter();
void DestroyRegistryRouter();

// The poll thread: waits up to 1000 ms for the messages-waiting event,
// delivers everything queued and lets the connection table reap finished
// connections, until asked to end.
class cSyscallPollThread : public fw::cThread {
public:
    cSyscallPollThread();  // creates the event state and the router
    ~cSyscallPollThread() override; // destroys the router (after WaitForExit)
    void Terminate() override; // asks to end and sets the event

protected:
    int Run() override;
};
