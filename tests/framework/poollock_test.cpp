// The router's pool lock: mutual exclusion, and a waiter that sleeps rather
// than keeping a preempted holder off the processor.
#include "framework/poollock.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The scheduler state letter of one of this process's threads ('R', 'S', ...).
char ThreadState(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

TEST(PoolLock, ExcludesUnderContention)
{
    fw::cPoolLock lock;
    long counter = 0; // guarded by lock
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<fw::cPoolLock> guard(lock);
                ++counter;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

TEST(PoolLock, WaiterSleepsUntilReleased)
{
    fw::cPoolLock lock;
    lock.lock();
    std::atomic<long> waiterTid{0};
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        waiterTid.store(syscall(SYS_gettid));
        lock.lock();
        taken.store(true);
        lock.unlock();
    });
    while (waiterTid.load() == 0)
        std::this_thread::yield();

    // A waiter that spins or yields stays runnable; it must end up asleep.
    bool slept = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!slept && std::chrono::steady_clock::now() < deadline) {
        slept = ThreadState(waiterTid.load()) == 'S';
        if (!slept)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(slept);
    EXPECT_FALSE(taken.load());

    lock.unlock();
    waiter.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

} // namespace
