// cGeneralMessagePostingSwitch: a momentary switch that posts a configured
// message (a cPostedMessageEvent, widgetevents.h) to a target window on every
// click.
#pragma once

#include <cstdint>

#include "widgets/winswitch.h"

class cGeneralMessagePostingSwitch : public cSwitch {
    Q_OBJECT

public:
    // Posts (message, wParam, lParam) to target on each click.  The target is
    // not owned and must outlive the switch.  GUI thread.
    cGeneralMessagePostingSwitch(QWidget *parent, QObject *target, int x, int y,
                                 const QImage *upPicture, const QImage *downPicture,
                                 uint32_t message, uint32_t wParam, uint32_t lParam);
    // The switch of dialog control resourceId: posts (kWmCommand, resourceId,
    // 0), a command carrying the control id (notification code 0 in the high
    // half) and no window handle.
    cGeneralMessagePostingSwitch(QWidget *parent, QObject *target, int resourceId,
                                 const QImage *upPicture, const QImage *downPicture);

    void Clicked() override;

    uint32_t MessageId() const { return mMessageId; }
    uint32_t WParam() const { return mWParam; }
    uint32_t LParam() const { return mLParam; }

private:
    QObject *mTarget;
    uint32_t mMessageId;
    uint32_t mWParam;
    uint32_t mLParam;
};
