// cSwitch: a momentary bitmap push button.  It shows its down picture while
// the left button is held over it and calls Clicked() when the button is
// released over it.
//
// Threads: mouse handling and painting on the GUI thread.  SetPressed() may be
// called from any thread (the net driver calls it on the poll thread): it
// stores the atomic mPressed and hands the redraw to the GUI thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>

class cSwitch : public QWidget {
    Q_OBJECT

public:
    // A switch at (x, y) with the size of upPicture.  Pictures are not owned.
    // GUI thread.
    cSwitch(QWidget *parent, int x, int y, const QImage *upPicture, const QImage *downPicture);
    // The switch of dialog control resourceId: a child of the dialog with the
    // size of upPicture, placed by the dialog's builder.  GUI thread.
    cSwitch(QWidget *parent, int resourceId, const QImage *upPicture, const QImage *downPicture);
    ~cSwitch() override;

    // Shows the switch down or up.  Any thread; draws on the GUI thread.
    void SetPressed(bool pressed);
    bool IsPressed() const { return mPressed.load(); } // any thread
    bool IsTracking() const { return mTracking; }      // GUI thread
    int ControlId() const { return mControlId; }

    // True when p (client coordinates) is over the switch: 0 <= x <= width
    // and 0 <= y <= height of the up picture, so one pixel past the right or
    // bottom edge still counts.
    bool HitTest(const QPoint &p) const;

    // Called when the button is released over the switch.  GUI thread.
    virtual void Clicked() {}

    QString AccessibleName() const;
    QSize sizeHint() const override;

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    // Repaints at once on the GUI thread, or posts the repaint from another.
    void Redraw();

    std::atomic<bool> mPressed{false}; // shared with the poll thread
    bool mTracking = false;
    std::atomic<bool> mRedrawPosted{false}; // a redraw event waits (any thread)            // GUI thread
    const QImage *mUpPicture;
    const QImage *mDownPicture;
    const int mControlId;
};
