/*
 * Draws the two focus marks and leaves the painter as it was, through save and restore.
 */
#include "widgets/focusmark.h"

#include <QPainter>
#include <QPen>

namespace focusmark {

void DrawRing(QPainter &painter, QSize picture)
{
    // Centre and radius both come from the width, so the height plays no part: a picture 48 wide
    // gets its ring at (24, 24) with radius 16.
    const double half = picture.width() / 2.0;
    const double radius = picture.width() / 3.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgb(kColour), kRingPenWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(half, half), radius, radius);
    painter.restore();
}

void DrawFrame(QPainter &painter, const QRect &rect)
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor::fromRgb(kColour), 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen paints one column and one row beyond the rectangle's size, so the size is
    // cut by one to keep the right and bottom edges inside.
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

bool FromKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

} // namespace focusmark
