// Fixed message pools.
#include "framework/messpool.h"

#include <initializer_list>

#include "platform/platform.h"

// Hands out preallocated messages from two pools of different block size and takes them back, each
// a push or pop on a linked free list. Every entry records its owning pool, so the pair can route
// a returned message without a search. The in-use counters move with the lists, and the free count
// is derived from them.
static const char kUnitName[] = "messpool";

// The in-use count starts at count because the loop stocks the free list through FreeMessage,
// which takes one off per entry: 50 entries bring it from 50 to 0.
cTarvoNetMessPool::cTarvoNetMessPool(int16_t blockSize, uint16_t count)
    : mBlockSize(blockSize), mCount(count), mInUse(static_cast<int16_t>(count))
{
    mEntries = new sPooledMessage[count];
    for (uint16_t i = 0; i < count; ++i) {
        mEntries[i].message.SetLength(static_cast<uint16_t>(blockSize));
        mEntries[i].owner = this;
        FreeMessage(&mEntries[i]);
    }
}

cTarvoNetMessPool::~cTarvoNetMessPool()
{
    delete[] mEntries;
}

sPooledMessage *cTarvoNetMessPool::AllocMessage()
{
    sPooledMessage *entry = mFreeList;
    if (!entry)
        return nullptr;
    mFreeList = entry->next;
    entry->next = nullptr;
    ++mInUse;
    return entry;
}

void cTarvoNetMessPool::FreeMessage(sPooledMessage *entry)
{
    entry->next = mFreeList;
    mFreeList = entry;
    --mInUse;
}

void cTarvoNetMessPool::AdoptFreeList(sPooledMessage *chain, uint16_t count)
{
    if (!chain)
        return;
    if (mFreeList) {
        // Not the router's case; kept correct for any caller.
        sPooledMessage *tail = chain;
        while (tail->next)
            tail = tail->next;
        tail->next = mFreeList;
    }
    mFreeList = chain;
    // The chain's entries counted as in use until now, so count must equal the chain's length or
    // FreeCount drifts.
    mInUse = static_cast<int16_t>(mInUse - count);
}

cTarvoNetMessagePool::cTarvoNetMessagePool() : mSmall(kSmallBlock, kSmallCount), mLarge(kLargeBlock, kLargeCount)
{
}

cTarvoNetMessagePool::~cTarvoNetMessagePool() = default;

sPooledMessage *cTarvoNetMessagePool::AllocMessage(uint16_t length)
{
    for (cTarvoNetMessPool *pool : {&mSmall, &mLarge}) {
        if (static_cast<uint16_t>(pool->GetBlockSize()) >= length)
            return pool->AllocMessage();
    }
    REPORT("Message too big for pools %d\r\n", length);
    return nullptr;
}

void cTarvoNetMessagePool::FreeMessage(sPooledMessage *entry)
{
    entry->owner->FreeMessage(entry);
}

int cTarvoNetMessagePool::FreeCount() const
{
    return (mSmall.GetCount() - mSmall.GetInUse()) + (mLarge.GetCount() - mLarge.GetInUse());
}
