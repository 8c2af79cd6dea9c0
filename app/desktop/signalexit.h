// SIGTERM and SIGINT end the program as File > Exit does.  The handler only
// writes the signal's number to a pipe (async-signal-safe); a socket
// notifier on the pipe's other end runs the ending on the GUI thread.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class cSignalExit : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for SIGTERM and SIGINT; onSignal runs on the GUI
    // thread, in the Qt loop, once per signal received.  One object at a
    // time.  GUI thread.
    explicit cSignalExit(std::function<void(int signal)> onSignal);
    // Puts the earlier handlers back and closes the pipe.  GUI thread.
    ~cSignalExit() override;

    bool Installed() const { return mInstalled; }

private:
    void Drain();

    std::function<void(int)> mOnSignal;
    QSocketNotifier *mNotifier = nullptr;
    bool mInstalled = false;
};
