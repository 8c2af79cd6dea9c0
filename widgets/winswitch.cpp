/*
 * Draws a two-picture button and turns a left press and release into one Clicked() call. mPressed
 * selects the picture and, at release, decides whether the click counts; mTracking marks a hold
 * that began with a left press here.
 */
#include "widgets/winswitch.h"
#include "widgets/bitmapresource.h"

#include <QMouseEvent>
#include <QPainter>

cSwitch::cSwitch(QWidget *parent, int x, int y, const QImage *upPicture, const QImage *downPicture)
    : cSwitchWindow(parent, 0), mUpPicture(upPicture), mDownPicture(downPicture)
{
    // sizeHint reads mUpPicture, which the initializer list has already set; a null picture gives
    // a size of 0 by 0.
    setGeometry(QRect(QPoint(x, y), sizeHint()));
}

cSwitch::cSwitch(QWidget *parent, int resourceId, const QImage *upPicture, const QImage *downPicture)
    : cSwitchWindow(parent, resourceId), mUpPicture(upPicture), mDownPicture(downPicture)
{
    resize(sizeHint());
}

cSwitch::~cSwitch() = default;

QSize cSwitch::sizeHint() const
{
    return mUpPicture ? PictureSize(*mUpPicture) : QSize(0, 0);
}

void cSwitch::SetPressed(bool pressed)
{
    mPressed.store(pressed);
    Redraw();
}

void cSwitch::paintEvent(QPaintEvent *)
{
    const QImage *picture = mPressed.load() ? mDownPicture : mUpPicture;
    if (!picture)
        return;
    QPainter p(this);
    // Source mode copies the picture's pixels, alpha included, instead of blending them with what
    // lies beneath.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, *picture);
}

void cSwitch::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    mPressed.store(true);
    mTracking = true;
    Redraw();
}

void cSwitch::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !mTracking) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // A hold whose mPressed has turned false by now, for instance through SetPressed, ends without
    // a click. Members are still written after Clicked(), so an override must not delete the
    // switch.
    if (mPressed.load())
        Clicked();
    mTracking = false;
    mPressed.store(false);
    Redraw();
}
