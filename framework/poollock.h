// The router's pool lock and its shared ring's lock: held only for a few
// instructions at a time (take a pool entry, append to the shared ring).  A waiter spins, then yields,
// and if the lock is still held after that, sleeps briefly between tries.
//
// The waiter must not stay runnable for ever: a sender may run at the
// lowest priority (the tick task's thread, where the scan runs on a thread of
// its own), and waiters that keep spinning or yielding while such a holder is
// preempted inside the lock keep it off the processor (they starve
// themselves).  A waiter that sleeps hands the processor to the holder.
//
// Nobody is woken: a sleeper wakes after its own short sleep and tries again.
// So leaving the lock is a plain store with release order and costs no fence
// or system call, and no wake-up can be lost.  The sleep is reached only when
// the holder has been off the processor for a while.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace fw {

class cPoolLock {
public:
    cPoolLock() = default;
    cPoolLock(const cPoolLock &) = delete;
    cPoolLock &operator=(const cPoolLock &) = delete;

    // Any thread; blocks until the lock is taken (spinning, yielding, then
    // sleeping 50 µs at a time).  Not re-entrant.
    void lock()
    {
        for (int round = 0;; ++round) {
            if (try_lock())
                return;
            if (round < kSpins)
                Pause();
            else if (round < kSpins + kYields)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    // Any thread; never blocks.
    bool try_lock()
    {
        return !mHeld.load(std::memory_order_relaxed) && !mHeld.exchange(true, std::memory_order_acquire);
    }
    // The thread that holds the lock.
    void unlock() { mHeld.store(false, std::memory_order_release); }

private:
    static constexpr int kSpins = 64;
    static constexpr int kYields = 64;

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#else
        std::this_thread::yield();
#endif
    }

    std::atomic<bool> mHeld{false};
};

} // namespace fw
