// cExclusiveSwtDrv: a switch net object's driver with no window: the state is
// a stored byte.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/switch.h"

class cExclusiveSwtDrv : public cSwitchBaseDriver {
public:
    // Creates the switch object under name.  Owner thread.
    cExclusiveSwtDrv(const char *name, uint8_t initialState);
    ~cExclusiveSwtDrv() override;

    // Any thread.
    uint8_t GetState() override;
    void SetState(uint8_t state) override;

private:
    std::atomic<uint8_t> mState;
};
