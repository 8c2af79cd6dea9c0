#include "app/panel/panelfocus.h"

#include <QWidget>

void SetPanelTabOrder(QWidget *panel, const std::vector<QWidget *> &stops)
{
    // Qt chains only widgets that take some focus; the panel takes it by a
    // click (which so also takes it away from a box or a knob), never by Tab.
    if (panel->focusPolicy() == Qt::NoFocus)
        panel->setFocusPolicy(Qt::ClickFocus);
    QWidget *previous = panel;
    for (QWidget *stop : stops) {
        if (!stop)
            continue;
        if (!(stop->focusPolicy() & Qt::TabFocus))
            stop->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}
