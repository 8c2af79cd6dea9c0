// The name of every picture resgen draws, written with the pictures as
// resources/pictures.h so that the program names a picture by what it is
// (kPicLogo) instead of its resource id (121).
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

namespace resgen {

struct PictureName {
    const char *name; // kPic...
    int id;           // the resource id, the first of a run
    int count;        // pictures in the run (ids id .. id + count - 1)
    const char *what;
};

// Every named picture or run of pictures, in id order.
const QList<PictureName> &pictureNames();

// The text of resources/pictures.h.
QByteArray picturesHeader();

// The ids written that carry no name and the names whose ids were not all
// written, one line each ("" when the two agree).
QByteArray namesMismatch(const QSet<int> &written);

} // namespace resgen
