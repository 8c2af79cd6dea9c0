// cTarvoNetLatchingSwitchDrv: a latching switch bound to a switch net object
// named after it.  Its state is the on/off state; a state set from the net
// turns it on (non-zero) or off, calling StateChanged when that changes it.
#pragma once

#include "control/switch.h"
#include "widgets/latchingswitch.h"

class cTarvoNetLatchingSwitchDrv : public cLatchingSwitch, public cSwitchBaseDriver {
    Q_OBJECT

public:
    // Creates the switch object under name.  GUI thread.
    cTarvoNetLatchingSwitchDrv(QWidget *parent, const char *name, int x, int y,
                               const QImage *offPicture, const QImage *onPressedPicture,
                               const QImage *onPicture, const QImage *offPressedPicture,
                               bool latchOnPress);
    cTarvoNetLatchingSwitchDrv(QWidget *parent, const char *name, int resourceId,
                               const QImage *offPicture, const QImage *onPressedPicture,
                               const QImage *onPicture, const QImage *offPressedPicture,
                               bool latchOnPress);
    // Destroys the switch object first.  GUI thread.
    ~cTarvoNetLatchingSwitchDrv() override;

    // Poll thread (any thread): 1 when on, else 0.
    uint8_t GetState() override;
    // Poll thread (any thread): the switch's SetState(state != 0).
    void SetState(uint8_t state) override;
};
