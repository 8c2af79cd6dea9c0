/*
 * Shows and reads a knob's value in one of two ways, as a Q number or as a selector. The lower end
 * of the controller range picks the way, and it is looked up at each call, so a range set later
 * changes the text without a new object.
 */
#include "widgets/qlabeldrv.h"

#include <string>

#include "widgets/filtervalidator.h"
#include "widgets/valueformats.h"

cWinNetRotaryQLabelDrv::cWinNetRotaryQLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            0, 65535, 1)
{
}

cWinNetRotaryQLabelDrv::~cWinNetRotaryQLabelDrv()
{
    DeleteNetObject();
}

QString cWinNetRotaryQLabelDrv::FormatValue()
{
    const uint16_t v = GetValue();
    // With a lower end other than 0, a value of 640 reads as 640 / 256 = 2.5.
    if (ControllerRangeLower.load() != 0)
        return QString::fromStdString(valueformat::QText(v));
    return QString::fromStdString(valueformat::QSelectorText(v));
}

QValidator *cWinNetRotaryQLabelDrv::CreateValidator()
{
    return new cFilterValidator(QString::fromLatin1(valueformat::kQFilter));
}

void cWinNetRotaryQLabelDrv::CommitText()
{
    const float x = EnteredNumber();
    // This test must match the one in FormatValue, or an entry would be converted on another scale
    // than the text shows.
    if (ControllerRangeLower.load() != 0)
        SetEnteredValue(valueformat::QFromEntry(x));
    else
        SetEnteredValue(valueformat::QSelectorFromEntry(x));
}
