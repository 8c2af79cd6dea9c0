#include "winnetswitchdrv.h"

cWinTarvoNetSwitchDriver::cWinTarvoNetSwitchDriver(QWidget *parent, const char *name, int x, int y,
                                                   const QImage *upPicture,
                                                   const QImage *downPicture)
    : cSwitch(parent, x, y, upPicture, downPicture), cSwitchBaseDriver(name)
{
    setObjectName(QString::fromUtf8(name));
}

cWinTarvoNetSwitchDriver::cWinTarvoNetSwitchDriver(QWidget *parent, const char *name,
                                                   int resourceId, const QImage *upPicture,
                                                   const QImage *downPicture)
    : cSwitch(parent, resourceId, upPicture, downPicture), cSwitchBaseDriver(name)
{
    setObjectName(QString::fromUtf8(name));
}

cWinTarvoNetSwitchDriver::~cWinTarvoNetSwitchDriver()
{
    DeleteNetObject();
}

uint8_t cWinTarvoNetSwitchDriver::GetState()
{
    return mPressed.load() ? 1 : 0;
}

void cWinTarvoNetSwitchDriver::SetState(uint8_t state)
{
    SetPressed(state != 0);
}
