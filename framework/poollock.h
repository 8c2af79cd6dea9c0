// The router's pool lock: held only for a few instructions at a time (take or
// give back a pool entry, append to the ring), so a waiter spins briefly before
// it sleeps, as a critical section with a spin count does.
#pragma once

#include <atomic>

namespace fw {

class cPoolLock {
public:
    cPoolLock() = default;
    cPoolLock(const cPoolLock &) = delete;
    cPoolLock &operator=(const cPoolLock &) = delete;

    // Any thread; blocks until the lock is taken.  Not re-entrant.
    void lock()
    {
        int expected = 0;
        if (mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        for (int spin = 0; spin < 200; ++spin) {
            Pause();
            expected = 0;
            if (mState.load(std::memory_order_relaxed) == 0 &&
                mState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        // 2: held, and somebody may be asleep on it.
        while (mState.exchange(2, std::memory_order_acquire) != 0)
            mState.wait(2, std::memory_order_relaxed);
    }
    bool try_lock()
    {
        int expected = 0;
        return mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // The thread that holds the lock.
    void unlock()
    {
        if (mState.exchange(0, std::memory_order_release) == 2)
            mState.notify_one();
    }

private:
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<int> mState{0}; // 0 free, 1 held, 2 held with possible sleepers
};

} // namespace fw
