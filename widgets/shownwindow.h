// The window a widget is seen in.  A widget shown through a graphics view
// (the panel at a zoom above 100 %) is a window of its own to Qt, held by a
// proxy item; the person sees it in the view's window.
#pragma once

#include <QRect>

class QWidget;

// widget->window(), or for a window held by a graphics proxy, the window of
// the first view showing that proxy's scene (followed as far as it goes).
// Null for null.  GUI thread.
QWidget *ShownWindow(const QWidget *widget);

// Where widget is on the screen, in global coordinates: its own rectangle
// mapped to the screen, through the view's scale for a widget shown through
// a graphics view.  Empty while it is hidden (as Qt's accessible
// rectangles are).  GUI thread.
QRect ShownRect(const QWidget *widget);
