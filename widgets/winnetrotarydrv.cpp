/*
 * Joins a knob widget and a controller driver in one object: the driver part is given the widget
 * part to work on.
 */
#include "widgets/winnetrotarydrv.h"

cWinNetRotaryDrv::cWinNetRotaryDrv(QWidget *parent, const char *name, int drawMode,
                                   const QImage *background, const QImage *mask,
                                   const QImage *const *frames, int frameCount, int x, int y,
                                   int stepCount, float initialFraction, bool frameAnd,
                                   bool keyboardEnabled, uint16_t lower, uint16_t upper)
    : cWinRotary(parent, drawMode, background, mask, frames, frameCount, x, y, stepCount,
                 initialFraction, frameAnd, keyboardEnabled, 1),
      cRotaryControllerDrv(*this, name, lower, upper)
{
    setObjectName(QString::fromUtf8(name));
}

cWinNetRotaryDrv::~cWinNetRotaryDrv()
{
    // Done first, while both bases still exist and virtual calls still reach this class.
    DeleteNetObject();
}
