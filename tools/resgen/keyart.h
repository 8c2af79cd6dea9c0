// Push-key pictures: a key cap in its recess, with an optional lamp.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace resgen {

enum class Lamp { None, Dark, Lit };

QImage keyPicture(QSize size, const QString &label, Lamp lamp, bool pressed);

} // namespace resgen
