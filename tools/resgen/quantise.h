// Colour reduction for the 4- and 8-bit pictures: one palette chosen for a
// group of pictures (so that pictures meeting on screen map equal colours to
// equal entries), then nearest-colour mapping without dithering.
#pragma once

#include <QImage>
#include <QList>
#include <QRgb>

namespace resgen {

// Chooses at most maxColours colours for all pixels of the images by median
// cut on a colour histogram.  Colours in mustKeep are always in the table,
// exactly; if the images hold no more distinct colours than fit, the table is
// those colours exactly.  The table is padded with black to minColours.
QList<QRgb> choosePalette(const QList<QImage> &images, int maxColours,
                          const QList<QRgb> &mustKeep = {}, int minColours = 0);

// The image mapped to the nearest table colour, as Format_Indexed8.
QImage toIndexed(const QImage &image, const QList<QRgb> &table);

} // namespace resgen
