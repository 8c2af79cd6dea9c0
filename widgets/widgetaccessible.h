// Accessibility of the control widgets, as assistive technology (a screen
// reader over AT-SPI) reads them:
// - a knob answers QAccessibleValueInterface (current, minimum and maximum
//   value, step), gives its name and, as its description, the value in
//   words ("2.5 dB", "1.20 kHz"), because the desktop bridge carries the
//   description and the name but not the value's text;
// - a value box is editable text named after its knob and labelled by it;
// - a switch reports its pressed (and on/off) state and has a press action;
//   a momentary switch that a net object polls is held down until the poll
//   has seen the press, so the press action always takes effect.
#pragma once

#include <QString>

class cSwitchWindow;

// Installs the accessibility factory of the widgets; later calls do nothing.
// GUI thread.  The widgets' constructors call it.
void InstallWidgetAccessibility();

// A value text as it is spoken: a blank between the number and its unit
// ("2.5dB" gives "2.5 dB", "1.20kHz" gives "1.20 kHz"); a text without a unit
// is returned as it is.  Pure.
QString SpokenValueText(const QString &shown);

// The press action of a switch: the switch's own button press, then its
// release, at once for a switch nobody polls, else once its poll has read it
// as pressed (at most 2 s later).  GUI thread; returns before the release.
void PressSwitchForUser(cSwitchWindow *button);
