#include "tools/resgen/housestyle.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QtMath>
#include <cstdint>

namespace resgen {

QPointF knob::direction(double clockwiseDeg)
{
    const double a = qDegreesToRadians(clockwiseDeg);
    return {std::sin(a), -std::cos(a)};
}

namespace {
int gPictureScale = 1;
} // namespace

void setPictureScale(int scale)
{
    gPictureScale = scale < 1 ? 1 : scale;
}

int pictureScale()
{
    return gPictureScale;
}

QImage canvas(QSize size, QImage::Format format)
{
    QImage img(size * gPictureScale, format);
    img.setDevicePixelRatio(gPictureScale);
    return img;
}

void setPicturePixel(QImage &img, int x, int y, QRgb colour)
{
    const int s = qRound(img.devicePixelRatio());
    for (int dy = 0; dy < s; ++dy)
        for (int dx = 0; dx < s; ++dx)
            img.setPixel(x * s + dx, y * s + dy, colour);
}

double pixelDistance(const QImage &img, int x, int y, QPointF c)
{
    const double s = img.devicePixelRatio();
    return std::hypot((x + 0.5) / s - c.x(), (y + 0.5) / s - c.y());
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
    QImage img = canvas(size);
    for (int y = 0; y < img.height(); ++y) {
        const QRgb c = panelRow(originY + y / gPictureScale).rgb();
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = c;
    }
    return img;
}

namespace {

const char kFontDir[] = "/usr/share/fonts/truetype/dejavu/";

QString fontFile(const QFont &f)
{
    const bool condensed = f.family().contains(QLatin1String("Condensed"));
    QString name = condensed ? QStringLiteral("DejaVuSansCondensed") : QStringLiteral("DejaVuSans");
    if (f.bold())
        name += QStringLiteral("-Bold");
    return QLatin1String(kFontDir) + name + QStringLiteral(".ttf");
}

// Legends are drawn from the font files themselves, glyph by glyph, so
// that no font matching can change the pictures from one run to the next.
struct Run {
    QString file;
    QRawFont raw;
    QGlyphRun glyphs;
    double width = 0;
};

Run layoutRun(const QFont &f, const QString &text)
{
    Run run;
    run.file = fontFile(f);
    run.raw = QRawFont(run.file, f.pixelSize(), QFont::PreferFullHinting);
    const QList<quint32> indexes = run.raw.glyphIndexesForString(text);
    const QList<QPointF> advances = run.raw.advancesForGlyphIndexes(indexes);
    const double spacing = f.letterSpacingType() == QFont::AbsoluteSpacing ? f.letterSpacing() : 0.0;
    QList<QPointF> positions;
    double x = 0;
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        positions.append(QPointF(x, 0));
        x += advances[i].x() + (i + 1 < indexes.size() ? spacing : 0.0);
    }
    run.width = x;
    run.glyphs.setRawFont(run.raw);
    run.glyphs.setGlyphIndexes(indexes);
    run.glyphs.setPositions(positions);
    return run;
}

// Draws with the left end of the ink's cap-height box at (left, mid),
// snapped to whole pixels so that hinted stems stay crisp.
void drawRun(QPainter &p, const Run &run, double left, double mid)
{
    const QPointF origin(std::round(left), std::round(mid + run.raw.capHeight() / 2.0));
    const int s = gPictureScale;
    if (s == 1) {
        p.drawGlyphRun(origin, run.glyphs);
        return;
    }
    // On the finer grid: the same layout, each glyph hinted and drawn at the
    // finer size.
    QGlyphRun fine = run.glyphs;
    fine.setRawFont(QRawFont(run.file, run.raw.pixelSize() * s, QFont::PreferFullHinting));
    QList<QPointF> positions = run.glyphs.positions();
    for (QPointF &pt : positions)
        pt *= s;
    fine.setPositions(positions);
    p.save();
    p.scale(1.0 / s, 1.0 / s);
    p.drawGlyphRun(origin * s, fine);
    p.restore();
}

} // namespace

bool legendFontsPresent()
{
    for (bool condensed : {false, true})
        for (bool bold : {false, true}) {
            QFont f = legendFont(8, bold, condensed);
            if (!QRawFont(fontFile(f), 8).isValid())
                return false;
        }
    return true;
}

double legendWidth(const QFont &font, const QString &text)
{
    return layoutRun(font, text).width;
}

void drawCentredText(QPainter &p, const QPointF &centre, const QString &text)
{
    const Run run = layoutRun(p.font(), text);
    drawRun(p, run, centre.x() - run.width / 2.0, centre.y());
}

void drawRightText(QPainter &p, const QPointF &rightMid, const QString &text)
{
    const Run run = layoutRun(p.font(), text);
    drawRun(p, run, rightMid.x() - run.width, rightMid.y());
}

void drawLeftText(QPainter &p, const QPointF &leftMid, const QString &text)
{
    drawRun(p, layoutRun(p.font(), text), leftMid.x(), leftMid.y());
}

} // namespace resgen
