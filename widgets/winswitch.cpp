#include "winswitch.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>

#include "widgetaccessible.h"
#include "widgetevents.h"

cSwitch::cSwitch(QWidget *parent, int x, int y, const QImage *upPicture, const QImage *downPicture)
    : QWidget(parent), mUpPicture(upPicture), mDownPicture(downPicture), mControlId(0)
{
    InstallWidgetAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(x, y, sizeHint().width(), sizeHint().height());
}

cSwitch::cSwitch(QWidget *parent, int resourceId, const QImage *upPicture, const QImage *downPicture)
    : QWidget(parent), mUpPicture(upPicture), mDownPicture(downPicture), mControlId(resourceId)
{
    InstallWidgetAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(sizeHint());
}

cSwitch::~cSwitch() = default;

QSize cSwitch::sizeHint() const
{
    return mUpPicture ? mUpPicture->size() : QSize(0, 0);
}

bool cSwitch::HitTest(const QPoint &p) const
{
    const QSize s = sizeHint();
    return p.x() >= 0 && p.x() <= s.width() && p.y() >= 0 && p.y() <= s.height();
}

void cSwitch::SetPressed(bool pressed)
{
    mPressed.store(pressed);
    Redraw();
}

void cSwitch::Redraw()
{
    if (QThread::currentThread() == thread())
        update();
    else if (!mRedrawPosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(RedrawEventType()));
}

bool cSwitch::event(QEvent *e)
{
    if (e->type() == RedrawEventType()) {
        mRedrawPosted.store(false);
        update();
        return true;
    }
    return QWidget::event(e);
}

void cSwitch::paintEvent(QPaintEvent *)
{
    const QImage *picture = mPressed.load() ? mDownPicture : mUpPicture;
    if (!picture)
        return;
    QPainter p(this);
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

void cSwitch::mouseMoveEvent(QMouseEvent *e)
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

void cSwitch::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !mTracking) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    if (mPressed.load())
        Clicked();
    mTracking = false;
    mPressed.store(false);
    Redraw();
}

QString cSwitch::AccessibleName() const
{
    return accessibleName().isEmpty() ? objectName() : accessibleName();
}
