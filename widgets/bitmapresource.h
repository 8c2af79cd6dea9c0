// Loading of the program's bitmap resources.  A picture with id N is the
// resource ":/bitmaps/N.bmp"; it is read once (an indexed picture keeps its
// colour table) and turned into the 32-bit display format the widgets draw
// with.  At a device pixel ratio above 1 the picture drawn at twice the size,
// ":/bitmaps/N@2x.bmp", is read instead when it exists (the high-density
// naming Qt's image lookup uses); it carries a device pixel ratio of 2, so
// it paints in the same window pixels, on the finer grid.  Code that sizes a
// window from a picture uses PictureSize.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

// The folder of the program's bitmap resources.
inline const QString kBitmapFolder = QStringLiteral(":/bitmaps");

// The device pixel ratio pictures are chosen for: the application's (its
// screens' highest; 1 without a GUI application) times the window's zoom.
// GUI thread.
qreal PictureRatio();

// The zoom the program's window is shown at (1 for 100 %, 1.5, 2).  Set by
// the frame before it reloads the pictures.  GUI thread.
void SetPictureZoom(qreal zoom);
qreal PictureZoom();

// folder/<id>@2x.bmp when PictureRatio() is above 1 and that file exists,
// else folder/<id>.bmp.  GUI thread.
QString BitmapResourcePath(int id, const QString &folder = kBitmapFolder);

// Reads BitmapResourcePath(id, folder) as stored (an indexed picture keeps
// its colour table), with the device pixel ratio of the size it was drawn
// at.  Null when it cannot be read.  GUI thread.
QImage ReadBitmapResource(int id, const QString &folder = kBitmapFolder);

// ReadBitmapResource in the 32-bit display format.  Null when it cannot be
// read.  GUI thread.
std::unique_ptr<QImage> LoadBitmapResource(int id, const QString &folder = kBitmapFolder);

// The size a picture covers in window pixels (its pixel size divided by its
// device pixel ratio).  Pure.
QSize PictureSize(const QImage &picture);
