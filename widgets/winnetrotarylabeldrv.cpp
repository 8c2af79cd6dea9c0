/*
 * Joins a labelled knob to a net controller, so that one stored value drives the picture, the text
 * and the spoken value. Values from the net and typed entries meet in the virtual SetValue, which
 * stores and then posts a text rewrite. Typed text passes from CommitText through the format's
 * functions to SetEnteredValue. Accessibility calls convert between controller values and the
 * spoken unit.
 */
#include "widgets/winnetrotarylabeldrv.h"

#include <algorithm>
#include <cmath>

#include "widgets/filtervalidator.h"
#include "widgets/valuetext.h"

cWinNetRotaryLabelDrv::cWinNetRotaryLabelDrv(QWidget *parent, const char *name, int drawMode,
                                             const QImage *background, const QImage *mask,
                                             const QImage *const *frames, int frameCount, int x,
                                             int y, int stepCount, float initialFraction,
                                             bool frameAnd, bool keyboardEnabled, int labelOffset,
                                             uint16_t lower, uint16_t upper, int pixelsPerStep)
    : cWinRotaryLabel(parent, drawMode, background, mask, frames, frameCount, x, y, stepCount,
                      initialFraction, frameAnd, keyboardEnabled, labelOffset, pixelsPerStep),
      cRotaryControllerDrv(*this, name, lower, upper)
{
    setObjectName(QString::fromUtf8(name));
}

cWinNetRotaryLabelDrv::~cWinNetRotaryLabelDrv()
{
    // The base destructors run after this body, so the net object goes while the overrides and the
    // format are still in place.
    DeleteNetObject();
}

void cWinNetRotaryLabelDrv::SetValue(uint16_t value)
{
    cRotaryControllerDrv::SetValue(value);
    // Posted after the store, so the rewrite on the GUI thread reads this value or a later one.
    PostRefreshText();
}

void cWinNetRotaryLabelDrv::SetSignedValue(int16_t value)
{
    // Shifts the signed range onto the unsigned one: -32768 gives 0, 0 gives 32768 and 32767 gives
    // 65535.
    SetValue(static_cast<uint16_t>(value + 32768));
}

float cWinNetRotaryLabelDrv::EnteredNumber(std::string *text) const
{
    const std::string entry = EnteredText().toLatin1().toStdString();
    if (text)
        *text = entry;
    return static_cast<float>(valuetext::LeadingNumber(entry));
}

void cWinNetRotaryLabelDrv::SetEnteredValue(int32_t value)
{
    // Out-of-range entries wrap before SetValue sees them: -1 becomes 65535 and 70000 becomes
    // 4464.
    SetValue(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

QString cWinNetRotaryLabelDrv::FormatValue()
{
    if (!mFormat.text)
        return cWinRotaryLabel::FormatValue();
    return QString::fromStdString(mFormat.text(GetValue()));
}

QValidator *cWinNetRotaryLabelDrv::CreateValidator()
{
    if (!mFormat.filter)
        return cWinRotaryLabel::CreateValidator();
    return new cFilterValidator(QString::fromLatin1(mFormat.filter));
}

void cWinNetRotaryLabelDrv::CommitText()
{
    if (!mFormat.fromEntry) {
        cWinRotaryLabel::CommitText();
        return;
    }
    std::string entry;
    const float number = EnteredNumber(&entry);
    SetEnteredValue(mFormat.fromEntry(number, entry));
}

double cWinNetRotaryLabelDrv::AccessibleValue() const { return ToUnit(ShownValue()); }
double cWinNetRotaryLabelDrv::AccessibleMinimum() const { return ToUnit(RangeMinimum()); }
double cWinNetRotaryLabelDrv::AccessibleMaximum() const { return ToUnit(RangeMaximum()); }

double cWinNetRotaryLabelDrv::AccessibleStep() const
{
    // In a unit on a logarithmic scale (Hz) a step is wider higher up: the
    // step from the value shown (downwards at the top of the range).
    const double value = ShownValue();
    const double step = RangeStep();
    // With a maximum of 100 and a step of 1, 99 measures up to 100, while 100 measures down to 99.
    if (value + step <= RangeMaximum())
        return std::abs(ToUnit(value + step) - ToUnit(value));
    return std::abs(ToUnit(value) - ToUnit(value - step));
}

void cWinNetRotaryLabelDrv::SetAccessibleValue(double value)
{
    // NaN would pass through the clamp unchanged.
    if (!std::isfinite(value))
        return;
    // Into the range first, in the unit it was given in: a value far
    // outside it (1e17 dB) must not reach a conversion that overflows.
    const double a = AccessibleMinimum(), b = AccessibleMaximum();
    // The unit may fall as the controller value rises, and std::clamp needs its bounds in order.
    value = std::clamp(value, std::min(a, b), std::max(a, b));
    SetValueNow(mFromUnit ? mFromUnit(value) : value);
}
