// The keyboard-focus marks of the panel's controls, in the panel's accent
// green: a ring round a knob, a frame round a key.  A control draws its mark
// over its picture while it has the focus, never into the picture, so the
// picture itself stays as it is.  GUI thread (a painter on the control).
#pragma once

#include <QRect>
#include <QSize>
#include <QtGui/qrgb.h>

class QPainter;

namespace focusmark {

inline constexpr QRgb kColour = 0xFF5CD68Cu;
inline constexpr double kRingPenWidth = 1.5;

// A ring round the knob of a knob picture of this size: centre (w/2, w/2),
// radius w/3, inside the black well of the scale pictures.  Antialiased.
void DrawRing(QPainter &painter, QSize picture);
// A one-pixel frame along the inside edge of rect.
void DrawFrame(QPainter &painter, const QRect &rect);
// Whether a focus with this reason came from the keyboard (Tab, Shift+Tab,
// a shortcut): keys show their frame only then, not after a click.
bool FromKeyboard(Qt::FocusReason reason);

} // namespace focusmark
