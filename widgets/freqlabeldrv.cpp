/*
 * Gives a rotary label its frequency scale: equal steps of the code are equal musical intervals.
 * The constructor hands the base class one pair of functions for the shown and typed text and
 * another for the spoken value.
 */
#include "widgets/freqlabeldrv.h"

#include <cmath>
#include <string>

#include "widgets/valueformats.h"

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
    // Spoken in Hz; 4 Hz and below is code 0 (then the lowest of the range).
    SetSpokenUnit([](double v) { return valueformat::FrequencyHz(static_cast<uint16_t>(std::lround(v))); },
                  [](double hz) {
                      // The inverse of the frequency formula: 1024 Hz is 8 octaves above 4 Hz, so
                      // 8 x 4608 = 36864. The test keeps zero and negative input away from log2,
                      // which would give minus infinity or NaN.
                      return hz > valueformat::kCodeZeroHz
                                 ? valueformat::kCodesPerOctave * std::log2(hz / valueformat::kCodeZeroHz)
                                 : 0.0;
                  });
}

