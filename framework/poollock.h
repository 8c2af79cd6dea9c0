// The router's pool lock: held only for a few instructions at a time (take or
// give back a pool entry, append to the ring).  A waiter spins, then yields;
// it never sleeps in the kernel, so leaving the lock is a plain store and
// costs no fence: a system call or a full barrier would cost more than the
// holder needs the lock for.
#pragma once

#include <atomic>
#include <thread>

namespace fw {

class cPoolLock {
public:
    cPoolLock() = default;
    cPoolLock(const cPoolLock &) = delete;
    cPoolLock &operator=(const cPoolLock &) = delete;

    // Any thread; blocks (spinning, then yielding) until the lock is taken.
    // Not re-entrant.
    void lock()
    {
        for (int spin = 0;; ++spin) {
            if (!mHeld.load(std::memory_order_relaxed) && !mHeld.exchange(true, std::memory_order_acquire))
                return;
            if (spin < 64)
                Pause();
            else
                std::this_thread::yield();
        }
    }
    bool try_lock() { return !mHeld.load(std::memory_order_relaxed) && !mHeld.exchange(true, std::memory_order_acquire); }
    // The thread that holds the lock.
    void unlock() { mHeld.store(false, std::memory_order_release); }

private:
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> mHeld{false};
};

} // namespace fw
