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
    // Sender rings: a thread takes one of its own on its first send and
    // keeps it until it ends; threads beyond these share one more ring, in
    // turn under a lock.
    static constexpr int kSenderRings = 16;
    // Slots per ring: more than the pools hold, so a ring is never full
    // while a pool count is free (its check stays as a safeguard).
    static constexpr int kRingSize = 2048;
    // Payloads up to this length travel in the ring slot itself; longer ones
    // in a pool entry the slot points to.
    static constexpr uint16_t kInlinePayload = 20;

    cRegistryRouter();
    virtual ~cRegistryRouter();
    cRegistryRouter(const cRegistryRouter &) = delete;
    cRegistryRouter &operator=(const cRegistryRouter &) = delete;

    // Registry.  Any thread; take the registry lock (wait for the delivery in
    // progress).
    void RegisterObject(cNetObject *object);
    void UnregisterObject(cNetObject *object);
    void AddScannedObject(cNetObject *object);

    // Counts the message against its pool, copies it into the calling
    // thread's sender ring (a payload longer than kInlinePayload into a pool
    // entry, which the slot names) and publishes it; wakes the poll thread
    // (sets the messages-waiting event) only when it sleeps.  Any thread;
    // never waits for the poll thread or the registry lock.  The count is
    // one compare-and-swap; a thread with a ring of its own takes no lock; a
    // payload in a pool entry takes the pool lock to take the entry; the
    // shared ring's senders take the shared ring's lock.  A thread's first
    // send takes a free ring (a compare-and-swap per ring looked at) and
    // registers the ring's hand-back for the thread's end, for which the C
    // library keeps a few bytes: the only allocation, once per thread.
    // When the pool for the length holds none (or the ring is full), it
    // reports "Message Pools Full, Message->GetLength() = %X" (outside every
    // lock), and so blocks until the box is dismissed; the message is lost.
    // Messages of one thread are delivered in the order it sent them;
    // messages of different threads in the turns in which the poll thread
    // visits their rings.
    void QueueMessage(const cTarvoNetMessage &message);
    // Delivers everything queued, one message at a time under the registry
    // lock, visiting the sender rings in turn (each up to what it held when
    // visited) until all are empty; a visit that comes up right behind a
    // sender still sending waits a microsecond or two for a batch
    // (kStreamPauses).  Pool counts of delivered messages are
    // given back kGiveBackBatch at a time and whatever is left when the
    // rings are empty (entries onto their pool's returned stack without the
    // pool lock, before their count), so none is held once the call returns.
    // Poll thread only (the only thread that delivers; a test without a poll
    // thread may call it on its own thread); not from inside a delivery (a
    // nested call delivers nothing and returns 0).
    void PollMessages();
    // As PollMessages, but stops after limit deliveries (objects that keep
    // sending to each other never leave the rings empty).  Returns the
    // number delivered.  The same threads as PollMessages (tools and tests
    // that deliver by hand).
    int PollMessages(int limit);
    // Pool messages in use: counted by a sender and not yet given back by the
    // poll thread.  A message counts from the moment its sender counts it
    // (before it is published) until the poll thread gives its count back
    // (after its delivery, at most kGiveBackBatch deliveries later or when
    // the rings are empty).  One atomic load of the counts word, so the value
    // is an exact snapshot: 0 <= in use <= 1550 at every moment, and 0
    // exactly when nothing is queued or being delivered.  Any thread; never
    // blocks, takes no lock.
    uint16_t GetMessagesInUse() const;
    // The same for one pool (0 small, 1 large; PoolIndexFor): 0 <= in use
    // <= that pool's count.  Same threads as GetMessagesInUse.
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

    // Diagnostics and tests.  FreePoolMessages counts the messages a sender
    // can still queue: each pool's count less its messages in use, from the
    // same snapshot (so in use + free = 1550 at every moment).  Any thread;
    // takes no lock.
    int FreeSlots(); // takes the registry lock
    int FreePoolMessages();
    // True when a sender ring holds a message not yet delivered.  Poll
    // thread only (the thread that delivers); never blocks.
    bool MessageWaiting() const;
    // True while the poll thread is marked asleep (in WaitForMessages).  Any
    // thread; a snapshot.
    bool PollThreadAsleep() const { return (mAccount.load(std::memory_order_acquire) & kSleeping) != 0; }
    // Sleeps until a sender wakes the poll thread, the messages-waiting
    // event is set, or waitMs milliseconds have passed; returns at once when
    // a message is queued or on its way (counted, not yet published).  Marks
    // the poll thread asleep in the counts word first, so a sender that
    // counts its message afterwards sets the event, and one that counted it
    // before keeps the count above 0 and the poll thread awake.  A sender
    // held up between counting and publishing keeps the poll thread looking
    // for a moment, then sleeping a millisecond at a time.  Poll thread only,
    // no lock held; with every delivered count given back (PollMessages
    // returned).
    void WaitForMessages(int waitMs);
    // Sender rings held by a thread now (the shared ring not counted).  Any
    // thread; a snapshot of flags that change only when a thread sends for
    // the first time or ends.
    int RingsHeld() const;
    int PollLockCount() const { return mPollLockCount; }
    cNetObject *ObjectAt(uint16_t handle); // null if none

    // The sender side's bookkeeping of a thread (see regroutr.cpp); public
    // only so that the thread-exit hook there can hand a ring back.
    void ReleaseRing(int ring);
    uint64_t Generation() const { return mGeneration; }

private:
    // One ring slot: the header and either the payload (up to
    // kInlinePayload bytes) or the address of the pool entry that holds it
    // (in the payload's first bytes).
    struct sSlot {
        uint16_t connectionId;
        uint16_t destination;
        uint16_t source;
        uint16_t method;
        uint16_t length;
        uint16_t unused;
        uint8_t payload[kInlinePayload];
    };
    static_assert(sizeof(sSlot) == 32);

    // A single-producer ring: one sending thread (or, for the shared ring,
    // one at a time under mSharedLock) and the poll thread.  Each side keeps
    // its own index and reads the other's published one only when its own
    // view says full (sender) or empty (poll thread).
    struct sRing {
        // The sender's group.
        alignas(64) uint32_t tail = 0;       // next slot to write; sender only
        uint32_t headSeen = 0;                // poll thread's published head, as last read; sender only
        std::atomic<bool> owned{false};       // a thread holds the ring (exchange to take, release store to give back)
        alignas(64) std::atomic<uint32_t> published{0}; // tail, stored (release) after the slot is whole
        // The poll thread's group.
        alignas(64) uint32_t head = 0;        // next slot to deliver; poll thread only
        uint32_t publishedSeen = 0;           // published, as last read; poll thread only
        std::atomic<uint32_t> consumed{0};    // head, stored (release) at the end of each visit
        alignas(64) sSlot ringSlots[kRingSize];   // written by the sender, read by the poll thread
    };
    static constexpr int kSharedRing = kSenderRings; // index of the shared ring
    static constexpr int kRings = kSenderRings + 1;

    // The counts word: each pool's messages in use and the poll thread's
    // sleeping mark.  Senders raise a count with a compare-and-swap (refused
    // at the pool's count); the poll thread lowers it per batch and sets and
    // clears the mark.
    static constexpr uint32_t kCountBits = 15;
    static constexpr uint32_t kCountMask = (1u << kCountBits) - 1;
    static constexpr uint32_t kSleeping = 1u << 31;
    static constexpr uint32_t CountUnit(int pool) { return 1u << (pool * kCountBits); }
    static uint16_t CountOf(uint32_t word, int pool)
    {
        return static_cast<uint16_t>((word >> (pool * kCountBits)) & kCountMask);
    }
    static_assert(cTarvoNetMessagePool::kSmallCount <= kCountMask && cTarvoNetMessagePool::kLargeCount <= kCountMask);
    static_assert(kRingSize > cTarvoNetMessagePool::kTotalCount && (kRingSize & (kRingSize - 1)) == 0);

    void DeliverMessage(cTarvoNetMessage &message);
    // The calling thread's ring index in this router, taking one on the
    // thread's first send (the shared ring when none is free).  Any sender.
    int RingOfThisThread();
    // Counts, copies and publishes into ring (the shared ring: under
    // mSharedLock).  False when the pool is full (nothing counted) or the
    // ring is (count given back).  Sets *wake when the poll thread sleeps.
    bool Append(sRing &ring, const cTarvoNetMessage &message, int pool, bool *wake);
    // Pool lock held (any sender): the free list of the pool for length is
    // empty; takes that pool's whole returned stack, puts its batches back
    // in the order they were given back and hands out the oldest entry, or
    // returns null when the stack is empty too.
    sPooledMessage *TakeReturned(uint16_t length);
    // Poll thread only, no lock: a delivered message's count (and its entry,
    // if any) joins its pool's batch, published once it holds
    // kGiveBackBatch.
    void GiveBack(int pool, sPooledMessage *entry);
    // Poll thread only, no lock: pushes a pool's batch of entries onto the
    // pool's returned stack with one compare-and-swap, then gives the
    // batch's counts back (so a sender that finds a count free finds an
    // entry too).
    void PublishGiveBacks(int pool);
    void ScanObjects();
    void FindObject(cTarvoNetMessage &request);
    void PrintRegistry();
    // Takes the registry lock for registry work on the calling thread: on the
    // GUI thread it serves waiting boxes meanwhile (a poll thread reporting
    // during a delivery holds the lock), and it makes the poll thread hold
    // back its next delivery so a flood of messages cannot starve it.
    void LockRegistry();

    // Delivered messages whose counts the poll thread holds before it gives
    // them back (one atomic operation on the senders' word per batch).
    // Small enough beside each pool's size that a full pool rarely waits on
    // it, and never after the rings have run empty.
    static constexpr uint16_t kGiveBackBatch[2] = {64, 4};
    // A visit that finds fewer new messages than kStreamBatch right after
    // an earlier one first pauses kStreamPauses times (one to three
    // microseconds on current x86) so that the sender is not followed line
    // by line.
    static constexpr uint32_t kStreamBatch = 8;
    static constexpr int kStreamPauses = 64;

    // Fields are grouped by the threads that write them, each group on its
    // own cache lines.  Per message, a sender writes only the counts word,
    // its ring's sender group and slot (and a pool entry for a long
    // payload); the poll thread reads the slot and its ring's published
    // tail, and writes only its own group.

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
    const uint64_t mGeneration; // tells this router's rings from an earlier router's

    // The senders' group.  mAccount is the counts word (see kCountBits).
    alignas(64) std::atomic<uint32_t> mAccount{0};
    // mPoolLock guards mPools (the free lists and the pools' own counts)
    // and the taking of a returned stack (mReturned exchanges); taken only
    // by senders of payloads longer than kInlinePayload.  The poll thread
    // never takes it.
    alignas(64) mutable fw::cPoolLock mPoolLock;
    cTarvoNetMessagePool mPoolStore;
    cTarvoNetMessagePool *const mPools = &mPoolStore;
    // Serialises the shared ring's senders (the ring's sender group and
    // slots are theirs only while they hold it).
    alignas(64) fw::cPoolLock mSharedLock;
    // Rings ever taken, one bit each (set once, by the first taker); read by
    // the poll thread, which visits only these.  A line of its own: written
    // a few times in the router's life, read on every visit.
    alignas(64) std::atomic<uint32_t> mRingsTaken{0};

    // The poll thread's group.
    struct sGiveBackBatch {
        sPooledMessage *head = nullptr; // linked by next
        sPooledMessage *tail = nullptr;
        uint16_t entries = 0;           // in the chain
        uint16_t count = 0;             // delivered messages, with or without an entry
    };
    alignas(64) sGiveBackBatch mBatch[2]; // per pool; poll thread only
    bool mPolling = false;                // inside PollMessages; poll thread only
    uint32_t mIdleLooks = 0;              // WaitForMessages found a count but no message; poll thread only
    // The message an inline payload is delivered in (capacity the small
    // pool's block); poll thread only.
    cTarvoNetMessage mDelivery{static_cast<uint16_t>(cTarvoNetMessagePool::kSmallBlock)};
    // Per pool (0 small, 1 large): given-back entries not yet in the free
    // list, linked by next, the head's returnedDepth counting them: batches
    // newest first, each in delivery order and headed by an entry whose
    // batchTail names its last.  Pushed (CAS, release) only by the poll
    // thread, without a lock; taken whole (exchange to null, acquire) only
    // under mPoolLock.  A single pusher and take-all popping leave no ABA
    // case.
    std::atomic<sPooledMessage *> mReturned[2] = {};
    std::atomic<int> mLockWanted{0}; // threads inside LockRegistry()

    // The rings (kSharedRing is the shared one), allocated with the router.
    sRing *const mRings;
};

// The one router of the unit; null until created.  Set once by
// CreateRegistryRouter on the GUI thread before other threads use it.
cRegistryRouter *GetRegistryRouter();
// The messages-waiting event (auto-reset), set by QueueMessage when the poll
// thread sleeps (see WaitForMessages) and by whoever else wakes it.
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

// The poll thread: spins briefly, then marks itself asleep and waits for the
// messages-waiting event (cRegistryRouter::WaitForMessages; at most until the
// timer's next call, or 1000 ms with no timer), delivers
// everything queued, runs the timer when it is due and lets the connection
// table reap finished connections, until asked to end.
class cSyscallPollThread : public fw::cThread {
public:
    // How long the poll thread keeps looking at the ring after it ran empty
    // before it sleeps: a sender that comes back within this time costs
    // neither side a system call.  A few microseconds per burst of messages,
    // nothing while idle.
    static constexpr int kSpinBeforeSleepNs = 8000;
    // How long the poll thread keeps looking after a lone request went out
    // on a link (StayAwakeFor): about a few loopback round trips, so a peer's
    // answer is taken without waking the poll thread.  Spent only after such
    // a write, and not at all when the process may run on one CPU only.
    static constexpr int kStayAwakeAfterRequestNs = 200000;

    // Asks the poll thread to keep looking at the rings, rather than
    // sleeping, until `ns` nanoseconds from now (the later of this and any
    // earlier request holds).  For a link that has just written a request
    // whose answer comes back within a round trip.  Any thread; does not
    // block, takes no lock, makes no system call but reading the clock.
    static void StayAwakeFor(int64_t ns);

    cSyscallPollThread();  // creates the event state and the router
    ~cSyscallPollThread() override; // destroys the router (after WaitForExit)
    void Terminate() override; // asks to end and sets the event

protected:
    int Run() override;
};
