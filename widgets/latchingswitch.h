// cLatchingSwitch: an on/off bitmap button.  A click toggles it, either when
// the button goes down (latchOnPress) or when it is released over the switch;
// every toggle calls StateChanged() with the new state.  Four pictures: off,
// on-pressed, on, off-pressed, all of one size.
//
// Threads: mouse handling and painting on the GUI thread.  SetState() may be
// called from any thread (the net driver calls it on the poll thread): it
// calls StateChanged() on that thread, stores the atomic state and hands the
// redraw to the GUI thread.
#pragma once

#include <QImage>
#include <atomic>

#include "widgets/switchwindow.h"

class cLatchingSwitch : public cSwitchWindow {
    Q_OBJECT

public:
    // A switch at (x, y) with the size of offPicture, off.  Pictures are not
    // owned.  GUI thread.
    cLatchingSwitch(QWidget *parent, int x, int y, const QImage *offPicture,
                    const QImage *onPressedPicture, const QImage *onPicture,
                    const QImage *offPressedPicture, bool latchOnPress);
    // The switch of dialog control resourceId (placed by the dialog's builder).
    cLatchingSwitch(QWidget *parent, int resourceId, const QImage *offPicture,
                    const QImage *onPressedPicture, const QImage *onPicture,
                    const QImage *offPressedPicture, bool latchOnPress);
    ~cLatchingSwitch() override;

    // Puts the switch on or off.  If that changes the state, StateChanged(s)
    // is called first (while the old state is still held).  Redraws in any
    // case.  Any thread.
    void SetState(bool on);
    bool IsOn() const { return mState.load(); } // any thread
    bool LatchOnPress() const { return mLatchOnPress; }

    // Moves the window to (x, y) with the off picture's size.  GUI thread.
    void MoveTo(int x, int y);
    // Replaces the four pictures and takes the new off picture's size.
    void SetPictures(const QImage *offPicture, const QImage *onPressedPicture,
                     const QImage *onPicture, const QImage *offPressedPicture);

    // Called with the new state on every toggle, by a click (GUI thread) or
    // by SetState (the caller's thread).  Empty here.
    virtual void StateChanged(bool newState) { (void)newState; }

    // The off picture's size.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void Toggle();

    // Shared with the poll thread: individually atomic.
    std::atomic<bool> mState{false};
    // GUI thread.
    const bool mLatchOnPress;
    const QImage *mOffPicture;
    const QImage *mOnPressedPicture;
    const QImage *mOnPicture;
    const QImage *mOffPressedPicture;
};
