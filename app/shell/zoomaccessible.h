// The zoomed panel's place in what assistive technology reads.  Above
// 100 % the panel is held by a graphics view's proxy: to Qt a window of its
// own, which the view's own interface does not list.  Here the view lists
// the panel as its one child, the panel names the view as its parent and
// the view's rectangle as its own, and the application no longer lists the
// panel as a window of its own.  At 100 % (no proxy) each interface answers
// as Qt's own does.
#pragma once

// Installs the factory of those interfaces; later calls do nothing.  Must
// run before the application's, the view's and the panel's interfaces are
// first asked for (an interface made earlier stays).  GUI thread.
void InstallZoomAccessibility();
