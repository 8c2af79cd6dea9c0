// Switch object: the net object of an on/off or multi-position switch.  It
// polls its driver on the scan tick, informs its subscribers when the switch
// changes and sets the switch when a subscriber sends a new state.
#include "control/switch.h"

#include "platform/platform.h"

static const char kUnitName[] = "switch";

namespace {

constexpr uint16_t kStateLength = 1;

} // namespace

// ---------------------------------------------------------------------------
// cSwitchBaseDriver

cSwitchBaseDriver::cSwitchBaseDriver(const char *name)
{
    // Registers and joins the scanned list at once; the assembling code holds
    // delivery off until the derived driver is complete.
    mNetObject = new cSwitchObject(name, this);
}

cSwitchBaseDriver::~cSwitchBaseDriver()
{
    DeleteNetObject();
}

cSwitchObject *cSwitchBaseDriver::GetSwitchObject() const
{
    return static_cast<cSwitchObject *>(mNetObject);
}

// ---------------------------------------------------------------------------
// cSwitchObject

cSwitchObject::cSwitchObject(const char *name, cSwitchBaseDriver *driver)
    : cNetObject(name, 1, 1), mDriver(driver)
{
}

cSwitchObject::~cSwitchObject()
{
    Unregister();
}

// Poll thread, registry lock held.  The first scan only learns the state,
// unless a state came by message before it (then a change is seen against
// that state, as for the continuous controller).
void cSwitchObject::Scan()
{
    if (mFirstScan) {
        mFirstScan = 0;
        if (!mStateSet) {
            mState = mDriver->GetState();
            return;
        }
    }
    const uint8_t state = mDriver->GetState();
    if (state != mState) {
        mState = state;
        mMessage.mConnectionId = kNoObject;
        mMessage.mDestination = kNoObject;
        mMessage.mMethod = M_SWITCH_STATE;
        mMessage.SetLength(kStateLength);
        mMessage.SetUChar(state, 0);
        Inform(mMessage);
    }
}

// Poll thread, registry lock held.
void cSwitchObject::EntrypointMessage(cTarvoNetMessage &message)
{
    if (message.mMethod != M_SWITCH_STATE) {
        cNetObject::EntrypointMessage(message);
        return;
    }
    if (!PAYLOAD_COVERS(message, kStateLength))
        return;
    mDriver->SetState(message.GetUChar(0));
    mState = mDriver->GetState();
    mStateSet = 1;
    // The sender is skipped; the others get the state as it was sent.
    Inform(message);
}

// Poll thread, registry lock held.
void cSwitchObject::UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                                    uint16_t sourceMethod)
{
    mMessage.mConnectionId = connectionId;
    mMessage.mDestination = handle;
    mMessage.mMethod = method;
    if (sourceMethod != M_SWITCH_STATE) {
        REPORT("Method undefined at this level");
        return;
    }
    mMessage.SetLength(kStateLength);
    mMessage.SetUChar(mState, 0);
    SendNetMessage(mMessage);
}
