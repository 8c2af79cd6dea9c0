/*
 * Joins a latching switch and a switch driver in one object, so that the net and the mouse work on
 * the same on/off state. Reads come straight from the switch's atomic state, and writes go through
 * the switch's own SetState.
 */
#include "widgets/netlatchingswitchdrv.h"

cTarvoNetLatchingSwitchDrv::cTarvoNetLatchingSwitchDrv(QWidget *parent, const char *name, int x,
                                                       int y, const QImage *offPicture,
                                                       const QImage *onPressedPicture,
                                                       const QImage *onPicture,
                                                       const QImage *offPressedPicture,
                                                       bool latchOnPress)
    : cLatchingSwitch(parent, x, y, offPicture, onPressedPicture, onPicture, offPressedPicture,
                      latchOnPress),
      cSwitchBaseDriver(name)
{
    // The object name also serves as the accessible name while no other has been set.
    setObjectName(QString::fromUtf8(name));
}

cTarvoNetLatchingSwitchDrv::cTarvoNetLatchingSwitchDrv(QWidget *parent, const char *name,
                                                       int resourceId, const QImage *offPicture,
                                                       const QImage *onPressedPicture,
                                                       const QImage *onPicture,
                                                       const QImage *offPressedPicture,
                                                       bool latchOnPress)
    : cLatchingSwitch(parent, resourceId, offPicture, onPressedPicture, onPicture,
                      offPressedPicture, latchOnPress),
      cSwitchBaseDriver(name)
{
    setObjectName(QString::fromUtf8(name));
}

cTarvoNetLatchingSwitchDrv::~cTarvoNetLatchingSwitchDrv()
{
    // This must come before the base parts are destroyed, since a net message could otherwise call
    // into a switch that is half gone.
    DeleteNetObject();
}

uint8_t cTarvoNetLatchingSwitchDrv::GetState()
{
    return mState.load() ? 1 : 0;
}

void cTarvoNetLatchingSwitchDrv::SetState(uint8_t state)
{
    // The call is qualified because this class's own SetState hides the base's; unqualified, it
    // would call itself without end.
    cLatchingSwitch::SetState(state != 0);
}
