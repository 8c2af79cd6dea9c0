/*
 * Finds the file for a picture id and reads it with the pixel ratio it was drawn for. The path
 * query and both readers share one look-up, so they choose the same file while ratio and zoom stay
 * the same. A new zoom affects later loads only.
 */
#include "widgets/bitmapresource.h"

#include <QFileInfo>
#include <QGuiApplication>

namespace {

constexpr int kDoubleSize = 2; // the one finer set the program has

qreal gZoom = 1.0; // GUI thread

} // namespace

qreal PictureRatio()
{
    // The cast gives null without an application or with a non-GUI one; the ratio is then 1.
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return (app ? app->devicePixelRatio() : 1.0) * gZoom;
}

void SetPictureZoom(qreal zoom)
{
    gZoom = zoom;
}

qreal PictureZoom()
{
    return gZoom;
}

namespace {

// The file of picture id and the ratio it was drawn for.
QString LookUp(int id, const QString &folder, int &ratio)
{
    const QString base = folder + QLatin1Char('/') + QString::number(id);
    // A screen ratio of 1 at zoom 1.5 gives 1.5, so the double-size file is tried and its ratio is
    // 2, not 1.5.
    if (PictureRatio() > 1.0) {
        const QString fine = base + QStringLiteral("@%1x.bmp").arg(kDoubleSize);
        if (QFileInfo::exists(fine)) {
            ratio = kDoubleSize;
            return fine;
        }
    }
    ratio = 1;
    return base + QStringLiteral(".bmp");
}

} // namespace

QString BitmapResourcePath(int id, const QString &folder)
{
    int ratio = 1;
    return LookUp(id, folder, ratio);
}

QImage ReadBitmapResource(int id, const QString &folder)
{
    int ratio = 1;
    QImage picture(LookUp(id, folder, ratio));
    if (!picture.isNull())
        picture.setDevicePixelRatio(ratio);
    return picture;
}

std::unique_ptr<QImage> LoadBitmapResource(int id, const QString &folder)
{
    const QImage picture = ReadBitmapResource(id, folder);
    if (picture.isNull())
        return nullptr;
    return std::make_unique<QImage>(picture.convertToFormat(QImage::Format_RGB32));
}

QSize PictureSize(const QImage &picture)
{
    return picture.deviceIndependentSize().toSize();
}
