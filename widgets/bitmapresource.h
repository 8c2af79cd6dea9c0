// Loading of the program's bitmap resources.  A picture with id N is the
// resource ":/bitmaps/N.bmp"; it is read once (an indexed picture keeps its
// colour table) and turned into the 32-bit display format the widgets draw
// with.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

// The folder of the program's bitmap resources.
inline const QString kBitmapFolder = QStringLiteral(":/bitmaps");

// Reads folder/<id>.bmp.  Returns null when it cannot be read.  Any thread.
std::unique_ptr<QImage> LoadBitmapResource(int id, const QString &folder = kBitmapFolder);
