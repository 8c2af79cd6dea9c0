// The tick task: 40 ms scan ticks gated by the tick-enable flag and by the
// number of pooled messages in use.  No poll thread runs, so every tick stays
// queued (and in use) until the test delivers.
#include "control/ticktask.h"

#include <atomic>

#include "controltest.h"

namespace {

class cScanCounter : public cNetObject {
public:
    cScanCounter() : cNetObject("Scan Counter", 0, 1) {}
    ~cScanCounter() override { Unregister(); }
    void Scan() override { ++scans; }
    std::atomic<int> scans{0};
};

class TickTaskTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        mSavedFlag = fw::GetTickEnable();
    }
    void TearDown() override
    {
        fw::SetTickEnable(mSavedFlag);
        ControlTest::TearDown();
    }
    static int InUse() { return GetRegistryRouter()->GetMessagesInUse(); }

    uint8_t mSavedFlag = 0;
};

TEST_F(TickTaskTest, NoTickWhileTheFlagIsClearAndTicksOnceItIsSet)
{
    cScanCounter counter;
    cTickTaskThread tick;
    EXPECT_EQ(fw::GetTickEnable(), 1); // set by the constructor
    fw::SetTickEnable(0);
    ASSERT_TRUE(tick.Start());
    fw::SleepMs(8 * cTickTaskThread::kTickMs);
    EXPECT_EQ(InUse(), 0);

    fw::SetTickEnable(1);
    EXPECT_TRUE(WaitUntil([] { return InUse() >= 2; }, kPatientMs));
    tick.Terminate();
    tick.WaitForExit();

    // Every queued message was a scan tick for the router.
    const int queued = InUse();
    Deliver();
    EXPECT_EQ(counter.scans, queued);
    EXPECT_EQ(InUse(), 0);
}

TEST_F(TickTaskTest, TicksOnlyWhileFewerThanHundredMessagesAreInUse)
{
    cScanCounter counter;
    for (int i = 0; i < cTickTaskThread::kMaxInUse - 1; ++i)
        Send(3999, kNoObject, 0x8000); // no object there: dropped at delivery
    ASSERT_EQ(InUse(), 99);

    cTickTaskThread tick;
    ASSERT_TRUE(tick.Start());
    // With 99 in use one tick goes out; with 100 no further one does.
    EXPECT_TRUE(WaitUntil([] { return InUse() == 100; }, kPatientMs));
    fw::SleepMs(8 * cTickTaskThread::kTickMs);
    EXPECT_EQ(InUse(), 100);
    tick.Terminate();
    tick.WaitForExit();

    Deliver();
    EXPECT_EQ(counter.scans, 1);
    EXPECT_EQ(InUse(), 0);
    EXPECT_NO_REPORTS(Sink());
}

} // namespace
