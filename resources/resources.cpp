#include "resources/resources.h"

// The pictures themselves are compiled in by qt_add_resources, which links
// their registration into every program that links fenwave_resources.

namespace fenwave {

QString bitmapResource(int id, int scale)
{
    if (scale > 1)
        return QStringLiteral(":/bitmaps/%1@%2x.bmp").arg(id).arg(scale);
    return QStringLiteral(":/bitmaps/%1.bmp").arg(id);
}

QString iconResource()
{
    return QStringLiteral(":/icons/fenwave.png");
}

} // namespace fenwave
