// Audio driver base: owns the net object of a control and makes sure it is
// gone before the driver is.
#include "control/audiodrv.h"

#include "framework/netobjct.h"
#include "platform/platform.h"

static const char kUnitName[] = "audiodrv";

cAudioDriver::~cAudioDriver()
{
    // A derived driver must have called DeleteNetObject() while it was still
    // whole: the net object calls back into the driver from the poll thread.
    if (mNetObject != nullptr)
        REPORT("ERROR - The audio object should have been destroyed by now");
}

void cAudioDriver::DeleteNetObject()
{
    // The pointer stays valid until the object has left the registry: a
    // delivery in progress on the poll thread may still reach the driver,
    // and the driver may ask for its net object.
    if (mNetObject != nullptr) {
        delete mNetObject;
        mNetObject = nullptr;
    }
}
