/*
 * Puts a logarithmic time scale on a labelled rotary. The base class does the controller and
 * text-box work; the overrides here pass its value, together with the scale constants fixed at
 * construction, to the valueformat functions for showing and for reading an entry.
 */
#include "widgets/timelabeldrv.h"

#include <string>

#include "widgets/filtervalidator.h"
#include "widgets/valueformats.h"

cWinNetRotaryTimeLabelDrv::cWinNetRotaryTimeLabelDrv(QWidget *parent, const char *name, int drawMode,
        const QImage *background, const QImage *mask, const QImage *const *frames, int frameCount,
        int x, int y, int stepCount, float initialFraction, bool frameAnd, bool keyboardEnabled,
        int labelOffset, double stepsPerDecade, uint32_t baseTime, bool milliseconds, uint16_t lower,
        uint16_t upper)
    : cWinNetRotaryLabelDrv(parent, name, drawMode, background, mask, frames, frameCount, x, y,
                            stepCount, initialFraction, frameAnd, keyboardEnabled, labelOffset,
                            lower, upper, 1),
      mBaseTime(baseTime),
      mStepsPerDecade(stepsPerDecade),
      mMilliseconds(milliseconds)
{
}

cWinNetRotaryTimeLabelDrv::~cWinNetRotaryTimeLabelDrv()
{
    // Runs while the object is still of this class; once this body ends, virtual calls no longer
    // reach the overrides here.
    DeleteNetObject();
}

QString cWinNetRotaryTimeLabelDrv::FormatValue()
{
    return QString::fromStdString(valueformat::TimeText(
        valueformat::TimeMicroseconds(GetValue(), mBaseTime, mStepsPerDecade, mMilliseconds)));
}

QValidator *cWinNetRotaryTimeLabelDrv::CreateValidator()
{
    return new cFilterValidator(QString::fromLatin1(valueformat::kTimeFilter));
}

void cWinNetRotaryTimeLabelDrv::CommitText()
{
    std::string text;
    const float x = EnteredNumber(&text);
    // The text goes along because its letters choose the unit: 5m with a 1000 us base and 100
    // steps per decade is 5000 us, code 70.
    SetEnteredValue(valueformat::TimeFromEntry(x, text, mBaseTime, mStepsPerDecade, mMilliseconds));
}
