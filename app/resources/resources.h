// Names of the program's compiled-in pictures.
#pragma once

#include <QString>

namespace fenwave {

// ":/bitmaps/<id>.bmp", the resource path of bitmap resource id.  Any thread.
QString bitmapResource(int id);

// ":/icons/fenwave.png", the program icon (icon resource 1001).  Any thread.
QString iconResource();

} // namespace fenwave
