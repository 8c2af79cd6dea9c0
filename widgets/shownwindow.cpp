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
