// cMultiPoleSwtDriver: the base of a switch driver with several poles.  A
// state from the net selects a pole through SelectPole(), which a derived
// class provides; the state the net reads is mState, which the derived class
// keeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/switch.h"

class cMultiPoleSwtDriver : public cSwitchBaseDriver {
public:
    // Creates the switch object under name.  Owner thread.  A derived class
    // calls DeleteNetObject() first in its destructor, so no message reaches
    // SelectPole of a half-destroyed driver.
    cMultiPoleSwtDriver(const char *name, uint8_t initialState);
    ~cMultiPoleSwtDriver() override;

    // Any thread.
    uint8_t GetState() override;
    // Calls SelectPole(state); mState is not changed here.  Poll thread.
    void SetState(uint8_t state) override;
    // Poll thread.
    virtual void SelectPole(uint8_t pole) = 0;

protected:
    std::atomic<uint8_t> mState;
};
