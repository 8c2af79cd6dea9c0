// Seek object and system builder: parameters of named objects are wired
// together by name at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "framework/netobjct.h"
#include "platform/platform.h"

struct sParameterLinkingItem {
    uint16_t sourceMethod = 0;       // owner's parameter code (0x8000 + n)
    uint16_t informMethod = 0;       // method the subscriber is informed with
    char ownerName[128] = {};
    char subscriberName[128] = {};
    uint8_t noRetry = 0;
    uint8_t updateNow = 0;
    uint8_t remove = 0;
    uint32_t handlerContext = 0;
    void (*notFoundHandler)(sParameterLinkingItem *item) = nullptr;
    sParameterLinkingItem *next = nullptr;
};

// Asks the router for a handle by name and waits for the answer.  Poll thread
// for EntrypointMessage and SeekResult.
class cSeekObject : public cNetObject {
public:
    // Seeking clear, seek name empty.  Owner thread.
    cSeekObject(const char *name, uint16_t numParameters, uint8_t scanned);

    // Returns 1 (and does nothing) while a look-up is outstanding; otherwise
    // sends M_FIND for the name and returns 0.  Any thread that owns the
    // object's mMessage at the time (the builder calls it under its lock).
    int Seek(const char *name);
    // M_FOUND / M_NOT_FOUND while seeking: clears seeking and calls
    // SeekResult; ignored while not seeking.  Poll thread, registry lock held.
    void EntrypointMessage(cTarvoNetMessage &message) override;
    // The answer to the last Seek: (connection id, handle) where the name was
    // found, or (0xFFFF, 0xFFFF).  Poll thread, from EntrypointMessage.
    virtual void SeekResult(const char *name, uint16_t connectionId, uint16_t handle) = 0;

protected:
    // Poll thread and the thread that calls Seek; in the builder both are
    // guarded by the builder lock.
    uint8_t mSeeking = 0;
    char mSeekName[128] = {};
};

class cSystemBuilder : public cSeekObject {
public:
    // The link record is also reachable as cSystemBuilder::sParameterLinkingItem.
    using sParameterLinkingItem = ::sParameterLinkingItem;

    // State idle, queue empty, the four addresses 0xFFFF, pending 0.  Owner
    // thread (the GUI thread).
    cSystemBuilder(const char *name, uint16_t numParameters, uint8_t scanned);
    // Unregisters first (after that no delivery reaches the builder), then
    // frees the links still queued.  Owner thread.
    ~cSystemBuilder() override;

    // A filter sees every link before it is queued; returning true takes
    // the link away from the builder (a display that links to another unit
    // holds those links back until the unit can be reached, and adds them
    // again itself).  Called on the thread that adds the link, under the
    // builder lock; it must not block.  Set (or clear, with an empty
    // function) on the owner thread; takes the builder lock; the filter must
    // stay valid until it is cleared.
    using LinkFilter = std::function<bool(const sParameterLinkingItem &item)>;
    void SetLinkFilter(LinkFilter filter);

    // Calls call once no link is queued: at once, on this thread, when the
    // queue is empty; else when the last queued link has been sent or
    // dropped (a link added meanwhile is waited for too), on the poll thread
    // under the builder lock, after that link's M_ADD_INFORM was queued for
    // delivery.  call must not block; it may add links.  Any thread; takes
    // the builder lock.
    using IdleCall = std::function<void()>;
    void CallWhenIdle(IdleCall call);
    // Drops the calls not made yet; when it returns none is running.  The
    // owner of a call, before it goes; takes the builder lock.
    void DropIdleCalls();

    // Queues a copy of the item; starts the link machine if it was idle.
    // Any thread (the GUI thread during assembly, the poll thread from the
    // intermediate); takes the builder lock.
    void AddParameterLink(const sParameterLinkingItem &item);
    // Takes the builder lock around the seek object's handling.  Poll thread.
    void EntrypointMessage(cTarvoNetMessage &message) override;
    // Drives the link machine; called under the builder lock.  A name that is
    // not found and has no not-found handler is reported ("Can't find = %s")
    // and sought again; with a handler, the handler gets the item (poll
    // thread, builder lock held; it may add links) and the link is dropped.
    void SeekResult(const char *name, uint16_t connectionId, uint16_t handle) override;
    // Hooks: the queue turned from empty to busy / from busy to empty.  Called
    // under the builder lock, on the thread that added the link (started) or
    // the poll thread (finished).
    virtual void LinkingStarted() {}
    virtual void LinkingFinished() {}

    // Links added and not yet sent (a link dropped by its not-found handler
    // stays counted), and the link machine's state (0 idle, 1 seeking the
    // owner, 2 seeking the subscriber).  Any thread; take the builder lock
    // (the GUI thread serves waiting reports meanwhile).
    uint16_t Pending();
    int State();

private:
    void RaiseEvent(int event, uint16_t connectionId, uint16_t handle);
    void FinishHead();

    // Guards everything below.  Recursive: a not-found handler may add links
    // and a hook may ask Pending() or State() while the lock is held.
    fw::cRecursiveLock mBuilderLock;
    int32_t mState = 0;
    sParameterLinkingItem *mQueue = nullptr;
    uint16_t mOwnerConnectionId = 0xFFFF;
    uint16_t mOwnerHandle = 0xFFFF;
    uint16_t mSubscriberConnectionId = 0xFFFF;
    uint16_t mSubscriberHandle = 0xFFFF;
    uint16_t mPending = 0;
    LinkFilter mLinkFilter;
    std::vector<IdleCall> mIdleCalls;
};

// The process-wide builder pointer, set by the assembly code once the builder
// exists and cleared before it is deleted.  Any thread (an atomic pointer).
cSystemBuilder *GetSystemBuilder();
void SetSystemBuilder(cSystemBuilder *builder);
