// The net object: base class of every named object of the system.
#pragma once

#include <cstdint>

#include "framework/netmessg.h"

// In a handler of a class whose unit defines kUnitName:
//     if (!PAYLOAD_COVERS(message, 4)) return;
#define PAYLOAD_COVERS(message, needed) PayloadCovers((message), (needed), kUnitName, __LINE__)

struct sInformListItem {
    uint16_t connectionId;
    uint16_t handle;
    uint16_t method;
    uint8_t noRetry;
    sInformListItem *next;
};

struct sDeleteListItem {
    uint16_t connectionId;
    uint16_t handle;
    sDeleteListItem *next;
};

// Threads: construction and Unregister() run on the thread that owns the
// object (normally the GUI thread) and take the registry lock inside the
// router.  EntrypointMessage(), Scan() and UpdateNewObject() run on the poll
// thread under the registry lock; ConnectionFinished() runs on a link thread
// under the registry lock.  The lists are therefore only touched under the
// registry lock (or by the owner after UnregisterObject() has returned) and
// need no lock of their own.
class cNetObject {
public:
    static constexpr int kNameSize = 64; // 63 characters and the NUL

    // Registers with the router (which calls SetHandle); joins the scanned
    // list when scanned is non-zero.  A name of 64 or more characters is
    // reported and the object carries it cut to 63 characters.
    cNetObject(const char *name, uint16_t numParameters, uint8_t scanned);
    virtual ~cNetObject();
    cNetObject(const cNetObject &) = delete;
    cNetObject &operator=(const cNetObject &) = delete;

    // Handles framework methods 6 to 9; reports any other.  Poll thread.
    virtual void EntrypointMessage(cTarvoNetMessage &message);
    // Called on every scan tick for scanned objects.  Poll thread.
    virtual void Scan() {}
    // Drops every list entry on that connection.  Link thread, under the
    // registry lock.
    virtual void ConnectionFinished(uint16_t connectionId);
    // Sends the current value of sourceMethod's parameter to (connectionId,
    // handle) with method.  Base: reports that it needs overloading.  Poll thread.
    virtual void UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                                 uint16_t sourceMethod);

    // Called by the router during registration, under the registry lock.
    void SetHandle(uint16_t handle);
    // Leaves the registry, tells the delete list, frees every list.  First
    // step of every derived destructor; owner thread.
    void Unregister();
    // Sends a parameter message to every subscriber of that parameter, except
    // the one that made the change.  Poll thread (or owner before delivery).
    void Inform(const cTarvoNetMessage &message);

    const char *GetName() const { return mObjectName; }
    uint16_t GetHandle() const { return mHandle; }
    uint16_t GetNumParameters() const { return mNumParameters; }
    bool IsRegistered() const { return mRegistered != 0; }

    // Test and diagnostic access to the lists (poll thread or owner).
    const sInformListItem *InformList(uint16_t parameter) const;
    const sDeleteListItem *DeleteList() const { return mDeleteList; }

    // A message from another unit can be shorter than its method needs.
    // Handlers call this before they read a payload field: true when mLength
    // covers `needed` bytes; otherwise reports "Message too short, Method =
    // %X, Length = %d\r\nObjectName = %s" as (unit, line) and returns false,
    // and the handler ignores the message.  Poll thread (any thread: no state).
    bool PayloadCovers(const cTarvoNetMessage &message, uint16_t needed, const char *unit, int line) const;

protected:
    char mObjectName[kNameSize];
    sDeleteListItem *mDeleteList = nullptr;
    uint8_t mRegistered = 0;
    uint16_t mNumParameters = 0;
    sInformListItem **mInformLists = nullptr;
    cTarvoNetMessage mInformMessage;
    uint16_t mHandle = 0;
    cTarvoNetMessage mMessage;
};
