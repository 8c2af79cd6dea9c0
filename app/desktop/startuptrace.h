// Start-up measurement: with the setting FENWAVE_STARTUP_TRACE=1 the program
// writes one line to standard error once the main window's first frame has
// been drawn and handed to the window system:
//   fenwave: first-paint realtime-ns=<ns since the epoch> rss-kb=<resident KiB>
// so a script can time start-up from its own launch time stamp.
#pragma once

#include <functional>

class QWidget;

// Called by the window at the start of its first paint event.  Arranges for
// the stamp to be taken after that paint: Qt draws every dirty widget of the
// window and flushes its backing store within the one event that painted, so
// the stamp is taken from the event loop once that event has returned, after
// QGuiApplication::sync() has waited for the window system to take the
// frame.  Nothing is stamped if the window is gone by then.  GUI thread;
// call once per window.
void NoteFirstPaint(QWidget *window);

// Tests: called on the GUI thread at the moment of the stamp, whether the
// setting is on or not.  An empty function removes it.  GUI thread.
void SetFirstFrameHook(std::function<void()> hook);
