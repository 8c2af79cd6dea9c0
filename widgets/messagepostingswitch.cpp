/*
 * Turns each click on a momentary switch into one posted message whose number and parameters were
 * fixed at construction, either given outright or built from a dialog control id.
 */
#include "widgets/messagepostingswitch.h"

#include "widgets/widgetevents.h"

cGeneralMessagePostingSwitch::cGeneralMessagePostingSwitch(QWidget *parent, QObject *target, int x,
                                                           int y, const QImage *upPicture,
                                                           const QImage *downPicture,
                                                           uint32_t message, uint32_t wParam,
                                                           uint32_t lParam)
    : cSwitch(parent, x, y, upPicture, downPicture),
      mTarget(target),
      mMessageId(message),
      mWParam(wParam),
      mLParam(lParam)
{
}

// Only the low 16 bits of the id are kept, because the high half of wParam holds the notification
// code and must stay 0. Id 1001 gives wParam 1001; 70000 would arrive as 4464.
cGeneralMessagePostingSwitch::cGeneralMessagePostingSwitch(QWidget *parent, QObject *target,
                                                           int resourceId, const QImage *upPicture,
                                                           const QImage *downPicture)
    : cSwitch(parent, resourceId, upPicture, downPicture),
      mTarget(target),
      mMessageId(kWmCommand),
      mWParam(static_cast<uint32_t>(resourceId) & 0xFFFFu),
      mLParam(0)
{
}

void cGeneralMessagePostingSwitch::Clicked()
{
    PostMessageTo(mTarget, mMessageId, mWParam, mLParam);
}
