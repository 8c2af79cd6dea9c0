/*
 * Draws the layers of two knob families, leaving it to the caller to combine them. In the large
 * family a frame is black outside its disc and a scale from knobScale is black inside its well, so
 * ORing the two keeps the colours of both. That works because the frame is cleared beyond radius
 * 16.5 and the well is cleared out to 17.5, which leaves no pixel lit in both. The small family
 * keeps its body, pointer and mask as separate pictures. Pointers and ticks share one start angle
 * and sweep, so the end frames point at the end ticks.
 */
#include "tools/resgen/knobart.h"

#include "tools/resgen/housestyle.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

namespace resgen {

namespace {

// Spreads count frames evenly over the sweep, both ends included, so count must be at least 2.
// With 88 frames the step is 300 / 87, about 3.45 degrees; index 0 gives 210 and index 87 gives
// 510, which is the same direction as 150.
double frameAngle(int index, int count)
{
    return knob::kStartDeg + knob::kSweepDeg * index / double(count - 1);
}

} // namespace

// Only the pointer depends on index and count. The lighting stays the same from frame to frame, so
// the knob seems to turn under a fixed lamp.
QImage knobFrame(int index, int count, const QColor &pointer)
{
    using namespace knob;
    QImage img = canvas(layout::kKnob);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF c = kCentre;

    // Skirt: lit from the top left.
    QLinearGradient skirt(c + QPointF(-kRadius, -kRadius), c + QPointF(kRadius, kRadius));
    skirt.setColorAt(0.0, QColor(0x6a, 0x70, 0x78));
    skirt.setColorAt(0.5, QColor(0x35, 0x39, 0x3f));
    skirt.setColorAt(1.0, QColor(0x16, 0x18, 0x1b));
    p.setBrush(skirt);
    p.drawEllipse(c, kRadius, kRadius);

    // Inner bevel between skirt and cap.
    const double capR = kRadius - 3.5;
    // Runs dark to light, against the skirt's light to dark, so the edge reads as a groove. Its
    // disc has radius 13 and the cap painted over it 12, which leaves a ring one pixel wide.
    QLinearGradient bevel(c + QPointF(-capR, -capR), c + QPointF(capR, capR));
    bevel.setColorAt(0.0, QColor(0x14, 0x15, 0x18));
    bevel.setColorAt(1.0, QColor(0x8a, 0x90, 0x98));
    p.setBrush(bevel);
    p.drawEllipse(c, capR + 1.0, capR + 1.0);

    // Cap: spun graphite, the rings of light fixed by the lamp, not the knob.
    QConicalGradient spun(c, 135);
    const QColor hi(0x8e, 0x94, 0x9c), mid(0x5a, 0x5f, 0x66), lo(0x3e, 0x42, 0x48);
    // The first and last stops must be the same colour, or a seam would show where the gradient
    // closes on itself.
    spun.setColorAt(0.00, hi);
    spun.setColorAt(0.12, mid);
    spun.setColorAt(0.25, lo);
    spun.setColorAt(0.38, mid);
    spun.setColorAt(0.50, hi);
    spun.setColorAt(0.62, mid);
    spun.setColorAt(0.75, lo);
    spun.setColorAt(0.88, mid);
    spun.setColorAt(1.00, hi);
    p.setBrush(spun);
    p.drawEllipse(c, capR, capR);
    QRadialGradient sheen(c + QPointF(-3, -4), capR * 1.4);
    sheen.setColorAt(0.0, QColor(255, 255, 255, 40));
    sheen.setColorAt(1.0, QColor(0, 0, 0, 50));
    p.setBrush(sheen);
    p.drawEllipse(c, capR, capR);

    // Pointer: a line from the cap to the rim with a dark keyline under it.
    const QPointF d = direction(frameAngle(index, count));
    const QPointF from = c + d * 5.0;
    // Ends at radius 13.7. The keyline's round cap adds 1.7 and reaches 15.4, just inside the
    // skirt's edge at 15.5.
    const QPointF to = c + d * (kRadius - 1.8);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 150), 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    p.setPen(QPen(pointer, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // Painting ends before the pixels are cleared directly, so no later stroke can light them
    // again.
    p.end();

    // Keep every pixel outside the knob black, so that an OR over a scale
    // touches nothing but the well.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pixelDistance(img, x, y, c) > kRadius + 1.0)
                img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

// Panel, shadow, ticks and legends go down first and the well is blackened last, because the
// shadow also covers the well and leaves it not quite black. originY selects the panel rows, so
// the picture's edges match the panel around it.
QImage knobScale(const QString &low, const QString &high, int originY, const QString &mid)
{
    using namespace knob;
    QImage img = brushedPanel(layout::kKnob, originY);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF c = kCentre;

    // Soft shadow of the knob, falling down and to the right.
    QRadialGradient shadow(c + QPointF(0.8, 1.6), kWellRadius + 3.5);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 220));
    // This stop lies at 17.5 / 21, about 0.83 of the radius, so the shadow stays dense under the
    // knob and fades out over its last 3.5 pixels.
    shadow.setColorAt(kWellRadius / (kWellRadius + 3.5), QColor(0, 0, 0, 170));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(c + QPointF(0.8, 1.6), kWellRadius + 3.5, kWellRadius + 3.5);

    // Ticks: 11 along the sweep, the ends and the centre longer.
    for (int i = 0; i <= 10; ++i) {
        const QPointF d = direction(kStartDeg + kSweepDeg * i / 10.0);
        const bool major = i == 0 || i == 5 || i == 10;
        // Ticks start at radius 18.7, clear of the well, so blackening it does not cut them.
        const double r0 = kWellRadius + 1.2;
        const double r1 = major ? kWellRadius + 4.8 : kWellRadius + 3.2;
        p.setPen(QPen(major ? colour::kLegend : colour::kLegendDim, major ? 1.3 : 1.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(c + d * r0, c + d * r1);
    }

    p.setPen(colour::kLegend);
    p.setFont(legendFont(8));
    const QPointF dl = direction(kStartDeg);
    const QPointF dh = direction(kStartDeg + kSweepDeg);
    const double rl = kWellRadius + 12.0;
    // At 210 degrees the x offset is -0.5 * 29.5, which puts the low legend at 10.75 and the high
    // one at 40.25. The limits 9.5 and 41.5 take hold only if the geometry changes, and then keep
    // the text from sliding off the picture.
    drawCentredText(p, QPointF(std::max(9.5, c.x() + dl.x() * rl), 51.0), low);
    drawCentredText(p, QPointF(std::min(41.5, c.x() + dh.x() * rl), 51.0), high);
    if (!mid.isEmpty()) {
        p.setPen(colour::kLegendDim);
        drawCentredText(p, QPointF(c.x(), 50.5), mid);
    }
    p.end();

    // The well under the knob is exactly black so the knob ORed over it
    // shows its own colours.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pixelDistance(img, x, y, c) <= kWellRadius)
                img.setPixel(x, y, qRgb(0, 0, 0));
    return img;
}

// Repeats the tick layout of knobScale on plain black, without panel or shadow; a change to the
// ticks there has to be made here too.
QImage centreScale()
{
    using namespace knob;
    QImage img = canvas(layout::kKnob);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = kCentre;
    for (int i = 0; i <= 10; ++i) {
        const QPointF d = direction(kStartDeg + kSweepDeg * i / 10.0);
        const bool major = i == 0 || i == 5 || i == 10;
        // No cap style is given, so QPen's square cap lengthens each tick by half the pen width at
        // both ends, unlike the flat caps in knobScale.
        p.setPen(QPen(major ? colour::kLegend : colour::kLegendDim, major ? 1.3 : 1.0));
        p.drawLine(c + d * (kWellRadius + 1.2), c + d * (kWellRadius + (major ? 4.8 : 3.2)));
    }
    p.setFont(legendFont(8));
    p.setPen(colour::kLegend);
    drawCentredText(p, QPointF(9.5, 51.0), QString(QChar(0x2212)) + QStringLiteral("10"));
    drawCentredText(p, QPointF(41.5, 51.0), QStringLiteral("+10"));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 2.0, 2.0);
    return img;
}

// The dots go down before the shadow and body, which cover those under the knob. Their loops count
// picture pixels up to 40 at any scale, since setPicturePixel fills the whole block of device
// pixels.
QImage smallKnob(const QColor &body)
{
    QImage img = canvas(QSize(40, 40));
    const QColor navy(0x10, 0x1a, 0x3a);
    img.fill(navy);
    QPainter p(&img);
    // The dotted panel: a dot every four pixels, unsmoothed.
    for (int y = 1; y < 40; y += 4)
        for (int x = 1; x < 40; x += 4)
            setPicturePixel(img, x, y, qRgb(0x2c, 0x3c, 0x70));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF c(20, 20);
    // Same radius as the body but shifted, so only a crescent at the lower right remains visible.
    p.setBrush(QColor(0, 0, 0));
    p.drawEllipse(c + QPointF(1, 1.5), 15, 15);
    QRadialGradient g(c + QPointF(-5, -6), 20);
    g.setColorAt(0.0, body.lighter(150));
    g.setColorAt(0.6, body);
    g.setColorAt(1.0, body.darker(250));
    p.setBrush(g);
    p.drawEllipse(c, 15, 15);
    return img;
}

QImage smallPointerFrame(int index, int count)
{
    QImage img = canvas(QSize(40, 40));
    img.fill(Qt::white);
    QPainter p(&img);
    // Smoothing would add greys; without it the picture holds just black and white, and a
    // two-colour palette loses nothing.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPointF c(20, 20);
    const QPointF d = knob::direction(frameAngle(index, count));
    p.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::FlatCap));
    // Of 29 frames, index 14 points straight up: the line runs from y = 15 to y = 7 at x = 20.
    p.drawLine(c + d * 5.0, c + d * 13.0);
    return img;
}

QImage whiteMask()
{
    // Goes through canvas so that the mask keeps the same device size as the other small-knob
    // pictures at each scale.
    QImage img = canvas(QSize(40, 40));
    img.fill(Qt::white);
    return img;
}

} // namespace resgen
