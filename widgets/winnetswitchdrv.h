// cWinTarvoNetSwitchDriver: a momentary switch bound to a switch net object
// named after it.  Its state is 1 exactly while the left button is held down
// over the switch; a state set from the net shows the switch down (non-zero)
// or up.
#pragma once

#include <atomic>

#include "../control/switch.h"
#include "winswitch.h"

class cWinTarvoNetSwitchDriver : public cSwitch, public cSwitchBaseDriver {
    Q_OBJECT

public:
    // Creates the switch object under name (it registers at once).  GUI thread.
    cWinTarvoNetSwitchDriver(QWidget *parent, const char *name, int x, int y,
                             const QImage *upPicture, const QImage *downPicture);
    cWinTarvoNetSwitchDriver(QWidget *parent, const char *name, int resourceId,
                             const QImage *upPicture, const QImage *downPicture);
    // Destroys the switch object first, so no scan reaches a half-destroyed
    // switch.  GUI thread.
    ~cWinTarvoNetSwitchDriver() override;

    // Poll thread (any thread): 1 while pressed, else 0.  Counts the reads
    // that saw the switch pressed.
    uint8_t GetState() override;
    // Poll thread (any thread): SetPressed(state != 0); the redraw is posted.
    void SetState(uint8_t state) override;

    // Polled by the switch object's scan.  Any thread.
    bool IsPolled() const override { return true; }
    unsigned PressedReads() const override { return mPressedReads.load(); }

private:
    std::atomic<unsigned> mPressedReads{0}; // written by the poll thread
};
