#include "winnetrotarylabeldrv.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "rotaryvaluemap.h"
#include "valuetext.h"
#include "widgetevents.h"

cWinNetRotaryLabelDrv::cWinNetRotaryLabelDrv(QWidget *parent, const char *name, int drawMode,
                                             const QImage *background, const QImage *mask,
                                             const QImage *const *frames, int frameCount, int x,
                                             int y, int stepCount, float initialFraction,
                                             bool frameAnd, bool keyboardEnabled, int labelOffset,
                                             uint16_t lower, uint16_t upper, int pixelsPerStep)
    : cWinRotaryLabel(parent, drawMode, background, mask, frames, frameCount, x, y, stepCount,
                      initialFraction, frameAnd, keyboardEnabled, labelOffset, pixelsPerStep),
      cContinuousControllerDriver(name, lower, upper)
{
    setObjectName(QString::fromUtf8(name));
}

cWinNetRotaryLabelDrv::~cWinNetRotaryLabelDrv()
{
    DeleteNetObject();
}

uint8_t cWinNetRotaryLabelDrv::IsTouched()
{
    return mDragging.load() ? 1 : 0;
}

uint16_t cWinNetRotaryLabelDrv::GetValue()
{
    const uint16_t v = rotarymap::ValueOf(mFraction.load(), ControllerRangeLower.load(),
                                          ControllerRangeUpper.load());
    mValue.store(v);
    return v;
}

void cWinNetRotaryLabelDrv::SetValue(uint16_t value)
{
    const uint16_t lower = ControllerRangeLower.load();
    const uint16_t upper = ControllerRangeUpper.load();
    const uint16_t v = rotarymap::Clamp(value, lower, upper);
    mValue.store(v);
    SetFraction(rotarymap::FractionOf(v, lower, upper));
    PostRefreshText();
}

void cWinNetRotaryLabelDrv::SetSignedValue(int16_t value)
{
    SetValue(static_cast<uint16_t>(value + 32768));
}

void cWinNetRotaryLabelDrv::SetRange(uint16_t lower, uint16_t upper)
{
    ControllerRangeLower.store(lower);
    ControllerRangeUpper.store(upper);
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
    SetValue(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

double cWinNetRotaryLabelDrv::AccessibleValue() const
{
    return rotarymap::ValueOf(mFraction.load(), ControllerRangeLower.load(),
                              ControllerRangeUpper.load());
}

double cWinNetRotaryLabelDrv::AccessibleMinimum() const { return ControllerRangeLower.load(); }
double cWinNetRotaryLabelDrv::AccessibleMaximum() const { return ControllerRangeUpper.load(); }

double cWinNetRotaryLabelDrv::AccessibleStep() const
{
    const int span = ControllerRangeUpper.load() - ControllerRangeLower.load();
    return mMaxPosition > 0 ? std::max(1.0, static_cast<double>(span) / mMaxPosition) : 1.0;
}

QString cWinNetRotaryLabelDrv::AccessibleName() const
{
    return accessibleName().isEmpty() ? objectName() : accessibleName();
}

void cWinNetRotaryLabelDrv::SetAccessibleValue(double value)
{
    if (!std::isfinite(value))
        return;
    SetValue(static_cast<uint16_t>(std::clamp(std::lround(value), 0L, 65535L)));
    ApplyPending();
}
