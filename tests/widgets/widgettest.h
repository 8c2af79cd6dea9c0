// Helpers of the widget tests: pictures of the sizes the widgets use, made in
// memory, and simulated mouse and key input.
#pragma once

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <array>
#include <memory>
#include <ostream>
#include <vector>

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace wtest {

// A solid 32-bit picture.
QImage Solid(int w, int h, QRgb colour);

// The knob pictures of one test: a background, a mask and frameCount frames
// (all pointers stay valid for the set's lifetime).
struct sKnobPictures {
    QImage background;
    QImage mask;
    std::vector<std::unique_ptr<QImage>> frameStore;
    std::vector<const QImage *> frames;
    const QImage *const *Frames() const { return frames.data(); }
    int Count() const { return static_cast<int>(frames.size()); }
};

// Black 51 x 56 background, white 40 x 40 mask, 88 frames 51 x 56 where frame
// k is filled with qRgb(k, 0x3C, 0x3C): in mode 1 the red channel of any
// pixel is the frame shown.
sKnobPictures MarkedKnob(int frameCount = 88);
// The frame a mode-1 knob shows, read from its window picture.
int ShownFrame(QWidget *knob);

// The colour of one pixel of the widget as it paints itself.
QRgb PixelOf(QWidget *w, int x, int y);

// Mouse input delivered straight to the widget (press, move, release as a
// drag: QTest's move after such a press is taken as a hover).
void Press(QWidget *w, QPoint p);
void Move(QWidget *w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier);
void Release(QWidget *w, QPoint p);
void Key(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier);
void KeyUp(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier);

// Delivers posted events until none is left (bounded).
void Drain();

// Records the key events and posted messages a widget receives.
class cEventRecorder : public QObject {
public:
    explicit cEventRecorder(QObject *watched);
    struct sKey {
        QEvent::Type type;
        int key;
    };
    std::vector<sKey> keys;
    struct sMessage {
        uint32_t message, wParam, lParam;
    };
    std::vector<sMessage> messages;

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
};

} // namespace wtest
