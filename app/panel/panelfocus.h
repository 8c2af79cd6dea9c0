// The main window's keyboard focus: the order Tab walks, and where the focus
// rests before the first Tab.
#pragma once

#include <vector>

class QWidget;

// Makes stops, in the order given, the Tab order of panel's window after
// panel itself, so a Tab from the panel goes to the first stop.  Every stop
// takes the Tab focus; one that took none gets Qt::TabFocus only, so that
// clicking it still leaves the focus where it was.  Null stops are skipped.
// The panel itself is no stop: it takes the focus by a click only.  GUI
// thread, once the stops are children of panel.
void SetPanelTabOrder(QWidget *panel, const std::vector<QWidget *> &stops);
