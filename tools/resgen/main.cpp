// fenwave_resgen: draws the program's pictures, the splash picture, the icon
// and the start-up chime, and writes them into the source tree.
//
//   fenwave_resgen <source root> [--preview <folder>]
//
// <source root> may be any folder: tools/checks/pictures.sh draws into a
// scratch one and compares it with what is committed.
//
// Pictures are drawn antialiased in 32 bits, then reduced to 8 or 4 bits
// with palettes shared by the pictures that meet on screen.

#include "tools/resgen/brandart.h"
#include "tools/resgen/chime.h"
#include "tools/resgen/housestyle.h"
#include "tools/resgen/keyart.h"
#include "tools/resgen/knobart.h"
#include "tools/resgen/panelart.h"
#include "tools/resgen/picturenames.h"
#include "tools/resgen/quantise.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QPainter>
#include <QSet>
#include <cstdio>

using namespace resgen;

namespace {

// The ids of the bitmaps written, checked against their names.
QSet<int> gWritten;

struct Picture {
    int id;
    QImage image;
};

bool writeBmp(const QString &path, const QImage &img)
{
    if (!img.save(path, "BMP")) {
        std::fprintf(stderr, "fenwave_resgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The file of picture id in dir at the current scale: <id>.bmp, or
// <id>@2x.bmp for the set drawn at twice the size.
QString bitmapPath(const QString &dir, int id)
{
    const int scale = pictureScale();
    const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
    gWritten.insert(id);
    return QStringLiteral("%1/%2%3.bmp").arg(dir).arg(id).arg(suffix);
}

// Reduces a group to one shared 8-bit palette and writes <dir>/<id>.bmp.
bool writeGroup8(const QString &dir, const QList<Picture> &group, const QList<QRgb> &keep)
{
    QList<QImage> images;
    for (const Picture &p : group)
        images.append(p.image);
    const QList<QRgb> table = choosePalette(images, 256, keep, 17);
    bool ok = true;
    for (const Picture &p : group)
        ok = writeBmp(bitmapPath(dir, p.id), toIndexed(p.image, table)) && ok;
    return ok;
}

// Composes what the main window shows from the written files: panel, keys
// and knobs (scale, then the frame ORed over it) in their places.
QImage previewWindow(const QString &bitmaps, int knobFrame)
{
    auto load = [&](int id) { return QImage(QStringLiteral("%1/%2.bmp").arg(bitmaps).arg(id)).convertToFormat(QImage::Format_RGB32); };
    QImage win = load(26);
    QPainter p(&win);
    p.drawImage(450, 30, load(1));
    p.drawImage(460, 60, load(5));
    p.drawImage(460, 85, load(7));
    p.drawImage(450, 115, load(18));
    p.drawImage(450, 140, load(20));
    p.drawImage(450, 165, load(19));
    for (int b = 0; b < 4; ++b) {
        for (int row = 0; row < 2; ++row) {
            QImage knob = load(row == 0 ? 11 + b : 15);
            const QImage frame = load(row == 0 ? 31000 + knobFrame : 1501 + knobFrame);
            QPainter k(&knob);
            k.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            k.drawImage(0, 0, frame);
            k.end();
            const int x = 59 + 110 * b;
            const int y = row == 0 ? 260 : 336;
            p.drawImage(x, y, knob);
            p.fillRect(x, y - 14, 51, 12, QColor(0xf0, 0xf0, 0xf0));
        }
    }
    // The graph as it draws itself: black, grid, centre line.
    const QRect g(85, 35, 320, 125);
    p.fillRect(g, Qt::black);
    p.setPen(QColor(96, 96, 96));
    for (int off : {19, 37}) {
        p.drawLine(g.left(), g.top() + 62 - off, g.right(), g.top() + 62 - off);
        p.drawLine(g.left(), g.top() + 62 + off, g.right(), g.top() + 62 + off);
    }
    for (int x : {42, 75, 107, 149, 181, 213, 256, 288})
        p.drawLine(g.left() + x, g.top(), g.left() + x, g.bottom());
    p.setPen(Qt::white);
    p.drawLine(g.left(), g.top() + 62, g.right(), g.top() + 62);
    return win;
}

QImage previewSheet(const QString &bitmaps)
{
    auto load = [&](int id) { return QImage(QStringLiteral("%1/%2.bmp").arg(bitmaps).arg(id)).convertToFormat(QImage::Format_RGB32); };
    QImage sheet(12 * 56, 8 * 60, QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&sheet);
    int slot = 0;
    auto put = [&](const QImage &img) {
        p.drawImage((slot % 12) * 56, (slot / 12) * 60, img);
        ++slot;
    };
    for (int i = 0; i < 88; i += 8)
        put(load(1501 + i));
    put(load(1588));
    for (int i = 0; i < 88; i += 8)
        put(load(31000 + i));
    put(load(31087));
    for (int id = 11; id <= 15; ++id)
        put(load(id));
    put(load(1637));
    for (int id = 1600; id <= 1607; ++id)
        put(load(id));
    for (int id = 1608; id <= 1636; id += 4)
        put(load(id));
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 19, 20, 21})
        put(load(id));
    put(load(16));
    put(load(17));
    p.drawImage(0, 7 * 60, load(121));
    return sheet.scaled(sheet.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Draws and writes every bitmap resource into the folder bitmaps at the
// current picture scale.
bool writeBitmaps(const QString &bitmaps)
{
    bool ok = true;
    // Panel group: everything that sits on or in the main window's panel.
    QList<Picture> panel;
    panel.append({26, mainPanel()});
    panel.append({16, dbStrip(false)});
    panel.append({17, dbStrip(true)});
    const QStringList lows{"20", "120", "500", "1k5"}, highs{"200", "2k", "10k", "20k"};
    for (int b = 0; b < 4; ++b)
        panel.append({11 + b, knobScale(lows[b], highs[b], layout::kFreqKnobY)});
    panel.append({15, knobScale(QString(QChar(0x2212)) + "10", "+10", layout::kGainKnobY)});
    panel.append({1, keyPicture({80, 20}, "FLATTEN", Lamp::None, false)});
    panel.append({2, keyPicture({80, 20}, "FLATTEN", Lamp::None, true)});
    const QList<std::pair<int, QString>> resKeys{{3, "HI RES"}, {7, "LO RES"}};
    for (const auto &[first, label] : resKeys) {
        panel.append({first, keyPicture({62, 20}, label, Lamp::Dark, false)});
        panel.append({first + 1, keyPicture({62, 20}, label, Lamp::Dark, true)});
        panel.append({first + 2, keyPicture({62, 20}, label, Lamp::Lit, false)});
        panel.append({first + 3, keyPicture({62, 20}, label, Lamp::Lit, true)});
    }
    panel.append({18, keyPicture({80, 20}, "EXAMPLE", Lamp::Dark, false)});
    panel.append({19, keyPicture({80, 20}, "EXAMPLE", Lamp::Dark, true)});
    panel.append({20, keyPicture({80, 20}, "EXAMPLE", Lamp::Lit, false)});
    panel.append({21, keyPicture({80, 20}, "EXAMPLE", Lamp::Lit, true)});
    ok = writeGroup8(bitmaps, panel, {qRgb(0, 0, 0)}) && ok;

    // Knob group: both pointer families and the centre scale.
    QList<Picture> knobs;
    for (int i = 0; i < 88; ++i) {
        knobs.append({1501 + i, knobFrame(i, 88, colour::kGainPointer)});
        knobs.append({31000 + i, knobFrame(i, 88, colour::kAccent)});
    }
    knobs.append({1637, centreScale()});
    ok = writeGroup8(bitmaps, knobs, {qRgb(0, 0, 0), qRgb(255, 255, 255)}) && ok;

    // The small knob family (4 bits), its pointer frames (two colours) and
    // the all-white mask (24 bits).
    const QMap<int, QColor> small{{1601, QColor(0x2f, 0xc0, 0x4a)}, {1602, QColor(0x2a, 0xc4, 0xcc)},
                                  {1603, QColor(0x9a, 0x9e, 0xa4)}, {1604, QColor(0x24, 0x34, 0x8a)},
                                  {1605, QColor(0xe6, 0xc8, 0x2a)}, {1606, QColor(0xd8, 0x2a, 0x22)},
                                  {1607, QColor(0xcc, 0x34, 0xb8)}};
    for (auto it = small.cbegin(); it != small.cend(); ++it) {
        const QImage img = smallKnob(it.value());
        ok = writeBmp(bitmapPath(bitmaps, it.key()), toIndexed(img, choosePalette({img}, 16))) && ok;
    }
    const QList<QRgb> blackWhite{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    for (int i = 0; i < 29; ++i)
        ok = writeBmp(bitmapPath(bitmaps, 1608 + i), toIndexed(smallPointerFrame(i, 29), blackWhite)) && ok;
    ok = writeBmp(bitmapPath(bitmaps, 1600), whiteMask()) && ok;

    // The contact box logo.
    {
        const QImage logo = contactLogo();
        ok = writeBmp(bitmapPath(bitmaps, 121), toIndexed(logo, choosePalette({logo}, 256, {}, 17))) && ok;
    }

    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: fenwave_resgen <source root> [--preview <folder>]\n");
        return 2;
    }
    if (!legendFontsPresent()) {
        std::fprintf(stderr, "fenwave_resgen: the DejaVu Sans font files are missing (fonts-dejavu-core, fonts-dejavu-extra)\n");
        return 1;
    }
    const QDir root(args[1]);
    const QString bitmaps = root.filePath(QStringLiteral("resources/bitmaps"));
    const QString icons = root.filePath(QStringLiteral("resources/icons"));
    const QString data = root.filePath(QStringLiteral("app/data"));
    for (const QString &d : {bitmaps, icons, data})
        QDir().mkpath(d);
    bool ok = true;

    // Every picture of the program, at the size the program uses at a
    // device pixel ratio of 1, then at twice the size for ratios above 1.
    for (int scale : {1, 2}) {
        setPictureScale(scale);
        ok = writeBitmaps(bitmaps) && ok;
    }
    setPictureScale(1);

    // The ids by name, beside the pictures; every picture has one.
    {
        const QByteArray mismatch = namesMismatch(gWritten);
        if (!mismatch.isEmpty()) {
            std::fprintf(stderr, "fenwave_resgen: the names (picturenames.cpp) and the pictures disagree:\n%s",
                         mismatch.constData());
            ok = false;
        }
        QFile header(root.filePath(QStringLiteral("resources/pictures.h")));
        ok = header.open(QIODevice::WriteOnly) && header.write(picturesHeader()) > 0 && ok;
    }

    // Files next to the program and the icon.
    {
        const QImage splash = splashPicture();
        ok = writeBmp(QDir(data).filePath("VeskEqsplash.bmp"), toIndexed(splash, choosePalette({splash}, 256, {}, 17))) && ok;
        setPictureScale(2);
        const QImage fine = splashPicture();
        setPictureScale(1);
        ok = writeBmp(QDir(data).filePath("VeskEqsplash@2x.bmp"), toIndexed(fine, choosePalette({fine}, 256, {}, 17))) && ok;
        const QImage icon = programIcon(256); // installed as the 256x256 theme icon
        ok = icon.save(QDir(icons).filePath("fenwave.png"), "PNG") && ok;
        ok = icon.save(QDir(data).filePath("org.example.Fenwave.png"), "PNG") && ok;
        QFile wav(QDir(data).filePath("Tarvo.wav"));
        ok = wav.open(QIODevice::WriteOnly) && wav.write(chimeWav()) > 0 && ok;
    }

    const int preview = args.indexOf(QStringLiteral("--preview"));
    if (preview > 0 && preview + 1 < args.size()) {
        const QDir out(args[preview + 1]);
        QDir().mkpath(out.path());
        const QImage win = previewWindow(bitmaps, 60);
        ok = win.save(out.filePath("window.png")) && ok;
        ok = win.copy(0, 0, 612, 216).scaled(1224, 432, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(out.filePath("window-top-2x.png")) && ok;
        ok = win.copy(0, 200, 612, 232).scaled(1224, 464, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(out.filePath("window-deck-2x.png")) && ok;
        ok = previewSheet(bitmaps).save(out.filePath("sheet.png")) && ok;
        ok = QImage(QDir(data).filePath("VeskEqsplash.bmp")).save(out.filePath("splash.png")) && ok;
    }
    if (!ok)
        return 1;
    std::printf("fenwave_resgen: pictures written under %s\n", qPrintable(root.absolutePath()));
    return 0;
}
