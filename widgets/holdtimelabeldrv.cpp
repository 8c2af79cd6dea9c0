/*
 * Builds a rotary with a text label whose values read as hold times: the arguments go to the base
 * class with a fixed last value of 1, then the body installs the filter, text and entry
 * conversions.
 */
#include "widgets/holdtimelabeldrv.h"

#include <string>

#include "widgets/valueformats.h"

cWinNetRotaryHoldTimeLabelDrv::cWinNetRotaryHoldTimeLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, uint16_t lower, uint16_t upper)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            lower, upper, 1)
{
    // The lambda drops the string, as the conversion takes the number alone.
    SetFormat({valueformat::kHoldTimeFilter, valueformat::HoldTimeText,
               [](float x, const std::string &) { return valueformat::HoldTimeFromEntry(x); }});
}

