// Fenwave platform layer: the operating-system facilities every other part of
// the program relies on, in one header.  Nothing here includes Qt; the Qt-bound
// pieces (the report box, the message box, the help viewer) live in app/ and
// plug into the sinks declared below.
//
// Thread rules are given per function.  "Any thread" means the call is safe
// from the GUI thread, the poll thread, the tick thread and link threads alike.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace fw {

// ---------------------------------------------------------------------------
// Locks.  The registry lock (and the system builder's) may be entered again by
// its owner; every other lock in the program is a plain mutex.
using cLock = std::mutex;

// A lock its owner may enter again, that the GUI thread can claim.
//
// The GUI thread must not block on a lock another thread holds while that
// thread waits on a report (see LockServingBoxes() below), so it tries the
// lock and serves reports until the try succeeds.  A thread that reports
// again and again while it holds the lock, letting it go only for a moment
// in between, would win every time: the GUI thread therefore claims the lock
// first.  While it is claimed, a thread that does not hold it already waits
// in lock() until the GUI thread has taken it, and the last unlock() of the
// holder wakes the GUI thread's wait at once.
class cRecursiveLock {
public:
    cRecursiveLock() = default;
    cRecursiveLock(const cRecursiveLock &) = delete;
    cRecursiveLock &operator=(const cRecursiveLock &) = delete;

    // Blocks until the calling thread holds the lock (at once when it holds
    // it already).  Any thread.
    void lock();
    // Takes the lock when it is free or held by the caller; never blocks.
    // Any thread.
    bool try_lock();
    // Leaves the lock once (entered n times, left n times).  Holder only.
    void unlock();
    // A claim by the GUI thread: from Claim() to Unclaim() other threads that
    // do not hold the lock wait for it in lock().  LockServingBoxes() only.
    void Claim();
    void Unclaim();

private:
    std::recursive_mutex mMutex;
    std::atomic<std::thread::id> mOwner{std::thread::id()}; // set by the holder
    unsigned mDepth = 0;                                     // guarded by mMutex
    std::atomic<int> mClaims{0};
    std::mutex mClaimMutex;              // guards nothing; waits on mClaimEnded
    std::condition_variable mClaimEnded; // the claim was given up
};

// ---------------------------------------------------------------------------
// Auto-reset event with a timed wait.
//
// Set() wakes one waiter (or lets the next Wait() through at once) and the
// event resets itself when a waiter takes it.  Setting an event that is
// already set costs one atomic read and nothing else, so producers may set it
// for every message they queue.
class cEvent {
public:
    cEvent() = default;
    cEvent(const cEvent &) = delete;
    cEvent &operator=(const cEvent &) = delete;

    // Any thread; never blocks.
    void Set();
    // Any thread; blocks for at most timeoutMs milliseconds (negative: no
    // limit).  Returns true when the event was set (and is now reset), false
    // on time-out.
    bool Wait(int timeoutMs);
    // Any thread; clears the event without waiting.
    void Reset();

private:
    // 1 while set.  Set() and Wait() meet on it without a lock; a waiter that
    // finds it 0 sleeps on it (a futex), so a wake-up costs one system call
    // on each side and none when nobody sleeps.
    std::atomic<int> mSignalled{0};
    std::atomic<int> mWaiters{0}; // threads inside Wait()
};

// ---------------------------------------------------------------------------
// Thread class: start, ask to end, test for the request, wait.
//
// Derive and implement Run().  The object must outlive the thread: call
// WaitForExit() (or WaitForExitServingReports() on the GUI thread) before the
// derived destructor runs.
class cThread {
public:
    cThread() = default;
    virtual ~cThread();
    cThread(const cThread &) = delete;
    cThread &operator=(const cThread &) = delete;

    // Starts Run() on a new thread.  Calling thread: the owner.  Returns false
    // if the thread is already started.
    bool Start();
    // Asks Run() to end (sets the terminate-requested flag); never blocks.
    // Any thread.
    virtual void Terminate();
    // True once Terminate() has been called.  Any thread.
    bool ShouldTerminate() const { return mTerminate.load(std::memory_order_acquire); }
    // True once Run() has returned (or the thread was never started).  Any thread.
    bool HasEnded() const { return mEnded.load(std::memory_order_acquire); }
    // Blocks until Run() has returned, without a time limit, then joins.
    // Owner thread; must not be the thread itself.  On the GUI thread use
    // WaitForExitServingReports() so a report the thread raises cannot
    // deadlock.
    void WaitForExit();
    // As WaitForExit(), and shows the reports other threads are waiting on
    // while it waits.  GUI thread only.
    void WaitForExitServingReports();
    // Best effort: lowest scheduling priority for the calling thread (or, from
    // the owner, for the started thread).  Failure is ignored.
    void SetLowestPriority();

protected:
    // The thread's body.  Runs on the new thread; should poll
    // ShouldTerminate() and return soon after it turns true.
    virtual int Run() = 0;

private:
    std::thread mThread;                // owner thread only
    std::atomic<bool> mTerminate{false};
    std::atomic<bool> mEnded{true};     // false from Start() until Run() returns
    std::atomic<bool> mLowPriority{false};
};

// Sleeps the calling thread for ms milliseconds.  Any thread.
void SleepMs(int ms);
// How many CPUs the calling process may run on (its affinity mask); 1 when
// that cannot be told.  Any thread; one system call.
int CpusToRunOn();

// ---------------------------------------------------------------------------
// Debug trace (the diagnostic channel): one line per call, to standard error
// unless a trace sink is installed.  Any thread; the sink is called on the
// calling thread, one call at a time.
void DebugTrace(const std::string &line);
using TraceSink = std::function<void(const std::string &line)>;
// Installs (or, with an empty function, removes) the trace sink.  Call while
// no other thread traces.
void SetTraceSink(TraceSink sink);

// ---------------------------------------------------------------------------
// The tick-enable flag: one byte, 0 at start.  Any thread.
uint8_t GetTickEnable();
void SetTickEnable(uint8_t value);

// ---------------------------------------------------------------------------
// Boxes: error reports and plain message boxes.
//
// Every box request goes to the installed box sink.  The sink's ShowBox() is
// only ever called on the GUI thread (or, when no GUI thread is registered,
// on the reporting thread itself: that is how headless tests run) and blocks
// until the person has dismissed the box.
//
// A report from any other thread is queued; the sink's WakeGui() is called so
// the GUI thread serves the queue soon (ServePendingBoxes()), and the
// reporting thread waits until its box has been dismissed.  The GUI thread
// therefore must not block on a lock or a thread without serving the queue:
// see LockServingBoxes() and cThread::WaitForExitServingReports().

enum class eBoxKind { ErrorReport, Plain };

// Flag bits of a plain box (the original message-box flags the program uses).
enum : unsigned {
    kBoxOk = 0x0000,
    kBoxIconError = 0x0010,
    kBoxIconWarning = 0x0030,
    kBoxIconInformation = 0x0040,
    kBoxTopmost = 0x40000,
};

struct sBox {
    eBoxKind kind = eBoxKind::Plain;
    std::string caption;  // "Error Information" for error reports
    std::string text;     // the whole text shown
    unsigned flags = 0;   // kBox... bits
    // Error reports only: the formatted message, the source unit and line.
    std::string message;
    std::string unit;
    int line = 0;
};

class cBoxSink {
public:
    virtual ~cBoxSink() = default;
    // Shows the box and returns when it has been dismissed.  GUI thread (see
    // above); no lock of the program is held by the caller unless the caller
    // is the GUI thread itself reporting from inside a locked section.
    virtual void ShowBox(const sBox &box) = 0;
    // A box is waiting for the GUI thread.  Called on the reporting thread with
    // no lock of the box queue held; must not block (post an event).
    virtual void WakeGui() {}
};

// Installs the sink (null: boxes are written to the debug trace and dismissed
// at once).  Call before other threads start reporting.
void SetBoxSink(cBoxSink *sink);
// Marks the calling thread as the GUI thread (the thread that serves boxes).
// Call once, before other threads start.  ClearGuiThread() undoes it (tests).
void SetGuiThread();
void ClearGuiThread();
// True on the registered GUI thread.  Any thread.
bool IsGuiThread();

// The box sink of a process without a GUI (the unit): every box becomes one
// line of the debug trace (standard error), written on the reporting thread,
// and is dismissed at once, so no report ever waits for a person.  Install
// it with SetBoxSink and register no GUI thread.
class cHeadlessBoxSink : public cBoxSink {
public:
    // prefix starts every line ("fenwave-unit: ").
    explicit cHeadlessBoxSink(std::string prefix) : mPrefix(std::move(prefix)) {}
    // Any thread; blocks only on the trace lock while the line is written.
    void ShowBox(const sBox &box) override;

private:
    const std::string mPrefix;
};
// The one-line form of a box: "Error Information: <message>" for an error
// report (the source location is left out), "<caption>: <text>" for a plain box; line ends inside
// the texts become " / ".  Pure; any thread.
std::string BoxLine(const sBox &box);

// Shows a box through the sink as described above; blocks until it has been
// dismissed.  Any thread.  Does not touch the tick-enable flag.
void ShowBox(const sBox &box);
// A plain message box ("Fenwave Error", "Failed to connect to server", ...).
// Any thread; blocks until dismissed.
void MessageBox(const std::string &caption, const std::string &text, unsigned flags);

// The exit: from BeginExit() on no box is shown.  Every box (the ones
// waiting for the GUI thread now, and any that comes later from any thread)
// becomes one line of the debug trace (standard error), prefix first, as the
// unit's boxes are, is counted and is dismissed at once, so nothing that
// reports can hold up the program's end.  Any thread; never blocks on a box.
// Calls after the first change nothing.
void BeginExit(const std::string &prefix);
// True once BeginExit() has been called.  Any thread.
bool Exiting();
// Boxes written out since BeginExit().  Any thread.
int ExitReportCount();
// Undoes BeginExit() (tests that go on after an exit).  No box may be under
// way.
void EndExitForTests();

// Shows every box other threads are waiting on, then returns.  GUI thread
// only.  Returns the number served.
int ServePendingBoxes();
// Number of boxes waiting for the GUI thread.  Any thread.
int PendingBoxCount();
// Blocks the GUI thread until ready() returns true, serving waiting boxes
// meanwhile.  ready() is polled, and re-tried at once whenever a box is
// queued or WakeBoxWaiter() is called.  GUI thread only.
void WaitServingBoxes(const std::function<bool()> &ready);
// Takes the lock on the GUI thread without ever blocking a reporting thread
// that holds it: tries the lock and serves boxes until it is taken.
template <class Lockable>
void LockServingBoxes(Lockable &lock)
{
    if (!IsGuiThread()) {
        lock.lock();
        return;
    }
    if constexpr (std::is_same_v<Lockable, cRecursiveLock>) {
        lock.Claim();
        WaitServingBoxes([&] { return lock.try_lock(); });
        lock.Unclaim();
    } else {
        WaitServingBoxes([&] { return lock.try_lock(); });
    }
}
// Wakes a WaitServingBoxes() so it tries its condition again now (a lock the
// GUI thread waits for was let go).  Any thread; never blocks for long.
void WakeBoxWaiter();

// ---------------------------------------------------------------------------
// The error report.
//
// Formats fmt with wsprintf-style placeholders (%s %d %u %c %x %X %lx %lX
// %08lx %%, flags '-' '0', width), builds "%s\nFile... %s\nLine... %d" from
// the message, the unit name and the line, and shows it as the
// "Error Information" box (top-most, error icon).  The tick-enable flag is
// read first, set to 0 while the box is shown and restored afterwards.
// Any thread; blocks until the box is dismissed.
//
// Arguments are taken type-safely: integers (any width; %x and %X show the low
// 32 bits as unsigned, as the original 32-bit platform did), and C strings or
// std::string for %s.
struct sReportArg {
    enum Kind { Int, Text } kind;
    long long value = 0;
    const char *text = nullptr;
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    sReportArg(T v) : kind(Int), value(static_cast<long long>(v)) {}
    sReportArg(const char *s) : kind(Text), text(s ? s : "(null)") {}
    sReportArg(char *s) : kind(Text), text(s ? s : "(null)") {}
    sReportArg(const std::string &s) : kind(Text), text(s.c_str()) {}
};

// Formats like wsprintf.  Pure; any thread.
std::string FormatReport(const char *fmt, const sReportArg *args, int count);

void ErrorReportArgs(const char *unit, int line, const char *fmt, const sReportArg *args, int count);

template <class... Args>
void ErrorReport(const char *unit, int line, const char *fmt, const Args &...args)
{
    if constexpr (sizeof...(Args) == 0) {
        ErrorReportArgs(unit, line, fmt, nullptr, 0);
    } else {
        const sReportArg list[] = {sReportArg(args)...};
        ErrorReportArgs(unit, line, fmt, list, static_cast<int>(sizeof...(Args)));
    }
}

} // namespace fw

// Every source unit defines kUnitName ("netobjct", "regroutr", ...) and
// reports with REPORT(fmt, args...).
#define REPORT(...) ::fw::ErrorReport(kUnitName, __LINE__, __VA_ARGS__)
