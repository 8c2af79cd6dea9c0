// cWinNetRotaryQLabelDrv: Q = v / 256 ("%.1f", entries 0.5 to 6.0) while the
// range's lower end is not 0; with lower end 0 (as built: range 0..65535) a
// selector of 10, 40, 80 or 100 Hz by v / 256.
//
// Threads as cWinNetRotaryLabelDrv: GUI thread for the text, any thread for
// the driver operations.
#pragma once

#include <cstdint>

#include "widgets/winnetrotarylabeldrv.h"

class cWinNetRotaryQLabelDrv : public cWinNetRotaryLabelDrv {
    Q_OBJECT

public:
    cWinNetRotaryQLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset);
    ~cWinNetRotaryQLabelDrv() override;

    QString FormatValue() override;
    QValidator *CreateValidator() override;
    void CommitText() override;
};
