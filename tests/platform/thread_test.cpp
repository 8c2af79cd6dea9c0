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
    // With holdAtEnd, Run() stops after its loop until the gate is set,
    // then lingers and takes its last step: a wait that returns before Run()
    // has returned finds finished false.
    bool holdAtEnd = false;
    fw::cEvent gate;
    std::atomic<bool> finished{false};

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
        if (holdAtEnd) {
            gate.Wait(-1);
            fw::SleepMs(50);
        }
        finished = true;
        return 0;
    }
};

TEST(Thread, StartsOnceRunsUntilAskedToEndAndIsWaitedFor)
{
    cCountingThread t;
    t.holdAtEnd = true;
    EXPECT_TRUE(t.HasEnded()); // never started
    EXPECT_TRUE(t.Start());
    EXPECT_FALSE(t.Start());
    EXPECT_FALSE(t.HasEnded());
    while (t.loops < 3)
        fw::SleepMs(1);
    EXPECT_FALSE(t.ShouldTerminate());
    t.Terminate();
    EXPECT_TRUE(t.ShouldTerminate());
    // Run() is held at its end: the thread has not ended until it returns.
    EXPECT_FALSE(t.finished);
    EXPECT_FALSE(t.HasEnded());
    t.gate.Set();
    t.WaitForExit();
    // The wait returned only once Run() had taken its last step.
    EXPECT_TRUE(t.finished);
    EXPECT_TRUE(t.HasEnded());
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
