// Continuous controller: the net object of a control with a 16-bit value
// inside a range (a rotary), and the driver interface the control implements.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/netobjct.h"
#include "control/audiodrv.h"

enum : uint16_t {
    M_CONTINUOUS_CONTROLLER_VALUE = 0x8000,
    M_CONTINUOUS_CONTROLLER_TOUCHED = 0x8001,
    M_CONTINUOUS_CONTROLLER_RANGE = 0x8002,
};

class cContinuousController;

// Implemented by controls.  IsTouched, GetValue, SetValue and SetRange are
// called on the poll thread while the control lives on the GUI thread: an
// implementation keeps the shared values atomic and draws only on the GUI
// thread.
class cContinuousControllerDriver : public cAudioDriver {
public:
    // Creates the cContinuousController (name, this), which registers and
    // joins the scanned list at once: construct drivers while delivery is
    // held off (MessagesPollLock) or before the poll thread runs, so no scan
    // reaches a driver that is not yet complete.  Owner thread.
    cContinuousControllerDriver(const char *name, uint16_t lower, uint16_t upper);
    // DeleteNetObject() first.  A derived driver calls DeleteNetObject() as
    // the first step of its own destructor: until the controller has left the
    // registry the poll thread may call the driver's operations.
    ~cContinuousControllerDriver() override;

    virtual uint8_t IsTouched() = 0;
    virtual uint16_t GetValue() = 0;
    virtual void SetValue(uint16_t value) = 0;
    // Base does nothing; a driver that supports ranges stores the new ends.
    virtual void SetRange(uint16_t lower, uint16_t upper);

    // Atomic so the GUI thread may read what the poll thread stored.
    std::atomic<uint16_t> ControllerRangeLower;
    std::atomic<uint16_t> ControllerRangeUpper;

    // The driver's controller (its net object).  As GetNetObject().
    cContinuousController *GetController() const;
};

// 3 parameters (value, touched, range), scanned.  Poll thread for Scan,
// EntrypointMessage and UpdateNewObject (registry lock held).
class cContinuousController : public cNetObject {
public:
    // Registers under name and joins the scanned list.  Owner thread (the
    // driver's constructor).
    cContinuousController(const char *name, cContinuousControllerDriver *driver);
    // Unregister() first.  Owner thread (the driver's DeleteNetObject).
    ~cContinuousController() override;

    void EntrypointMessage(cTarvoNetMessage &message) override;
    void Scan() override;
    void UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                         uint16_t sourceMethod) override;

    // The value last read from or set through the driver.  Poll thread (or
    // the thread that delivers, in tests).
    uint16_t GetStoredValue() const { return mValue; }

private:
    // Poll thread only (Scan, EntrypointMessage, UpdateNewObject), after
    // construction; mDriver is fixed at construction.
    uint16_t mValue = 0;
    uint8_t mTouched = 0;
    cContinuousControllerDriver *mDriver;
    uint8_t mFirstScan = 1;
    uint8_t mValueSet = 0; // a value came by message (the first scan keeps it)
};
