/*
 * Keeps a switch's state in one atomic byte, so GetState and SetState need no lock.
 */
#include "widgets/exclusiveswtdrv.h"

cExclusiveSwtDrv::cExclusiveSwtDrv(const char *name, uint8_t initialState)
    : cSwitchBaseDriver(name), mState(initialState)
{
}

cExclusiveSwtDrv::~cExclusiveSwtDrv()
{
    // Called here, while GetState and SetState still resolve to this class; in the base destructor
    // they no longer would.
    DeleteNetObject();
}

uint8_t cExclusiveSwtDrv::GetState()
{
    return mState.load();
}

void cExclusiveSwtDrv::SetState(uint8_t state)
{
    mState.store(state);
}
