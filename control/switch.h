// Switch object: the net object of an on/off or multi-position switch, and
// the driver interface a switch control implements.
#pragma once

#include <cstdint>

#include "framework/netobjct.h"
#include "control/audiodrv.h"

enum : uint16_t {
    M_SWITCH_STATE = 0x8000,
};

class cSwitchObject;

// GetState and SetState are called on the poll thread; implementations keep
// the state atomic and draw only on the GUI thread.
class cSwitchBaseDriver : public cAudioDriver {
public:
    // Creates the cSwitchObject, which registers and joins the scanned list at
    // once (construct while delivery is held off).  Owner thread.
    explicit cSwitchBaseDriver(const char *name);
    // DeleteNetObject() first; a derived driver calls it first in its own
    // destructor, while its GetState/SetState still work.
    ~cSwitchBaseDriver() override;

    virtual uint8_t GetState() = 0;
    virtual void SetState(uint8_t state) = 0;

    // The driver's switch object (its net object).  As GetNetObject().
    cSwitchObject *GetSwitchObject() const;
};

// 1 parameter (the state byte), scanned.  Poll thread.
class cSwitchObject : public cNetObject {
public:
    // Registers under name and joins the scanned list.  Owner thread (the
    // driver's constructor).
    cSwitchObject(const char *name, cSwitchBaseDriver *driver);
    // Unregister() first.  Owner thread (the driver's DeleteNetObject).
    ~cSwitchObject() override;

    void EntrypointMessage(cTarvoNetMessage &message) override;
    void Scan() override;
    void UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                         uint16_t sourceMethod) override;

    // The state last read from or set through the driver.  Poll thread (or
    // the thread that delivers, in tests).
    uint8_t GetStoredState() const { return mState; }

private:
    // Poll thread only after construction; mDriver is fixed at construction.
    uint8_t mState = 0;
    cSwitchBaseDriver *mDriver;
    uint8_t mFirstScan = 1;
    uint8_t mStateSet = 0; // a state came by message (the first scan keeps it)
};
