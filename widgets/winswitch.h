// cSwitch: a momentary bitmap push button.  It shows its down picture while
// the left button is held over it and calls Clicked() when the button is
// released over it.
//
// Threads: mouse handling and painting on the GUI thread.  SetPressed() may be
// called from any thread (the net driver calls it on the poll thread): it
// stores the atomic mPressed and hands the redraw to the GUI thread.
#pragma once

#include <QImage>

#include "widgets/switchwindow.h"

class cSwitch : public cSwitchWindow {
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

    // Called when the button is released over the switch.  GUI thread.
    virtual void Clicked() {}

    // The up picture's size.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

    const QImage *mUpPicture;
    const QImage *mDownPicture;
};
