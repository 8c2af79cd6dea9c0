// cWinNetRotaryTimeLabelDrv: a logarithmic time, t = base x 10^(v /
// stepsPerDecade), the base in microseconds (or milliseconds), shown in us,
// ms or s.  An entry with m or M is in ms, with u or U in us, otherwise in
// seconds.
//
// Threads as cWinNetRotaryLabelDrv: GUI thread for the text, any thread for
// the driver operations.
#pragma once

#include <cstdint>

#include "widgets/winnetrotarylabeldrv.h"

class cWinNetRotaryTimeLabelDrv : public cWinNetRotaryLabelDrv {
    Q_OBJECT

public:
    cWinNetRotaryTimeLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, double stepsPerDecade, uint32_t baseTime, bool milliseconds, uint16_t lower,
        uint16_t upper);
    ~cWinNetRotaryTimeLabelDrv() override;

    QString FormatValue() override;
    QValidator *CreateValidator() override;
    void CommitText() override;

private:
    const uint32_t mBaseTime;
    const double mStepsPerDecade;
    const bool mMilliseconds;
};
