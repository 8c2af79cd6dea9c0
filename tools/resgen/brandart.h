// The maker's mark and the pictures that carry it: the contact-box logo,
// the splash picture and the program icon.
#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace resgen {

// The Tarvo mark (a ring around one wave period) and the word TARVO,
// fitted into box, vertically centred, starting at its left edge.
void drawTarvoLogo(QPainter &p, const QRectF &box);

// The 230 x 36 logo of the contact box.
QImage contactLogo();

// The splash picture shown while the program starts.
QImage splashPicture();

// The program icon, square, with transparency.
QImage programIcon(int size);

} // namespace resgen
