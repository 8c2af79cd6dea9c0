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
    if (!mPressed.load())
        return 0;
    mPressedReads.fetch_add(1);
    return 1;
}

void cWinTarvoNetSwitchDriver::SetState(uint8_t state)
{
    SetPressed(state != 0);
}
