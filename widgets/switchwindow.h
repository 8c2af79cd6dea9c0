// cSwitchWindow: what the momentary and the latching switch share.  A switch
// shows one picture for its current look and follows the left button: it is
// pressed while the button, pressed on it, is held over it.  The hit test
// counts one pixel past the right and bottom edge, and a redraw asked for on
// another thread is posted to the GUI thread.
//
// Threads: mouse handling and painting on the GUI thread; IsPressed() and
// Redraw() on any thread.
#pragma once

#include <QWidget>
#include <atomic>

class cSwitchWindow : public QWidget {
    Q_OBJECT

public:
    bool IsPressed() const { return mPressed.load(); } // any thread
    bool IsTracking() const { return mTracking; }      // GUI thread
    int ControlId() const { return mControlId; }

    // True when p (client coordinates) is over the switch: 0 <= x <= width
    // and 0 <= y <= height of the picture that sizes the switch (sizeHint),
    // so one pixel past the right or bottom edge still counts.
    bool HitTest(const QPoint &p) const;

    QString AccessibleName() const;

    // A switch whose state a net object polls (on its scan) answers true,
    // and counts how often the poll has read it as pressed; a press must
    // last until that count grows to be seen.  Any thread.
    virtual bool IsPolled() const { return false; }
    virtual unsigned PressedReads() const { return 0; }

protected:
    // controlId 0 for a switch placed by coordinates, else the dialog
    // control's id.  The derived class sizes and places the window.
    cSwitchWindow(QWidget *parent, int controlId);

    bool event(QEvent *e) override;
    // Space or Enter on a focused switch presses it as the press action does
    // (PressSwitchForUser).  Other keys go on to the parent.
    void keyPressEvent(QKeyEvent *e) override;
    // While tracking: pressed (and redrawn) on every move over the switch,
    // released once when the pointer leaves it.
    void mouseMoveEvent(QMouseEvent *e) override;
    // Repaints on the GUI thread; from another thread posts the repaint (at
    // most one waits at a time).  Any thread.
    void Redraw();
    // Repaints and tells assistive technology of the new look.  GUI thread.
    void RedrawNow();

    std::atomic<bool> mPressed{false}; // shared with the poll thread
    bool mTracking = false;            // GUI thread

private:
    std::atomic<bool> mRedrawPosted{false}; // a redraw event waits (any thread)
    const int mControlId;
};
