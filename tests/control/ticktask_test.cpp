// The tick task: 40 ms scan ticks gated by the tick-enable flag and by the
// number of pooled messages in use.  No poll thread runs, so every tick stays
// queued (and in use) until the test delivers.
#include "control/ticktask.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/control/controltest.h"

namespace {

class cScanCounter : public cNetObject {
public:
    cScanCounter() : cNetObject("Scan Counter", 0, 1) {}
    ~cScanCounter() override { Unregister(); }
    void Scan() override { ++scans; }
    std::atomic<int> scans{0};
};

// True when some thread of this process other than the caller runs in the
// idle scheduling class or at the weakest nice value (Linux /proc).
bool AnotherThreadRunsAtLowestPriority()
{
    const std::string self = std::to_string(gettid());
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        // Fields after the command name, from field 3 (state) on.
        std::istringstream rest(stat.substr(paren + 2));
        std::vector<std::string> fields;
        for (std::string f; rest >> f;)
            fields.push_back(f);
        if (fields.size() < 39)
            continue;
        const int nice = std::stoi(fields[19 - 3]);
        const int policy = std::stoi(fields[41 - 3]);
        if (policy == SCHED_IDLE || nice == 19)
            return true;
    }
    return false;
}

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

TEST_F(TickTaskTest, RunsAtTheLowestPriority)
{
    ASSERT_FALSE(AnotherThreadRunsAtLowestPriority());
    cTickTaskThread tick; // nobody lowers it from outside
    fw::SetTickEnable(0);
    ASSERT_TRUE(tick.Start());
    EXPECT_TRUE(WaitUntil(AnotherThreadRunsAtLowestPriority, kPatientMs));
    tick.Terminate();
    tick.WaitForExit();
}

} // namespace

namespace {

int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The program's way: the poll thread keeps the tick's time and sends it, so
// no thread of the tick's own runs; the same flag rule holds, and once taken
// off the poll thread the tick stops.
TEST(TickOnPollThread, ThePollThreadTicksUnderTheFlagAndStopsWhenAsked)
{
    fwtest::cRecordingSink sink;
    sink.Install();
    const uint8_t savedFlag = fw::GetTickEnable();
    {
        cSyscallPollThread poll;
        ASSERT_TRUE(poll.Start());
        {
            cScanCounter counter;
            cTickTaskThread tick;
            const int threads = ThreadCount();
            tick.StartOnPollThread();
            EXPECT_TRUE(fwtest::WaitUntil([&] { return counter.scans >= 3; }, kPatientMs)) << counter.scans;
            EXPECT_EQ(ThreadCount(), threads);

            fw::SetTickEnable(0);
            fw::SleepMs(2 * cTickTaskThread::kTickMs); // a tick already queued is delivered
            const int held = counter.scans;
            fw::SleepMs(8 * cTickTaskThread::kTickMs);
            EXPECT_EQ(counter.scans, held);
            fw::SetTickEnable(1);
            EXPECT_TRUE(fwtest::WaitUntil([&] { return counter.scans > held; }, kPatientMs));

            tick.StopOnPollThread();
            EXPECT_TRUE(fwtest::WaitUntil([] { return GetRegistryRouter()->GetMessagesInUse() == 0; }, kPatientMs));
            const int stopped = counter.scans;
            fw::SleepMs(8 * cTickTaskThread::kTickMs);
            EXPECT_EQ(counter.scans, stopped);
        }
        poll.Terminate();
        poll.WaitForExit();
    }
    fw::SetTickEnable(savedFlag);
    EXPECT_NO_REPORTS(sink);
    sink.Uninstall();
}

} // namespace
