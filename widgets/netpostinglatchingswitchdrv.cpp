#include "widgets/netpostinglatchingswitchdrv.h"

#include "widgets/widgetevents.h"

cTarvoNetMessagePostingLatchingSwitchDrv::cTarvoNetMessagePostingLatchingSwitchDrv(
    QWidget *parent, const char *name, int x, int y, const QImage *offPicture,
    const QImage *onPressedPicture, const QImage *onPicture, const QImage *offPressedPicture,
    uint32_t message, bool latchOnPress)
    : cTarvoNetLatchingSwitchDrv(parent, name, x, y, offPicture, onPressedPicture, onPicture,
                                 offPressedPicture, latchOnPress),
      mTarget(parent),
      mMessageId(message)
{
}

cTarvoNetMessagePostingLatchingSwitchDrv::~cTarvoNetMessagePostingLatchingSwitchDrv()
{
    // A message from the net must not reach StateChanged of a switch whose
    // posting part is gone.
    DeleteNetObject();
}

void cTarvoNetMessagePostingLatchingSwitchDrv::StateChanged(bool newState)
{
    PostMessageTo(mTarget, mMessageId, newState ? 1u : 0u, 0u);
}
