/*
 * Paints the main window's fixed artwork into QImages: the panel background with its lettering,
 * and the dB scale that stands beside the graph. Places shared with the graph and knobs come from
 * the layout constants; the rest are pixel positions within the 612 x 432 panel. stripRows gives
 * the rows, dbStrip puts ticks and labels on them, and mainPanel copies the finished strip in, so
 * panel and separate strip cannot drift apart. mainPanel paints back to front, so each recess must
 * be filled before the lines and legends that lie on it.
 */
#include "tools/resgen/panelart.h"

#include "tools/resgen/brandart.h"
#include "tools/resgen/housestyle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace resgen {

QList<int> stripRows(bool high)
{
    // The graph is 125 rows high with its centre line on row 62; its grid
    // lines lie 19 and 37 rows from the centre at high resolution and 21 and
    // 41 rows at low resolution; the top and bottom rows are the ends of
    // the scale.
    const int centre = layout::kGraph.height() / 2;
    // The offsets are the label values scaled to the 62 rows between centre and edge: 3 of 10 dB
    // gives 18.6, so 19, and 10 of 30 dB gives 20.7, so 21.
    const int inner = high ? 19 : 21;
    const int outer = high ? 37 : 41;
    // Top to bottom, the order dbStrip's labels rely on. High resolution gives 0, 25, 43, 62, 81,
    // 99, 124; the last is height - 1 because rows count from 0.
    return {0, centre - outer, centre - inner, centre, centre + inner, centre + outer,
            layout::kGraph.height() - 1};
}

QImage dbStrip(bool high)
{
    const QRect r = layout::kStrip;
    QImage img = canvas(r.size());
    img.fill(colour::kDisplay);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(legendFont(8));
    // Seven labels, paired by index with the seven rows of stripRows. A change to one list needs
    // the same change to the other, and 0dB must stay at index 3 to get the accent colour.
    const QStringList labels = high ? QStringList{"+10", "+6", "+3", "0dB", "-3", "-6", "-10"}
                                    : QStringList{"+30", "+20", "+10", "0dB", "-10", "-20", "-30"};
    const QList<int> rows = stripRows(high);
    // Rows count from the top of the graph, but this image starts at the top of the strip; the
    // offset converts one to the other.
    const int offset = layout::kGraph.top() - r.top();
    for (int i = 0; i < rows.size(); ++i) {
        const int y = rows[i] + offset;
        const bool zero = i == 3;
        p.fillRect(QRect(0, y, 2, 1), zero ? colour::kAccent : colour::kLegendDim);
        p.setPen(zero ? colour::kAccent : colour::kLegend);
        QString text = labels[i];
        text.replace('-', QChar(0x2212)); // a true minus, as wide as the plus
        drawRightText(p, QPointF(r.width() - 0.5, y + 0.5), text);
    }
    return img;
}

namespace {

// x of the graph's frequency line for f Hz, as the graph places it.
int graphColumn(double f)
{
    // Logarithmic position between 20 Hz and 20 kHz, rounded to the nearest column: 20 Hz gives 0,
    // and 200 Hz, one decade of three, gives a third of the width. The arithmetic stays in float
    // because a double could round to a neighbouring column and part the legend from its line.
    const float e = float(std::log(20000.0)) - float(std::log(20.0));
    const float g = float(std::log(f)) - float(std::log(20.0));
    return int(g / e * layout::kGraph.width() + 0.5f);
}

// Draws the outline twice, shifted half a pixel up-left and half a pixel down-right, as if lit
// from the top left: dark above and light below looks sunken, the reverse raised. The brush is
// cleared first so that the outlines do not fill over what they surround. Pen and brush stay
// changed for the caller.
void engrave(QPainter &p, const QRectF &r, double radius, bool recessed)
{
    p.setBrush(Qt::NoBrush);
    const QColor dark(0, 0, 0, 150), light(255, 255, 255, 28);
    p.setPen(QPen(recessed ? dark : light, 1.0));
    p.drawRoundedRect(r.translated(-0.5, -0.5), radius, radius);
    p.setPen(QPen(recessed ? light : dark, 1.0));
    p.drawRoundedRect(r.translated(0.5, 0.5), radius, radius);
}

// A groove of two adjacent lines, dark at column x and light at x + 1. The half-pixel offsets
// centre each one-pixel pen on its column; on whole coordinates antialiasing would smear it over
// two.
void verticalRule(QPainter &p, double x, double top, double bottom)
{
    p.setPen(QPen(QColor(0, 0, 0, 120), 1.0));
    p.drawLine(QPointF(x + 0.5, top), QPointF(x + 0.5, bottom));
    p.setPen(QPen(QColor(255, 255, 255, 22), 1.0));
    p.drawLine(QPointF(x + 1.5, top), QPointF(x + 1.5, bottom));
}

} // namespace

QImage mainPanel()
{
    QImage img = brushedPanel(QSize(612, 432), 0);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Title over the display.
    p.setPen(colour::kAccent);
    QFont title = legendFont(12, true, false);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    p.setFont(title);
    drawLeftText(p, QPointF(layout::kBezel.left() + 2, 13.0), QStringLiteral("FENWAVE"));
    // Measured with the title's own font, letter spacing already set, so that the subtitle starts
    // 8 pixels after the title however wide the font renders.
    const double titleWidth = legendWidth(title, QStringLiteral("FENWAVE"));
    p.setPen(colour::kLegendDim);
    QFont sub = legendFont(8);
    sub.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(sub);
    drawLeftText(p, QPointF(layout::kBezel.left() + 2 + titleWidth + 8, 13.0),
                 QStringLiteral("FOUR-BAND PARAMETRIC EQUALISER"));

    // The display: a recess holding the graph, its dB strip and its
    // frequency legends.
    const QRectF bezel = QRectF(layout::kBezel).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(colour::kDisplay);
    p.drawRoundedRect(bezel, 3, 3);
    engrave(p, bezel.adjusted(-1, -1, 1, 1), 4, true);
    const QRect g = layout::kGraph;
    p.fillRect(g, Qt::black);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x3b, 0x40, 0x47), 1.0));
    // Runs through the centres of the pixels just outside the graph, so the frame covers none of
    // the graph's own rows or columns.
    p.drawRect(QRectF(g.left() - 0.5, g.top() - 0.5, g.width() + 1.0, g.height() + 1.0));

    // Frequency legends under the graph's frequency lines.
    p.setFont(legendFont(8));
    const QList<std::pair<double, QString>> freqs{{20, "20"},     {50, "50"},   {100, "100"},
                                                  {200, "200"},   {500, "500"}, {1000, "1k"},
                                                  {2000, "2k"},   {5000, "5k"}, {10000, "10k"},
                                                  {20000, "20k"}};
    for (const auto &[f, text] : freqs) {
        // 20 kHz computes to the full width, one column past the graph, so it is drawn on the last
        // column instead.
        const int x = g.left() + (f >= 20000 ? g.width() - 1 : graphColumn(f));
        // Row bottom + 1 belongs to the frame, so the tick starts one row below it.
        p.fillRect(QRect(x, g.bottom() + 2, 1, 3), colour::kLegendDim);
        p.setPen(colour::kLegend);
        drawCentredText(p, QPointF(x + 0.5, g.bottom() + 11.5), text);
    }

    // The high-resolution strip, exactly as picture 17 draws it.
    p.drawImage(layout::kStrip.topLeft(), dbStrip(true));

    // Numbers beside the three example keys.
    p.setFont(legendFont(9));
    for (int i = 0; i < 3; ++i) {
        p.setPen(colour::kLegendDim);
        drawCentredText(p, QPointF(539.5, 115 + 25 * i + 10.0), QString::number(i + 1));
    }

    // Lower deck: band captions, row legends and rules between bands.
    const QStringList bands{"LF", "LM", "HM", "HF"};
    for (int b = 0; b < 4; ++b) {
        const double cx = layout::kKnobColumn0 + layout::kKnobColumnStep * b + layout::kKnob.width() / 2.0;
        p.setPen(colour::kLegend);
        QFont cap = legendFont(11, true, false);
        cap.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
        p.setFont(cap);
        drawCentredText(p, QPointF(cx + 0.5, 230.5), bands[b]);
        p.setPen(QPen(colour::kAccent, 1.0));
        p.drawLine(QPointF(cx - 9, 238.5), QPointF(cx + 10, 238.5));
    }
    // Starts at 1 because a rule stands to the left of its band, and LF has no band before it.
    for (int b = 1; b < 4; ++b)
        verticalRule(p, layout::kKnobColumn0 + layout::kKnobColumnStep * b - 31, 222, 398);
    // Parts the HF column from the logo area on its right.
    verticalRule(p, 452, 222, 398);
    const double freqMid = layout::kFreqKnobY + 25.5;
    const double gainMid = layout::kGainKnobY + 25.5;
    p.setPen(colour::kLegend);
    p.setFont(legendFont(9));
    drawCentredText(p, QPointF(29.5, freqMid - 4), QStringLiteral("FREQ"));
    drawCentredText(p, QPointF(29.5, gainMid - 4), QStringLiteral("GAIN"));
    p.setPen(colour::kLegendDim);
    p.setFont(legendFont(8, false));
    drawCentredText(p, QPointF(29.5, freqMid + 8), QStringLiteral("Hz"));
    drawCentredText(p, QPointF(29.5, gainMid + 8), QStringLiteral("dB"));

    // The maker's logo on the right of the deck.
    drawTarvoLogo(p, QRectF(466, 286, 132, 30));
    p.setPen(colour::kLegendDim);
    QFont series = legendFont(8);
    series.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(series);
    // 532 is the middle of the logo's rectangle, 466 + 132 / 2.
    drawCentredText(p, QPointF(532, 332), QStringLiteral("VESK SERIES"));

    // Foot line.
    p.setPen(colour::kLegendDim);
    p.setFont(sub);
    drawCentredText(p, QPointF(306, 421), QStringLiteral("20 Hz \u2013 20 kHz  \u00b7  FOUR BANDS  \u00b7  \u00b110 / \u00b130 dB"));
    return img;
}

} // namespace resgen
