#include "app/shell/panelproxy.h"

#include <QWidget>

namespace {

bool TakesTab(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && !w->focusProxy();
}

} // namespace

bool cPanelProxy::focusNextPrevChild(bool next)
{
    QWidget *panel = widget();
    if (!panel)
        return QGraphicsProxyWidget::focusNextPrevChild(next);
    QWidget *before = panel->focusWidget();
    if (QGraphicsProxyWidget::focusNextPrevChild(next) && panel->focusWidget() != before)
        return true;
    // Round from the panel itself: its chain's first stop after it (Tab) or
    // its last one (Shift+Tab).
    QWidget *w = panel;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != panel && panel->isAncestorOf(w) && TakesTab(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w && w != panel);
    return false;
}
