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
    if (!gRouter.load(std::memory_order_acquire))
        gRouter.store(new cRegistryRouter, std::memory_order_release);
    GetConnectionTableHooks()->ClearConnectionTable();
}

void DestroyRegistryRouter()
{
    GetConnectionTableHooks()->CloseAllConnections();
    delete gRouter.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------

cRegistryRouter::cRegistryRouter() = default;

cRegistryRouter::~cRegistryRouter()
{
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

void cRegistryRouter::QueueMessage(const cTarvoNetMessage &message)
{
    const uint16_t length = message.GetLength();
    sPooledMessage *entry = nullptr;
    int32_t slot = 0;
    if (length > static_cast<uint16_t>(cTarvoNetMessagePool::kLargeBlock)) {
        // Too big for any pool: AllocMessage only reports and reads nothing
        // that changes, so it is called without the pool lock (a report
        // blocks, and nobody may wait on the pool lock meanwhile).
        entry = mPools->AllocMessage(length);
    } else {
        std::lock_guard<fw::cPoolLock> guard(mPoolLock);
        entry = mPools->AllocMessage(length);
        if (!entry)
            entry = TakeReturned(length);
        if (entry) {
            // The next sender writes the next free entry: ask for its line
            // now, so the write finds it here instead of in the poll
            // thread's cache.
            // Entries come back in the order they were taken, so the entry
            // kFetchAhead takes from now is known: ask for its lines (and
            // its payload's) now, so that sender's stores find them here
            // and the pool-lock exchange before them does not wait for them.
            const cTarvoNetMessPool &pool = *entry->owner;
            PrefetchForWrite(pool.Ahead(entry, kFetchAhead));
            PrefetchForWrite(pool.DataAhead(entry, kFetchAhead));
            ++mTaken[mPools->PoolIndexOf(entry)];
            // The slot is taken with the entry, so slots are filled in the
            // order senders came through here; the copy waits for no lock.
            slot = mWriteIndex.load(std::memory_order_relaxed);
            mWriteIndex.store((slot + 1) % kQueueSize, std::memory_order_relaxed);
        }
    }
    if (entry) {
        entry->message = message;
        // The entry is whole before the slot shows it to the poll thread.
        mQueue[slot].entry.store(entry, std::memory_order_release);
    } else {
        REPORT("Message Pools Full, Message->GetLength() = %X", length);
    }
    MessagesWaitingEvent().Set();
}

uint16_t cRegistryRouter::GetMessagesInUse() const
{
    // Under the pool lock mTaken cannot move, and every entry the poll thread
    // has counted given back was taken before: the difference is the number
    // of entries taken and not yet given back at the moment of the load.
    std::lock_guard<fw::cPoolLock> guard(mPoolLock);
    uint32_t inUse = 0;
    for (int pool = 0; pool < 2; ++pool)
        inUse += mTaken[pool] - mGivenBack[pool].load(std::memory_order_acquire);
    return static_cast<uint16_t>(inUse);
}

uint16_t cRegistryRouter::GetMessagesInUse(int pool) const
{
    if (pool < 0 || pool > 1)
        return 0;
    std::lock_guard<fw::cPoolLock> guard(mPoolLock);
    return static_cast<uint16_t>(mTaken[pool] - mGivenBack[pool].load(std::memory_order_acquire));
}

void cRegistryRouter::PollMessages()
{
    PollMessages(-1);
}

int cRegistryRouter::PollMessages(int limit)
{
    // The registry lock is held for each delivery.  Between two deliveries it
    // is let go whenever another thread is waiting for it through
    // LockRegistry() (registration, MessagesPollLock), and at least every
    // kDeliveriesPerHold deliveries for anybody else; otherwise the poll
    // thread keeps it from one delivery to the next rather than paying for
    // a release and a new acquisition per message.
    constexpr int kDeliveriesPerHold = 64;
    int32_t read = mReadIndex;
    bool held = false;
    int heldFor = 0;
    int delivered = 0;
    for (; delivered != limit; ++delivered) {
        sPooledMessage *entry = mQueue[read].entry.load(std::memory_order_acquire);
        if (!entry)
            break; // empty, or its sender is still copying: it sets the event
        // Emptied at once: the slot has a line of its own, which only the
        // sender kQueueSize messages from now writes again.
        mQueue[read].entry.store(nullptr, std::memory_order_relaxed);
        read = (read + 1) % kQueueSize;
        // The entries behind this one were written by other threads: fetch
        // them while this one is delivered (the entry eight ahead, the
        // payload of the one four ahead).
        if (sPooledMessage *ahead = mQueue[(read + 7) % kQueueSize].entry.load(std::memory_order_relaxed))
            __builtin_prefetch(ahead);
        if (sPooledMessage *near = mQueue[(read + 3) % kQueueSize].entry.load(std::memory_order_acquire))
            __builtin_prefetch(near->message.mData);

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
        DeliverMessage(entry->message);
        ++heldFor;
        GiveBack(entry);
    }
    mReadIndex = read;
    // Nothing stays held back once the call returns.
    PublishGiveBacks(0);
    PublishGiveBacks(1);
    if (held)
        mRegistryLock.unlock();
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

void cRegistryRouter::GiveBack(sPooledMessage *entry)
{
    const int pool = mPools->PoolIndexOf(entry);
    sGiveBackBatch &batch = mBatch[pool];
    // Appended, so the batch keeps the delivery order.
    entry->next = nullptr;
    if (batch.tail)
        batch.tail->next = entry;
    else
        batch.head = entry;
    batch.tail = entry;
    if (++batch.count >= kGiveBackBatch[pool])
        PublishGiveBacks(pool);
}

void cRegistryRouter::PublishGiveBacks(int pool)
{
    sGiveBackBatch &batch = mBatch[pool];
    if (batch.count == 0)
        return;
    // Counted first: until the push below no sender can take these entries,
    // so the in-use count never exceeds what is really out.
    mGivenBack[pool].store(mGivenBack[pool].load(std::memory_order_relaxed) + batch.count, std::memory_order_release);
    std::atomic<sPooledMessage *> &head = mReturned[pool];
    batch.head->batchTail = batch.tail;
    // The poll thread is the only pusher, so top is an entry it pushed itself
    // and its depth is its own write; if a sender has taken the stack
    // meanwhile, the CAS fails and the push starts again on the new head.
    sPooledMessage *top = head.load(std::memory_order_relaxed);
    do {
        batch.tail->next = top;
        batch.head->returnedDepth = static_cast<uint16_t>(batch.count + (top ? top->returnedDepth : 0));
    } while (!head.compare_exchange_weak(top, batch.head, std::memory_order_release, std::memory_order_relaxed));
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
    std::lock_guard<fw::cPoolLock> guard(mPoolLock);
    int free = mPools->FreeCount();
    // Under the pool lock the stacks only grow, and a head's depth stays as
    // the poll thread wrote it before publishing it.
    for (const std::atomic<sPooledMessage *> &head : mReturned) {
        if (const sPooledMessage *top = head.load(std::memory_order_acquire))
            free += top->returnedDepth;
    }
    return free;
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

cSyscallPollThread::cSyscallPollThread()
{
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
            const Clock::time_point until = Clock::now() + std::chrono::nanoseconds(kSpinBeforeSleepNs);
            do {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } while (!router->MessageWaiting() && Clock::now() < until);
        }
        if (!router || !router->MessageWaiting())
            MessagesWaitingEvent().Wait(waitMs);
        if (router)
            router->PollMessages();
        GetConnectionTableHooks()->ReapConnections();
    }
    return 0;
}
