// Continuous controller: turns a control with a 16-bit value inside a range
// into a net parameter.  The controller polls its driver on the scan tick and
// informs its subscribers of changes; subscribers set the value or the range
// by message.
#include "control/contctrl.h"

#include "platform/platform.h"

static const char kUnitName[] = "contctrl";

namespace {

constexpr uint16_t kValueLength = 2;
constexpr uint16_t kTouchedLength = 1;
constexpr uint16_t kRangeLength = 4;

} // namespace

// ---------------------------------------------------------------------------
// cContinuousControllerDriver

cContinuousControllerDriver::cContinuousControllerDriver(const char *name, uint16_t lower,
                                                         uint16_t upper)
    : ControllerRangeLower(lower), ControllerRangeUpper(upper)
{
    // The controller registers and joins the scanned list at once.  The
    // assembling code holds delivery off (MessagesPollLock) until the derived
    // driver is complete, because Scan calls the driver's virtual operations.
    mNetObject = new cContinuousController(name, this);
}

cContinuousControllerDriver::~cContinuousControllerDriver()
{
    DeleteNetObject();
}

void cContinuousControllerDriver::SetRange(uint16_t, uint16_t) {}

cContinuousController *cContinuousControllerDriver::GetController() const
{
    return static_cast<cContinuousController *>(mNetObject);
}

// ---------------------------------------------------------------------------
// cContinuousController

cContinuousController::cContinuousController(const char *name, cContinuousControllerDriver *driver)
    : cNetObject(name, 3, 1), mDriver(driver)
{
}

cContinuousController::~cContinuousController()
{
    Unregister();
}

// Poll thread, registry lock held.  The first scan only learns the control's
// state, unless a value came by message before it: that value is then the
// one a change is seen against, so a control moved between the value's
// arrival and a late first scan (a starved tick) is not taken for the
// starting state.  Later scans inform the value's subscribers of a change.
// A change of the touched state alone is stored and told to nobody.
void cContinuousController::Scan()
{
    if (mFirstScan) {
        mFirstScan = 0;
        mTouched = mDriver->IsTouched();
        if (!mValueSet) {
            mValue = mDriver->GetValue();
            return;
        }
    }

    const uint16_t value = mDriver->GetValue();
    const uint8_t touched = mDriver->IsTouched();
    if (value != mValue) {
        mValue = value;
        mMessage.mConnectionId = kNoObject;
        mMessage.mDestination = kNoObject;
        mMessage.mMethod = M_CONTINUOUS_CONTROLLER_VALUE;
        mMessage.SetLength(kValueLength);
        mMessage.SetUShort(value, 0);
        Inform(mMessage);
    }
    if (touched != mTouched)
        mTouched = touched;
}

// Poll thread, registry lock held.  A parameter message that is too short for
// its payload is reported and ignored.
void cContinuousController::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_CONTINUOUS_CONTROLLER_VALUE: {
        if (!PAYLOAD_COVERS(message, kValueLength))
            return;
        mDriver->SetValue(message.GetUShort(0));
        // Keep what the driver reports (it may have limited the value), so the
        // next scan sees no change; the other subscribers get the value as sent.
        mValue = mDriver->GetValue();
        mValueSet = 1;
        Inform(message);
        return;
    }
    case M_CONTINUOUS_CONTROLLER_TOUCHED:
        REPORT("M_CONTINUOUS_CONTROLLER_TOUCHED - is read only");
        return;
    case M_CONTINUOUS_CONTROLLER_RANGE: {
        if (!PAYLOAD_COVERS(message, kRangeLength))
            return;
        const uint16_t lower = message.GetUShort(0);
        const uint16_t upper = message.GetUShort(2);
        if (upper <= lower) {
            REPORT("ControllerRangeUpper = %X, is lower than ControllerRangeLower = %X", upper, lower);
            return;
        }
        mDriver->SetRange(lower, upper);
        // Move the control inside the new range.  The stored value is left as
        // it is: the next scan picks up what the driver did and informs.
        uint16_t value = mValue;
        if (lower > value)
            value = lower;
        else if (upper < value)
            value = upper;
        mDriver->SetValue(value);
        Inform(message);
        return;
    }
    default:
        cNetObject::EntrypointMessage(message);
        return;
    }
}

// Poll thread, registry lock held.  Sends the current value of one of the
// three parameters to a new subscriber.
void cContinuousController::UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                                            uint16_t sourceMethod)
{
    mMessage.mConnectionId = connectionId;
    mMessage.mDestination = handle;
    mMessage.mMethod = method;
    switch (sourceMethod) {
    case M_CONTINUOUS_CONTROLLER_VALUE:
        mMessage.SetLength(kValueLength);
        mMessage.SetUShort(mValue, 0);
        break;
    case M_CONTINUOUS_CONTROLLER_TOUCHED:
        mMessage.SetLength(kTouchedLength);
        mMessage.SetUChar(mTouched, 0);
        break;
    case M_CONTINUOUS_CONTROLLER_RANGE:
        mMessage.SetLength(kRangeLength);
        mMessage.SetUShort(mDriver->ControllerRangeLower.load(), 0);
        mMessage.SetUShort(mDriver->ControllerRangeUpper.load(), 2);
        break;
    default:
        REPORT("Method undefined at this level");
        return;
    }
    SendNetMessage(mMessage);
}
