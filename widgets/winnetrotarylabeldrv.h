// cWinNetRotaryLabelDrv: a labelled knob bound to a continuous controller net
// object named after it, with the value mapping of cWinNetRotaryDrv.  Every
// value it stores (from the net or from a commit) also posts a rewrite of the
// text, so the label follows on the GUI thread.  The format classes derived
// from it decide how the controller value is shown and parsed.
//
// Threads: IsTouched, GetValue, SetValue, SetSignedValue and SetRange run on
// the poll thread; FormatValue, CommitText and all window work on the GUI
// thread.  Shared values are atomics; SetValue only stores and posts.
// Construct while delivery is held off (MessagesPollLock) or before the poll
// thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "rotarycontrollerdrv.h"
#include "winrotarylabel.h"

class cWinNetRotaryLabelDrv : public cWinRotaryLabel, public cRotaryControllerDrv {
    Q_OBJECT

public:
    cWinNetRotaryLabelDrv(QWidget *parent, const char *name, int drawMode,
                          const QImage *background, const QImage *mask,
                          const QImage *const *frames, int frameCount, int x, int y, int stepCount,
                          float initialFraction, bool frameAnd, bool keyboardEnabled,
                          int labelOffset, uint16_t lower, uint16_t upper, int pixelsPerStep);
    // Destroys the controller first.  A derived class that overrides a driver
    // operation calls DeleteNetObject() first in its own destructor.
    ~cWinNetRotaryLabelDrv() override;

    // IsTouched, GetValue and SetRange are those of cRotaryControllerDrv (any
    // thread).  SetValue clamps, stores, and posts the knob and a text
    // rewrite.  Any thread.
    void SetValue(uint16_t value) override;
    // SetValue(s + 32768).  Any thread.
    virtual void SetSignedValue(int16_t value);

    // The controller value and range (GUI thread).
    double AccessibleValue() const override { return ShownValue(); }
    double AccessibleMinimum() const override { return RangeMinimum(); }
    double AccessibleMaximum() const override { return RangeMaximum(); }
    double AccessibleStep() const override { return RangeStep(); }
    void SetAccessibleValue(double value) override { SetValueNow(value); }
    // The reset value of the controller (SetResetValue).  GUI thread.
    float ResetFraction() const override { return ResetValueFraction(); }

protected:
    // The committed entry: the first number of the box's text as a float,
    // and the text itself (at most 7 characters).  GUI thread.
    float EnteredNumber(std::string *text = nullptr) const;
    // Keeps the low 16 bits of value and sets it (virtual SetValue).  GUI
    // thread.
    void SetEnteredValue(int32_t value);
};
