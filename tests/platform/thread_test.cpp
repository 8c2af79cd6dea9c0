#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform.h"

namespace {

class cCountingThread : public fw::cThread {
public:
    ~cCountingThread() override { WaitForExit(); }
    std::atomic<int> loops{0};
    std::atomic<bool> lowered{false};
    bool lowerSelf = false;

protected:
    int Run() override
    {
        if (lowerSelf) {
            SetLowestPriority();
            lowered = true;
        }
        while (!ShouldTerminate()) {
            ++loops;
            fw::SleepMs(1);
        }
        return 0;
    }
};

TEST(Thread, StartsOnceRunsUntilAskedToEndAndIsWaitedFor)
{
    cCountingThread t;
    EXPECT_TRUE(t.HasEnded()); // never started
    EXPECT_TRUE(t.Start());
    EXPECT_FALSE(t.Start());
    EXPECT_FALSE(t.HasEnded());
    while (t.loops < 3)
        fw::SleepMs(1);
    EXPECT_FALSE(t.ShouldTerminate());
    t.Terminate();
    EXPECT_TRUE(t.ShouldTerminate());
    t.WaitForExit();
    EXPECT_TRUE(t.HasEnded());
    const int loops = t.loops;
    fw::SleepMs(5);
    EXPECT_EQ(t.loops, loops);
}

TEST(Thread, LowestPriorityIsBestEffortFromOwnerAndFromItself)
{
    cCountingThread before;
    before.SetLowestPriority(); // before start: applied when it starts
    ASSERT_TRUE(before.Start());
    cCountingThread self;
    self.lowerSelf = true;
    ASSERT_TRUE(self.Start());
    self.SetLowestPriority(); // from the owner, after start
    while (!self.lowered || before.loops == 0)
        fw::SleepMs(1);
    before.Terminate();
    self.Terminate();
    before.WaitForExit();
    self.WaitForExit();
    EXPECT_TRUE(before.HasEnded());
    EXPECT_TRUE(self.HasEnded());
}

} // namespace
