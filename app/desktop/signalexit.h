// SIGTERM and SIGINT end the program as File > Exit does.  The handler only
// writes the signal's number to a pipe (async-signal-safe); a socket
// notifier on the pipe's other end runs the ending on the GUI thread.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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

// Bounds the program's end.  Start() is called once the exit has begun and
// the state is saved; from then on a SIGTERM or SIGINT ends the process at
// once (status 0: nothing is left to save), and if the process has not ended
// within the limit (a link that never lets go, a thread that never ends) the
// watchdog's thread ends it, saying so on standard error.  Create it before
// the application object, so it bounds that object's end too.
class cExitWatchdog {
public:
    static constexpr int kExitLimitMs = 2500; // leaves room within 3 s of the signal
    explicit cExitWatchdog(int limitMs) : mLimitMs(limitMs) {}
    // Stops the watch (the process has reached its end).  Owner thread.
    ~cExitWatchdog();
    cExitWatchdog(const cExitWatchdog &) = delete;
    cExitWatchdog &operator=(const cExitWatchdog &) = delete;

    // Starts the watch; calls after the first do nothing.  GUI thread.
    void Start();

private:
    const int mLimitMs;
    std::thread mThread;
    std::mutex mLock;            // guards mEnded
    std::condition_variable mEndedChanged;
    bool mEnded = false;
};
