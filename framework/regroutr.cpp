// The registry router: handles, names, the scanned list, the message ring and
// the poll thread that delivers it.
#include "framework/regroutr.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/netobjct.h"

static const char kUnitName[] = "regroutr";

namespace {

std::atomic<cRegistryRouter *> gRouter{nullptr};

// Until the comms layer installs its connection table, no link exists.
class cNoConnectionTable : public cConnectionTableHooks {
public:
    void SendToConnection(const cTarvoNetMessage &message) override { OutOfRange(message); }
    void SendToConnectionNoRetry(const cTarvoNetMessage &message) override { OutOfRange(message); }
    int ForwardFindMessage(cTarvoNetMessage &) override { return 6; }
    void ClearConnectionTable() override {}
    void CloseAllConnections() override {}
    void ReapConnections() override {}

private:
    static void OutOfRange(const cTarvoNetMessage &message)
    {
        fw::ErrorReport("netconnt", __LINE__, "Error - Connection Id Out of Range = %d", message.mConnectionId);
    }
};

cNoConnectionTable gNoConnectionTable;
std::atomic<cConnectionTableHooks *> gHooks{nullptr};

// Asks for the cache line at p in the state a write needs.  A hint: no
// fault, no effect on the program's meaning.
inline void PrefetchForWrite(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Router life and sender rings.  gLifeLock guards the router pointer's
// changes (creation, destruction) against a thread that hands its ring back
// as it ends, so that hand-back never reaches a router being destroyed.  It
// is taken only at those moments, never on a send.
std::mutex gLifeLock;
std::atomic<uint64_t> gGenerations{0}; // routers made so far

// The calling thread's ring: the router it belongs to (by generation; 0
// none) and its index there.  Trivially destructible, so a send reads it
// without a thread-exit guard.
struct sThreadRing {
    uint64_t generation;
    int ring;
};
thread_local sThreadRing tThreadRing{0, -1};

// Hands the thread's ring back when the thread ends; touched only when a
// ring is taken (the first touch registers its destructor).
struct sRingHandBack {
    void Arm() {}
    ~sRingHandBack()
    {
        if (tThreadRing.generation == 0)
            return;
        std::lock_guard<std::mutex> guard(gLifeLock);
        cRegistryRouter *router = gRouter.load(std::memory_order_acquire);
        if (router && router->Generation() == tThreadRing.generation)
            router->ReleaseRing(tThreadRing.ring);
        tThreadRing = {0, -1};
    }
};
thread_local sRingHandBack tRingHandBack;

// Releases the registry lock taken by LockRegistry().
class cRegistryUnlock {
public:
    explicit cRegistryUnlock(fw::cRecursiveLock &lock) : mLock(lock) {}
    ~cRegistryUnlock() { mLock.unlock(); }
    cRegistryUnlock(const cRegistryUnlock &) = delete;
    cRegistryUnlock &operator=(const cRegistryUnlock &) = delete;

private:
    fw::cRecursiveLock &mLock;
};

} // namespace

void SetConnectionTableHooks(cConnectionTableHooks *hooks)
{
    gHooks.store(hooks, std::memory_order_release);
}

cConnectionTableHooks *GetConnectionTableHooks()
{
    cConnectionTableHooks *hooks = gHooks.load(std::memory_order_acquire);
    return hooks ? hooks : &gNoConnectionTable;
}

cRegistryRouter *GetRegistryRouter()
{
    return gRouter.load(std::memory_order_acquire);
}

fw::cEvent &MessagesWaitingEvent()
{
    static fw::cEvent event;
    return event;
}

void CreateRegistryRouter()
{
    {
        std::lock_guard<std::mutex> guard(gLifeLock);
        if (!gRouter.load(std::memory_order_acquire))
            gRouter.store(new cRegistryRouter, std::memory_order_release);
    }
    GetConnectionTableHooks()->ClearConnectionTable();
}

void DestroyRegistryRouter()
{
    // Link threads end here (and hand their rings back, which takes
    // gLifeLock): not under it.
    GetConnectionTableHooks()->CloseAllConnections();
    cRegistryRouter *router = nullptr;
    {
        std::lock_guard<std::mutex> guard(gLifeLock);
        router = gRouter.exchange(nullptr, std::memory_order_acq_rel);
    }
    // No thread reaches it through a hand-back any more.
    delete router;
}

// ---------------------------------------------------------------------------

cRegistryRouter::cRegistryRouter()
    : mGeneration(gGenerations.fetch_add(1, std::memory_order_relaxed) + 1), mRings(new sRing[kRings])
{
}

cRegistryRouter::~cRegistryRouter()
{
    delete[] mRings;
    while (mScannedList) {
        sScannedList *next = mScannedList->next;
        delete mScannedList;
        mScannedList = next;
    }
    // Every entry, free or still queued, belongs to the pools, which go
    // with the router.
    if (mPollLockHolder) {
        mPollLockHolder = nullptr;
        mRegistryLock.unlock();
    }
}

void cRegistryRouter::LockRegistry()
{
    mLockWanted.fetch_add(1, std::memory_order_relaxed);
    fw::LockServingBoxes(mRegistryLock);
    mLockWanted.fetch_sub(1, std::memory_order_relaxed);
}

void cRegistryRouter::RegisterObject(cNetObject *object)
{
    LockRegistry();
    cRegistryUnlock unlock(mRegistryLock);
    if (mFreeSlots == 0) {
        REPORT("Registry is full");
        return;
    }
    for (const cNetObject *other : mRegistry) {
        if (other && std::strcmp(other->GetName(), object->GetName()) == 0)
            REPORT("ERROR! Net object name is not unique, %s", object->GetName());
    }
    object->SetHandle(static_cast<uint16_t>(mNextFree + 1));
    mRegistry[mNextFree] = object;
    --mFreeSlots;
    if (mFreeSlots > 0) {
        do {
            mNextFree = (mNextFree + 1) % kRegistrySize;
        } while (mRegistry[mNextFree] != nullptr);
    }
}

void cRegistryRouter::UnregisterObject(cNetObject *object)
{
    LockRegistry();
    cRegistryUnlock unlock(mRegistryLock);
    for (sScannedList **p = &mScannedList; *p; p = &(*p)->next) {
        if ((*p)->object == object) {
            sScannedList *gone = *p;
            *p = gone->next;
            delete gone;
            break;
        }
    }
    // The handle names the slot unless the object never got one.
    int slot = -1;
    const int guess = object->GetHandle() - 1;
    if (guess >= 0 && guess < kRegistrySize && mRegistry[guess] == object) {
        slot = guess;
    } else {
        for (int i = 0; i < kRegistrySize; ++i) {
            if (mRegistry[i] == object) {
                slot = i;
                break;
            }
        }
    }
    if (slot < 0)
        return;
    mRegistry[slot] = nullptr;
    if (mFreeSlots == 0)
        mNextFree = slot;
    ++mFreeSlots;
}

void cRegistryRouter::AddScannedObject(cNetObject *object)
{
    LockRegistry();
    cRegistryUnlock unlock(mRegistryLock);
    sScannedList **tail = &mScannedList;
    while (*tail)
        tail = &(*tail)->next;
    *tail = new sScannedList{object, nullptr};
}

int cRegistryRouter::RingOfThisThread()
{
    if (tThreadRing.generation == mGeneration)
        return tThreadRing.ring;
    // The first send of this thread to this router: a ring of its own if
    // one is free, else the shared one.  An exchange that finds a ring
    // taken leaves it as it was.
    int taken = kSharedRing;
    for (int i = 0; i < kSenderRings; ++i) {
        std::atomic<bool> &owned = mRings[i].owned;
        if (!owned.load(std::memory_order_relaxed) && !owned.exchange(true, std::memory_order_acquire)) {
            taken = i;
            break;
        }
    }
    const uint32_t bit = 1u << taken;
    if ((mRingsTaken.load(std::memory_order_relaxed) & bit) == 0)
        mRingsTaken.fetch_or(bit, std::memory_order_release);
    tThreadRing = {mGeneration, taken};
    tRingHandBack.Arm();
    return taken;
}

void cRegistryRouter::ReleaseRing(int ring)
{
    // The shared ring belongs to nobody.  The release pairs with the next
    // taker's exchange: it finds tail and headSeen as this thread left them.
    if (ring >= 0 && ring < kSenderRings)
        mRings[ring].owned.store(false, std::memory_order_release);
}

int cRegistryRouter::RingsHeld() const
{
    int held = 0;
    for (int i = 0; i < kSenderRings; ++i)
        held += mRings[i].owned.load(std::memory_order_acquire) ? 1 : 0;
    return held;
}

bool cRegistryRouter::Append(sRing &ring, const cTarvoNetMessage &message, int pool, bool *wake)
{
    const uint32_t tail = ring.tail;
    if (tail - ring.headSeen >= static_cast<uint32_t>(kRingSize)) {
        // Full by the last look: look again (pairs with the poll thread's
        // release of consumed, so the slot's last reading is over).
        ring.headSeen = ring.consumed.load(std::memory_order_acquire);
        if (tail - ring.headSeen >= static_cast<uint32_t>(kRingSize))
            return false;
    }
    // The count first: it is what keeps the message in use until its
    // delivery has ended, and what tells this sender whether the poll
    // thread sleeps.
    const uint16_t limit = mPools->Pool(pool).GetCount();
    uint32_t word = mAccount.load(std::memory_order_relaxed);
    do {
        if (CountOf(word, pool) >= limit)
            return false;
    } while (!mAccount.compare_exchange_weak(word, word + CountUnit(pool), std::memory_order_acq_rel,
                                             std::memory_order_relaxed));
    *wake = (word & kSleeping) != 0;

    sSlot &slot = ring.ringSlots[tail & (kRingSize - 1)];
    const uint16_t length = message.GetLength();
    if (length <= kInlinePayload) {
        slot.connectionId = message.mConnectionId;
        slot.destination = message.mDestination;
        slot.source = message.mSource;
        slot.method = message.mMethod;
        slot.length = length;
        if (length != 0)
            std::memcpy(slot.payload, message.mData, length);
    } else {
        sPooledMessage *entry = nullptr;
        {
            std::lock_guard<fw::cPoolLock> guard(mPoolLock);
            entry = mPools->AllocMessage(length);
            if (!entry)
                entry = TakeReturned(length);
        }
        if (!entry) {
            // Cannot happen: every count given back had its entry pushed
            // back first.  Kept as a lost message rather than a crash.
            mAccount.fetch_sub(CountUnit(pool), std::memory_order_release);
            return false;
        }
        entry->message = message;
        slot.length = length;
        std::memcpy(slot.payload, &entry, sizeof entry);
    }
    // The next slots' lines, asked for now, so later sends find them here.
    PrefetchForWrite(&ring.ringSlots[(tail + 8) & (kRingSize - 1)]);
    ring.tail = tail + 1;
    ring.published.store(tail + 1, std::memory_order_release);
    return true;
}

void cRegistryRouter::QueueMessage(const cTarvoNetMessage &message)
{
    const uint16_t length = message.GetLength();
    const int pool = cTarvoNetMessagePool::PoolIndexFor(length);
    bool queued = false;
    bool wake = false;
    if (pool < 0) {
        // Too big for any pool: AllocMessage only reports (it reads nothing
        // that changes, so no lock).
        mPools->AllocMessage(length);
    } else {
        const int index = RingOfThisThread();
        if (index == kSharedRing) {
            std::lock_guard<fw::cPoolLock> guard(mSharedLock);
            queued = Append(mRings[index], message, pool, &wake);
        } else {
            queued = Append(mRings[index], message, pool, &wake);
        }
    }
    if (!queued)
        REPORT("Message Pools Full, Message->GetLength() = %X", length);
    if (wake)
        MessagesWaitingEvent().Set();
}

uint16_t cRegistryRouter::GetMessagesInUse() const
{
    const uint32_t word = mAccount.load(std::memory_order_acquire);
    return static_cast<uint16_t>(CountOf(word, 0) + CountOf(word, 1));
}

uint16_t cRegistryRouter::GetMessagesInUse(int pool) const
{
    if (pool < 0 || pool > 1)
        return 0;
    return CountOf(mAccount.load(std::memory_order_acquire), pool);
}

bool cRegistryRouter::MessageWaiting() const
{
    for (uint32_t rings = mRingsTaken.load(std::memory_order_acquire); rings != 0; rings &= rings - 1) {
        const sRing &ring = mRings[__builtin_ctz(rings)];
        if (ring.published.load(std::memory_order_acquire) != ring.head)
            return true;
    }
    return false;
}

void cRegistryRouter::WaitForMessages(int waitMs)
{
    // Looks at a sender that counted a message but has not published it
    // yet, before sleeping a millisecond at a time until it has.
    constexpr uint32_t kLooksBeforeShortSleeps = 16;
    const uint32_t before = mAccount.fetch_or(kSleeping, std::memory_order_acq_rel);
    if ((before & ~kSleeping) == 0) {
        // Nothing in use: every later sender sees the mark and sets the event.
        mIdleLooks = 0;
        MessagesWaitingEvent().Wait(waitMs);
    } else if (++mIdleLooks > kLooksBeforeShortSleeps) {
        // A sender held up between counting and publishing does not wake
        // the poll thread; a short sleep finds its message.
        MessagesWaitingEvent().Wait(std::min(waitMs, 1));
    } else {
        std::this_thread::yield();
    }
    mAccount.fetch_and(~kSleeping, std::memory_order_acq_rel);
}

void cRegistryRouter::PollMessages()
{
    PollMessages(-1);
}

int cRegistryRouter::PollMessages(int limit)
{
    if (mPolling)
        return 0;
    mPolling = true;
    // The registry lock is held for each delivery.  Between two deliveries it
    // is let go whenever another thread is waiting for it through
    // LockRegistry() (registration, MessagesPollLock), and at least every
    // kDeliveriesPerHold deliveries for anybody else; otherwise the poll
    // thread keeps it from one delivery to the next rather than paying for
    // a release and a new acquisition per message.
    constexpr int kDeliveriesPerHold = 64;
    constexpr uint32_t kMask = kRingSize - 1;
    bool held = false;
    int heldFor = 0;
    int delivered = 0;
    int passes = 0;
    const int ownRing = tThreadRing.generation == mGeneration ? tThreadRing.ring : -1;
    // Rounds over the rings until one finds them all empty; each ring is
    // delivered up to what it held when the round reached it, so a thread
    // that keeps sending lets the others in.
    for (bool found = true; found && delivered != limit; ++passes) {
        found = false;
        for (uint32_t rings = mRingsTaken.load(std::memory_order_acquire); rings != 0 && delivered != limit;
             rings &= rings - 1) {
            const int index = __builtin_ctz(rings);
            sRing &ring = mRings[index];
            uint32_t head = ring.head;
            if (head == ring.publishedSeen) {
                ring.publishedSeen = ring.published.load(std::memory_order_acquire);
                if (head == ring.publishedSeen)
                    continue;
            }
            // A later visit in the same call that finds only a few new
            // messages has come up right behind a sender that is still
            // sending: waiting a moment before reading on leaves the sender
            // its lines (each look takes the published tail and the slot
            // line the sender is filling away from it) and lets a batch
            // gather.  The first visit delivers at once (a single message
            // waits for nothing), and so does every visit to the calling
            // thread's own ring (its handlers' sends, made before).
            if (passes != 0 && index != ownRing && ring.publishedSeen - head < kStreamBatch) {
                for (int i = 0; i < kStreamPauses; ++i)
                    CpuPause();
                ring.publishedSeen = ring.published.load(std::memory_order_acquire);
            }
            found = true;
            const uint32_t end = ring.publishedSeen;
            for (; head != end && delivered != limit; ++head, ++delivered) {
                const sSlot &slot = ring.ringSlots[head & kMask];

                if (held && (heldFor >= kDeliveriesPerHold || mLockWanted.load(std::memory_order_relaxed) != 0)) {
                    mRegistryLock.unlock();
                    held = false;
                    // Let the waiting thread in before the next delivery.
                    for (int i = 0; i < 1000 && mLockWanted.load(std::memory_order_relaxed) != 0; ++i)
                        std::this_thread::yield();
                }
                if (!held) {
                    mRegistryLock.lock();
                    held = true;
                    heldFor = 0;
                }
                if (slot.length <= kInlinePayload) {
                    mDelivery.mConnectionId = slot.connectionId;
                    mDelivery.mDestination = slot.destination;
                    mDelivery.mSource = slot.source;
                    mDelivery.mMethod = slot.method;
                    mDelivery.SetLength(slot.length);
                    if (slot.length != 0)
                        std::memcpy(mDelivery.mData, slot.payload, slot.length);
                    DeliverMessage(mDelivery);
                    GiveBack(0, nullptr);
                } else {
                    sPooledMessage *entry;
                    std::memcpy(&entry, slot.payload, sizeof entry);
                    DeliverMessage(entry->message);
                    GiveBack(mPools->PoolIndexOf(entry), entry);
                }
                ++heldFor;
            }
            ring.head = head;
            // The slots up to head are read: the sender may write them again.
            ring.consumed.store(head, std::memory_order_release);
        }
    }
    // Nothing stays held back once the call returns.
    PublishGiveBacks(0);
    PublishGiveBacks(1);
    if (held)
        mRegistryLock.unlock();
    if (delivered != 0)
        mIdleLooks = 0;
    mPolling = false;
    return delivered;
}

sPooledMessage *cRegistryRouter::TakeReturned(uint16_t length)
{
    const int pool = cTarvoNetMessagePool::PoolIndexFor(length);
    if (pool < 0)
        return nullptr;
    // The acquire pairs with the poll thread's release pushes: the links,
    // depths and batch tails of every entry in the stack are visible from
    // here on.
    sPooledMessage *chain = mReturned[pool].exchange(nullptr, std::memory_order_acquire);
    if (!chain)
        return nullptr;
    const uint16_t depth = chain->returnedDepth;
    // The stack holds the batches newest first, each in delivery order:
    // relink them oldest first, so entries are taken again in the order they
    // were taken before (one look at each batch's head and tail).
    sPooledMessage *ordered = nullptr;
    for (sPooledMessage *head = chain; head;) {
        sPooledMessage *tail = head->batchTail;
        sPooledMessage *older = tail->next;
        tail->next = ordered;
        ordered = head;
        head = older;
    }
    mPools->Pool(pool).AdoptFreeList(ordered, depth);
    return mPools->AllocMessage(length);
}

void cRegistryRouter::GiveBack(int pool, sPooledMessage *entry)
{
    sGiveBackBatch &batch = mBatch[pool];
    if (entry) {
        // Appended, so the batch keeps the delivery order.
        entry->next = nullptr;
        if (batch.tail)
            batch.tail->next = entry;
        else
            batch.head = entry;
        batch.tail = entry;
        ++batch.entries;
    }
    if (++batch.count >= kGiveBackBatch[pool])
        PublishGiveBacks(pool);
}

void cRegistryRouter::PublishGiveBacks(int pool)
{
    sGiveBackBatch &batch = mBatch[pool];
    if (batch.count == 0)
        return;
    if (batch.entries != 0) {
        std::atomic<sPooledMessage *> &head = mReturned[pool];
        batch.head->batchTail = batch.tail;
        // The poll thread is the only pusher, so top is an entry it pushed
        // itself and its depth is its own write; if a sender has taken the
        // stack meanwhile, the CAS fails and the push starts again on the new
        // head.
        sPooledMessage *top = head.load(std::memory_order_relaxed);
        do {
            batch.tail->next = top;
            batch.head->returnedDepth = static_cast<uint16_t>(batch.entries + (top ? top->returnedDepth : 0));
        } while (!head.compare_exchange_weak(top, batch.head, std::memory_order_release, std::memory_order_relaxed));
    }
    // Counted after the push: a sender that finds a count free finds an
    // entry on the free list or the returned stack.
    mAccount.fetch_sub(batch.count * CountUnit(pool), std::memory_order_release);
    batch = sGiveBackBatch{};
}

void cRegistryRouter::DeliverMessage(cTarvoNetMessage &message)
{
    const uint16_t destination = message.mDestination;
    if (destination == 0) {
        EntrypointMessage(message);
        return;
    }
    if (destination > kRegistrySize)
        return;
    if (cNetObject *object = mRegistry[destination - 1])
        object->EntrypointMessage(message);
}

void cRegistryRouter::ConnectionFinished(uint16_t connectionId)
{
    LockRegistry();
    cRegistryUnlock unlock(mRegistryLock);
    for (cNetObject *object : mRegistry) {
        if (object)
            object->ConnectionFinished(connectionId);
    }
}

void cRegistryRouter::MessagesPollLock()
{
    if (!mPollLockHolder) {
        LockRegistry();
        mPollLockHolder = &mRegistryLock;
    }
    ++mPollLockCount;
}

void cRegistryRouter::MessagesPollUnLock()
{
    --mPollLockCount;
    if (mPollLockCount != 0)
        return;
    if (mPollLockHolder) {
        mPollLockHolder = nullptr;
        mRegistryLock.unlock();
    } else {
        REPORT("MessagesPollUnLock()");
    }
}

void cRegistryRouter::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_SCAN:
        ScanObjects();
        break;
    case M_FIND:
        FindObject(message);
        break;
    case M_PRINT_REGISTRY:
        PrintRegistry();
        break;
    default:
        REPORT("Reg EntrypointMessage unknown method %d", message.mMethod);
        break;
    }
}

void cRegistryRouter::ScanObjects()
{
    for (sScannedList *entry = mScannedList; entry; entry = entry->next)
        entry->object->Scan();
}

void cRegistryRouter::FindObject(cTarvoNetMessage &request)
{
    // The name is the text up to its NUL; a payload without one is taken
    // whole (mLength bytes).
    const char *text = request.mLength ? reinterpret_cast<const char *>(request.GetDataPointer(0)) : "";
    const size_t length = strnlen(text, request.mLength);

    mReplyMessage.mConnectionId = request.mConnectionId;
    mReplyMessage.mDestination = request.mSource;
    mReplyMessage.mSource = 0;

    if (std::memchr(text, '/', length) != nullptr) {
        if (GetConnectionTableHooks()->ForwardFindMessage(request) != 6)
            return;
    } else {
        for (int i = 0; i < kRegistrySize; ++i) {
            const cNetObject *object = mRegistry[i];
            if (object && std::strlen(object->GetName()) == length &&
                std::memcmp(object->GetName(), text, length) == 0) {
                mReplyMessage.mMethod = M_FOUND;
                mReplyMessage.SetLength(2);
                mReplyMessage.SetUShort(static_cast<uint16_t>(i + 1), 0);
                SendNetMessage(mReplyMessage);
                return;
            }
        }
    }
    mReplyMessage.mMethod = M_NOT_FOUND;
    mReplyMessage.SetLength(0);
    SendNetMessage(mReplyMessage);
}

int cRegistryRouter::FreeSlots()
{
    LockRegistry();
    cRegistryUnlock unlock(mRegistryLock);
    return mFreeSlots;
}

int cRegistryRouter::FreePoolMessages()
{
    const uint32_t word = mAccount.load(std::memory_order_acquire);
    return (mPools->Pool(0).GetCount() - CountOf(word, 0)) + (mPools->Pool(1).GetCount() - CountOf(word, 1));
}

cNetObject *cRegistryRouter::ObjectAt(uint16_t handle)
{
    if (handle == 0 || handle > kRegistrySize)
        return nullptr;
    LockRegistry();
    cRegistryUnlock unlock(mRegistryLock);
    return mRegistry[handle - 1];
}

// ---------------------------------------------------------------------------

namespace {
// steady_clock nanoseconds until which the poll thread spins rather than
// sleeps (StayAwakeFor); any thread raises it, the poll thread reads it.
std::atomic<int64_t> gStayAwakeUntilNs{0};

} // namespace

void cSyscallPollThread::StayAwakeFor(int64_t ns)
{
    const int64_t until =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() +
        ns;
    int64_t seen = gStayAwakeUntilNs.load(std::memory_order_relaxed);
    while (seen < until &&
           !gStayAwakeUntilNs.compare_exchange_weak(seen, until, std::memory_order_relaxed)) {
    }
}

cSyscallPollThread::cSyscallPollThread()
{
    gStayAwakeUntilNs.store(0, std::memory_order_relaxed); // nothing asked of an earlier poll thread holds
    MessagesWaitingEvent().Reset();
    CreateRegistryRouter();
}

cSyscallPollThread::~cSyscallPollThread()
{
    Terminate();
    if (fw::IsGuiThread())
        WaitForExitServingReports();
    else
        WaitForExit();
    DestroyRegistryRouter();
}

void cSyscallPollThread::Terminate()
{
    cThread::Terminate();
    MessagesWaitingEvent().Set();
}

namespace {

// The poll thread's timer.  gTimerLock guards gTimer and gTimerPeriodMs and
// is held by the poll thread while it calls the timer.
fw::cRecursiveLock gTimerLock;
cPollTimer *gTimer = nullptr;
int gTimerPeriodMs = 0;
std::atomic<uint32_t> gTimerVersion{0}; // bumped by every SetPollTimer

} // namespace

void SetPollTimer(cPollTimer *timer, int periodMs)
{
    fw::LockServingBoxes(gTimerLock);
    gTimer = timer;
    gTimerPeriodMs = periodMs > 0 ? periodMs : 1;
    gTimerVersion.fetch_add(1, std::memory_order_relaxed);
    gTimerLock.unlock();
    // The poll thread computes its next deadline anew.
    MessagesWaitingEvent().Set();
}

void ClearPollTimer(cPollTimer *timer)
{
    fw::LockServingBoxes(gTimerLock);
    if (gTimer == timer) {
        gTimer = nullptr;
        gTimerVersion.fetch_add(1, std::memory_order_relaxed);
    }
    gTimerLock.unlock();
}

int cSyscallPollThread::Run()
{
    using Clock = std::chrono::steady_clock;
    constexpr int kIdleWaitMs = 1000;
    uint32_t armedVersion = ~gTimerVersion.load(std::memory_order_relaxed);
    Clock::time_point due{};
    // With one CPU to run on, the thread that brings an answer waits for the
    // spinner's time slice: no staying awake then.
    const bool mayStayAwake = fw::CpusToRunOn() > 1;
    while (!ShouldTerminate()) {
        int waitMs = kIdleWaitMs;
        {
            std::lock_guard<fw::cRecursiveLock> guard(gTimerLock);
            const Clock::time_point now = Clock::now();
            const auto period = std::chrono::milliseconds(gTimerPeriodMs);
            if (armedVersion != gTimerVersion.load(std::memory_order_relaxed)) {
                armedVersion = gTimerVersion.load(std::memory_order_relaxed);
                due = now + period;
            }
            if (gTimer) {
                if (now >= due) {
                    gTimer->OnPollTimer();
                    // A fixed rate; a call that came late by more than a
                    // period is not made up for.
                    due += period;
                    if (due <= now)
                        due = now + period;
                }
                // Rounded up, so the wait ends at or after the deadline.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
                waitMs = static_cast<int>(std::clamp<long long>(left, 0, kIdleWaitMs));
            }
        }
        cRegistryRouter *router = GetRegistryRouter();
        if (router && !router->MessageWaiting()) {
            // A short look before sleeping: a sender that is still sending
            // finds the poll thread awake.
            Clock::time_point until = Clock::now() + std::chrono::nanoseconds(kSpinBeforeSleepNs);
            if (mayStayAwake) {
                // A request sent on a link: its answer is near.
                const Clock::time_point asked{
                    std::chrono::nanoseconds(gStayAwakeUntilNs.load(std::memory_order_relaxed))};
                until = std::max(until, asked);
            }
            do {
                CpuPause();
            } while (!router->MessageWaiting() && Clock::now() < until && !ShouldTerminate());
        }
        if (!router)
            MessagesWaitingEvent().Wait(waitMs);
        else if (!router->MessageWaiting())
            router->WaitForMessages(waitMs);
        if (router)
            router->PollMessages();
        GetConnectionTableHooks()->ReapConnections();
    }
    return 0;
}
