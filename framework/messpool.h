// Fixed message pools: every locally queued message is copied into one of
// these, so queuing never allocates.
#pragma once

#include <cstdint>

#include "netmessg.h"

class cTarvoNetMessPool;

struct sPooledMessage {
    cTarvoNetMessage message;         // capacity = the pool's block size
    cTarvoNetMessPool *owner = nullptr;
    sPooledMessage *next = nullptr;   // free-list link; meaningless while handed out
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

    // Entries free in both pools together (1550 when nothing is in flight).
    int FreeCount() const;
    cTarvoNetMessPool &Pool(int i) { return i == 0 ? mSmall : mLarge; }

private:
    // Held by value, so that the small pool's free list shares a cache line
    // with whatever holds this pair (the router puts it beside its pool lock).
    cTarvoNetMessPool mSmall;
    cTarvoNetMessPool mLarge;
};
