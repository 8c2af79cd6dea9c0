// cRotaryControllerDrv: the controller side of a networked knob, shared by
// cWinNetRotaryDrv and cWinNetRotaryLabelDrv.  It creates and owns the
// continuous controller net object and maps the knob's fraction 0..1
// linearly onto the controller range [lower, upper] (rotaryvaluemap.h).
//
// Threads: IsTouched, GetValue, SetValue and SetRange run on the poll thread
// while the user turns the knob on the GUI thread.  They only read and store
// atomics and post the knob's display (cWinRotary::SetFraction); they never
// draw.  The controller registers during construction: construct while
// delivery is held off (MessagesPollLock) or before the poll thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "control/contctrl.h"

class cWinRotary;

class cRotaryControllerDrv : public cContinuousControllerDriver {
public:
    // True while the left button holds the knob.  Any thread.
    uint8_t IsTouched() override;
    // lower + the rounded (upper - lower) x fraction; stored in mValue.  Any
    // thread.
    uint16_t GetValue() override;
    // Clamps into [lower, upper], stores, and posts the knob to the matching
    // fraction.  Any thread; never draws.
    void SetValue(uint16_t value) override;
    // Stores the new ends; the value is neither clamped nor redrawn here.
    // Any thread.
    void SetRange(uint16_t lower, uint16_t upper) override;

    // The controller value a double-click on the knob returns to (the flat
    // setting, in this program); it is kept into the range in force at the
    // double-click.  None until set.  GUI thread.
    void SetResetValue(uint16_t value) { mResetValue = value; }

protected:
    // knob is the object this driver is a base of; it is only used once both
    // are complete.  Owner (GUI) thread.
    cRotaryControllerDrv(cWinRotary &knob, const char *name, uint16_t lower, uint16_t upper);

    // What assistive technology is told: the value the knob shows now (not
    // stored), the range, and the value change of one knob step.  Any thread.
    double ShownValue() const;
    double RangeMinimum() const;
    double RangeMaximum() const;
    double RangeStep() const;
    // Sets a value from assistive technology and shows it at once.  GUI
    // thread.
    void SetValueNow(double value);
    // The knob fraction of the reset value in the current range (so the
    // knob's GetValue gives the value itself), NaN when none.  GUI thread.
    float ResetValueFraction() const;

    std::atomic<uint16_t> mValue{0};

private:
    cWinRotary &mKnob;
    int mResetValue = -1; // 0..65535, or -1 for none (GUI thread)
};
