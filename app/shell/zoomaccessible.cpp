/*
 * Supplies accessibility interfaces that follow whether the panel currently sits in a graphics
 * view. ViewOf and PanelOf look up that link from either end, and each interface asks them anew on
 * every call, so a zoom change needs no new interfaces. The panel, the view and the application
 * must tell one consistent story: the panel's parent is the view, the view's child is the panel,
 * and the application leaves the panel out. ZoomFactory picks the interface for an object as Qt
 * asks for it.
 */
#include "app/shell/zoomaccessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>

#include "app/panel/fenwavewindow.h"

namespace {

// The view showing panel through a proxy, or null (at 100 %).
QGraphicsView *ViewOf(const QWidget *panel)
{
    // Each link can be missing, for instance while a proxy is not yet in a scene or the scene has
    // no view; all such cases count as not zoomed. With several views the first one is taken.
    const QGraphicsProxyWidget *proxy = panel ? panel->graphicsProxyWidget() : nullptr;
    if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
        return nullptr;
    return proxy->scene()->views().first();
}

// The panel a view shows, or null.
QWidget *PanelOf(const QGraphicsView *view)
{
    if (!view->scene())
        return nullptr;
    for (QGraphicsItem *item : view->scene()->items())
        if (auto *proxy = qgraphicsitem_cast<QGraphicsProxyWidget *>(item); proxy && proxy->widget())
            return proxy->widget();
    return nullptr;
}

class cPanelAccessible : public QAccessibleWidget {
public:
    explicit cPanelAccessible(QWidget *panel) : QAccessibleWidget(panel, QAccessible::Client) {}

    QAccessibleInterface *parent() const override
    {
        if (QGraphicsView *view = ViewOf(widget()))
            return QAccessible::queryAccessibleInterface(view);
        return QAccessibleWidget::parent();
    }
    QRect rect() const override
    {
        // rect() is in screen coordinates, so the view's top left corner is mapped to global while
        // its size is used as it is.
        if (QGraphicsView *view = ViewOf(widget()))
            return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
        return QAccessibleWidget::rect();
    }
};

// childCount, child and indexOfChild all branch on Panel(), which keeps them in agreement. With a
// panel only index 0 exists, and any other object gets -1.
class cViewAccessible : public QAccessibleWidget {
public:
    explicit cViewAccessible(QGraphicsView *view) : QAccessibleWidget(view, QAccessible::Client) {}

    int childCount() const override { return Panel() ? 1 : QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        if (QWidget *panel = Panel())
            return index == 0 ? QAccessible::queryAccessibleInterface(panel) : nullptr;
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (QWidget *panel = Panel())
            return child && child->object() == panel ? 0 : -1;
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    // The cast holds because the constructor accepts only a QGraphicsView.
    QWidget *Panel() const { return PanelOf(static_cast<QGraphicsView *>(widget())); }
};

// The application's windows, less a panel held by a view.
class cApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override { return static_cast<int>(Windows().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QAccessibleInterface *> windows = Windows();
        return index >= 0 && index < windows.size() ? windows[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return Windows().indexOf(const_cast<QAccessibleInterface *>(child));
    }

private:
    // Indexes refer to this filtered list, not to Qt's: with a main window, a zoomed panel and a
    // dialog, child(1) is the dialog.
    QList<QAccessibleInterface *> Windows() const
    {
        QList<QAccessibleInterface *> windows;
        // The base class must be named in these calls. A plain childCount() would reach the
        // override above, which calls Windows() again without end.
        for (int i = 0, n = QAccessibleApplication::childCount(); i < n; ++i) {
            QAccessibleInterface *w = QAccessibleApplication::child(i);
            if (auto *widget = w ? qobject_cast<QWidget *>(w->object()) : nullptr; widget && ViewOf(widget))
                continue;
            windows.append(w);
        }
        return windows;
    }
};

QAccessibleInterface *ZoomFactory(const QString &, QObject *object)
{
    // The null test matters when no application object exists: qApp is then null as well and would
    // equal a null object.
    if (object && object == qApp)
        return new cApplicationAccessible;
    if (auto *panel = qobject_cast<TFenwaveWindow *>(object))
        return new cPanelAccessible(panel);
    // The view is recognised by its object name, so renaming it elsewhere would bring back Qt's
    // own interface.
    if (auto *view = qobject_cast<QGraphicsView *>(object); view && view->objectName() == "ZoomView")
        return new cViewAccessible(view);
    // Null tells Qt to go on to the other factories and its own interfaces.
    return nullptr;
}

} // namespace

void InstallZoomAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(ZoomFactory);
        return true;
    }();
    (void)installed;
}
