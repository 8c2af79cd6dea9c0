/*
 * Shows and reads a rotary's code as a gain in dB. The overridden GetValue and SetValue translate
 * between the lowest position and the value 0 when mOffAtMinimum is set, and the text is made from
 * that translated value.
 */
#include "widgets/gainlabeldrv.h"

#include <string>

#include "widgets/filtervalidator.h"
#include "widgets/valueformats.h"

cWinNetRotaryGainLabelDrv::cWinNetRotaryGainLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, uint16_t lower, uint16_t upper, bool offAtMinimum, int pixelsPerStep)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            lower, upper, pixelsPerStep),
      mOffAtMinimum(offAtMinimum)
{
    // A spoken value is converted without the entry's extra 0.5: -3 dB gives 32768 - 3 x 256 =
    // 32000.
    SetSpokenUnit([](double v) { return (v - valueformat::kZeroDbCode) / valueformat::kCodesPerDb; },
                  [](double db) { return valueformat::kZeroDbCode + db * valueformat::kCodesPerDb; });
}

cWinNetRotaryGainLabelDrv::~cWinNetRotaryGainLabelDrv()
{
    DeleteNetObject();
}

QString cWinNetRotaryGainLabelDrv::FormatValue()
{
    // Uses the overridden GetValue, so the lowest position with mOffAtMinimum is worded as code 0
    // and not as the lower limit.
    return QString::fromStdString(valueformat::GainText(GetValue()));
}

QValidator *cWinNetRotaryGainLabelDrv::CreateValidator()
{
    return new cFilterValidator(QString::fromLatin1(valueformat::kGainFilter));
}

void cWinNetRotaryGainLabelDrv::CommitText()
{
    // The limits are read at the moment of the commit, so the entry is held to the range then in
    // force.
    SetEnteredValue(valueformat::GainFromEntry(EnteredNumber(), ControllerRangeLower.load(),
                                               ControllerRangeUpper.load()));
}

uint16_t cWinNetRotaryGainLabelDrv::GetValue()
{
    const uint16_t v = cWinNetRotaryLabelDrv::GetValue();
    if (mOffAtMinimum && v == ControllerRangeLower.load())
        return 0;
    return v;
}

void cWinNetRotaryGainLabelDrv::SetValue(uint16_t value)
{
    // The mirror of GetValue: 0 is stored as the lower limit and reads back as 0. Writing the
    // lower limit itself therefore reads back as 0 too.
    if (mOffAtMinimum && value == 0)
        value = ControllerRangeLower.load();
    cWinNetRotaryLabelDrv::SetValue(value);
}
