/*
 * Separates reading a switch from setting it: a state set here shows in GetState only once
 * SelectPole stores it in mState.
 */
#include "widgets/multipoleswtdriver.h"

cMultiPoleSwtDriver::cMultiPoleSwtDriver(const char *name, uint8_t initialState)
    : cSwitchBaseDriver(name), mState(initialState)
{
}

cMultiPoleSwtDriver::~cMultiPoleSwtDriver()
{
    DeleteNetObject();
}

uint8_t cMultiPoleSwtDriver::GetState()
{
    return mState.load();
}

void cMultiPoleSwtDriver::SetState(uint8_t state)
{
    SelectPole(state);
}
