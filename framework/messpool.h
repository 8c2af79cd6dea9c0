// Fixed message pools: every locally queued message is copied into one of
// these, so queuing never allocates.
#pragma once

#include <cstdint>

#include "framework/netmessg.h"

class cTarvoNetMessPool;

struct sPooledMessage {
    cTarvoNetMessage message;         // capacity = the pool's block size
    cTarvoNetMessPool *owner = nullptr;
    // Link in the free list, or in the router's returned stack; meaningless
    // while handed out.  Written by whoever puts the entry on a list.
    sPooledMessage *next = nullptr;
    // Entries in the router's returned stack from this one down (this one
    // included); meaningful only for the stack's head, set when the poll
    // thread pushes a batch headed by it.  Written only by the poll thread;
    // read by a sender that takes the stack, and by the poll thread itself on
    // its next push.
    uint16_t returnedDepth = 0;
    // The last entry of the batch this one heads in the router's returned
    // stack; meaningful only for a batch's head.  Written only by the poll
    // thread before it pushes the batch; read by the sender that takes the
    // stack, to put the batches back in the order they were given back.
    sPooledMessage *batchTail = nullptr;
};

// One pool of equal messages.  No lock of its own: the router calls it only
// under its pool lock.
class cTarvoNetMessPool {
public:
    cTarvoNetMessPool(int16_t blockSize, uint16_t count);
    virtual ~cTarvoNetMessPool();
    cTarvoNetMessPool(const cTarvoNetMessPool &) = delete;
    cTarvoNetMessPool &operator=(const cTarvoNetMessPool &) = delete;

    // Pops the head of the free list; null when empty.  Constant time.
    sPooledMessage *AllocMessage();
    // Pushes the entry onto the head of the free list.  Constant time.
    void FreeMessage(sPooledMessage *entry);
    // Puts a chain of count entries of this pool (linked by next, the last
    // one's next null) in front of the free list, keeping the chain's order,
    // so its head is handed out next.  Constant time when the free list is
    // empty (the router's case); otherwise walks the chain.
    void AdoptFreeList(sPooledMessage *chain, uint16_t count);

    int16_t GetBlockSize() const { return mBlockSize; }
    uint16_t GetCount() const { return mCount; }
    int16_t GetInUse() const { return mInUse; }

private:
    int16_t mBlockSize;
    uint16_t mCount;
    int16_t mInUse;
    sPooledMessage *mEntries;
    sPooledMessage *mFreeList = nullptr;
};

// The router's pair of pools: 1500 × 256 bytes and 50 × 5000 bytes.  No lock
// of its own (the router's pool lock guards it).
class cTarvoNetMessagePool {
public:
    static constexpr int16_t kSmallBlock = 256;
    static constexpr uint16_t kSmallCount = 1500;
    static constexpr int16_t kLargeBlock = 5000;
    static constexpr uint16_t kLargeCount = 50;
    static constexpr int kTotalCount = kSmallCount + kLargeCount;

    cTarvoNetMessagePool();
    virtual ~cTarvoNetMessagePool();
    cTarvoNetMessagePool(const cTarvoNetMessagePool &) = delete;
    cTarvoNetMessagePool &operator=(const cTarvoNetMessagePool &) = delete;

    // First pool whose block size covers length; reports "Message too big for
    // pools %d\r\n" above 5000.  Null when that pool is empty (the larger one
    // is not tried).
    sPooledMessage *AllocMessage(uint16_t length);
    // Gives the entry back to its own pool.
    void FreeMessage(sPooledMessage *entry);
    // Index (0 small, 1 large) of the pool AllocMessage(length) takes from;
    // -1 when the message is too big for both (no report).
    static int PoolIndexFor(uint16_t length)
    {
        return length <= static_cast<uint16_t>(kSmallBlock) ? 0 : length <= static_cast<uint16_t>(kLargeBlock) ? 1 : -1;
    }
    int PoolIndexOf(const sPooledMessage *entry) const { return entry->owner == &mSmall ? 0 : 1; }

    // Entries in the free lists of both pools together (1550 when nothing is
    // in flight and the router holds no returned entries: the router adds
    // those itself).
    int FreeCount() const;
    cTarvoNetMessPool &Pool(int i) { return i == 0 ? mSmall : mLarge; }

private:
    // Held by value, so that the small pool's free list shares a cache line
    // with whatever holds this pair (the router puts it beside its pool lock).
    cTarvoNetMessPool mSmall;
    cTarvoNetMessPool mLarge;
};
