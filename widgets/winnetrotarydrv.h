// cWinNetRotaryDrv: a knob bound to a continuous controller net object named
// after it.  The knob's fraction maps linearly onto the controller range
// [lower, upper]; the controller polls GetValue/IsTouched on every scan tick
// and moves the knob with SetValue/SetRange when a value comes from the net.
//
// Threads: IsTouched, GetValue, SetValue and SetRange run on the poll thread
// while the user turns the knob on the GUI thread.  They only read and store
// atomics and post the display (SetFraction); they never draw.  Construct the
// driver while delivery is held off (MessagesPollLock) or before the poll
// thread runs: the controller registers during construction.
#pragma once

#include <atomic>
#include <cstdint>

#include "../control/contctrl.h"
#include "winrotary.h"

class cWinNetRotaryDrv : public cWinRotary, public cContinuousControllerDriver {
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

    double AccessibleValue() const override;
    double AccessibleMinimum() const override;
    double AccessibleMaximum() const override;
    double AccessibleStep() const override;
    QString AccessibleName() const override;
    void SetAccessibleValue(double value) override;

protected:
    std::atomic<uint16_t> mValue{0};
};
