// The box queue: boxes from threads other than the GUI thread wait here until
// the GUI thread shows them.
#include "platform/platform.h"

#include <chrono>
#include <deque>

namespace fw {

namespace {

struct sPendingBox {
    const sBox *box;
    bool done = false; // guarded by sBoxState::mutex
};

struct sBoxState {
    std::mutex mutex;                     // guards everything below
    std::condition_variable served;       // a pending box was dismissed
    std::condition_variable queued;       // a box was queued or WakeBoxWaiter() called
    std::deque<sPendingBox *> pending;
    unsigned long wakeCount = 0;          // boxes ever queued plus WakeBoxWaiter() calls
    std::atomic<cBoxSink *> sink{nullptr};
    // From BeginExit() on: no box is shown, each is a line on standard error.
    std::atomic<bool> exiting{false};   // set under mutex
    std::string exitPrefix;             // written before exiting is set
    std::atomic<int> exitReports{0};
    std::atomic<std::thread::id> guiThread{std::thread::id()};
};

sBoxState &State()
{
    static sBoxState state;
    return state;
}

// A box during the exit: one line on standard error, counted, dismissed.
void WriteExitLine(const sBox &box)
{
    sBoxState &s = State();
    s.exitReports.fetch_add(1, std::memory_order_relaxed);
    DebugTrace(s.exitPrefix + BoxLine(box));
}

void ShowOnThisThread(const sBox &box)
{
    if (State().exiting.load(std::memory_order_acquire)) {
        WriteExitLine(box);
        return;
    }
    cBoxSink *sink = State().sink.load(std::memory_order_acquire);
    if (sink) {
        sink->ShowBox(box);
        return;
    }
    DebugTrace(box.caption + ": " + box.text);
}

// Shows every box in the list on the calling thread and releases its waiter.
void ServeList(std::deque<sPendingBox *> &list)
{
    sBoxState &s = State();
    for (sPendingBox *p : list) {
        ShowOnThisThread(*p->box);
        std::lock_guard<std::mutex> guard(s.mutex);
        p->done = true;
    }
    if (!list.empty())
        s.served.notify_all();
}

} // namespace

void SetBoxSink(cBoxSink *sink)
{
    State().sink.store(sink, std::memory_order_release);
}

void SetGuiThread()
{
    State().guiThread.store(std::this_thread::get_id(), std::memory_order_release);
}

void ClearGuiThread()
{
    sBoxState &s = State();
    std::deque<sPendingBox *> left;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.guiThread.store(std::thread::id(), std::memory_order_release);
        left.swap(s.pending);
    }
    // Nobody would serve these any more: show them here so their threads go on.
    ServeList(left);
}

bool IsGuiThread()
{
    return State().guiThread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void ShowBox(const sBox &box)
{
    sBoxState &s = State();
    if (s.exiting.load(std::memory_order_acquire)) {
        WriteExitLine(box);
        return;
    }
    cBoxSink *sink = s.sink.load(std::memory_order_acquire);
    if (!sink) {
        ShowOnThisThread(box);
        return;
    }
    sPendingBox pending{&box};
    // Decided under the lock: once the box is queued the GUI thread may set
    // pending.done at any moment, so it must not be read here unlocked.
    bool showHere = false;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        const std::thread::id gui = s.guiThread.load(std::memory_order_acquire);
        // The exit began after the test above: nobody may serve a queue now.
        if (s.exiting.load(std::memory_order_acquire) || gui == std::thread::id() ||
            gui == std::this_thread::get_id()) {
            // Headless, or the GUI thread itself: show it here.
            showHere = true;
        } else {
            s.pending.push_back(&pending);
            ++s.wakeCount;
        }
    }
    if (showHere) {
        ShowOnThisThread(box);
        return;
    }
    s.queued.notify_all();
    sink->WakeGui();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.served.wait(lock, [&] { return pending.done; });
}

void MessageBox(const std::string &caption, const std::string &text, unsigned flags)
{
    sBox box;
    box.kind = eBoxKind::Plain;
    box.caption = caption;
    box.text = text;
    box.flags = flags;
    ShowBox(box);
}

int ServePendingBoxes()
{
    sBoxState &s = State();
    int served = 0;
    // Boxes are shown on the GUI thread only (a Qt sink must not run elsewhere).
    if (!IsGuiThread())
        return 0;
    for (;;) {
        std::deque<sPendingBox *> batch;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            batch.swap(s.pending);
        }
        if (batch.empty())
            return served;
        served += static_cast<int>(batch.size());
        ServeList(batch);
    }
}

int PendingBoxCount()
{
    sBoxState &s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    return static_cast<int>(s.pending.size());
}

void WaitServingBoxes(const std::function<bool()> &ready)
{
    sBoxState &s = State();
    // Short spins first (a lock released a moment later, a thread just
    // ending), then sleeps that a newly queued box or a WakeBoxWaiter() cuts
    // short.  The wake count is read before the boxes are served and ready()
    // is asked, so a box queued or a lock let go after that is never missed.
    for (int spin = 0;; ++spin) {
        unsigned long seen;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            seen = s.wakeCount;
        }
        ServePendingBoxes();
        if (ready())
            return;
        if (spin < 64) {
            std::this_thread::yield();
            continue;
        }
        std::unique_lock<std::mutex> lock(s.mutex);
        s.queued.wait_for(lock, std::chrono::microseconds(500), [&] { return s.wakeCount != seen; });
    }
}

void BeginExit(const std::string &prefix)
{
    sBoxState &s = State();
    std::deque<sPendingBox *> left;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.exiting.load(std::memory_order_relaxed))
            return;
        s.exitPrefix = prefix;
        s.exiting.store(true, std::memory_order_release);
        left.swap(s.pending);
    }
    // The boxes waiting now are written out here, and their threads go on.
    ServeList(left);
}

bool Exiting()
{
    return State().exiting.load(std::memory_order_acquire);
}

int ExitReportCount()
{
    return State().exitReports.load(std::memory_order_relaxed);
}

void EndExitForTests()
{
    sBoxState &s = State();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.exiting.store(false, std::memory_order_release);
    s.exitReports.store(0, std::memory_order_relaxed);
}

void WakeBoxWaiter()
{
    sBoxState &s = State();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        ++s.wakeCount;
    }
    s.queued.notify_all();
}

} // namespace fw
