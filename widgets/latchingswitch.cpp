/*
 * Turns left-button presses and releases into an on/off state and paints one of four borrowed
 * pictures chosen by that state and the pressed flag. A press starts tracking and a release acts
 * only after one; mLatchOnPress decides which of the two calls Toggle. SetState changes the state
 * from code, and both routes report through StateChanged.
 */
#include "widgets/latchingswitch.h"
#include "widgets/bitmapresource.h"

#include <QMouseEvent>
#include <QPainter>

cLatchingSwitch::cLatchingSwitch(QWidget *parent, int resourceId, const QImage *offPicture,
                                 const QImage *onPressedPicture, const QImage *onPicture,
                                 const QImage *offPressedPicture, bool latchOnPress)
    : cSwitchWindow(parent, resourceId),
      mLatchOnPress(latchOnPress),
      mOffPicture(offPicture),
      mOnPressedPicture(onPressedPicture),
      mOnPicture(onPicture),
      mOffPressedPicture(offPressedPicture)
{
    resize(sizeHint());
}

cLatchingSwitch::cLatchingSwitch(QWidget *parent, int x, int y, const QImage *offPicture,
                                 const QImage *onPressedPicture, const QImage *onPicture,
                                 const QImage *offPressedPicture, bool latchOnPress)
    : cLatchingSwitch(parent, 0, offPicture, onPressedPicture, onPicture, offPressedPicture,
                      latchOnPress)
{
    MoveTo(x, y);
}

cLatchingSwitch::~cLatchingSwitch() = default;

QSize cLatchingSwitch::sizeHint() const
{
    return mOffPicture ? PictureSize(*mOffPicture) : QSize(0, 0);
}

void cLatchingSwitch::MoveTo(int x, int y)
{
    setGeometry(QRect(QPoint(x, y), sizeHint()));
}

void cLatchingSwitch::SetPictures(const QImage *offPicture, const QImage *onPressedPicture,
                                  const QImage *onPicture, const QImage *offPressedPicture)
{
    mOffPicture = offPicture;
    mOnPressedPicture = onPressedPicture;
    mOnPicture = onPicture;
    mOffPressedPicture = offPressedPicture;
    // The new off picture may differ in size, so the geometry is set again at the present
    // position.
    MoveTo(x(), y());
    Redraw();
}

void cLatchingSwitch::SetState(bool on)
{
    if (on != mState.load())
        StateChanged(on);
    mState.store(on);
    Redraw();
}

void cLatchingSwitch::Toggle()
{
    const bool on = !mState.load();
    // Stored before the hook, unlike in SetState, so IsOn() inside StateChanged already gives the
    // new state here.
    mState.store(on);
    StateChanged(on);
}

void cLatchingSwitch::paintEvent(QPaintEvent *)
{
    const bool on = mState.load();
    // Pressing an off switch shows the on-pressed picture if it latches on press, since Toggle has
    // already run, and otherwise the off-pressed one.
    const QImage *picture = mPressed.load() ? (on ? mOnPressedPicture : mOffPressedPicture)
                                            : (on ? mOnPicture : mOffPicture);
    if (!picture)
        return;
    QPainter p(this);
    // Source mode replaces the pixels, alpha included, instead of blending them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, *picture);
}

void cLatchingSwitch::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    mPressed.store(true);
    mTracking = true;
    if (mLatchOnPress)
        Toggle();
    Redraw();
}

void cLatchingSwitch::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !mTracking) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    mTracking = false;
    // mPressed must still be set here for the release to toggle, so it is cleared only afterwards.
    if (mPressed.load() && !mLatchOnPress)
        Toggle();
    mPressed.store(false);
    Redraw();
}
