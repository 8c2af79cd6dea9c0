// cWinNetRotaryDuckReleaseLabelDrv: a plain number of dB ("%ddB" of v); the
// range is the integer parts of minimum and maximum, an entry is clamped to
// [minimum, maximum] and its integer part taken.
//
// Threads as cWinNetRotaryLabelDrv: GUI thread for the text, any thread for
// the driver operations.
#pragma once

#include <cstdint>

#include "widgets/winnetrotarylabeldrv.h"

class cWinNetRotaryDuckReleaseLabelDrv : public cWinNetRotaryLabelDrv {
    Q_OBJECT

public:
    cWinNetRotaryDuckReleaseLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, float minimum, float maximum);

private:
    const float mMinimum;
    const float mMaximum;
};
