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

#include "../control/contctrl.h"
#include "winrotarylabel.h"

class cWinNetRotaryLabelDrv : public cWinRotaryLabel, public cContinuousControllerDriver {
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

    // Any thread.
    uint8_t IsTouched() override;
    uint16_t GetValue() override;
    // Clamps, stores, posts the knob and a text rewrite.  Any thread.
    void SetValue(uint16_t value) override;
    // SetValue(s + 32768).  Any thread.
    virtual void SetSignedValue(int16_t value);
    void SetRange(uint16_t lower, uint16_t upper) override;

    double AccessibleValue() const override;
    double AccessibleMinimum() const override;
    double AccessibleMaximum() const override;
    double AccessibleStep() const override;
    QString AccessibleName() const override;
    void SetAccessibleValue(double value) override;

protected:
    // The committed entry: the first number of the box's text as a float,
    // and the text itself (at most 7 characters).  GUI thread.
    float EnteredNumber(std::string *text = nullptr) const;
    // Keeps the low 16 bits of value and sets it (virtual SetValue).
    void SetEnteredValue(int32_t value);

    std::atomic<uint16_t> mValue{0};
};
