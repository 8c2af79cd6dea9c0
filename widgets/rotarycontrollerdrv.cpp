/*
 * Translates between a knob's fraction and a 16-bit controller range. The knob holds the position:
 * reads work the value out from its fraction, and writes clamp the value, store it and send the
 * matching fraction back. mValue keeps the last value read or set, and the range ends are atomics,
 * so a new range takes effect at the next call.
 */
#include "widgets/rotarycontrollerdrv.h"

#include <algorithm>
#include <cmath>

#include "widgets/rotaryvaluemap.h"
#include "widgets/winrotary.h"

cRotaryControllerDrv::cRotaryControllerDrv(cWinRotary &knob, const char *name, uint16_t lower,
                                           uint16_t upper)
    : cContinuousControllerDriver(name, lower, upper), mKnob(knob)
{
}

uint8_t cRotaryControllerDrv::IsTouched()
{
    return mKnob.IsDragging() ? 1 : 0;
}

uint16_t cRotaryControllerDrv::GetValue()
{
    // The value follows the range: a fraction of 0.5 gives 32768 in 0..65535, but 256 + 640 = 896
    // in 256..1536.
    const uint16_t v = rotarymap::ValueOf(mKnob.Fraction(), ControllerRangeLower.load(),
                                          ControllerRangeUpper.load());
    mValue.store(v);
    return v;
}

void cRotaryControllerDrv::SetValue(uint16_t value)
{
    const uint16_t lower = ControllerRangeLower.load();
    const uint16_t upper = ControllerRangeUpper.load();
    const uint16_t v = rotarymap::Clamp(value, lower, upper);
    mValue.store(v);
    mKnob.SetFraction(rotarymap::FractionOf(v, lower, upper));
}

void cRotaryControllerDrv::SetRange(uint16_t lower, uint16_t upper)
{
    ControllerRangeLower.store(lower);
    ControllerRangeUpper.store(upper);
}

double cRotaryControllerDrv::ShownValue() const
{
    return rotarymap::ValueOf(mKnob.Fraction(), ControllerRangeLower.load(),
                              ControllerRangeUpper.load());
}

double cRotaryControllerDrv::RangeMinimum() const { return ControllerRangeLower.load(); }
double cRotaryControllerDrv::RangeMaximum() const { return ControllerRangeUpper.load(); }

double cRotaryControllerDrv::RangeStep() const
{
    // A range of 0..1000 over 100 positions gives a step of 10. A range of 0..50 would give 0.5,
    // which is raised to 1 because controller values are whole. A knob without positions also gets
    // 1, avoiding a division by zero.
    const int span = ControllerRangeUpper.load() - ControllerRangeLower.load();
    const int steps = mKnob.MaxPosition();
    return steps > 0 ? std::max(1.0, static_cast<double>(span) / steps) : 1.0;
}

void cRotaryControllerDrv::SetValueNow(double value)
{
    // std::clamp would let a NaN through to the rounding; infinities are dropped here too, not
    // clamped.
    if (!std::isfinite(value))
        return;
    // Clamped before rounding: std::lround of a value beyond long is undefined.
    SetValue(static_cast<uint16_t>(std::lround(std::clamp(value, 0.0, 65535.0))));
    // SetValue only posts the knob's new look; this applies it without waiting for the event loop.
    mKnob.ApplyPending();
}

float cRotaryControllerDrv::ResetValueFraction() const
{
    // Callers must test the result with isnan, as NaN compares unequal even to itself.
    if (mResetValue < 0)
        return std::numeric_limits<float>::quiet_NaN();
    const uint16_t lower = ControllerRangeLower.load();
    const uint16_t upper = ControllerRangeUpper.load();
    // A reset value of 40000 in the range 256..1536 becomes 1536, which is fraction 1.
    const uint16_t v = rotarymap::Clamp(static_cast<uint16_t>(mResetValue), lower, upper);
    return rotarymap::FractionOf(v, lower, upper);
}
