/*
 * Gives tests recording versions of the framework's box sink, net object and connection-table
 * hooks, along with message builders, timed waits and router fixtures. The recorders store copies
 * under their own mutex, so a test can read results while another thread delivers. A fixture
 * installs its sink first, then brings the router up, and takes both down in the reverse order. In
 * between, a test sends messages, waits until none is in use or delivers them by hand, and then
 * reads what was recorded.
 */
#include "tests/support/fwtest.h"
#include "tests/support/rtcounters.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <sstream>
#include <thread>

namespace fwtest {

// ---------------------------------------------------------------------------
cRecordingSink::~cRecordingSink()
{
    Uninstall();
}

void cRecordingSink::ShowBox(const fw::sBox &box)
{
    std::function<void(const fw::sBox &)> hook;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Past the limit only the counter grows. With a limit of 2 and five boxes, mBoxes holds
        // the first 2, mNotKept is 3 and Count() gives 5.
        if (mBoxes.size() < mKeepLimit)
            mBoxes.push_back(box);
        else
            ++mNotKept;
        // The hook is copied here and called after the lock is released. std::mutex is not
        // recursive, so a hook that called Count() or Boxes() under the lock would deadlock, and
        // one that holds a box open would block the other threads' boxes.
        hook = mOnShow;
    }
    if (hook)
        hook(box);
}

void cRecordingSink::WakeGui()
{
    std::lock_guard<std::mutex> guard(mLock);
    ++mWakes;
}

void cRecordingSink::Install()
{
    fw::SetBoxSink(this);
    std::lock_guard<std::mutex> guard(mLock);
    mInstalled = true;
}

void cRecordingSink::Uninstall()
{
    bool installed;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Reading and clearing the flag under one lock lets a single caller do the removal. A
        // repeated call, such as the destructor's after TearDown, finds false and leaves alone a
        // sink that was installed since.
        installed = mInstalled;
        mInstalled = false;
    }
    if (installed)
        fw::SetBoxSink(nullptr);
}

std::vector<fw::sBox> cRecordingSink::Boxes() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mBoxes;
}

size_t cRecordingSink::Count() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mBoxes.size() + mNotKept;
}

int cRecordingSink::CountMessage(const std::string &text) const
{
    std::lock_guard<std::mutex> guard(mLock);
    int n = 0;
    // Each comparison adds 0 or 1. Boxes of another kind, and boxes dropped past the keep limit,
    // do not add to the result.
    for (const fw::sBox &box : mBoxes)
        n += (box.kind == fw::eBoxKind::ErrorReport && box.message == text);
    return n;
}

int cRecordingSink::CountContaining(const std::string &part) const
{
    std::lock_guard<std::mutex> guard(mLock);
    int n = 0;
    // An empty part is found at position 0, so it matches each kept error report.
    for (const fw::sBox &box : mBoxes)
        n += (box.kind == fw::eBoxKind::ErrorReport && box.message.find(part) != std::string::npos);
    return n;
}

int cRecordingSink::WakeCount() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mWakes;
}

void cRecordingSink::Clear()
{
    // Only the records are reset. The keep limit, the hook and the installed state stay as they
    // are.
    std::lock_guard<std::mutex> guard(mLock);
    mBoxes.clear();
    mNotKept = 0;
    mWakes = 0;
}

std::string cRecordingSink::Describe() const
{
    // No box index reaches SIZE_MAX, so the list is not cut short, and a "more" line appears only
    // for boxes that were not kept.
    return Describe(SIZE_MAX);
}

std::string cRecordingSink::Describe(size_t first) const
{
    std::lock_guard<std::mutex> guard(mLock);
    std::ostringstream out;
    out << mBoxes.size() + mNotKept << " box(es)";
    size_t shown = 0;
    for (const fw::sBox &box : mBoxes) {
        if (shown++ == first)
            break;
        out << "\n  [" << box.caption << "] " << box.text;
    }
    // Counts both the kept boxes that were not listed and those never kept. With 5 kept, 3 not
    // kept and first = 2, this is 8 - 2 = 6. The min stops the unsigned subtraction from wrapping
    // when first is larger than the number kept.
    const size_t rest = mBoxes.size() + mNotKept - std::min(mBoxes.size(), first);
    if (rest != 0)
        out << "\n  ... and " << rest << " more";
    return out.str();
}

void cRecordingSink::SetKeepLimit(size_t limit)
{
    // Lowering the limit does not drop boxes already kept; it only decides what happens to the
    // next ones.
    std::lock_guard<std::mutex> guard(mLock);
    mKeepLimit = limit;
}

bool cRecordingSink::Overflowed() const
{
    std::lock_guard<std::mutex> guard(mLock);
    // Turns true with the first box past the limit, not when the limit is just reached, and
    // Clear() sets it back.
    return mNotKept != 0;
}

void cRecordingSink::SetOnShow(std::function<void(const fw::sBox &)> hook)
{
    // A ShowBox call that has already copied the old hook may still run it after this returns.
    std::lock_guard<std::mutex> guard(mLock);
    mOnShow = std::move(hook);
}

// ---------------------------------------------------------------------------
sReceived Snapshot(const cTarvoNetMessage &message)
{
    sReceived r;
    r.connectionId = message.mConnectionId;
    r.destination = message.mDestination;
    r.source = message.mSource;
    r.method = message.mMethod;
    // The bytes are copied, so the record does not depend on the message's later life. With length
    // 0 the payload stays empty and mData is not touched.
    if (message.mLength)
        r.payload.assign(message.mData, message.mData + message.mLength);
    return r;
}

cRecordingObject::cRecordingObject(const char *name, uint16_t numParameters, uint8_t scanned)
    : cNetObject(name, numParameters, scanned), mValues(numParameters, 0)
{
}

cRecordingObject::~cRecordingObject()
{
    // Unregistering in this body happens while the members and overrides of this class still
    // exist; they are gone by the time the base destructor runs.
    Unregister();
}

void cRecordingObject::EntrypointMessage(cTarvoNetMessage &message)
{
    std::function<void(cTarvoNetMessage &)> hook;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The snapshot comes first because the base class and the hook both get the message by
        // non-const reference and could change it.
        mReceived.push_back(Snapshot(message));
        hook = mOnMessage;
    }
    // The base class runs before the hook, so the hook sees the object after its lists were
    // handled. mLock is free by now, which lets UpdateNewObject or a hook that reads the records
    // take it.
    if (message.mMethod >= M_ADD_INFORM && message.mMethod <= M_OBJECT_DELETED)
        cNetObject::EntrypointMessage(message);
    if (hook)
        hook(message);
}

void cRecordingObject::Scan()
{
    std::lock_guard<std::mutex> guard(mLock);
    ++mScans;
}

void cRecordingObject::UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                                       uint16_t sourceMethod)
{
    // Signed arithmetic makes codes below the base negative instead of wrapping to large numbers.
    // kParameterBase + 2 gives n = 2 and picks mValues[2], while kParameterBase - 1 gives -1 and
    // goes to the base class.
    const int n = static_cast<int>(sourceMethod) - kParameterBase;
    if (n < 0 || n >= GetNumParameters()) {
        cNetObject::UpdateNewObject(connectionId, handle, method, sourceMethod);
        return;
    }
    uint16_t value;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The value is copied out so that the send below runs without mLock held.
        value = mValues[static_cast<size_t>(n)];
    }
    mMessage.mConnectionId = connectionId;
    mMessage.mDestination = handle;
    mMessage.mMethod = method;
    mMessage.SetLength(2);
    mMessage.SetUShort(value, 0);
    SendNetMessage(mMessage);
}

std::vector<sReceived> cRecordingObject::Received() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mReceived;
}

size_t cRecordingObject::ReceivedCount() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mReceived.size();
}

std::vector<sReceived> cRecordingObject::ReceivedWith(uint16_t method) const
{
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<sReceived> out;
    for (const sReceived &r : mReceived)
        if (r.method == method)
            out.push_back(r);
    return out;
}

int cRecordingObject::ScanCount() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mScans;
}

void cRecordingObject::ClearReceived()
{
    std::lock_guard<std::mutex> guard(mLock);
    mReceived.clear();
    mScans = 0;
}

void cRecordingObject::SetValue(uint16_t parameter, uint16_t value)
{
    std::lock_guard<std::mutex> guard(mLock);
    // A parameter number past the end is ignored. Storing a value sends nothing; it is read when
    // UpdateNewObject next answers for that parameter.
    if (parameter < mValues.size())
        mValues[parameter] = value;
}

void cRecordingObject::SetOnMessage(std::function<void(cTarvoNetMessage &)> hook)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOnMessage = std::move(hook);
}

// ---------------------------------------------------------------------------
cRecordingConnectionTable::~cRecordingConnectionTable()
{
    Uninstall();
}

void cRecordingConnectionTable::Install()
{
    SetConnectionTableHooks(this);
    std::lock_guard<std::mutex> guard(mLock);
    mInstalled = true;
}

void cRecordingConnectionTable::Uninstall()
{
    bool installed;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // As in the sink, testing and clearing in one step makes a second call harmless to hooks
        // installed in the meantime.
        installed = mInstalled;
        mInstalled = false;
    }
    if (installed)
        SetConnectionTableHooks(nullptr);
}

void cRecordingConnectionTable::SendToConnection(const cTarvoNetMessage &message)
{
    std::lock_guard<std::mutex> guard(mLock);
    // The flag tells the two send paths apart in one list, so the order between plain and no-retry
    // sends is kept.
    mSent.push_back({Snapshot(message), false});
}

void cRecordingConnectionTable::SendToConnectionNoRetry(const cTarvoNetMessage &message)
{
    std::lock_guard<std::mutex> guard(mLock);
    mSent.push_back({Snapshot(message), true});
}

int cRecordingConnectionTable::ForwardFindMessage(cTarvoNetMessage &message)
{
    std::lock_guard<std::mutex> guard(mLock);
    // Nothing is forwarded: the message is noted and the caller gets whatever SetForwardResult
    // last chose.
    mForwarded.push_back(Snapshot(message));
    return mForwardResult;
}

void cRecordingConnectionTable::ClearConnectionTable()
{
    // Only the call is counted; the recorded sends and forwards remain.
    std::lock_guard<std::mutex> guard(mLock);
    ++mClears;
}

void cRecordingConnectionTable::CloseAllConnections()
{
    std::lock_guard<std::mutex> guard(mLock);
    ++mCloses;
}

std::vector<cRecordingConnectionTable::sSent> cRecordingConnectionTable::Sent() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mSent;
}

std::vector<sReceived> cRecordingConnectionTable::Forwarded() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mForwarded;
}

void cRecordingConnectionTable::SetForwardResult(int result)
{
    std::lock_guard<std::mutex> guard(mLock);
    mForwardResult = result;
}

int cRecordingConnectionTable::Clears() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mClears;
}

int cRecordingConnectionTable::Closes() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mCloses;
}

// ---------------------------------------------------------------------------
cTarvoNetMessage MakeMessage(uint16_t connectionId, uint16_t destination, uint16_t source, uint16_t method,
                             std::initializer_list<uint8_t> payload)
{
    cTarvoNetMessage m;
    m.mConnectionId = connectionId;
    m.mDestination = destination;
    m.mSource = source;
    m.mMethod = method;
    // A payload of {0x10, 0x20} gives length 2, with 0x10 at index 0 and 0x20 at index 1.
    m.SetLength(static_cast<uint16_t>(payload.size()));
    uint16_t i = 0;
    for (uint8_t b : payload)
        m.SetUChar(b, i++);
    return m;
}

cTarvoNetMessage MakeInform(uint16_t method, uint16_t destination, uint16_t subscriberConnection,
                            uint16_t subscriberHandle, uint16_t informMethod, uint16_t parameterCode,
                            uint8_t noRetry, uint8_t updateNow)
{
    cTarvoNetMessage m;
    m.mConnectionId = 0;
    m.mDestination = destination;
    m.mSource = subscriberHandle;
    m.mMethod = method;
    m.SetLength(kInformPayloadLength);
    // Four 16-bit fields sit at offsets 0, 2, 4 and 6, followed by two single-byte flags at 8 and
    // 9, so kInformPayloadLength has to cover ten bytes. The subscriber's handle appears both here
    // and as the header's source.
    m.SetUShort(subscriberConnection, 0);
    m.SetUShort(subscriberHandle, 2);
    m.SetUShort(informMethod, 4);
    m.SetUShort(parameterCode, 6);
    m.SetUChar(noRetry, 8);
    m.SetUChar(updateNow, 9);
    return m;
}

bool WaitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        // The condition is tested once more after the deadline, because it may have come true
        // while this thread was asleep or not scheduled. Even a timeout of 0 therefore tests it.
        if (std::chrono::steady_clock::now() >= deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitForChild(int pid, int timeoutMs, int &status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has been reaped.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows does not depend
        // on the child's cooperation. It also fills status, and the result is false even if the
        // child ended just before the signal.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool RunWatched(const std::function<void()> &step, int limitMs)
{
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false;
    bool released = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers spurious wake-ups and a step that finished before this wait began.
        // It returns false only if done is still unset when the limit passes.
        if (doneChanged.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return done; })) return;
        released = true;
        // Released before the boxes are shown, since the calling thread needs this lock to set
        // done when its step returns.
        hold.unlock();
        fw::ClearGuiThread(); // shows the waiting boxes on this thread
    });
    step();
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    doneChanged.notify_all();
    watchdog.join();
    // The join has ended the only thread that writes released, so it can be read here without the
    // lock.
    return !released;
}

// ---------------------------------------------------------------------------
void cRouterTest::SetUp()
{
    // Installed first so that boxes shown while the router comes up are recorded too.
    mSink.Install();
    mPollThread = std::make_unique<cSyscallPollThread>();
    // A failed assertion leaves SetUp before Start() and skips the test body, but GoogleTest still
    // calls TearDown.
    ASSERT_NE(GetRegistryRouter(), nullptr);
    mPollThread->Start();
}

void cRouterTest::TearDown()
{
    // SetUp may have failed to get a router, and WaitForDelivery dereferences it.
    if (GetRegistryRouter())
        WaitForDelivery();
    // The thread stops while the sink is still installed, so reports made during the shutdown are
    // still recorded.
    mPollThread.reset();
    mSink.Uninstall();
}

bool cRouterTest::WaitForDelivery(int timeoutMs)
{
    // A message counts as in use from the moment it is queued until its
    // delivery has returned, and a handler's own sends are queued before it
    // returns: in use 0 means nothing is left to deliver.
    return WaitUntil([] { return GetRegistryRouter()->GetMessagesInUse() == 0; }, timeoutMs);
}

void cManualRouterTest::SetUp()
{
    mSink.Install();
    // The event is reached through a global function rather than owned by the fixture, so a signal
    // set earlier could otherwise carry over into this test.
    MessagesWaitingEvent().Reset();
    CreateRegistryRouter();
    ASSERT_NE(GetRegistryRouter(), nullptr);
}

void cManualRouterTest::TearDown()
{
    DestroyRegistryRouter();
    mSink.Uninstall();
}

} // namespace fwtest

// The real-time tests' flag (tests/support/rtcounters.h), here so that a
// test host may set it in a test without the counting interposers.
thread_local bool rtcount::tCounting = false;
