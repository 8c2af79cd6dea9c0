// cWinTarvoNetSwitchDriver: a momentary switch bound to a switch net object
// named after it.  Its state is 1 exactly while the left button is held down
// over the switch; a state set from the net shows the switch down (non-zero)
// or up.  A click too short for any scan to see it held (pressed and released
// between two scan ticks) is not lost: the next GetState reports it as 1 once,
// and the one after as 0 (when the call before gave 1, the click waits one
// call, so each click is a change of state).  Space on the focused switch is
// such a click.
#pragma once

#include <atomic>
#include <cstdint>

#include "control/switch.h"
#include "widgets/winswitch.h"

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

    // Poll thread (one thread at a time): 1 while pressed, and 1 once for a
    // click that ended without being seen held; else 0.  Counts the reads
    // that saw the switch held.
    uint8_t GetState() override;
    // Poll thread (any thread): SetPressed(state != 0); the redraw is posted.
    void SetState(uint8_t state) override;
    // Polled by the switch object's scan.  Any thread.
    bool IsPolled() const override { return true; }
    unsigned PressedReads() const override { return mPressedReads.load(); }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void Clicked() override;
    // While the focus came from the keyboard the key shows a frame over its
    // picture (focusmark.h); a click shows none.
    void paintEvent(QPaintEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    // Presses are numbered; GetState reports a clicked press whose number it
    // has not seen.  The GUI thread numbers a press before the switch shows
    // it pressed, so a GetState that sees it pressed also sees its number.
    std::atomic<uint32_t> mPressNumber{0};   // latest press (GUI thread writes)
    std::atomic<uint32_t> mClickedNumber{0}; // latest press ended in a click (GUI thread writes)
    std::atomic<uint32_t> mSeenNumber{0};    // latest press GetState reported (GetState writes)
    std::atomic<uint8_t> mLastState{0};      // what GetState last returned (GetState writes)
    std::atomic<unsigned> mPressedReads{0};  // reads that saw it held (GetState writes)
    bool mKeyboardFocus = false;             // GUI thread
};
