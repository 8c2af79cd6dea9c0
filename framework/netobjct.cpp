// The net object: name, handle, parameters with their inform lists, and the
// delete list of objects to tell when this one goes.
#include "framework/netobjct.h"

#include <cstring>
#include <new>

#include "framework/regroutr.h"
#include "platform/platform.h"

// Keeps two kinds of list per object: for each parameter, the subscribers to inform, and one
// delete list of the objects to tell when this one goes. A subscription ties two objects:
// M_ADD_INFORM stores the subscriber here and answers it with M_ADD_DELETE_ITEM, so the subscriber
// notes this object in its own delete list. When the subscriber unregisters, it sends
// M_OBJECT_DELETED along that list and its entries here are dropped. Inform() then walks one
// parameter's list to spread a change.
static const char kUnitName[] = "netobjct";

namespace {

// The successor is read before the delete, since the item's memory is gone afterwards.
template <class Item>
void FreeList(Item *item)
{
    while (item) {
        Item *next = item->next;
        delete item;
        item = next;
    }
}

// Removes every entry for which drop(entry) is true.
template <class Item, class Pred>
void RemoveIf(Item **head, Pred drop)
{
    // head points at the link that leads to an entry, so the first entry needs no special case.
    // After a removal it stays put, because that link now leads to the next entry to test: with A,
    // B, C and B dropped, A's link leads to C.
    while (*head) {
        if (drop(**head)) {
            Item *gone = *head;
            *head = gone->next;
            delete gone;
        } else {
            head = &(*head)->next;
        }
    }
}

} // namespace

cNetObject::cNetObject(const char *name, uint16_t numParameters, uint8_t scanned)
{
    mNumParameters = numParameters;
    // The trailing parentheses zero the array, so every list starts empty. With no parameters the
    // pointer stays null, which Inform() and Unregister() test for.
    if (numParameters != 0)
        mInformLists = new sInformListItem *[numParameters]();

    if (!name)
        name = "";
    const size_t length = std::strlen(name);
    // 63 characters still fit with their NUL; 64 is the first length that is cut.
    if (length >= kNameSize) {
        REPORT("ObjectName length too long");
        // The object carries the first 63 characters.
        std::memcpy(mObjectName, name, kNameSize - 1);
        mObjectName[kNameSize - 1] = '\0';
    } else {
        std::memcpy(mObjectName, name, length + 1);
    }
    mDeleteList = nullptr;

    // The name and list heads are complete before this point, because registration makes the
    // object reachable through the router.
    cRegistryRouter *router = GetRegistryRouter();
    if (router) {
        router->RegisterObject(this);
        if (scanned)
            router->AddScannedObject(this);
    } else {
        REPORT("No registry router\r\nObjectName = %s", mObjectName);
    }
    // Set even when there was no router, so Unregister() is still due; it looks the router up
    // again.
    mRegistered = 1;
}

cNetObject::~cNetObject()
{
    // The derived part is already destroyed here, so virtual calls would reach only the base
    // versions. That is why derived destructors unregister first, which also clears this flag.
    if (mRegistered) {
        REPORT("This object (%s) should have been unregistered by now", mObjectName);
        // Leaving it in the table would leave the router a dangling pointer.
        Unregister();
    }
}

bool cNetObject::PayloadCovers(const cTarvoNetMessage &message, uint16_t needed, const char *unit,
                               int line) const
{
    if (message.mLength >= needed)
        return true;
    fw::ErrorReport(unit, line, "Message too short, Method = %X, Length = %d\r\nObjectName = %s",
                    message.mMethod, message.mLength, mObjectName);
    return false;
}

void cNetObject::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_ADD_INFORM: {
        if (!PAYLOAD_COVERS(message, kInformPayloadLength))
            return;
        const uint16_t connectionId = message.GetUShort(0);
        const uint16_t handle = message.GetUShort(2);
        const uint16_t method = message.GetUShort(4);
        const uint16_t parameter = message.GetUShort(6);
        const uint8_t noRetry = message.GetUChar(8);
        const uint8_t updateNow = message.GetUChar(9);
        // Computed as int so that a code below 0x8000 turns negative instead of wrapping: 0x8005
        // gives 5, while 6 gives -32762 and is refused.
        const int n = static_cast<int>(parameter) - kParameterBase;
        if (n < 0 || n >= mNumParameters) {
            REPORT("Add Parameter out of range\n\rObject Name = %s\n\rParameter Number = %d", mObjectName, n);
            return;
        }
        sInformListItem *item = new (std::nothrow) sInformListItem{connectionId, handle, method, noRetry, nullptr};
        if (!item) {
            REPORT("Out of memory");
            return;
        }
        // Connection, handle and method identify a subscription. A repeat keeps the first entry
        // with its noRetry flag, and sends neither the delete-list request nor an update.
        for (const sInformListItem *p = mInformLists[n]; p; p = p->next) {
            if (p->connectionId == connectionId && p->handle == handle && p->method == method) {
                delete item;
                return;
            }
        }
        item->next = mInformLists[n];
        mInformLists[n] = item;

        // mSource already holds this object's handle from SetHandle(), and the receiver stores
        // that as the object to tell.
        mMessage.mConnectionId = connectionId;
        mMessage.mDestination = handle;
        mMessage.mMethod = M_ADD_DELETE_ITEM;
        mMessage.SetLength(0);
        SendNetMessage(mMessage);

        if (updateNow)
            UpdateNewObject(connectionId, handle, method, parameter);
        return;
    }
    case M_REMOVE_INFORM: {
        // Bytes 8 and 9 are not read here.
        if (!PAYLOAD_COVERS(message, 8))
            return;
        const uint16_t connectionId = message.GetUShort(0);
        const uint16_t handle = message.GetUShort(2);
        const uint16_t method = message.GetUShort(4);
        const int n = static_cast<int>(message.GetUShort(6)) - kParameterBase;
        if (n < 0 || n >= mNumParameters) {
            REPORT("Remove Parameter out of range");
            return;
        }
        // Adding refuses duplicates, so at most one entry matches and the search can stop there.
        for (sInformListItem **p = &mInformLists[n]; *p; p = &(*p)->next) {
            sInformListItem *item = *p;
            if (item->connectionId == connectionId && item->handle == handle && item->method == method) {
                *p = item->next;
                delete item;
                break;
            }
        }
        return;
    }
    case M_ADD_DELETE_ITEM: {
        // The peer is taken from the message header, so no payload length needs checking.
        sDeleteListItem *item = new (std::nothrow) sDeleteListItem{message.mConnectionId, message.mSource, nullptr};
        if (!item) {
            REPORT("Out of memory");
            return;
        }
        // One entry per peer is enough, however many parameters link the two: a single
        // M_OBJECT_DELETED clears the peer from all of them.
        for (const sDeleteListItem *p = mDeleteList; p; p = p->next) {
            if (p->connectionId == item->connectionId && p->handle == item->handle) {
                delete item;
                return;
            }
        }
        item->next = mDeleteList;
        mDeleteList = item;
        return;
    }
    case M_OBJECT_DELETED: {
        const uint16_t connectionId = message.mConnectionId;
        const uint16_t handle = message.mSource;
        for (uint16_t i = 0; i < mNumParameters; ++i) {
            RemoveIf(&mInformLists[i], [&](const sInformListItem &item) {
                return item.connectionId == connectionId && item.handle == handle;
            });
        }
        RemoveIf(&mDeleteList, [&](const sDeleteListItem &item) {
            return item.connectionId == connectionId && item.handle == handle;
        });
        return;
    }
    default:
        REPORT("Unknown Method = %X\r\nObjectName = %s", message.mMethod, mObjectName);
        return;
    }
}

void cNetObject::ConnectionFinished(uint16_t connectionId)
{
    // Handles are ignored: everything reached over this connection goes, and nothing is sent.
    for (uint16_t i = 0; i < mNumParameters; ++i)
        RemoveIf(&mInformLists[i], [&](const sInformListItem &item) { return item.connectionId == connectionId; });
    RemoveIf(&mDeleteList, [&](const sDeleteListItem &item) { return item.connectionId == connectionId; });
}

void cNetObject::UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t sourceMethod)
{
    REPORT("Object Name = %s\r\nSourceMethod = %X\r\nUpdateNewObject needs overloading to enable sync-up", mObjectName,
           sourceMethod);
}

void cNetObject::SetHandle(uint16_t handle)
{
    mHandle = handle;
    mMessage.mSource = handle;
}

void cNetObject::Unregister()
{
    // Leaving the registry comes first, so that the lists below can be walked and freed without
    // the registry lock. A second call finds them empty and does nothing.
    if (mRegistered) {
        if (cRegistryRouter *router = GetRegistryRouter())
            router->UnregisterObject(this);
        mRegistered = 0;
    }
    for (const sDeleteListItem *p = mDeleteList; p; p = p->next) {
        mMessage.mConnectionId = p->connectionId;
        mMessage.mDestination = p->handle;
        mMessage.mMethod = M_OBJECT_DELETED;
        mMessage.SetLength(0);
        SendNetMessage(mMessage);
    }
    FreeList(mDeleteList);
    mDeleteList = nullptr;
    if (mInformLists) {
        for (uint16_t i = 0; i < mNumParameters; ++i)
            FreeList(mInformLists[i]);
        delete[] mInformLists;
        mInformLists = nullptr;
    }
}

void cNetObject::Inform(const cTarvoNetMessage &message)
{
    const int n = static_cast<int>(message.mMethod) - kParameterBase;
    if (n < 0 || n >= mNumParameters || !mInformLists)
        return;
    // Taken first: the message may be mInformMessage itself.
    const uint16_t changedBy = message.mSource;
    const uint16_t changedOn = message.mConnectionId;
    // The source and connection of the incoming message name who made the change. For a change by
    // handle 12 on connection 0, entry (0, 12) is skipped but (3, 12) is still told.
    for (const sInformListItem *item = mInformLists[n]; item; item = item->next) {
        mInformMessage = message;
        if (item->connectionId == changedOn && item->handle == changedBy)
            continue; // not echoed back to the object that made the change
        mInformMessage.mConnectionId = item->connectionId;
        mInformMessage.mDestination = item->handle;
        mInformMessage.mSource = mHandle;
        mInformMessage.mMethod = item->method;
        if (item->noRetry)
            SendNetMessageNoRetry(mInformMessage);
        else
            SendNetMessage(mInformMessage);
    }
}

const sInformListItem *cNetObject::InformList(uint16_t parameter) const
{
    // parameter is the plain index from 0, not the 0x8000-based code that Inform() takes.
    if (!mInformLists || parameter >= mNumParameters)
        return nullptr;
    return mInformLists[parameter];
}
