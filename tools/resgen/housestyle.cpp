#include "housestyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>
#include <cstdint>

namespace resgen {

QPointF knob::direction(double clockwiseDeg)
{
    const double a = qDegreesToRadians(clockwiseDeg);
    return {std::sin(a), -std::cos(a)};
}

QFont legendFont(int pixelSize, bool bold, bool condensed)
{
    QFont f(condensed ? QStringLiteral("DejaVu Sans Condensed") : QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

namespace {
// Small integer hash giving a repeatable value in [-1, 1] per row.
double rowNoise(int y, std::uint32_t seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(y) * 0x9E3779B1u ^ seed;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    h *= 0xC2B2AE3Du;
    h ^= h >> 16;
    return (h & 0xFFFF) / 32767.5 - 1.0;
}
} // namespace

QColor panelRow(int y)
{
    constexpr int kHeight = 432;
    const double t = qBound(0.0, y / double(kHeight - 1), 1.0);
    const QColor &a = colour::kPanelTop;
    const QColor &b = colour::kPanelBottom;
    // Fine grain (one row) plus a softer streak spread over a few rows.
    double streak = 0;
    for (int k = -2; k <= 2; ++k)
        streak += rowNoise(y + k, 0xA5A5u) * (3 - std::abs(k));
    streak /= 9.0;
    double grain = 1.6 * rowNoise(y, 0x5EEDu) + 2.2 * streak;
    // The lower deck that carries the knobs is a shade darker, set off by
    // an engraved line (dark over light) at its top and bottom.
    if (y >= layout::kDeckTop && y < layout::kDeckBottom)
        grain -= 5.0;
    if (y == layout::kDeckTop - 2 || y == layout::kDeckBottom)
        grain -= 22.0;
    if (y == layout::kDeckTop - 1 || y == layout::kDeckBottom + 1)
        grain += 16.0;
    auto mix = [&](int ca, int cb) {
        return qBound(0, int(std::lround(ca + (cb - ca) * t + grain)), 255);
    };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QImage brushedPanel(QSize size, int originY)
{
    QImage img(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        const QRgb c = panelRow(originY + y).rgb();
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = c;
    }
    return img;
}

namespace {
QRectF inkBox(QPainter &p, const QString &text)
{
    // Cap height based box: legends are upper case or digits, so centre on
    // the cap height rather than the full ascent.
    QFontMetricsF fm(p.font());
    return QRectF(0, -fm.capHeight(), fm.horizontalAdvance(text), fm.capHeight());
}
} // namespace

void drawCentredText(QPainter &p, const QPointF &centre, const QString &text)
{
    const QRectF box = inkBox(p, text);
    p.drawText(QPointF(centre.x() - box.width() / 2, centre.y() + box.height() / 2), text);
}

void drawRightText(QPainter &p, const QPointF &rightMid, const QString &text)
{
    const QRectF box = inkBox(p, text);
    p.drawText(QPointF(rightMid.x() - box.width(), rightMid.y() + box.height() / 2), text);
}

void drawLeftText(QPainter &p, const QPointF &leftMid, const QString &text)
{
    const QRectF box = inkBox(p, text);
    p.drawText(QPointF(leftMid.x(), leftMid.y() + box.height() / 2), text);
}

} // namespace resgen
