/*
 * Finds where a widget really appears when its window is embedded in a graphics scene. Both
 * functions look for a proxy on the widget's window and go through the first view of its scene;
 * without a proxy or a view they fall back to the plain window or rectangle. ShownWindow follows
 * nested proxies, while ShownRect maps through one level.
 */
#include "widgets/shownwindow.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QWidget>

QWidget *ShownWindow(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    QWidget *window = widget->window();
    // A proxy inside a proxy is followed outwards; a bounded walk, since
    // nothing stops a scene from being shown in its own view.
    for (int depth = 0; depth < 8; ++depth) {
        const QGraphicsProxyWidget *proxy = window->graphicsProxyWidget();
        if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
            break;
        window = proxy->scene()->views().first()->window();
    }
    return window;
}

QRect ShownRect(const QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return QRect();
    const QWidget *window = widget->window();
    const QGraphicsProxyWidget *proxy = window->graphicsProxyWidget();
    if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
        return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    const QGraphicsView *view = proxy->scene()->views().first();
    const QRectF inWindow(QPointF(widget->mapTo(window, QPoint(0, 0))), QSizeF(widget->size()));
    const QRectF inView = view->viewportTransform().mapRect(proxy->mapRectToScene(inWindow));
    // The corners are rounded, not the size, so neighbours still meet: at scale 1.5, a widget
    // spanning 5..10 covers 8..15 and the next one starts at 15.
    const QPoint topLeft(qRound(inView.left()), qRound(inView.top()));
    const QPoint end(qRound(inView.right()), qRound(inView.bottom()));
    return QRect(view->viewport()->mapToGlobal(topLeft), QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
}
