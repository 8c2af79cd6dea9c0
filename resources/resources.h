// Names of the program's compiled-in pictures.
#pragma once

#include <QString>

namespace fenwave {

// ":/bitmaps/<id>.bmp", the resource path of bitmap resource id; at scale 2
// ":/bitmaps/<id>@2x.bmp", the same picture drawn at twice the size.  Any
// thread.
QString bitmapResource(int id, int scale = 1);

// ":/icons/fenwave.png", the program icon (icon resource 1001).  Any thread.
QString iconResource();

} // namespace fenwave
