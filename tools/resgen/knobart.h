// Knob pictures: the pointer frames of the two knob families, the scales
// printed around them, and the small coloured knob family.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace resgen {

// Frame index of count (0 = lowest end) of the 51 x 56 knob, drawn on pure
// black with the given pointer colour.  Nothing outside the knob's own disc
// is lit, so the frame can be ORed over a scale.
QImage knobFrame(int index, int count, const QColor &pointer);

// A 51 x 56 scale for a knob whose top-left is at main-window row originY:
// the brushed panel, a pure black well under the knob, ticks around the
// sweep and the two end legends.
QImage knobScale(const QString &low, const QString &high, int originY, const QString &mid = {});

// The 51 x 56 centre scale: a -10 to +10 scale on black with a white dot.
QImage centreScale();

// The 40 x 40 small knob in a colour, on a dark-blue dotted panel.
QImage smallKnob(const QColor &body);

// Pointer frame index of count for the small knob: a black pointer line on
// white, exactly two colours.
QImage smallPointerFrame(int index, int count);

// The 40 x 40 all-white mask.
QImage whiteMask();

} // namespace resgen
