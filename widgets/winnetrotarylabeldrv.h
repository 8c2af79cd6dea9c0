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
#include <functional>
#include <string>

#include "widgets/rotarycontrollerdrv.h"
#include "widgets/winrotarylabel.h"

// How a format class shows and reads its value: the accepted characters (in
// filter notation), the text of a controller value, and the value of an
// entry from its leading number and its text (at most 7 characters).  The
// functions run on the GUI thread.
struct sLabelFormat {
    const char *filter = nullptr;
    std::function<std::string(uint16_t value)> text;
    std::function<int32_t(float number, const std::string &entry)> fromEntry;
};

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

    // The value and range for assistive technology, in the spoken unit (the
    // controller value without one); the step is one knob step at the value
    // shown.  GUI thread.
    double AccessibleValue() const override;
    double AccessibleMinimum() const override;
    double AccessibleMaximum() const override;
    double AccessibleStep() const override;
    void SetAccessibleValue(double value) override;
    // The reset value of the controller (SetResetValue).  GUI thread.
    float ResetFraction() const override { return ResetValueFraction(); }

    // With a format (SetFormat): its text of GetValue(), its filter, and its
    // value of the entry through the virtual SetValue.  Without one, those of
    // cWinRotaryLabel.  GUI thread.
    QString FormatValue() override;
    QValidator *CreateValidator() override;
    void CommitText() override;

protected:
    // The format of a derived class; set in its constructor.  GUI thread.
    void SetFormat(sLabelFormat format) { mFormat = std::move(format); }
    // The unit a screen reader speaks (the one the box shows: dB, Hz): a
    // controller value in that unit, and back.  Set in the constructor.
    void SetSpokenUnit(std::function<double(double value)> toUnit,
                       std::function<double(double unit)> fromUnit)
    {
        mToUnit = std::move(toUnit);
        mFromUnit = std::move(fromUnit);
    }

    // The committed entry: the first number of the box's text as a float,
    // and the text itself (at most 7 characters).  GUI thread.
    float EnteredNumber(std::string *text = nullptr) const;
    // Keeps the low 16 bits of value and sets it (virtual SetValue).  GUI
    // thread.
    void SetEnteredValue(int32_t value);

private:
    double ToUnit(double value) const { return mToUnit ? mToUnit(value) : value; }

    sLabelFormat mFormat; // GUI thread
    std::function<double(double)> mToUnit, mFromUnit; // GUI thread
};
