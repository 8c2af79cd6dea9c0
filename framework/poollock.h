// The router's pool lock: held only for a few instructions at a time (take or
// give back a pool entry, append to the ring).  A waiter spins briefly, then
// sleeps on a futex until the holder lets go.
//
// A waiter must not spin or yield for ever: the tick thread runs at the
// lowest priority, and a waiter that stays runnable while such a holder is
// preempted inside the lock keeps the holder off the processor (the waiter
// starves itself).  Sleeping in the kernel hands the processor to the holder.
//
// The word is 0 (free), 1 (held) or 2 (held, and a waiter may sleep).  The
// holder's unlock is one atomic exchange, and a system call only when the
// word was 2.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace fw {

class cPoolLock {
public:
    cPoolLock() = default;
    cPoolLock(const cPoolLock &) = delete;
    cPoolLock &operator=(const cPoolLock &) = delete;

    // Any thread; blocks until the lock is taken (spinning a little, then
    // sleeping).  Not re-entrant.
    void lock()
    {
        int expected = 0;
        if (mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        LockContended();
    }
    // Any thread; never blocks.
    bool try_lock()
    {
        int expected = 0;
        return mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // The thread that holds the lock; wakes one sleeper if there may be one.
    void unlock()
    {
        if (mState.exchange(0, std::memory_order_release) == 2)
            syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

private:
    void LockContended()
    {
        for (int spin = 0; spin < 100; ++spin) {
            Pause();
            int expected = 0;
            if (mState.load(std::memory_order_relaxed) == 0 &&
                mState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        // Mark the lock contended before sleeping, so the holder's unlock
        // wakes us; the kernel sleeps only while the word is still 2, so a
        // release between the exchange and the sleep is not missed.  A
        // thread that takes the lock here keeps the mark (there may be other
        // sleepers).
        while (mState.exchange(2, std::memory_order_acquire) != 0)
            syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }

    int *Word() { return reinterpret_cast<int *>(&mState); }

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

    static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");
    std::atomic<int> mState{0};
};

} // namespace fw
