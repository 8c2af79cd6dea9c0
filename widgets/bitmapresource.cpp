#include "bitmapresource.h"

std::unique_ptr<QImage> LoadBitmapResource(int id, const QString &folder)
{
    QImage picture(folder + QLatin1Char('/') + QString::number(id) + QStringLiteral(".bmp"));
    if (picture.isNull())
        return nullptr;
    return std::make_unique<QImage>(picture.convertToFormat(QImage::Format_RGB32));
}
