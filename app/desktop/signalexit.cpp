#include "app/desktop/signalexit.h"

#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's write end, read by the handler.  Set before the handlers are
// installed and cleared after they are removed.
volatile sig_atomic_t gWriteFd = -1;
// 1 once the exit has begun and the state is saved: a signal then ends the
// process at once.
volatile sig_atomic_t gExitSaved = 0;
int gReadFd = -1;
struct sigaction gOldTerm {}, gOldInt {};

void WriteLine(const char *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    (void)!::write(STDERR_FILENO, text, n);
}

void OnSignal(int signal)
{
    if (gExitSaved) {
        WriteLine("fenwave: a second signal during the exit: ending now\n");
        ::_exit(0);
    }
    const int saved = errno;
    const int fd = gWriteFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        (void)!::write(fd, &byte, 1); // a full pipe already holds a signal
    }
    errno = saved;
}

} // namespace

cSignalExit::cSignalExit(std::function<void(int)> onSignal) : mOnSignal(std::move(onSignal))
{
    int fds[2];
    if (gWriteFd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    gReadFd = fds[0];
    gWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &gOldTerm);
    sigaction(SIGINT, &action, &gOldInt);
    mNotifier = new QSocketNotifier(gReadFd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    mInstalled = true;
}

cSignalExit::~cSignalExit()
{
    if (!mInstalled)
        return;
    // During the exit the handlers stay: a signal still ends the process at
    // once, and they no longer touch the pipe.
    if (!gExitSaved) {
        sigaction(SIGTERM, &gOldTerm, nullptr);
        sigaction(SIGINT, &gOldInt, nullptr);
    }
    delete mNotifier;
    const int writeFd = gWriteFd;
    gWriteFd = -1;
    ::close(writeFd);
    ::close(gReadFd);
    gReadFd = -1;
}

void cSignalExit::Drain()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(gReadFd, bytes, sizeof bytes);
        if (n <= 0)
            return; // EAGAIN: drained
        for (ssize_t i = 0; i < n; ++i)
            if (mOnSignal)
                mOnSignal(bytes[i]);
    }
}

cExitWatchdog::~cExitWatchdog()
{
    {
        std::lock_guard<std::mutex> hold(mLock);
        mEnded = true;
    }
    mEndedChanged.notify_all();
    if (mThread.joinable())
        mThread.join();
}

void cExitWatchdog::Start()
{
    if (mThread.joinable())
        return;
    gExitSaved = 1;
    mThread = std::thread([this] {
        std::unique_lock<std::mutex> hold(mLock);
        if (mEndedChanged.wait_for(hold, std::chrono::milliseconds(mLimitMs), [this] { return mEnded; }))
            return;
        WriteLine("fenwave: the exit did not end in time (a link or thread still busy): ending now\n");
        ::_exit(0);
    });
}
