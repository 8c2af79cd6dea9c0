/*
 * Passes each state change of a latching switch on to its parent as a message. The base class
 * handles the toggling and calls StateChanged, which encodes the new state and posts it.
 */
#include "widgets/messagepostinglatchingswitch.h"

#include "widgets/widgetevents.h"

cMessagePostingLatchingSwitch::cMessagePostingLatchingSwitch(
    QWidget *parent, int x, int y, const QImage *offPicture, const QImage *onPressedPicture,
    const QImage *onPicture, const QImage *offPressedPicture, uint32_t message, bool latchOnPress)
    : cLatchingSwitch(parent, x, y, offPicture, onPressedPicture, onPicture, offPressedPicture,
                      latchOnPress),
      mTarget(parent),
      mMessageId(message)
{
}

void cMessagePostingLatchingSwitch::StateChanged(bool newState)
{
    PostMessageTo(mTarget, mMessageId, newState ? 1u : 0u, 0u);
}
