// Auto-reset event on a futex.
//
// mSignalled is the event: Set() stores 1, a waiter takes it with an exchange
// to 0.  Setting an event that is already set is one atomic read.  A waiter
// counts itself in mWaiters before it last tests the flag and sleeps only
// while the flag is still 0 (the futex compares atomically), and a setter
// that changed the flag wakes only when it sees a waiter: both accesses are
// sequentially consistent, so at least one side sees the other and no
// wake-up is lost.
#include "platform/platform.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace fw {

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic itself");

int *Word(std::atomic<int> &a)
{
    return reinterpret_cast<int *>(&a);
}

// Sleeps while *word == 0, for at most `timeout` (null: no limit).
void FutexWait(std::atomic<int> &word, const timespec *timeout)
{
    syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, 0, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<int> &word)
{
    syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

void cEvent::Set()
{
    if (mSignalled.load(std::memory_order_acquire) != 0)
        return;
    if (mSignalled.exchange(1) != 0)
        return;
    if (mWaiters.load() != 0)
        FutexWakeOne(mSignalled);
}

bool cEvent::Wait(int timeoutMs)
{
    if (mSignalled.exchange(0, std::memory_order_acq_rel) != 0)
        return true;
    if (timeoutMs == 0)
        return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    mWaiters.fetch_add(1);
    bool taken = false;
    for (;;) {
        if (mSignalled.exchange(0) != 0) {
            taken = true;
            break;
        }
        if (timeoutMs < 0) {
            FutexWait(mSignalled, nullptr);
            continue;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts;
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        FutexWait(mSignalled, &ts);
    }
    mWaiters.fetch_sub(1);
    return taken;
}

void cEvent::Reset()
{
    mSignalled.store(0, std::memory_order_release);
}

} // namespace fw
