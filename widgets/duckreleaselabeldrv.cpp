/*
 * Builds a rotary label over whole-number codes: the base class gets the range with its fractions
 * cut off and a step of one, and SetFormat supplies the filter, the text and the entry rule.
 */
#include "widgets/duckreleaselabeldrv.h"

#include <string>

#include "widgets/valueformats.h"

cWinNetRotaryDuckReleaseLabelDrv::cWinNetRotaryDuckReleaseLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, float minimum, float maximum)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            static_cast<uint16_t>(valueformat::TruncToInt32(minimum)),
                            static_cast<uint16_t>(valueformat::TruncToInt32(maximum)), 1),
      mMinimum(minimum),
      mMaximum(maximum)
{
    // The entry function captures this because it works on the float limits kept in mMinimum and
    // mMaximum, while the base holds them truncated. The entry's text goes unused; the number
    // alone decides.
    SetFormat({valueformat::kDuckReleaseFilter, valueformat::DuckReleaseText,
               [this](float x, const std::string &) {
                   return valueformat::DuckReleaseFromEntry(x, mMinimum, mMaximum);
               }});
}

