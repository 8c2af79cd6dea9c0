// The recursive lock the GUI thread can claim (see platform.h).
#include "platform/platform.h"

namespace fw {

void cRecursiveLock::lock()
{
    const std::thread::id me = std::this_thread::get_id();
    // Only the holder ever stores its own id, so this read cannot see "me"
    // unless this thread holds the lock.
    if (mOwner.load(std::memory_order_relaxed) != me && mClaims.load(std::memory_order_acquire) > 0 &&
        !IsGuiThread()) {
        std::unique_lock<std::mutex> wait(mClaimMutex);
        mClaimEnded.wait(wait, [this] { return mClaims.load(std::memory_order_acquire) == 0; });
    }
    mMutex.lock();
    mOwner.store(me, std::memory_order_relaxed);
    ++mDepth;
}

bool cRecursiveLock::try_lock()
{
    if (!mMutex.try_lock())
        return false;
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++mDepth;
    return true;
}

void cRecursiveLock::unlock()
{
    const bool last = --mDepth == 0;
    if (last)
        mOwner.store(std::thread::id(), std::memory_order_relaxed);
    mMutex.unlock();
    if (last && mClaims.load(std::memory_order_acquire) > 0)
        WakeBoxWaiter();
}

void cRecursiveLock::Claim()
{
    mClaims.fetch_add(1, std::memory_order_acq_rel);
}

void cRecursiveLock::Unclaim()
{
    {
        // Under the wait's mutex, so a waiter between its test and its sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> guard(mClaimMutex);
        mClaims.fetch_sub(1, std::memory_order_acq_rel);
    }
    mClaimEnded.notify_all();
}

} // namespace fw
