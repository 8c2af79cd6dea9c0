// cTarvoNetMessagePostingLatchingSwitchDrv: a net latching switch that also
// posts its message to its parent window, with the new state (1 or 0) as
// wParam, on every toggle: by a click or by a state set from the net.
#pragma once

#include <cstdint>

#include "widgets/netlatchingswitchdrv.h"

class cTarvoNetMessagePostingLatchingSwitchDrv : public cTarvoNetLatchingSwitchDrv {
    Q_OBJECT

public:
    // GUI thread.
    cTarvoNetMessagePostingLatchingSwitchDrv(QWidget *parent, const char *name, int x, int y,
                                             const QImage *offPicture,
                                             const QImage *onPressedPicture,
                                             const QImage *onPicture,
                                             const QImage *offPressedPicture, uint32_t message,
                                             bool latchOnPress);
    ~cTarvoNetMessagePostingLatchingSwitchDrv() override;

    // Posts (message, new state, 0) to the parent.  Any thread.
    void StateChanged(bool newState) override;

    uint32_t MessageId() const { return mMessageId; }

private:
    QObject *mTarget; // the parent, fixed at construction
    uint32_t mMessageId;
};
