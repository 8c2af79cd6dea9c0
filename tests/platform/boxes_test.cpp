// The blocking contract of boxes, headless: the test's own thread plays the
// GUI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "tests/support/fwtest.h"
#include "platform/platform.h"

namespace {

// The REPORT macro takes the unit name from the kUnitName in scope, so a file that reports must
// define one.
static const char kUnitName[] = "boxtest";

class GuiThreadTest : public ::testing::Test {
protected:
    // The sink and its callback are in place before this thread takes the GUI role, so no box can
    // be shown unrecorded.
    void SetUp() override
    {
        mSink.Install();
        mSink.SetOnShow([this](const fw::sBox &) {
            if (!fw::IsGuiThread())
                ++mShownOffGui;
        });
        fw::SetGuiThread();
    }
    // Clearing the role shows reports that are still pending, so it must come before the sink is
    // removed. The counter is checked last to cover those boxes too.
    void TearDown() override
    {
        fw::ClearGuiThread();
        mSink.Uninstall();
        EXPECT_EQ(mShownOffGui, 0) << "a box was shown on a thread other than the GUI thread";
    }
    fwtest::cRecordingSink mSink;
    // Atomic because the callback runs on whichever thread shows the box.
    std::atomic<int> mShownOffGui{0};
};

// A thread that reports again and again while it holds the lock, letting it
// go only for a moment between reports: the GUI thread's claim still gets the
// lock (before the claim it lost every race on a busy machine), and the
// reporter waits for it rather than taking the lock back first.
TEST_F(GuiThreadTest, LockServingBoxesGetsALockItsHolderReportsUnder)
{
    fw::cRecursiveLock lock;
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    std::thread reporter([&] {
        while (!stop.load()) {
            std::lock_guard<fw::cRecursiveLock> hold(lock);
            std::lock_guard<fw::cRecursiveLock> again(lock); // entered twice
            REPORT("held %d", reports.fetch_add(1));
        }
    });
    ASSERT_TRUE(fwtest::WaitUntil([] { return fw::PendingBoxCount() == 1; }));
    for (int round = 0; round < 20; ++round) {
        const int before = reports.load();
        fw::LockServingBoxes(lock);
        // The reporter cannot report while the GUI thread holds the lock.
        const int during = reports.load();
        EXPECT_EQ(fw::PendingBoxCount(), 0);
        lock.unlock();
        EXPECT_GE(during, before);
        ASSERT_TRUE(fwtest::WaitUntil([&] {
            fw::ServePendingBoxes();
            return reports.load() > during + 1;
        }));
    }
    stop = true;
    // The reporter may be in one more report: serve until it has ended.
    std::atomic<bool> ended{false};
    std::thread joiner([&] { reporter.join(); ended = true; });
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        fw::ServePendingBoxes();
        return ended.load();
    }));
    joiner.join();
}

// Once the exit has begun no box is shown: one waiting for the GUI thread is
// written out and its thread goes on, and later ones, from any thread, are
// lines on the trace at once, counted.
TEST_F(GuiThreadTest, AfterBeginExitEveryBoxIsALineAndNoneWaits)
{
    std::mutex linesLock;
    std::vector<std::string> lines;
    fw::SetTraceSink([&](const std::string &line) {
        std::lock_guard<std::mutex> hold(linesLock);
        lines.push_back(line);
    });
    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        REPORT("before the exit %d", 1);
        returned = true;
    });
    ASSERT_TRUE(fwtest::WaitUntil([] { return fw::PendingBoxCount() == 1; }));
    fw::BeginExit("prog: ");
    EXPECT_TRUE(fw::Exiting());
    ASSERT_TRUE(fwtest::WaitUntil([&] { return returned.load(); })) << "the waiting report was not let go";
    waiting.join();
    std::thread([] { REPORT("during the exit %d", 2); }).join(); // would wait for ever if queued
    REPORT("on the GUI thread %d", 3);
    fw::MessageBox("Fenwave", "a plain box", fw::kBoxIconWarning);
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(5);
    EXPECT_EQ(fw::ExitReportCount(), 4);
    fw::EndExitForTests();
    fw::SetTraceSink(nullptr);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "prog: Error Information: before the exit 1") << "no source location in the line";
    EXPECT_NE(lines[1].find("during the exit 2"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("on the GUI thread 3"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "prog: Fenwave: a plain box");
}

TEST_F(GuiThreadTest, ReportFromAnotherThreadWaitsUntilServed)
{
    EXPECT_TRUE(fw::IsGuiThread());
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        EXPECT_FALSE(fw::IsGuiThread());
        // REPORT blocks here while a GUI thread is set, so the flag below is set only after the
        // box has been served.
        REPORT("from worker %d", 1);
        returned = true;
    });
    ASSERT_TRUE(fwtest::WaitUntil([] { return fw::PendingBoxCount() == 1; }));
    // Gives the worker time to run past REPORT if it did not block; without the pause the next
    // check could pass merely because the worker was slow.
    fw::SleepMs(20);
    EXPECT_FALSE(returned) << "the reporting thread must wait for its box";
    EXPECT_EQ(mSink.Count(), 0u);
    EXPECT_GE(mSink.WakeCount(), 1);
    // Only the GUI thread serves.
    std::thread([] { EXPECT_EQ(fw::ServePendingBoxes(), 0); }).join();
    EXPECT_EQ(fw::PendingBoxCount(), 1);

    EXPECT_EQ(fw::ServePendingBoxes(), 1);
    // Joining before serving would deadlock: the worker waits for its box, and this thread is the
    // one that serves it.
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(fw::PendingBoxCount(), 0);
    EXPECT_EQ(mSink.CountMessage("from worker 1"), 1);
}

TEST_F(GuiThreadTest, GuiThreadReportIsShownAtOnce)
{
    REPORT("on gui");
    EXPECT_EQ(mSink.CountMessage("on gui"), 1);
    EXPECT_EQ(mSink.WakeCount(), 0);
}

// A worker's second report cannot be queued until its first is served, so emptying the queue once
// is not enough. Four workers with two reports each give 8 boxes.
TEST_F(GuiThreadTest, WaitServingBoxesServesUntilReady)
{
    constexpr int kWorkers = 4;
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            REPORT("worker %d", i);
            REPORT("worker %d again", i);
            ++done;
        });
    // A worker counts itself as done after both its reports have returned, so the joins below
    // cannot block on a box.
    fw::WaitServingBoxes([&] { return done == kWorkers; });
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(mSink.Count(), 2u * kWorkers);
    EXPECT_EQ(mSink.CountMessage("worker 3 again"), 1);
}

class cReportingThread : public fw::cThread {
protected:
    int Run() override
    {
        REPORT("thread ending");
        return 0;
    }
};

TEST_F(GuiThreadTest, WaitForExitServingReportsDoesNotDeadlock)
{
    cReportingThread thread;
    ASSERT_TRUE(thread.Start());
    // A plain join would hang here, since Run() cannot return until this thread has shown its box.
    thread.WaitForExitServingReports();
    EXPECT_TRUE(thread.HasEnded());
    EXPECT_EQ(mSink.CountMessage("thread ending"), 1);
}

TEST_F(GuiThreadTest, ClearingTheGuiThreadReleasesWaitingReports)
{
    // Thread ids are compared instead of asking IsGuiThread(), so the check does not depend on
    // when the role is given up.
    const std::thread::id self = std::this_thread::get_id();
    std::atomic<bool> onSelf{false};
    mSink.SetOnShow([&](const fw::sBox &) { onSelf = std::this_thread::get_id() == self; });
    std::thread worker([] { REPORT("pending at clear"); });
    ASSERT_TRUE(fwtest::WaitUntil([] { return fw::PendingBoxCount() == 1; }));
    fw::ClearGuiThread(); // shown here, on the (former) GUI thread
    EXPECT_TRUE(onSelf);
    worker.join();
    EXPECT_EQ(mSink.CountMessage("pending at clear"), 1);
    // Headless again: a report is shown on the reporting thread.
    std::atomic<bool> onWorker{false};
    // The callback from SetUp() must not be active here: it would count this box as shown off the
    // GUI thread and fail TearDown().
    mSink.SetOnShow([&](const fw::sBox &) { onWorker = !fw::IsGuiThread(); });
    std::thread headless([] { REPORT("headless"); });
    headless.join();
    EXPECT_TRUE(onWorker);
}

// The poll thread reports while it delivers, so it holds the registry lock
// until the box is dismissed; the GUI thread then wants that lock.
class cReportingObject : public cNetObject {
public:
    explicit cReportingObject(const char *name) : cNetObject(name, 0, 0) {}
    // Unregisters while the derived part still exists, so that no message is delivered to an
    // object whose flags are already destroyed.
    ~cReportingObject() override { Unregister(); }
    // While reporting is true and delivered is false, the poll thread is inside REPORT.
    void EntrypointMessage(cTarvoNetMessage &message) override
    {
        reporting = true;
        REPORT("while delivering %d", message.mMethod);
        delivered = true;
    }
    std::atomic<bool> reporting{false};
    std::atomic<bool> delivered{false};
};

class GuiPollTest : public GuiThreadTest {
protected:
    void SetUp() override
    {
        GuiThreadTest::SetUp();
        mPoll = std::make_unique<cSyscallPollThread>();
        mPoll->Start();
    }
    void TearDown() override
    {
        mPoll.reset(); // on the GUI thread: waits serving reports
        GuiThreadTest::TearDown();
    }
    // Returns with the poll thread blocked in its report. The value 77 arrives as mMethod and so
    // appears in the box text. Clear reporting before a second call, or the flag left by the first
    // delivery satisfies half the condition.
    void SendAndWaitForReport(cReportingObject &object)
    {
        SendNetMessage(fwtest::MakeMessage(0, object.GetHandle(), kNoObject, 77));
        ASSERT_TRUE(fwtest::WaitUntil([&] { return object.reporting && fw::PendingBoxCount() == 1; }));
    }
    std::unique_ptr<cSyscallPollThread> mPoll;
};

TEST_F(GuiPollTest, MessagesPollLockServesTheReportOfTheDeliveringPollThread)
{
    cReportingObject object("reporter");
    SendAndWaitForReport(object);
    cRegistryRouter *router = GetRegistryRouter();
    router->MessagesPollLock(); // would deadlock without serving the box
    EXPECT_TRUE(object.delivered);
    EXPECT_EQ(mSink.CountMessage("while delivering 77"), 1);
    EXPECT_EQ(router->PollLockCount(), 1);
    router->MessagesPollUnLock();
}

TEST_F(GuiPollTest, RegistrationAndLockServingBoxesServeTheReportToo)
{
    cReportingObject object("reporter");
    SendAndWaitForReport(object);
    cReportingObject second("second"); // registration takes the registry lock
    EXPECT_EQ(mSink.CountMessage("while delivering 77"), 1);

    object.reporting = false;
    SendAndWaitForReport(object);
    fw::LockServingBoxes(GetRegistryRouter()->RegistryLock());
    GetRegistryRouter()->RegistryLock().unlock();
    // The sink keeps its boxes, so the count covers both deliveries.
    EXPECT_EQ(mSink.CountMessage("while delivering 77"), 2);
}

TEST_F(GuiPollTest, StoppingThePollThreadServesItsReport)
{
    // Held by pointer so that it can be destroyed in mid-test, before the poll thread.
    auto object = std::make_unique<cReportingObject>("reporter");
    SendAndWaitForReport(*object);
    object->reporting = false;
    // The object goes first (unregistering serves the box), then the thread.
    object.reset();
    mPoll.reset();
    EXPECT_EQ(mSink.CountMessage("while delivering 77"), 1);
}

} // namespace
