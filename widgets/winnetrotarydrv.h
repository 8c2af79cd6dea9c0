// cWinNetRotaryDrv: a knob bound to a continuous controller net object named
// after it.  The knob's fraction maps linearly onto the controller range
// [lower, upper]; the controller polls GetValue/IsTouched on every scan tick
// and moves the knob with SetValue/SetRange when a value comes from the net
// (cRotaryControllerDrv: poll thread, atomics and posted display only).
// Construct the driver while delivery is held off (MessagesPollLock) or
// before the poll thread runs: the controller registers during construction.
#pragma once

#include <cstdint>

#include "widgets/rotarycontrollerdrv.h"
#include "widgets/winrotary.h"

class cWinNetRotaryDrv : public cWinRotary, public cRotaryControllerDrv {
    Q_OBJECT

public:
    // The knob of cWinRotary with one pixel per step, and the controller
    // (name, lower, upper).  GUI thread.
    cWinNetRotaryDrv(QWidget *parent, const char *name, int drawMode, const QImage *background,
                     const QImage *mask, const QImage *const *frames, int frameCount, int x, int y,
                     int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
                     uint16_t lower, uint16_t upper);
    // Destroys the controller first, then the knob.  GUI thread.
    ~cWinNetRotaryDrv() override;

    // The controller value and range (GUI thread).
    double AccessibleValue() const override { return ShownValue(); }
    double AccessibleMinimum() const override { return RangeMinimum(); }
    double AccessibleMaximum() const override { return RangeMaximum(); }
    double AccessibleStep() const override { return RangeStep(); }
    void SetAccessibleValue(double value) override { SetValueNow(value); }
    // The reset value of the controller (SetResetValue).  GUI thread.
    float ResetFraction() const override { return ResetValueFraction(); }
};
