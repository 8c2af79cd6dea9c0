// The registry router: handles, names, the scanned list and local delivery on
// the poll thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "framework/messpool.h"
#include "framework/poollock.h"
#include "framework/netmessg.h"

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
    // messages-waiting event.  Any thread; takes only the pool lock, and only
    // to take an entry and a ring slot (the copy is made after it); never
    // allocates; never blocks on the registry lock.  A pool whose free list
    // is empty takes the poll thread's returned stack for that pool in one
    // exchange (under the pool lock).  When neither holds an entry it reports
    // (outside the pool lock), and so blocks until the box is dismissed.
    // Messages are delivered in the order their senders took their slots.
    void QueueMessage(const cTarvoNetMessage &message);
    // Delivers everything queued, in order, one message at a time under the
    // registry lock.  Delivered entries are given back to their pool's
    // returned stack without the pool lock, kGiveBackBatch at a time and
    // whatever is left when the ring is empty, so none is held once the call
    // returns.  Poll thread only (the only thread that gives entries back; a
    // test without a poll thread may call it on its own thread).
    void PollMessages();
    // As PollMessages, but stops after limit deliveries (objects that keep
    // sending to each other never leave the ring empty).  Returns the
    // number delivered.  The same threads as PollMessages (tools and tests
    // that deliver by hand).
    int PollMessages(int limit);
    // Pool messages in use: taken by a sender and not yet given back by the
    // poll thread.  An entry counts from the moment a sender takes it until
    // the poll thread counts it given back, which it does before the entry
    // can be taken again (after its delivery, at most kGiveBackBatch
    // deliveries later or when the ring is empty).  The value is an exact
    // snapshot: 0 <= in use <= 1550 at every moment, and 0 exactly when
    // nothing is queued or being delivered.  Any thread except one that holds
    // the pool lock; takes the pool lock for two loads (so it waits only
    // while a sender takes an entry).
    uint16_t GetMessagesInUse() const;
    // The same for one pool (0 small, 1 large; PoolIndexFor): 0 <= in use
    // <= that pool's count.  Same threads and lock as GetMessagesInUse.
    uint16_t GetMessagesInUse(int pool) const;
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
    // counts the entries a sender can take: the pools' free lists and the
    // returned stacks (takes the pool lock, so no sender takes a returned
    // stack meanwhile).  In use + free <= 1550, equal while the poll thread
    // is not giving entries back.
    int FreeSlots();
    // True when the next ring slot holds a message ready for delivery.  Poll
    // thread only (the thread that delivers); never blocks.
    bool MessageWaiting() const { return mQueue[mReadIndex].entry.load(std::memory_order_acquire) != nullptr; }
    int FreePoolMessages();
    int PollLockCount() const { return mPollLockCount; }
    cNetObject *ObjectAt(uint16_t handle); // null if none

private:
    void DeliverMessage(cTarvoNetMessage &message);
    // Pool lock held (any sender): the free list of the pool for length is
    // empty; takes that pool's whole returned stack, puts its batches back
    // in the order they were given back and hands out the oldest entry, or
    // returns null when the stack is empty too.
    sPooledMessage *TakeReturned(uint16_t length);
    // Poll thread only, no lock: appends a delivered entry to its pool's
    // batch and publishes the batch once it holds kGiveBackBatch entries.
    void GiveBack(sPooledMessage *entry);
    // Poll thread only, no lock: counts a pool's batch given back, then
    // pushes it onto the pool's returned stack with one compare-and-swap.
    void PublishGiveBacks(int pool);
    void ScanObjects();
    void FindObject(cTarvoNetMessage &request);
    void PrintRegistry();
    // Takes the registry lock for registry work on the calling thread: on the
    // GUI thread it serves waiting boxes meanwhile (a poll thread reporting
    // during a delivery holds the lock), and it makes the poll thread hold
    // back its next delivery so a flood of messages cannot starve it.
    void LockRegistry();

    // Delivered entries held by the poll thread before they are pushed onto
    // the returned stack (one compare-and-swap per batch, not per entry).
    // Small enough beside each pool's size that a full pool rarely waits on
    // it, and never after the ring has run empty.
    static constexpr uint16_t kGiveBackBatch[2] = {32, 4};
    // How many entries ahead a sender fetches the lines of the entry a later
    // sender will write (see QueueMessage).
    static constexpr int kFetchAhead = 8;
    // A ring slot has a cache line of its own, so a sender filling one slot
    // and the poll thread reading the one before never share a line.  The
    // poll thread empties a slot as it takes its entry; a sender takes the
    // slot again only kQueueSize slots later, after more entries than the
    // pools hold were taken, so one of those was given back meanwhile, after
    // its delivery and so after the slot was emptied.
    struct alignas(64) sSlot {
        std::atomic<sPooledMessage *> entry{nullptr};
    };
    static_assert(kQueueSize > cTarvoNetMessagePool::kTotalCount);

    // Fields are grouped by the threads that write them, each group on its
    // own cache lines.  Per message, senders write only their own group (the
    // pool lock's lines), the ring slot and the entry; the poll thread writes
    // only its own group, the slot (emptied) and the entry.  The poll thread
    // never reads the senders' group; senders read the poll thread's group
    // only to take a returned stack (once per batch of given-back entries).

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

    // The senders' group.  mPoolLock guards mPools (the free lists and the
    // pools' own counts), mTaken, mWriteIndex (so two senders never take the
    // same slot) and the taking of a returned stack (mReturned exchanges).
    // The poll thread never takes it; GetMessagesInUse does, briefly.
    alignas(64) mutable fw::cPoolLock mPoolLock;
    uint32_t mTaken[2] = {};  // per pool, entries ever taken (wraps); mPoolLock
    // Next ring slot a sender takes; written under mPoolLock, read by the
    // poll thread without it (as a bound: a slot below it may still be
    // empty while its sender copies).
    std::atomic<int32_t> mWriteIndex{0};
    cTarvoNetMessagePool mPoolStore;
    cTarvoNetMessagePool *const mPools = &mPoolStore;

    // The poll thread's group.
    struct sGiveBackBatch {
        sPooledMessage *head = nullptr; // linked by next
        sPooledMessage *tail = nullptr;
        uint16_t count = 0;
    };
    alignas(64) int32_t mReadIndex = 0; // next ring slot to deliver; poll thread only
    sGiveBackBatch mBatch[2];           // per pool; poll thread only
    // Per pool, entries ever counted given back (wraps).  Written only by
    // the poll thread, before it publishes them (release); read under
    // mPoolLock by GetMessagesInUse, where mTaken cannot move.
    std::atomic<uint32_t> mGivenBack[2] = {};
    // Per pool (0 small, 1 large): given-back entries not yet in the free
    // list, linked by next, the head's returnedDepth counting them: batches
    // newest first, each in delivery order and headed by an entry whose
    // batchTail names its last.  Pushed
    // (CAS, release) only by the poll thread, without a lock; taken whole
    // (exchange to null, acquire) only under mPoolLock.  A single pusher and
    // take-all popping leave no ABA case.
    std::atomic<sPooledMessage *> mReturned[2] = {};
    std::atomic<int> mLockWanted{0}; // threads inside LockRegistry()

    // The ring.  A slot holds an entry from the moment its sender has copied
    // the message into it (release) until the poll thread, having delivered
    // it, empties it; the poll thread stops at the first empty slot, so it
    // never looks at the senders' write index.
    sSlot mQueue[kQueueSize];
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

// A job the poll thread runs at a fixed period between deliveries (the scan
// tick), so that the job needs no thread of its own and an idle unit wakes
// once per period, not twice.
class cPollTimer {
public:
    virtual ~cPollTimer() = default;
    // Poll thread, no lock held (the timer lock, which only SetPollTimer
    // takes besides).  Called once per period; may send messages, which the
    // poll thread delivers before it sleeps again.
    virtual void OnPollTimer() = 0;
};
// Installs the poll thread's timer, first due periodMs from when the poll
// thread picks it up; replaces the one installed before.  ClearPollTimer
// takes timer off if it is the one installed (a window that goes after its
// successor came leaves the successor's tick alone).  Both return once the
// poll thread is not inside the previous timer's OnPollTimer, so the caller
// may destroy that timer.  Any thread but the poll thread; on the GUI thread
// they serve boxes while they wait.
void SetPollTimer(cPollTimer *timer, int periodMs);
void ClearPollTimer(cPollTimer *timer);

// The poll thread: spins briefly, then waits for the messages-waiting event
// (at most until the timer's next call, or 1000 ms with no timer), delivers
// everything queued, runs the timer when it is due and lets the connection
// table reap finished connections, until asked to end.
class cSyscallPollThread : public fw::cThread {
public:
    // How long the poll thread keeps looking at the ring after it ran empty
    // before it sleeps: a sender that comes back within this time costs
    // neither side a system call.  A few microseconds per burst of messages,
    // nothing while idle.
    static constexpr int kSpinBeforeSleepNs = 8000;

    cSyscallPollThread();  // creates the event state and the router
    ~cSyscallPollThread() override; // destroys the router (after WaitForExit)
    void Terminate() override; // asks to end and sets the event

protected:
    int Run() override;
};
