// Accessibility of the control widgets: every knob answers
// QAccessibleValueInterface (current, minimum and maximum value, step) and
// gives its name and the text its label shows; every switch reports its
// pressed and on/off state.
#pragma once

// Installs the accessibility factory of the widgets; later calls do nothing.
// GUI thread.  The widgets' constructors call it.
void InstallWidgetAccessibility();
