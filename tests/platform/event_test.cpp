#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/platform.h"

namespace {

TEST(Event, AutoResetsAndSettingTwiceLetsOneWaitThrough)
{
    fw::cEvent event;
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(5)); // times out
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)); // reset by the wait that took it
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(1));
}

TEST(Event, SetWakesASleepingWaiter)
{
    fw::cEvent event;
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        woke = event.Wait(-1);
    });
    fw::SleepMs(20); // let it fall asleep
    EXPECT_FALSE(woke);
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

// Many set/wait rounds between two threads: a lost wake-up would hang a
// round until the generous time-out and fail it.
TEST(Event, NoWakeUpIsLostInPingPong)
{
    fw::cEvent ping, pong;
    constexpr int kRounds = 20000;
    std::atomic<int> misses{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.Wait(2000))
                ++misses;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        if (!pong.Wait(2000))
            ++misses;
    }
    other.join();
    EXPECT_EQ(misses, 0);
}

} // namespace
