// cWinNetRotaryGainLabelDrv: gain in dB ("%.1fdB" of (v - 32768) / 256).
// An entry is clamped to the range in dB and rounded by adding 0.5 and
// truncating toward zero (so -3 gives 32001).  With offAtMinimum the lowest
// position means the value 0 (off).
//
// Threads as cWinNetRotaryLabelDrv: GUI thread for the text, any thread for
// the driver operations.
#pragma once

#include <cstdint>

#include "widgets/winnetrotarylabeldrv.h"

class cWinNetRotaryGainLabelDrv : public cWinNetRotaryLabelDrv {
    Q_OBJECT

public:
    cWinNetRotaryGainLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, uint16_t lower, uint16_t upper, bool offAtMinimum, int pixelsPerStep);
    ~cWinNetRotaryGainLabelDrv() override;

    QString FormatValue() override;
    QValidator *CreateValidator() override;
    void CommitText() override;
    // 0 instead of lower when off at the minimum.  Any thread.
    uint16_t GetValue() override;
    // 0 sets lower when off at the minimum.  Any thread.
    void SetValue(uint16_t value) override;

private:
    const bool mOffAtMinimum;
};
