/*
 * Paints the maker's logo, the contact banner, the splash picture and the program icon in code,
 * using QPainter. The two pictures with a maker's line call drawTarvoLogo, which draws the ring
 * mark and the lettering into a box of any height. The same wave path serves the mark and the
 * icon's display. Each picture is built back to front, so the order of the drawing calls decides
 * what stays visible.
 */
#include "tools/resgen/brandart.h"

#include "tools/resgen/housestyle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace resgen {

namespace {

// One period of a wave, a bell-shaped lift on a flat line, through a box.
QPainterPath wavePath(const QRectF &r)
{
    // The curve is sampled at 49 points, both edges included. It rests at 0.15 of the box height,
    // peaks at 0.95 in the middle and dips to about 0.02 near t = 0.82, so it stays inside the
    // box. Image y grows downwards, hence the subtraction from the bottom.
    QPainterPath path;
    const int n = 48;
    for (int i = 0; i <= n; ++i) {
        const double t = i / double(n);
        const double bell = std::exp(-std::pow((t - 0.5) / 0.16, 2.0));
        const double dip = 0.35 * std::exp(-std::pow((t - 0.82) / 0.08, 2.0));
        const QPointF pt(r.left() + t * r.width(), r.bottom() - (0.15 + 0.8 * bell - dip * 0.4) * r.height());
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    return path;
}

void drawMark(QPainter &p, const QPointF &c, double radius)
{
    // Saving and restoring keeps the caller's pen and brush unchanged.
    p.save();
    p.setBrush(Qt::NoBrush);
    // The stroke follows the radius but never gets thinner than 1.2, which takes effect below a
    // radius of about 8.6.
    p.setPen(QPen(colour::kAccent, std::max(1.2, radius * 0.14)));
    p.drawEllipse(c, radius, radius);
    // At 0.62 of the radius, the corners of the wave's box lie 0.775 of the radius from the
    // centre, clear of the ring's inner edge at 0.93.
    const double inner = radius * 0.62;
    p.setPen(QPen(colour::kLegend, std::max(1.2, radius * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wavePath(QRectF(c.x() - inner, c.y() - inner * 0.75, 2 * inner, 1.5 * inner)));
    p.restore();
}

} // namespace

void drawTarvoLogo(QPainter &p, const QRectF &box)
{
    // The one unit left out makes room for the outer half of the ring's stroke. A box 26 high
    // gives radius 12 and a stroke of 1.68, of which 0.84 lies outside.
    const double radius = box.height() / 2.0 - 1.0;
    drawMark(p, QPointF(box.left() + radius + 1.0, box.center().y()), radius);
    QFont f = legendFont(int(box.height() * 0.62), true, false);
    f.setLetterSpacing(QFont::AbsoluteSpacing, box.height() * 0.09);
    p.setFont(f);
    p.setPen(colour::kLegend);
    // In a box 26 high the text starts 33.1 from the left, while the ring ends at 25, so the gap
    // scales with the height.
    drawLeftText(p, QPointF(box.left() + 2 * radius + box.height() * 0.35, box.center().y()), QStringLiteral("TARVO"));
}

QImage contactLogo()
{
    QImage img = canvas(QSize(230, 36));
    img.fill(QColor(0x1c, 0x1e, 0x22));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient plate(0, 0, 0, 36);
    plate.setColorAt(0, QColor(0x33, 0x37, 0x3c));
    plate.setColorAt(1, QColor(0x1f, 0x22, 0x26));
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRect(0, 0, 230, 36);
    p.setPen(QPen(QColor(255, 255, 255, 30), 1));
    // The half-pixel coordinate centres a one-pixel line on a pixel row; on a whole number
    // antialiasing would spread it over two. The accent line at 35.5 fills the last row in the
    // same way.
    p.drawLine(QPointF(0, 0.5), QPointF(230, 0.5));
    drawTarvoLogo(p, QRectF(8, 5, 130, 26));
    p.setPen(colour::kLegendDim);
    QFont f = legendFont(9, true, false);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    p.setFont(f);
    // Ends 8 pixels from the right edge, matching the logo's distance from the left.
    drawRightText(p, QPointF(222, 18.5), QStringLiteral("LIMITED"));
    p.setPen(QPen(colour::kAccent, 1));
    p.drawLine(QPointF(0, 35.5), QPointF(230, 35.5));
    return img;
}

QImage splashPicture()
{
    const int w = 400, h = 300;
    QImage img = brushedPanel(QSize(w, h), -90);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // A display window with a response curve.
    const QRectF screen(24, 24, w - 48, 142);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x06, 0x07, 0x08));
    p.drawRoundedRect(screen, 4, 4);
    p.setPen(QPen(QColor(0, 0, 0, 170), 1));
    p.setBrush(Qt::NoBrush);
    // Both outlines lie outside the screen, and each corner radius grows by the same amount as its
    // rectangle, which keeps the corners concentric.
    p.drawRoundedRect(screen.adjusted(-0.5, -0.5, 0.5, 0.5), 4.5, 4.5);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.drawRoundedRect(screen.adjusted(-1.5, -1.5, 1.5, 1.5), 5.5, 5.5);
    p.save();
    // Keeps the grid and the wide glow strokes off the frame. The restore after the curve removes
    // this clip, without which the names below would not appear.
    p.setClipRect(screen.adjusted(1, 1, -1, -1));
    p.setPen(QPen(QColor(0x2a, 0x2e, 0x33), 1));
    // Starts at 1 and stops before 8, so no grid line falls on the screen's own edge.
    for (int i = 1; i < 8; ++i) {
        const double x = screen.left() + screen.width() * i / 8.0;
        p.drawLine(QPointF(x, screen.top()), QPointF(x, screen.bottom()));
    }
    for (int i = 1; i < 4; ++i) {
        const double y = screen.top() + screen.height() * i / 4.0;
        p.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));
    }
    QPainterPath curve;
    const int n = 200;
    for (int i = 0; i <= n; ++i) {
        const double t = i / double(n);
        // Sums a 5 dB peak at 0.22, a 3.5 dB cut at 0.55 and a smooth step that is half of its 4
        // dB at 0.85.
        const double dB = 5.0 * std::exp(-std::pow((t - 0.22) / 0.09, 2)) - 3.5 * std::exp(-std::pow((t - 0.55) / 0.07, 2)) +
                          4.0 / (1.0 + std::exp(-(t - 0.85) / 0.03));
        // The screen height stands for 24 dB with 0 in the middle: 142 / 24 is about 5.9 pixels
        // per dB, so the peak rises some 30 pixels.
        const QPointF pt(screen.left() + t * screen.width(), screen.center().y() - dB * screen.height() / 24.0);
        if (i == 0)
            curve.moveTo(pt);
        else
            curve.lineTo(pt);
    }
    // Three translucent strokes, 7, 5 and 3 wide, overlap so that the glow grows stronger towards
    // the centre; the solid line goes on top.
    for (int k = 3; k >= 1; --k) {
        QColor glow = colour::kAccent;
        glow.setAlpha(40);
        p.setPen(QPen(glow, 2.0 * k + 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(curve);
    }
    p.setPen(QPen(colour::kAccent.lighter(120), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(curve);
    p.restore();

    // Product name and maker.
    QFont name = legendFont(34, true, false);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 6.0);
    p.setFont(name);
    p.setPen(colour::kLegend);
    drawCentredText(p, QPointF(w / 2.0, 206), QStringLiteral("FENWAVE"));
    QFont sub = legendFont(10);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    p.setFont(sub);
    p.setPen(colour::kAccent);
    drawCentredText(p, QPointF(w / 2.0, 232), QStringLiteral("FOUR-BAND PARAMETRIC EQUALISER"));
    drawTarvoLogo(p, QRectF(24, 256, 96, 22));
    p.setPen(colour::kLegendDim);
    p.setFont(legendFont(9, false, false));
    drawRightText(p, QPointF(w - 24, 262), QStringLiteral("Vesk Series  \u00b7  Version 1.00"));
    drawRightText(p, QPointF(w - 24, 276), QStringLiteral("\u00a9 2026 Tarvo Limited"));
    return img;
}

QImage programIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so the area outside the rounded tile must be cleared to
    // stay transparent.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates from here on are in a 128-unit square; at size 64 each unit is half a pixel,
    // line widths included.
    p.scale(size / 128.0, size / 128.0);
    // Tile.
    QLinearGradient tile(0, 4, 0, 124);
    tile.setColorAt(0, QColor(0x3a, 0x3e, 0x44));
    tile.setColorAt(1, QColor(0x1d, 0x1f, 0x23));
    p.setPen(QPen(QColor(0, 0, 0, 160), 2));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(5, 5, 118, 118), 24, 24);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(7, 7, 114, 114), 22, 22);
    // Display with a curve.
    const QRectF screen(18, 22, 92, 60);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x07, 0x08, 0x0a));
    p.drawRoundedRect(screen, 6, 6);
    p.setPen(QPen(QColor(0x33, 0x37, 0x3d), 1.2));
    p.drawLine(QPointF(screen.left() + 4, screen.center().y()), QPointF(screen.right() - 4, screen.center().y()));
    // The wave's stroke is 5 wide and must not spill over the display's border.
    p.setClipRect(screen.adjusted(2, 2, -2, -2));
    p.setPen(QPen(colour::kAccent, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wavePath(screen.adjusted(4, 8, -4, -10)));
    // The knobs lie below the display, so with the clip still on they would not be drawn.
    p.setClipping(false);
    // Three knobs.
    for (int i = 0; i < 3; ++i) {
        // The centres are 36, 64 and 92, symmetric about the middle of the tile.
        const QPointF c(36 + 28 * i, 100);
        // The gradient's centre is moved up and left, so the knob looks lit from that side.
        QRadialGradient body(c + QPointF(-3, -4), 13);
        body.setColorAt(0, QColor(0x8e, 0x94, 0x9c));
        body.setColorAt(1, QColor(0x2a, 0x2d, 0x32));
        p.setPen(QPen(QColor(0, 0, 0, 180), 1.5));
        p.setBrush(body);
        p.drawEllipse(c, 9, 9);
        // The pointers stand at a quarter, half and three quarters of the sweep.
        const QPointF d = knob::direction(knob::kStartDeg + knob::kSweepDeg * (0.25 + 0.25 * i));
        p.setPen(QPen(i == 1 ? colour::kAccent : colour::kGainPointer, 2.5, Qt::SolidLine, Qt::RoundCap));
        // The pointer runs from 2.5 to 7.5 units along that direction, inside the knob's radius of
        // 9.
        p.drawLine(c + d * 2.5, c + d * 7.5);
    }
    return img;
}

} // namespace resgen
