// Dialog units: positions in dialog templates are given in quarters of the
// dialog font's average character width and eighths of its height.
#pragma once

#include <QFont>
#include <QRect>

class cDialogUnits {
public:
    // Measures font (the dialog's font).  GUI thread.
    explicit cDialogUnits(const QFont &font);
    QRect Rect(int x, int y, int width, int height) const;
    int X(int du) const { return (du * mBaseX + 2) / 4; }
    int Y(int du) const { return (du * mBaseY + 4) / 8; }
    int BaseX() const { return mBaseX; }
    int BaseY() const { return mBaseY; }

private:
    int mBaseX;
    int mBaseY;
};

// The font the dialog templates ask for ("MS Sans Serif", 8 point); on this
// platform the closest face the font database gives.
QFont DialogTemplateFont();
