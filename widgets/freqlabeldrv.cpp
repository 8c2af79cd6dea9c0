#include "freqlabeldrv.h"

#include <string>

#include "valueformats.h"

cWinNetRotaryFreqLabelDrv::cWinNetRotaryFreqLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, uint16_t lower, uint16_t upper)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            lower, upper, 1)
{
    SetFormat({valueformat::kFrequencyFilter,
               [](uint16_t v) { return valueformat::FrequencyText(valueformat::FrequencyHz(v)); },
               [](float x, const std::string &entry) { return valueformat::FrequencyFromEntry(x, entry); }});
}

