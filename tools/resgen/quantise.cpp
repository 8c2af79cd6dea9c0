/*
 * Reduces full-colour images to a small palette and maps their pixels onto it. choosePalette
 * counts the colours of all the images together, then either takes them as they are or splits them
 * into boxes and uses the mean of each box. toIndexed then turns one image into palette indices
 * using such a table. Colours are forced opaque before they are compared or counted, and colours
 * taken from the hash are sorted before use, so that the same input gives the same table on each
 * run.
 */
#include "tools/resgen/quantise.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <cstring>

namespace resgen {

namespace {

struct Entry {
    QRgb colour;
    qint64 count;
};

// A group of histogram colours that will become one palette entry. mean divides by the pixel
// count, so a box must hold at least one colour; the split below keeps both halves non-empty.
struct Box {
    QList<Entry> entries;
    qint64 weight() const
    {
        qint64 w = 0;
        for (const Entry &e : entries)
            w += e.count;
        return w;
    }
    // Widest channel and its spread.
    std::pair<int, int> widest() const
    {
        // Starts inverted so that the first colour sets both ends. On equal spreads the earlier
        // channel wins, red before green before blue.
        std::array<int, 3> lo{255, 255, 255}, hi{0, 0, 0};
        for (const Entry &e : entries) {
            const std::array<int, 3> c{qRed(e.colour), qGreen(e.colour), qBlue(e.colour)};
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], c[k]);
                hi[k] = std::max(hi[k], c[k]);
            }
        }
        int best = 0;
        for (int k = 1; k < 3; ++k)
            if (hi[k] - lo[k] > hi[best] - lo[best])
                best = k;
        return {best, hi[best] - lo[best]};
    }
    QRgb mean() const
    {
        double r = 0, g = 0, b = 0, w = 0;
        for (const Entry &e : entries) {
            r += qRed(e.colour) * double(e.count);
            g += qGreen(e.colour) * double(e.count);
            b += qBlue(e.colour) * double(e.count);
            w += double(e.count);
        }
        // Weighted by pixel count, so common colours pull the entry towards them; adding 0.5
        // rounds to nearest.
        return qRgb(int(r / w + 0.5), int(g / w + 0.5), int(b / w + 0.5));
    }
};

int channel(QRgb c, int k)
{
    return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c);
}

} // namespace

QList<QRgb> choosePalette(const QList<QImage> &images, int maxColours,
                          const QList<QRgb> &mustKeep, int minColours)
{
    QHash<QRgb, qint64> histogram;
    for (const QImage &src : images) {
        const QImage img = src.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
            for (int x = 0; x < img.width(); ++x)
                ++histogram[line[x] | 0xFF000000u];
        }
    }
    QList<QRgb> table;
    for (QRgb c : mustKeep) {
        // The same opaque form as the histogram keys; otherwise neither the duplicate test nor the
        // removal below would match.
        c |= 0xFF000000u;
        if (!table.contains(c))
            table.append(c);
        // Already in the table, so it must not take up another place or pull a box's mean towards
        // it.
        histogram.remove(c);
    }
    const int room = maxColours - int(table.size());
    if (histogram.size() <= room) {
        QList<QRgb> rest = histogram.keys();
        // QHash gives its keys in no fixed order, so without sorting the indices could change from
        // run to run.
        std::sort(rest.begin(), rest.end());
        table += rest;
    } else {
        QList<Box> boxes(1);
        for (auto it = histogram.cbegin(); it != histogram.cend(); ++it)
            boxes[0].entries.append({it.key(), it.value()});
        std::sort(boxes[0].entries.begin(), boxes[0].entries.end(),
                  [](const Entry &a, const Entry &b) { return a.colour < b.colour; });
        while (boxes.size() < room) {
            // Split the box with the largest spread weighted by its pixel count.
            int pick = -1;
            double bestScore = 0;
            for (int i = 0; i < boxes.size(); ++i) {
                if (boxes[i].entries.size() < 2)
                    continue;
                // The square root damps the pixel count, so large flat areas do not take every
                // split: spread 100 over 100 pixels scores 1000, spread 20 over 10000 pixels
                // scores 2000.
                const double score = double(boxes[i].widest().second) * std::sqrt(double(boxes[i].weight()));
                if (score > bestScore) {
                    bestScore = score;
                    pick = i;
                }
            }
            if (pick < 0)
                break;
            Box box = boxes.takeAt(pick);
            const int k = box.widest().first;
            // Stable, so colours equal in this channel keep their earlier order and the cut is
            // repeatable.
            std::stable_sort(box.entries.begin(), box.entries.end(), [k](const Entry &a, const Entry &b) {
                return channel(a.colour, k) < channel(b.colour, k);
            });
            const qint64 half = box.weight() / 2;
            qint64 run = 0;
            qsizetype cut = 1;
            // Cuts where the running count reaches half the pixels. Stopping before the last entry
            // leaves at least one colour above the cut: counts 1, 1, 8 have half 5, which is not
            // reached in time, so the cut falls after the second.
            for (qsizetype i = 0; i < box.entries.size() - 1; ++i) {
                run += box.entries[i].count;
                cut = i + 1;
                if (run >= half)
                    break;
            }
            Box upper;
            // Copied before the resize below discards these entries.
            upper.entries = box.entries.mid(cut);
            box.entries.resize(cut);
            boxes.append(box);
            boxes.append(upper);
        }
        for (const Box &b : boxes) {
            // Two boxes can average to the same colour, or to a kept one; it is entered once, so
            // the table may end up shorter than maxColours.
            const QRgb m = b.mean();
            if (!table.contains(m))
                table.append(m);
        }
    }
    while (table.size() < minColours)
        table.append(qRgb(0, 0, 0));
    return table;
}

// Each index is stored in one byte, so the table may hold at most 256 colours.
QImage toIndexed(const QImage &image, const QList<QRgb> &table)
{
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    QImage out(src.size(), QImage::Format_Indexed8);
    // Clear the whole buffer, row padding included: the BMP writer copies
    // whole rows, and uncleared padding would make every run's files differ.
    std::memset(out.bits(), 0, size_t(out.sizeInBytes()));
    out.setColorTable(table);
    // Remembers the index found for each colour, so the table is searched once per distinct colour
    // and not once per pixel.
    QHash<QRgb, uchar> cache;
    for (int y = 0; y < src.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        uchar *dst = out.scanLine(y);
        for (int x = 0; x < src.width(); ++x) {
            const QRgb c = in[x] | 0xFF000000u;
            auto it = cache.constFind(c);
            if (it == cache.cend()) {
                int best = 0;
                int bestDist = INT_MAX;
                for (int i = 0; i < table.size(); ++i) {
                    const int dr = qRed(c) - qRed(table[i]);
                    const int dg = qGreen(c) - qGreen(table[i]);
                    const int db = qBlue(c) - qBlue(table[i]);
                    // Weighted towards green as the eye is.
                    const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                    // Strictly less, so the lowest index wins a tie. An exact match has distance 0
                    // and cannot be displaced, and where the table holds a colour twice, such as
                    // black padding, the first is used.
                    if (d < bestDist) {
                        bestDist = d;
                        best = i;
                    }
                }
                it = cache.insert(c, uchar(best));
            }
            dst[x] = *it;
        }
    }
    return out;
}

} // namespace resgen
