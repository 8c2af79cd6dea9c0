// The graphics item that holds the zoomed panel in its view.  Tab and
// Shift+Tab past the panel's last or first stop come round to the other
// end, as they do in the frame at 100 % (a proxy alone stops there: its
// scene holds nothing else to go to).
#pragma once

#include <QGraphicsProxyWidget>

class cPanelProxy : public QGraphicsProxyWidget {
public:
    using QGraphicsProxyWidget::QGraphicsProxyWidget;

protected:
    // The next or previous stop of the panel's focus chain, wrapping at its
    // ends.  GUI thread.
    bool focusNextPrevChild(bool next) override;
};
