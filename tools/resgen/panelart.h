// The main window's panel (picture 26) and the two dB strips it carries.
#pragma once

#include <QImage>
#include <QList>

namespace resgen {

// The dB strip for the high (+-10 dB) or low (+-30 dB) resolution scale,
// 20 x 134, for the strip's place at (410, 30).  Each legend sits on the
// graph row of its grid line and carries a one-pixel tick at x 0 to 2.
QImage dbStrip(bool high);

// Graph rows (0 = top of the graph window) of the seven legends of a strip,
// top first: the edges, the grid lines and the centre line.
QList<int> stripRows(bool high);

// The 612 x 432 panel, with the high-resolution strip in place.
QImage mainPanel();

} // namespace resgen
