// Every picture the program loads, at the size, depth and count it expects,
// and the files that live next to the program.

#include "resources/resources.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// The build must define the macro as a string literal, as QStringLiteral accepts nothing else.
const QString kDataDir = QStringLiteral(FENWAVE_DATA_DIR);

// Every picture exists at scale 1 and, for device pixel ratios above 1, at
// twice the size.
constexpr int kScales[] = {1, 2};

// A picture that cannot be loaded comes back as a null image of size 0 x 0, so loops over its
// pixels do not run. The first test below asserts that each picture loads, and the pixel tests
// build on that.
QImage bitmap(int id, int scale = 1)
{
    return QImage(fenwave::bitmapResource(id, scale));
}

// Brings indexed and 24-bit pictures to one form, so that colours are compared and not positions
// in a colour table. RGB32 pixels carry 0xFF in the top byte: white reads 0xFFFFFFFF and black
// 0xFF000000.
QImage rgb(int id, int scale = 1)
{
    return bitmap(id, scale).convertToFormat(QImage::Format_RGB32);
}

// Bits per pixel as written in the BMP file's header.
int fileBitDepth(int id, int scale = 1)
{
    // The depth is taken from the file because a loaded QImage cannot tell it: 4-bit and 8-bit
    // files both arrive as Indexed8. A failure gives -1, which matches no family's depth.
    QFile f(fenwave::bitmapResource(id, scale));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The depth is the 16-bit field at bytes 28 and 29, so 30 bytes are enough.
    const QByteArray head = f.read(30);
    if (head.size() < 30 || !head.startsWith("BM"))
        return -1;
    return qFromLittleEndian<quint16>(head.constData() + 28);
}

// A run of consecutive picture numbers that share size and depth: first 1501 with count 88 covers
// 1501 to 1588. The tests multiply the size by the scale, so it is given here for scale 1.
struct Family {
    int first;
    int count;
    QSize size;
    int bits; // file depth: 4, 8 or 24
};

// The picture families of the program: frames, masks, coloured knobs,
// keys, scales, strips, panel and logo.
const Family kFamilies[] = {
    {1, 2, {80, 20}, 8},      // FLATTEN up, pressed
    {3, 8, {62, 20}, 8},      // HI RES, LO RES: dark and red lamp, up and pressed
    {11, 5, {51, 56}, 8},     // four frequency scales and the gain scale
    {16, 2, {20, 134}, 8},    // dB strips
    {18, 4, {80, 20}, 8},     // EXAMPLE: dark and red lamp, up and pressed
    {26, 1, {612, 432}, 8},   // panel
    {121, 1, {230, 36}, 8},   // contact box logo
    {1501, 88, {51, 56}, 8},  // grey-pointer knob frames
    {1600, 1, {40, 40}, 24},  // mask
    {1601, 7, {40, 40}, 4},   // coloured knobs
    {1608, 29, {40, 40}, 4},  // small pointer frames
    {1637, 1, {51, 56}, 8},   // centre scale
    {31000, 88, {51, 56}, 8}, // green-pointer knob frames
};

TEST(Pictures, EveryPictureHasItsSizeDepthAndColourTable)
{
    for (int scale : kScales)
    for (const Family &fam : kFamilies) {
        for (int id = fam.first; id < fam.first + fam.count; ++id) {
            SCOPED_TRACE(testing::Message() << id << " at scale " << scale);
            const QImage img = bitmap(id, scale);
            ASSERT_FALSE(img.isNull());
            EXPECT_EQ(img.size(), fam.size * scale);
            EXPECT_EQ(fileBitDepth(id, scale), fam.bits);
            if (fam.bits == 24) {
                EXPECT_EQ(img.format(), QImage::Format_RGB32);
            } else {
                EXPECT_EQ(img.format(), QImage::Format_Indexed8);
                if (fam.bits == 8) {
                    // A table of 16 colours or fewer would fit into 4 bits, so an 8-bit file has
                    // to need more.
                    EXPECT_GE(img.colorCount(), 17);
                    EXPECT_LE(img.colorCount(), 256);
                } else {
                    EXPECT_GE(img.colorCount(), 2);
                    EXPECT_LE(img.colorCount(), 16);
                }
            }
        }
    }
}

TEST(Pictures, ResourceFolderHoldsExactlyTheProgramsPictures)
{
    // Comparing whole sets catches both a missing file and one left in the folder that no family
    // lists.
    QSet<QString> expected;
    for (const Family &fam : kFamilies)
        for (int id = fam.first; id < fam.first + fam.count; ++id) {
            expected.insert(QStringLiteral("%1.bmp").arg(id));
            expected.insert(QStringLiteral("%1@2x.bmp").arg(id));
        }
    const QStringList found = QDir(QStringLiteral(":/bitmaps")).entryList(QDir::Files);
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), expected);
    // The family counts add up to 237, and each picture has two sizes, which makes 474 names. A
    // set drops duplicates, so two families with overlapping numbers would make it smaller.
    EXPECT_EQ(expected.size(), 2 * 237);

    const QImage icon(fenwave::iconResource());
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(256, 256)) << "installed as the 256x256 theme icon";
    EXPECT_TRUE(icon.hasAlphaChannel());
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "the icon's corners are transparent";
}

TEST(Pictures, MasksArePureBlackAndWhite)
{
    for (int scale : kScales) {
    SCOPED_TRACE(scale);
    const QImage mask = rgb(1600, scale);
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x)
            ASSERT_EQ(mask.pixel(x, y), 0xFFFFFFFFu) << x << "," << y;

    // The small pointer frames, drawn in exact black on white; a single blended shade at the edge
    // of a line fails the test.
    for (int id = 1608; id <= 1636; ++id) {
        SCOPED_TRACE(id);
        const QImage img = rgb(id, scale);
        int black = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                ASSERT_TRUE(c == 0xFFFFFFFFu || c == 0xFF000000u) << x << "," << y;
                black += c == 0xFF000000u;
            }
        EXPECT_GT(black, 10) << "the pointer line is drawn";
    }
    }
}

// Counts strongly red pixels. The limits on green and blue keep white out: (220, 60, 60) counts,
// (255, 255, 255) does not, and neither does a dark red below 200.
int litLampPixels(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) < 120 && qBlue(c) < 120;
        }
    return n;
}

TEST(Pictures, KeysShowTheirLampAndPressedLooks)
{
    struct Key {
        int up, pressed;
        bool lit;
    };
    // Hi Res and Lo Res: dark lamp (3, 4; 7, 8), red lamp (5, 6; 9, 10);
    // Example: dark (18, 19), red (20, 21); Flatten has no lamp (1, 2).
    const Key keys[] = {{1, 2, false},   {3, 4, false},   {5, 6, true},   {7, 8, false},
                        {9, 10, true},   {18, 19, false}, {20, 21, true}};
    // Dark and lampless keys must have no lit pixel at all, so one bright red pixel in their
    // legend or frame is enough to fail.
    for (const Key &k : keys) {
        SCOPED_TRACE(k.up);
        const QImage up = rgb(k.up), pressed = rgb(k.pressed);
        EXPECT_NE(up, pressed) << "the pressed look differs";
        if (k.lit) {
            EXPECT_GE(litLampPixels(up), 6);
            EXPECT_GE(litLampPixels(pressed), 6);
        } else {
            EXPECT_EQ(litLampPixels(up), 0);
            EXPECT_EQ(litLampPixels(pressed), 0);
        }
    }
    // The two resolution keys carry different legends.
    EXPECT_NE(rgb(3), rgb(7));
    // Each band has its own frequency scale, and the gain scale is another.
    for (int a = 11; a <= 15; ++a)
        for (int b = a + 1; b <= 15; ++b)
            EXPECT_NE(rgb(a), rgb(b)) << a << " and " << b;
}

// Clockwise angle from 12 o'clock, in degrees, of the centroid of the
// pointer-coloured pixels of a knob frame.
double pointerAngle(const QImage &frame, bool green)
{
    // Sums of the offsets from the knob's centre, which lies at (25.5, 25.5) in a 51-pixel-wide
    // frame. Adding 0.5 takes the middle of a pixel, so x = 25 gives an offset of 0. The centre is
    // fixed for scale 1, so frames of double size must not be passed in.
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y);
            const int r = qRed(c), g = qGreen(c), b = qBlue(c);
            // The pointer is told from the rest of the knob by hue, not brightness: green must
            // lead red and blue, or, for the grey pointer, blue must lead red and be fairly
            // bright.
            const bool pointer = green ? (g - r > 40 && g - b > 20) : (b - r > 25 && b > 120);
            if (pointer) {
                sx += x + 0.5 - 25.5;
                sy += y + 0.5 - 25.5;
                ++n;
            }
        }
    // Too few pixels give no reliable direction. Callers must test for NaN first, since each
    // ordered comparison with it is false.
    if (n < 4)
        return std::nan("");
    // Image rows grow downwards, so -sy points up, and passing sx first makes 12 o'clock 0 and 3
    // o'clock 90. Dividing by n is not needed, as it would not change the ratio. A pointer
    // straight to the left gives -90, which becomes 270.
    double deg = std::atan2(sx, -sy) * 180.0 / std::numbers::pi;
    return deg < 0 ? deg + 360.0 : deg;
}

TEST(Pictures, KnobFramesSweepFromSevenToFiveOClock)
{
    for (const auto &[first, green] : {std::pair{1501, false}, std::pair{31000, true}}) {
        SCOPED_TRACE(first);
        double previous = -1;
        for (int i = 0; i < 88; ++i) {
            double a = pointerAngle(rgb(first + i), green);
            ASSERT_FALSE(std::isnan(a)) << "frame " << i << " shows its pointer";
            // The cut at 180 lies in the middle of the gap the knob does not reach. Frame 0 stays
            // at about 210, 12 o'clock becomes 360, and 5 o'clock goes from 150 to 510, so the
            // angles rise without a jump.
            if (a < 180.0)
                a += 360.0; // unwrap: the sweep passes 12 o'clock
            if (i == 0) {
                EXPECT_NEAR(a, 210.0, 12.0) << "frame 0 points to about 7 o'clock";
            }
            if (i == 87) {
                EXPECT_NEAR(a, 510.0, 12.0) << "frame 87 points to about 5 o'clock";
            }
            // Strictly greater: two equal neighbouring frames fail. The full sweep is about 300
            // degrees in 87 steps, roughly 3.4 degrees a frame.
            EXPECT_GT(a, previous) << "frame " << i << " turns further than the one before";
            previous = a;
        }
    }
}

TEST(Pictures, KnobFramesOrOverEveryScaleWithoutMixingColours)
{
    // The rotary ORs a frame over its scale: wherever a frame is lit the
    // scale must be black, or the two colours would mix bitwise.
    for (int scale : kScales) {
    SCOPED_TRACE(scale);
    const int w = 51 * scale, h = 56 * scale;
    // Collects each pixel that is lit in at least one of the 176 frames. Each scale is then
    // checked once against this union instead of against frame after frame.
    QImage lit(w, h, QImage::Format_Mono);
    lit.fill(0);
    int litCount = 0;
    for (int first : {1501, 31000})
        for (int i = 0; i < 88; ++i) {
            // The mask 0xFFFFFF in the test below drops the top byte, which RGB32 sets to 0xFF;
            // without it no pixel would count as black.
            const QImage f = rgb(first + i, scale);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((f.pixel(x, y) & 0xFFFFFF) != 0 && lit.pixelIndex(x, y) == 0) {
                        lit.setPixel(x, y, 1);
                        ++litCount;
                    }
        }
    // The area grows with the square of the scale, and so does the limit: 500 of 2856 pixels at
    // scale 1, 2000 at scale 2.
    EXPECT_GT(litCount, 500 * scale * scale) << "the knob itself is drawn";
    for (int id = 11; id <= 15; ++id) {
        const QImage picture = rgb(id, scale);
        int scaleLit = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (lit.pixelIndex(x, y)) {
                    ASSERT_EQ(picture.pixel(x, y) & 0xFFFFFF, 0u) << "scale " << id << " at " << x << "," << y;
                }
                // Counted so that a scale that is black all over, which would pass the overlap
                // check, fails below.
                scaleLit += (picture.pixel(x, y) & 0xFFFFFF) != 0;
            }
        EXPECT_GT(scaleLit, 500 * scale * scale) << "scale " << id << " shows its markings";
    }
    }
}

TEST(Pictures, ScalesJoinThePanelWithoutASeam)
{
    // The edge pixels of every knob scale are those of the panel around it.
    for (int s : kScales) {
    const QImage panel = rgb(26, s);
    const int w = 51 * s, h = 56 * s;
    for (int band = 0; band < 4; ++band) {
        // The four columns start at x = 59, 169, 279 and 389 at scale 1.
        const int x0 = (59 + 110 * band) * s;
        // Each column holds its own frequency scale, 11 to 14, at the top and below it the gain
        // scale 15, which all four columns share. That one picture must therefore match the panel
        // in four places.
        for (const auto &[id, y0] : {std::pair{11 + band, 260 * s}, std::pair{15, 336 * s}}) {
            SCOPED_TRACE(testing::Message() << "scale " << id << " at " << x0 << "," << y0 << ", " << s << "x");
            const QImage scale = rgb(id, s);
            // Just the outermost rows and columns are compared; inside them scale and panel may
            // differ.
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(scale.pixel(x, 0), panel.pixel(x0 + x, y0));
                EXPECT_EQ(scale.pixel(x, h - 1), panel.pixel(x0 + x, y0 + h - 1));
            }
            for (int y = 0; y < h; ++y) {
                EXPECT_EQ(scale.pixel(0, y), panel.pixel(x0, y0 + y));
                EXPECT_EQ(scale.pixel(w - 1, y), panel.pixel(x0 + w - 1, y0 + y));
            }
        }
    }
    }
}

// Graph rows (0 = top of the 125-row graph) on which the graph draws its
// lines: top and bottom edge, the two grid pairs and the centre line.
QList<int> graphLineRows(bool high)
{
    // Integer division gives row 62. With high set the rows are 0, 25, 43, 62, 81, 99 and 124;
    // otherwise 0, 21, 41, 62, 83, 103 and 124.
    const int centre = 125 / 2;
    const int inner = high ? 19 : 21;
    const int outer = high ? 37 : 41;
    QList<int> rows{0, 124, centre, centre - inner, centre + inner, centre - outer, centre + outer};
    // The test collects ticks from top to bottom and compares the lists in order, so the rows have
    // to be sorted.
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(Pictures, DbStripTicksLineUpWithTheGraphRows)
{
    // The strip sits at (410, 30), the graph's top row at y 35.
    // At twice the size a tick covers two rows of the finer grid.
    for (int scale : kScales)
    for (const auto &[id, high] : {std::pair{17, true}, std::pair{16, false}}) {
        SCOPED_TRACE(testing::Message() << id << " at scale " << scale);
        const QImage strip = rgb(id, scale);
        QList<int> ticks;
        // Reads the strip's first column. Dividing by the scale maps both rows of a doubled tick
        // to one, and the check against the last entry drops the second. Subtracting 5 turns strip
        // rows into graph rows: at scale 2, y = 10 and 11 both give 5, hence graph row 0. A bright
        // pixel elsewhere in this column shows up as an extra tick and fails.
        for (int y = 0; y < strip.height(); ++y)
            if (qGray(strip.pixel(0, y)) > 80 && (ticks.isEmpty() || ticks.back() != y / scale - 5))
                ticks.append(y / scale - 5);
        EXPECT_EQ(ticks, graphLineRows(high));
    }
    EXPECT_NE(rgb(16), rgb(17));
}

TEST(Pictures, PanelCarriesTheHighResolutionStrip)
{
    // The strip is part of the panel picture too, so a change to picture 17 needs the same change
    // in picture 26, at both sizes.
    for (int s : kScales)
        EXPECT_EQ(rgb(26, s).copy(410 * s, 30 * s, 20 * s, 134 * s), rgb(17, s)) << s;
}

// The @2x pictures are drawn on the finer grid, not enlarged from the 1x
// ones, and still show the same picture: reduced to half size again they
// stay close to it.  (The masks are exact black and white: enlarging gives
// the all-white one, and the pointer lines along an axis, exactly.)
TEST(Pictures, DoubleSizePicturesAreDrawnAtTwiceTheSize)
{
    for (const Family &fam : kFamilies)
        for (int id = fam.first; id < fam.first + fam.count; ++id) {
            SCOPED_TRACE(id);
            const QImage one = rgb(id), two = rgb(id, 2);
            const bool mask = id == 1600 || (id >= 1608 && id <= 1636);
            if (!mask) {
                // FastTransformation repeats pixels without blending, so equality would mean the
                // large picture holds no finer detail.
                EXPECT_NE(two, one.scaled(one.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
            }
            // The smooth reduction blends neighbouring pixels, which brings the finer drawing back
            // to a size where it can be compared pixel by pixel.
            const QImage half = two.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            double difference = 0;
            for (int y = 0; y < one.height(); ++y)
                for (int x = 0; x < one.width(); ++x) {
                    const QRgb a = one.pixel(x, y), b = half.pixel(x, y);
                    difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
            // The sum runs over three channels of each pixel. An 80 x 20 key has 4800 channel
            // values, so its sum must stay below 76800 for a mean under 16 of 255.
            EXPECT_LT(difference / (3.0 * one.width() * one.height()), 16.0) << "mean difference per channel";
        }
}

TEST(DataFiles, SplashPictureLoads)
{
    const QString path = QDir(kDataDir).filePath("VeskEqsplash.bmp");
    const QImage splash(path);
    ASSERT_FALSE(splash.isNull());
    EXPECT_EQ(splash.format(), QImage::Format_Indexed8);
    EXPECT_GE(splash.colorCount(), 17);
    EXPECT_GE(splash.width(), 200);
    EXPECT_LE(splash.width(), 800);
    EXPECT_GE(splash.height(), 150);
    EXPECT_LE(splash.height(), 600);
    // Drawn again at twice the size for screens above 100 %.
    const QImage fine(QDir(kDataDir).filePath("VeskEqsplash@2x.bmp"));
    EXPECT_EQ(fine.size(), splash.size() * 2);
    EXPECT_EQ(fine.format(), QImage::Format_Indexed8);
}

TEST(DataFiles, ChimeIsShortSixteenBitPcm)
{
    QFile f(QDir(kDataDir).filePath("Tarvo.wav"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray wav = f.readAll();
    // The shortest layout takes 44 bytes: 12 for the RIFF header, 24 for the format chunk and 8
    // for the head of the data chunk. With that many present, the fixed offsets read below lie
    // inside the file.
    ASSERT_GE(wav.size(), 44);
    const char *d = wav.constData();
    ASSERT_EQ(wav.left(4), "RIFF");
    // The RIFF size leaves out its own eight bytes of tag and length.
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 4), quint32(wav.size() - 8));
    ASSERT_EQ(wav.mid(8, 8), "WAVEfmt ");
    const quint32 fmtSize = qFromLittleEndian<quint32>(d + 16);
    ASSERT_GE(fmtSize, 16u);
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 20), 1) << "PCM";
    const int channels = qFromLittleEndian<quint16>(d + 22);
    const quint32 rate = qFromLittleEndian<quint32>(d + 24);
    EXPECT_TRUE(channels == 1 || channels == 2);
    EXPECT_EQ(qFromLittleEndian<quint16>(d + 34), 16) << "bits per sample";
    EXPECT_EQ(qFromLittleEndian<quint32>(d + 28), rate * channels * 2) << "byte rate";
    // The data chunk must follow the format chunk directly; with a format size of 16 it starts at
    // byte 36. Any other chunk in between fails the next check.
    const qsizetype dataAt = 20 + fmtSize;
    ASSERT_EQ(wav.mid(dataAt, 4), "data");
    const quint32 bytes = qFromLittleEndian<quint32>(d + dataAt + 4);
    // The samples must end exactly where the file ends, which also keeps the sample loop below
    // within the buffer.
    ASSERT_EQ(qsizetype(dataAt + 8 + bytes), wav.size());
    // Counts the values of all channels together, so the length divides by the channels as well.
    // At 44100 Hz in stereo, 176400 bytes are 88200 samples and last one second.
    const int samples = int(bytes / 2);
    const double seconds = double(samples) / channels / rate;
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 3.0);
    const auto *pcm = reinterpret_cast<const uchar *>(d + dataAt + 8);
    int peak = 0;
    // Widened to int before abs, so that -32768 becomes 32768 and is caught by the clipping check
    // instead of overflowing.
    for (int i = 0; i < samples; ++i)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(pcm + 2 * i))));
    EXPECT_GT(peak, 32768 / 4) << "audible: louder than -12 dBFS";
    EXPECT_LT(peak, 32767) << "not clipped";
    EXPECT_LT(std::abs(int(qFromLittleEndian<qint16>(pcm))), 200) << "starts without a click";
    // The last sample begins two bytes before the end of the data.
    EXPECT_LT(std::abs(int(qFromLittleEndian<qint16>(pcm + bytes - 2))), 200) << "ends without a click";
}

// A file that cannot be opened reads as an empty string, so callers check for content before they
// rely on it.
QString readText(const QString &name)
{
    QFile f(QDir(kDataDir).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

TEST(DataFiles, HelpFileHasContentsAndBothContextTopics)
{
    const QString html = readText("VeskEqHelp.hlp");
    ASSERT_FALSE(html.isEmpty());
    EXPECT_TRUE(Qt::mightBeRichText(html)) << "the viewer must take the .hlp file as HTML";
    QTextDocument doc;
    doc.setHtml(html);
    QSet<QString> anchors;
    QSet<QString> links;
    // Qt keeps anchors and links as properties of a text fragment's character format, so each
    // fragment of each block has to be visited.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat cf = it.fragment().charFormat();
            for (const QString &n : cf.anchorNames())
                anchors.insert(n);
            // Links within the page start with '#', which is cut off so that "#context1" can be
            // looked up as the anchor "context1". Links to other places are left out.
            if (cf.anchorHref().startsWith('#'))
                links.insert(cf.anchorHref().mid(1));
        }
    for (const char *topic : {"contents", "context1", "context2"})
        EXPECT_TRUE(anchors.contains(QLatin1String(topic))) << topic;
    EXPECT_FALSE(links.isEmpty());
    for (const QString &l : links)
        EXPECT_TRUE(anchors.contains(l)) << "link to a missing topic: " << l.toStdString();
    const QString text = doc.toPlainText();
    for (const char *key : {"Alt+F", "Alt+H", "Alt+L", "Ctrl+D", "F1"})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key;
}

TEST(DataFiles, WebSiteFileIsHtmlPointingOnlyAtExampleOrg)
{
    const QStringList html = QDir(kDataDir).entryList({"*.html"}, QDir::Files);
    // The page is found by its extension, so a second .html file in the data folder breaks this
    // test.
    ASSERT_EQ(html.size(), 1);
    const QString page = readText(html.first());
    QTextDocument doc;
    doc.setHtml(page);
    EXPECT_FALSE(doc.metaInformation(QTextDocument::DocumentTitle).isEmpty());
    const QRegularExpression hrefs(QStringLiteral("href=\"([^\"]+)\""));
    int count = 0;
    for (auto it = hrefs.globalMatch(page); it.hasNext(); ++count) {
        const QUrl url(it.next().captured(1));
        EXPECT_TRUE(url.host() == "example.org" || url.host().endsWith(".example.org")) << url.toString().toStdString();
    }
    // A page without links would pass the loop untested.
    EXPECT_GT(count, 0);
}

TEST(DataFiles, DesktopEntryIsCompleteAndItsIconExists)
{
    const QString text = readText("org.example.Fenwave.desktop");
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "[Desktop Entry]");
    QMap<QString, QString> keys;
    for (const QString &line : lines.mid(1)) {
        ASSERT_FALSE(line.startsWith('[')) << "one group only";
        const qsizetype eq = line.indexOf('=');
        // Rejects a line without '=' (-1) and one with an empty key (0). Splitting at the first
        // '=' lets a value contain more of them.
        ASSERT_GT(eq, 0) << line.toStdString();
        // Checked before inserting, because QMap::insert would replace the earlier value without a
        // sign.
        EXPECT_FALSE(keys.contains(line.left(eq))) << "key given twice: " << line.toStdString();
        keys.insert(line.left(eq), line.mid(eq + 1));
    }
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Fenwave");
    EXPECT_EQ(keys.value("Exec"), "fenwave");
    EXPECT_EQ(keys.value("Categories"), "AudioVideo;Audio;");
    const QString icon = keys.value("Icon");
    ASSERT_FALSE(icon.isEmpty());
    // The entry names the icon without an extension, so ".png" is added here to find the file.
    const QImage png(QDir(kDataDir).filePath(icon + ".png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png, QImage(fenwave::iconResource())) << "the desktop icon is the program icon";
}

} // namespace

int main(int argc, char **argv)
{
    // Lets the tests run without a display, yet leaves a platform chosen by the caller alone. It
    // has to be set before QGuiApplication is created, which reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before the tests run, since QTextDocument needs the fonts it sets up; this is why
    // the tests bring their own main.
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
