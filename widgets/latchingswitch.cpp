#include "latchingswitch.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include "widgetaccessible.h"
#include "widgetevents.h"

cLatchingSwitch::cLatchingSwitch(QWidget *parent, int x, int y, const QImage *offPicture,
                                 const QImage *onPressedPicture, const QImage *onPicture,
                                 const QImage *offPressedPicture, bool latchOnPress)
    : QWidget(parent),
      mLatchOnPress(latchOnPress),
      mOffPicture(offPicture),
      mOnPressedPicture(onPressedPicture),
      mOnPicture(onPicture),
      mOffPressedPicture(offPressedPicture),
      mControlId(0)
{
    InstallWidgetAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    MoveTo(x, y);
}

cLatchingSwitch::cLatchingSwitch(QWidget *parent, int resourceId, const QImage *offPicture,
                                 const QImage *onPressedPicture, const QImage *onPicture,
                                 const QImage *offPressedPicture, bool latchOnPress)
    : QWidget(parent),
      mLatchOnPress(latchOnPress),
      mOffPicture(offPicture),
      mOnPressedPicture(onPressedPicture),
      mOnPicture(onPicture),
      mOffPressedPicture(offPressedPicture),
      mControlId(resourceId)
{
    InstallWidgetAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(sizeHint());
}

cLatchingSwitch::~cLatchingSwitch() = default;

QSize cLatchingSwitch::sizeHint() const
{
    return mOffPicture ? mOffPicture->size() : QSize(0, 0);
}

void cLatchingSwitch::MoveTo(int x, int y)
{
    const QSize s = sizeHint();
    setGeometry(x, y, s.width(), s.height());
}

void cLatchingSwitch::SetPictures(const QImage *offPicture, const QImage *onPressedPicture,
                                  const QImage *onPicture, const QImage *offPressedPicture)
{
    mOffPicture = offPicture;
    mOnPressedPicture = onPressedPicture;
    mOnPicture = onPicture;
    mOffPressedPicture = offPressedPicture;
    MoveTo(x(), y());
    Redraw();
}

bool cLatchingSwitch::HitTest(const QPoint &p) const
{
    const QSize s = sizeHint();
    return p.x() >= 0 && p.x() <= s.width() && p.y() >= 0 && p.y() <= s.height();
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
    mState.store(on);
    StateChanged(on);
}

void cLatchingSwitch::Redraw()
{
    if (QThread::currentThread() == thread())
        update();
    else if (!mRedrawPosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(RedrawEventType()));
}

bool cLatchingSwitch::event(QEvent *e)
{
    if (e->type() == RedrawEventType()) {
        mRedrawPosted.store(false);
        update();
        return true;
    }
    return QWidget::event(e);
}

void cLatchingSwitch::paintEvent(QPaintEvent *)
{
    const bool on = mState.load();
    const QImage *picture = mPressed.load() ? (on ? mOnPressedPicture : mOffPressedPicture)
                                            : (on ? mOnPicture : mOffPicture);
    if (!picture)
        return;
    QPainter p(this);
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

void cLatchingSwitch::mouseMoveEvent(QMouseEvent *e)
{
    if (!mTracking)
        return;
    if (HitTest(e->position().toPoint())) {
        mPressed.store(true);
        Redraw();
    } else if (mPressed.load()) {
        mPressed.store(false);
        Redraw();
    }
}

void cLatchingSwitch::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !mTracking) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    mTracking = false;
    if (mPressed.load() && !mLatchOnPress)
        Toggle();
    mPressed.store(false);
    Redraw();
}

QString cLatchingSwitch::AccessibleName() const
{
    return accessibleName().isEmpty() ? objectName() : accessibleName();
}
