/*
 * Holds the press tracking, redrawing and keyboard handling common to the switches. Pointer moves
 * change mPressed and ask for a redraw; a redraw asked for on another thread comes back through
 * event() on the GUI thread. Keys take a separate path through PressSwitchForUser.
 */
#include "widgets/switchwindow.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>

#include "widgets/widgetaccessible.h"
#include "widgets/widgetevents.h"

cSwitchWindow::cSwitchWindow(QWidget *parent, int controlId)
    : QWidget(parent), mControlId(controlId)
{
    InstallWidgetAccessibility();
    // Qt does not erase the background first, so painting has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool cSwitchWindow::HitTest(const QPoint &p) const
{
    const QSize s = sizeHint();
    // For a 40 x 40 picture, x = 40 still counts and x = 41 does not.
    return p.x() >= 0 && p.x() <= s.width() && p.y() >= 0 && p.y() <= s.height();
}

void cSwitchWindow::Redraw()
{
    if (QThread::currentThread() == thread())
        RedrawNow();
    else if (!mRedrawPosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(RedrawEventType()));
}

void cSwitchWindow::RedrawNow()
{
    update();
    // Every redraw follows a change of the look: tell assistive technology
    // that pressed (and, for a latching switch, checked) may have changed.
    if (QAccessible::isActive()) {
        QAccessible::State changes;
        changes.pressed = true;
        changes.checked = true;
        QAccessibleStateChangeEvent event(this, changes);
        QAccessible::updateAccessibility(&event);
    }
}

bool cSwitchWindow::event(QEvent *e)
{
    if (e->type() == RedrawEventType()) {
        // The flag is cleared before the redraw so that a change arriving from now on posts a new
        // event; cleared afterwards, it could swallow that request.
        mRedrawPosted.store(false);
        RedrawNow();
        return true;
    }
    return QWidget::event(e);
}

void cSwitchWindow::mouseMoveEvent(QMouseEvent *e)
{
    // Moves count only during a press that began on this switch.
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

void cSwitchWindow::keyPressEvent(QKeyEvent *e)
{
    const int key = e->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        e->modifiers() == Qt::NoModifier) {
        // Holding the key down presses once; the repeats are still accepted, so they do not reach
        // the parent.
        if (!e->isAutoRepeat())
            PressSwitchForUser(this);
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}
