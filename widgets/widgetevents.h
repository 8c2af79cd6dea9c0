// Posted events of the control widgets.
//
// Code on another thread never touches a widget: it stores atomic values and
// posts one of these events, and the widget does the drawing when the GUI
// thread delivers it.  The message-posting switches also use
// cPostedMessageEvent to send a command to a window.
//
// Receiving the commands a posting switch sends (for the main window):
//
//     bool TFenwaveWindow::event(QEvent *e)
//     {
//         if (e->type() == cPostedMessageEvent::Type()) {
//             auto *m = static_cast<cPostedMessageEvent *>(e);
//             if (m->Message() == kWmCommand) OnCommand(m->WParam() & 0xFFFF);
//             return true;
//         }
//         return QMainWindow::event(e);
//     }
//
// A cGeneralMessagePostingSwitch built for a dialog control posts
// (kWmCommand, control id, 0); one built with explicit values posts those; a
// cMessagePostingLatchingSwitch posts (its message, new state 1 or 0, 0) to
// its parent.
#pragma once

#include <QEvent>
#include <cstdint>

class QObject;

// Message numbers of the original window system that the widgets still use
// as command identities.
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmCommand = 0x0111;

// A posted (message, wParam, lParam) triple.
class cPostedMessageEvent : public QEvent {
public:
    cPostedMessageEvent(uint32_t message, uint32_t wParam, uint32_t lParam)
        : QEvent(Type()), mMessage(message), mWParam(wParam), mLParam(lParam)
    {
    }

    // The event type, registered with Qt on first use.  Any thread.
    static QEvent::Type Type();

    uint32_t Message() const { return mMessage; }
    uint32_t WParam() const { return mWParam; }
    uint32_t LParam() const { return mLParam; }

private:
    uint32_t mMessage;
    uint32_t mWParam;
    uint32_t mLParam;
};

// Posts (message, wParam, lParam) to target with QCoreApplication::postEvent.
// Any thread; never blocks.  A null target posts nothing.
void PostMessageTo(QObject *target, uint32_t message, uint32_t wParam, uint32_t lParam);

// Event types the widgets post to themselves.  Any thread.
QEvent::Type ApplyPendingEventType(); // a stored knob value waits to be shown
QEvent::Type RefreshTextEventType();  // a label's text must be rewritten
QEvent::Type RedrawEventType();       // a switch must redraw its look
