/*
 * Paints one push key in layers from back to front: recess, cap, edge lines, optional lamp and
 * label. The pressed state moves the cap's top edge and the label down and changes the shading,
 * while the cap's bottom edge stays put. Coordinates are picture pixels, and canvas applies the
 * current picture scale, so the same numbers serve each set.
 */
#include "tools/resgen/keyart.h"

#include "tools/resgen/housestyle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace resgen {

QImage keyPicture(QSize size, const QString &label, Lamp lamp, bool pressed)
{
    QImage img = canvas(size);
    img.fill(colour::kWell);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double w = size.width(), h = size.height();
    // Added to the cap's top edge and taken from its height: on a key 20 high the cap spans 1 to
    // 19 raised and 2 to 19 pressed.
    const double sink = pressed ? 1.0 : 0.0;

    // Cap, lit from above; a pressed cap sits lower and darker.
    const QRectF cap(1.0, 1.0 + sink, w - 2.0, h - 2.0 - sink);
    QLinearGradient face(cap.topLeft(), cap.bottomLeft());
    if (pressed) {
        face.setColorAt(0.0, QColor(0x26, 0x28, 0x2c));
        face.setColorAt(1.0, QColor(0x35, 0x38, 0x3d));
    } else {
        face.setColorAt(0.0, QColor(0x55, 0x5a, 0x62));
        face.setColorAt(0.45, QColor(0x43, 0x47, 0x4e));
        face.setColorAt(1.0, QColor(0x2e, 0x31, 0x36));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(cap, 2.2, 2.2);
    if (!pressed) {
        p.setPen(QPen(QColor(255, 255, 255, 46), 1.0));
        p.drawLine(QPointF(3.0, 1.5), QPointF(w - 3.0, 1.5));
        p.setPen(QPen(QColor(0, 0, 0, 90), 1.0));
        p.drawLine(QPointF(3.0, h - 1.5), QPointF(w - 3.0, h - 1.5));
    } else {
        p.setPen(QPen(QColor(0, 0, 0, 120), 1.0));
        p.drawLine(QPointF(3.0, 2.5), QPointF(w - 3.0, 2.5));
    }

    double textLeft = 3.0;
    if (lamp != Lamp::None) {
        const QPointF lc(9.5, h / 2.0 + sink / 2.0);
        if (lamp == Lamp::Lit) {
            // The glow reaches x = 17, past the label's left limit of 15, so it has to be painted
            // before the text.
            QRadialGradient glow(lc, 7.5);
            glow.setColorAt(0.0, QColor(0xff, 0x50, 0x3c, 150));
            glow.setColorAt(1.0, QColor(0xff, 0x30, 0x20, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(lc, 7.5, 7.5);
        }
        p.setPen(QPen(QColor(0, 0, 0, 170), 1.0));
        QRadialGradient led(lc + QPointF(-0.8, -1.0), 3.6);
        if (lamp == Lamp::Lit) {
            led.setColorAt(0.0, QColor(0xff, 0xd0, 0xc0));
            led.setColorAt(0.35, colour::kLampOn);
            led.setColorAt(1.0, QColor(0xb0, 0x10, 0x0c));
        } else {
            led.setColorAt(0.0, QColor(0x6a, 0x2a, 0x28));
            led.setColorAt(0.5, colour::kLampOff);
            led.setColorAt(1.0, QColor(0x1e, 0x08, 0x08));
        }
        p.setBrush(led);
        p.drawEllipse(lc, 3.0, 3.0);
        textLeft = 15.0;
    }

    p.setFont(legendFont(8));
    p.setPen(pressed ? colour::kLegend.darker(115) : colour::kLegend);
    // Centres the label in the space the lamp leaves: a key 62 wide with a lamp gives (15 + 59) /
    // 2 = 37, and one 80 wide without gives 40, its true middle.
    const double cx = (textLeft + w - 3.0) / 2.0;
    drawCentredText(p, QPointF(cx, h / 2.0 + sink), label);
    return img;
}

} // namespace resgen
