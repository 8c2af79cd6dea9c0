#include "switchwindow.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QThread>

#include "widgetaccessible.h"
#include "widgetevents.h"

cSwitchWindow::cSwitchWindow(QWidget *parent, int controlId)
    : QWidget(parent), mControlId(controlId)
{
    InstallWidgetAccessibility();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool cSwitchWindow::HitTest(const QPoint &p) const
{
    const QSize s = sizeHint();
    return p.x() >= 0 && p.x() <= s.width() && p.y() >= 0 && p.y() <= s.height();
}

void cSwitchWindow::Redraw()
{
    if (QThread::currentThread() == thread())
        update();
    else if (!mRedrawPosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(RedrawEventType()));
}

bool cSwitchWindow::event(QEvent *e)
{
    if (e->type() == RedrawEventType()) {
        mRedrawPosted.store(false);
        update();
        return true;
    }
    return QWidget::event(e);
}

void cSwitchWindow::mouseMoveEvent(QMouseEvent *e)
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

QString cSwitchWindow::AccessibleName() const
{
    return accessibleName().isEmpty() ? objectName() : accessibleName();
}
