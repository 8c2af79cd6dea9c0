/*
 * Turns dialog units into pixels with two base sizes measured once from a font.
 */
#include "app/desktop/dialogunits.h"

#include <QFontMetrics>

cDialogUnits::cDialogUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    static const char kSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const int width = metrics.horizontalAdvance(QString::fromLatin1(kSample));
    // Halves the average over 52 letters, rounding up: a width of 312 gives (12 + 1) / 2 = 6, and
    // 338 gives 7.
    mBaseX = (width / 26 + 1) / 2;
    mBaseY = metrics.height();
    if (mBaseX < 1)
        mBaseX = 1;
    if (mBaseY < 1)
        mBaseY = 1;
}

QRect cDialogUnits::Rect(int x, int y, int width, int height) const
{
    return QRect(X(x), Y(y), X(width), Y(height));
}

QFont DialogTemplateFont()
{
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
