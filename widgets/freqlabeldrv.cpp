#include "freqlabeldrv.h"

#include <string>

#include "filtervalidator.h"
#include "valueformats.h"

cWinNetRotaryFreqLabelDrv::cWinNetRotaryFreqLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, uint16_t lower, uint16_t upper)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            lower, upper, 1)
{
}

cWinNetRotaryFreqLabelDrv::~cWinNetRotaryFreqLabelDrv()
{
    DeleteNetObject();
}

QString cWinNetRotaryFreqLabelDrv::FormatValue()
{
    return QString::fromStdString(valueformat::FrequencyText(valueformat::FrequencyHz(GetValue())));
}

QValidator *cWinNetRotaryFreqLabelDrv::CreateValidator()
{
    return new cFilterValidator(QString::fromLatin1(valueformat::kFrequencyFilter));
}

void cWinNetRotaryFreqLabelDrv::CommitText()
{
    std::string text;
    const float x = EnteredNumber(&text);
    SetEnteredValue(valueformat::FrequencyFromEntry(x, text));
}
