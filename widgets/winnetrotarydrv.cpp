#include "winnetrotarydrv.h"

#include <algorithm>
#include <cmath>

#include "rotaryvaluemap.h"

cWinNetRotaryDrv::cWinNetRotaryDrv(QWidget *parent, const char *name, int drawMode,
                                   const QImage *background, const QImage *mask,
                                   const QImage *const *frames, int frameCount, int x, int y,
                                   int stepCount, float initialFraction, bool frameAnd,
                                   bool keyboardEnabled, uint16_t lower, uint16_t upper)
    : cWinRotary(parent, drawMode, background, mask, frames, frameCount, x, y, stepCount,
                 initialFraction, frameAnd, keyboardEnabled, 1),
      cContinuousControllerDriver(name, lower, upper)
{
    setObjectName(QString::fromUtf8(name));
}

cWinNetRotaryDrv::~cWinNetRotaryDrv()
{
    DeleteNetObject();
}

uint8_t cWinNetRotaryDrv::IsTouched()
{
    return mDragging.load() ? 1 : 0;
}

uint16_t cWinNetRotaryDrv::GetValue()
{
    const uint16_t v = rotarymap::ValueOf(mFraction.load(), ControllerRangeLower.load(),
                                          ControllerRangeUpper.load());
    mValue.store(v);
    return v;
}

void cWinNetRotaryDrv::SetValue(uint16_t value)
{
    const uint16_t lower = ControllerRangeLower.load();
    const uint16_t upper = ControllerRangeUpper.load();
    const uint16_t v = rotarymap::Clamp(value, lower, upper);
    mValue.store(v);
    SetFraction(rotarymap::FractionOf(v, lower, upper));
}

void cWinNetRotaryDrv::SetRange(uint16_t lower, uint16_t upper)
{
    ControllerRangeLower.store(lower);
    ControllerRangeUpper.store(upper);
}

double cWinNetRotaryDrv::AccessibleValue() const
{
    return rotarymap::ValueOf(mFraction.load(), ControllerRangeLower.load(),
                              ControllerRangeUpper.load());
}

double cWinNetRotaryDrv::AccessibleMinimum() const { return ControllerRangeLower.load(); }
double cWinNetRotaryDrv::AccessibleMaximum() const { return ControllerRangeUpper.load(); }

double cWinNetRotaryDrv::AccessibleStep() const
{
    const int span = ControllerRangeUpper.load() - ControllerRangeLower.load();
    return mMaxPosition > 0 ? std::max(1.0, static_cast<double>(span) / mMaxPosition) : 1.0;
}

QString cWinNetRotaryDrv::AccessibleName() const
{
    return accessibleName().isEmpty() ? objectName() : accessibleName();
}

void cWinNetRotaryDrv::SetAccessibleValue(double value)
{
    if (!std::isfinite(value))
        return;
    SetValue(static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L)));
    ApplyPending();
}
