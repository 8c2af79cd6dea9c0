// Seek object and system builder: the builder works through a queue of
// parameter links one at a time.  For each it finds the owner's handle, then
// the subscriber's, by asking the router (M_FIND), and then asks the owner to
// add (or remove) the subscriber on the parameter's inform list.
#include "control/sysbuild.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

static const char kUnitName[] = "sysbuild";

namespace {

constexpr uint16_t kFoundLength = 2; // M_FOUND carries the handle at offset 0

// Copies text into a fixed buffer of size bytes, cut to fit, always ending in
// a NUL.
void CopyName(char *target, size_t size, const char *text)
{
    size_t n = 0;
    if (text != nullptr) {
        while (n + 1 < size && text[n] != '\0')
            ++n;
        std::memcpy(target, text, n);
    }
    target[n] = '\0';
}

std::atomic<cSystemBuilder *> gSystemBuilder{nullptr};

} // namespace

cSystemBuilder *GetSystemBuilder()
{
    return gSystemBuilder.load(std::memory_order_acquire);
}

void SetSystemBuilder(cSystemBuilder *builder)
{
    gSystemBuilder.store(builder, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// cSeekObject

cSeekObject::cSeekObject(const char *name, uint16_t numParameters, uint8_t scanned)
    : cNetObject(name, numParameters, scanned)
{
}

int cSeekObject::Seek(const char *name)
{
    if (mSeeking)
        return 1;
    CopyName(mSeekName, sizeof mSeekName, name);
    mSeeking = 1;
    const uint16_t length = static_cast<uint16_t>(std::strlen(mSeekName) + 1);
    mMessage.mConnectionId = 0;
    mMessage.mDestination = 0;
    mMessage.mMethod = M_FIND;
    mMessage.SetLength(length);
    mMessage.SetString(mSeekName, 0);
    SendNetMessage(mMessage);
    return 0;
}

// Poll thread, registry lock held (and the builder lock for the builder).
// Answers that arrive while nothing is sought are ignored; an M_FOUND too
// short to hold a handle is reported and ignored (the look-up stays open).
void cSeekObject::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_FOUND:
        if (!mSeeking)
            return;
        if (!PAYLOAD_COVERS(message, kFoundLength))
            return;
        mSeeking = 0;
        SeekResult(mSeekName, message.mConnectionId, message.GetUShort(0));
        return;
    case M_NOT_FOUND:
        if (!mSeeking)
            return;
        mSeeking = 0;
        SeekResult(mSeekName, kNoObject, kNoObject);
        return;
    default:
        cNetObject::EntrypointMessage(message);
        return;
    }
}

// ---------------------------------------------------------------------------
// cSystemBuilder

namespace {

// The link machine: for each state (0 idle, 1 seeking the owner, 2 seeking
// the subscriber) and event (0 found, 1 not found, 2 start the head item),
// the next state and the action to perform.
struct sTransition {
    int32_t next;
    int action;
};

constexpr sTransition kLinkMachine[3][3] = {
    /* idle       */ {{0, 1}, {0, 1}, {1, 2}},
    /* owner      */ {{2, 3}, {1, 2}, {1, 2}},
    /* subscriber */ {{0, 5}, {2, 4}, {1, 2}},
};

} // namespace

cSystemBuilder::cSystemBuilder(const char *name, uint16_t numParameters, uint8_t scanned)
    : cSeekObject(name, numParameters, scanned)
{
}

cSystemBuilder::~cSystemBuilder()
{
    Unregister();
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock);
    while (mQueue != nullptr) {
        sParameterLinkingItem *item = mQueue;
        mQueue = item->next;
        delete item;
    }
}

void cSystemBuilder::SetLinkFilter(LinkFilter filter)
{
    fw::LockServingBoxes(mBuilderLock);
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock, std::adopt_lock);
    mLinkFilter = std::move(filter);
}

void cSystemBuilder::CallWhenIdle(IdleCall call)
{
    fw::LockServingBoxes(mBuilderLock);
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock, std::adopt_lock);
    if (mQueue == nullptr) {
        call();
        return;
    }
    mIdleCalls.push_back(std::move(call));
}

void cSystemBuilder::DropIdleCalls()
{
    fw::LockServingBoxes(mBuilderLock);
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock, std::adopt_lock);
    mIdleCalls.clear();
}

void cSystemBuilder::AddParameterLink(const sParameterLinkingItem &item)
{
    // The GUI thread never blocks on this lock without serving the reports
    // the poll thread may be waiting on while it holds it.
    fw::LockServingBoxes(mBuilderLock);
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock, std::adopt_lock);
    if (mLinkFilter && mLinkFilter(item))
        return;

    ++mPending;
    sParameterLinkingItem *copy = new sParameterLinkingItem(item);
    copy->next = nullptr;

    if (mQueue != nullptr) {
        sParameterLinkingItem *tail = mQueue;
        while (tail->next != nullptr)
            tail = tail->next;
        tail->next = copy;
        return;
    }

    mQueue = copy;
    if (mState != 0) {
        REPORT("Empty linking list but not idle");
        return;
    }
    LinkingStarted();
    RaiseEvent(2, kNoObject, kNoObject);
}

void cSystemBuilder::EntrypointMessage(cTarvoNetMessage &message)
{
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock);
    cSeekObject::EntrypointMessage(message);
}

void cSystemBuilder::SeekResult(const char *name, uint16_t connectionId, uint16_t handle)
{
    if (handle != kNoObject) {
        RaiseEvent(0, connectionId, handle);
        return;
    }
    if (mQueue != nullptr && mQueue->notFoundHandler != nullptr) {
        // The owner of the link decides; the link is dropped and the next
        // one starts.
        mQueue->notFoundHandler(mQueue);
        mState = 0;
        FinishHead();
        return;
    }
    // Sought again at once: the search repeats, one report each time, until
    // an object of that name is registered.
    REPORT("Can't find = %s", name);
    RaiseEvent(1, connectionId, handle);
}

uint16_t cSystemBuilder::Pending()
{
    fw::LockServingBoxes(mBuilderLock);
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock, std::adopt_lock);
    return mPending;
}

int cSystemBuilder::State()
{
    fw::LockServingBoxes(mBuilderLock);
    std::lock_guard<fw::cRecursiveLock> guard(mBuilderLock, std::adopt_lock);
    return mState;
}

// Builder lock held.  Sets the next state first, then performs the action.
void cSystemBuilder::RaiseEvent(int event, uint16_t connectionId, uint16_t handle)
{
    if (mState < 0 || mState > 2 || event < 0 || event > 2) {
        REPORT("ACTION_ERROR");
        return;
    }
    const sTransition transition = kLinkMachine[mState][event];
    mState = transition.next;

    // Actions 2 to 5 work on the head item; the machine only leaves idle with
    // a non-empty queue.
    sParameterLinkingItem *head = mQueue;
    switch (transition.action) {
    case 0:
        break;
    case 1:
        REPORT("ACTION_ERROR");
        break;
    case 2:
        if (head != nullptr)
            Seek(head->ownerName);
        break;
    case 3:
        mOwnerConnectionId = connectionId;
        mOwnerHandle = handle;
        if (head != nullptr)
            Seek(head->subscriberName);
        break;
    case 4:
        if (head != nullptr)
            Seek(head->subscriberName);
        break;
    case 5:
        mSubscriberConnectionId = connectionId;
        mSubscriberHandle = handle;
        if (head == nullptr)
            break;
        mMessage.mConnectionId = mOwnerConnectionId;
        mMessage.mDestination = mOwnerHandle;
        mMessage.mSource = mHandle;
        mMessage.mMethod = head->remove ? M_REMOVE_INFORM : M_ADD_INFORM;
        mMessage.SetLength(kInformPayloadLength);
        mMessage.SetUShort(mSubscriberConnectionId, 0);
        mMessage.SetUShort(mSubscriberHandle, 2);
        mMessage.SetUShort(head->informMethod, 4);
        mMessage.SetUShort(head->sourceMethod, 6);
        if (!head->remove) {
            mMessage.SetUChar(head->noRetry, 8);
            mMessage.SetUChar(head->updateNow, 9);
        }
        SendNetMessage(mMessage);
        --mPending;
        FinishHead();
        break;
    default:
        REPORT("Unhandle action in system builder, %d", transition.action);
        break;
    }
}

// Builder lock held.  Drops the head item and starts the next, or tells the
// hook that the batch is done and makes the idle calls.
void cSystemBuilder::FinishHead()
{
    sParameterLinkingItem *head = mQueue;
    if (head == nullptr)
        return;
    mQueue = head->next;
    delete head;
    if (mQueue != nullptr) {
        RaiseEvent(2, kNoObject, kNoObject);
        return;
    }
    LinkingFinished();
    // A call may add links: the calls after it then wait for those too.
    std::vector<IdleCall> calls;
    calls.swap(mIdleCalls);
    for (size_t i = 0; i < calls.size(); ++i) {
        if (mQueue != nullptr) {
            mIdleCalls.insert(mIdleCalls.begin(), std::make_move_iterator(calls.begin() + static_cast<std::ptrdiff_t>(i)),
                              std::make_move_iterator(calls.end()));
            return;
        }
        calls[i]();
    }
}
