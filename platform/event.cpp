// Auto-reset event.
//
// The signalled flag is an atomic so that setting an event that is already
// set is one atomic read, and so that Wait() can take a set event without the
// mutex.  The mutex and condition variable are used only when a waiter is
// actually asleep: the setter and the waiter meet through the pair
// (mSignalled, mWaiters), both accessed sequentially consistently, so at least
// one of them sees the other's write and no wake-up is lost.
#include "platform/platform.h"

#include <chrono>

namespace fw {

void cEvent::Set()
{
    if (mSignalled.load(std::memory_order_acquire))
        return;
    if (mSignalled.exchange(true))
        return;
    if (mWaiters.load() == 0)
        return;
    {
        // A waiter that counted itself in may be between testing the flag and
        // going to sleep; taking the mutex waits until it sleeps.
        std::lock_guard<std::mutex> guard(mMutex);
    }
    mCondition.notify_one();
}

bool cEvent::Wait(int timeoutMs)
{
    if (mSignalled.exchange(false, std::memory_order_acq_rel))
        return true;
    if (timeoutMs == 0)
        return false;
    mWaiters.fetch_add(1);
    bool taken;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        auto take = [this] { return mSignalled.exchange(false); };
        if (timeoutMs < 0) {
            mCondition.wait(lock, take);
            taken = true;
        } else {
            taken = mCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), take);
        }
    }
    mWaiters.fetch_sub(1);
    return taken;
}

void cEvent::Reset()
{
    mSignalled.store(false, std::memory_order_release);
}

} // namespace fw
