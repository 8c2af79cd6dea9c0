// cWinNetRotaryHoldTimeLabelDrv: a hold time of 40 ms per step ("%.1fs" of
// v x 0.04); an entry in seconds is multiplied by 25 and rounded half away
// from zero.
//
// Threads as cWinNetRotaryLabelDrv: GUI thread for the text, any thread for
// the driver operations.
#pragma once

#include <cstdint>

#include "widgets/winnetrotarylabeldrv.h"

class cWinNetRotaryHoldTimeLabelDrv : public cWinNetRotaryLabelDrv {
    Q_OBJECT

public:
    cWinNetRotaryHoldTimeLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, uint16_t lower, uint16_t upper);
};
