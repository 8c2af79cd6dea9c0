/*
 * Builds solid test pictures, sends input events directly to widgets and reads back what they
 * paint. Mouse and key helpers deliver synchronously through sendEvent, so a widget has handled
 * the input when they return; work it posts needs Drain(). The event recorder sits in front of a
 * watched object as a filter and keeps what passes.
 */
#include "tests/widgets/widgettest.h"

#include <QCoreApplication>

#include "widgets/widgetevents.h"

namespace wtest {

QImage Solid(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

sKnobPictures MarkedKnob(int frameCount)
{
    sKnobPictures s;
    s.background = Solid(51, 56, qRgb(0, 0, 0));
    s.mask = Solid(40, 40, qRgb(255, 255, 255));
    for (int k = 0; k < frameCount; ++k) {
        // The images live on the heap, so the raw pointers stay valid when the vectors grow and
        // when the set is returned.
        s.frameStore.push_back(std::make_unique<QImage>(Solid(51, 56, qRgb(k, 0x3C, 0x3C))));
        s.frames.push_back(s.frameStore.back().get());
    }
    return s;
}

QRgb PixelOf(QWidget *w, int x, int y)
{
    return w->grab().toImage().pixel(x, y) & 0xFFFFFFu;
}

int ShownFrame(QWidget *knob)
{
    return qRed(PixelOf(knob, 20, 20));
}

namespace {

void SendMouse(QWidget *w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons)
{
    // The buttons argument is the state after the event, which is why Release passes NoButton.
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

void Press(QWidget *w, QPoint p) { SendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton); }
void Move(QWidget *w, QPoint p, Qt::KeyboardModifiers mods)
{
    // A move has no button of its own; the left button held makes it a drag.
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(w->mapToGlobal(p)), Qt::NoButton,
                  Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
}
void Release(QWidget *w, QPoint p) { SendMouse(w, QEvent::MouseButtonRelease, p, Qt::NoButton); }

void Key(QWidget *w, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &e);
}

void KeyUp(QWidget *w, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent e(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &e);
}

void Drain()
{
    // The bound stops a handler that keeps posting events from hanging the test.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

cEventRecorder::cEventRecorder(QObject *watched)
{
    watched->installEventFilter(this);
}

bool cEventRecorder::eventFilter(QObject *, QEvent *e)
{
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
        keys.push_back({e->type(), static_cast<QKeyEvent *>(e)->key()});
    if (e->type() == cPostedMessageEvent::Type()) {
        auto *m = static_cast<cPostedMessageEvent *>(e);
        messages.push_back({m->Message(), m->WParam(), m->LParam()});
        // Posted messages stop here and never reach the watched object; keys are recorded but
        // passed on.
        return true;
    }
    return false;
}

} // namespace wtest
