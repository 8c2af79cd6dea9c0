#include "app/desktop/startuptrace.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

std::function<void()> &FirstFrameHook()
{
    static std::function<void()> hook; // GUI thread only
    return hook;
}

long ResidentKiB()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

void StampFirstFrame()
{
    // The frame left the backing store with the paint; wait until the
    // window system has it.
    QGuiApplication::sync();
    if (FirstFrameHook())
        FirstFrameHook()();
    const char *setting = std::getenv("FENWAVE_STARTUP_TRACE");
    if (!setting || std::strcmp(setting, "1") != 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::fprintf(stderr, "fenwave: first-paint realtime-ns=%lld rss-kb=%ld\n", ns, ResidentKiB());
    std::fflush(stderr);
}

} // namespace

void NoteFirstPaint(QWidget *window)
{
    // Queued: runs after the event that is painting now, and with it the
    // flush of the window's backing store, has returned.
    QMetaObject::invokeMethod(window, &StampFirstFrame, Qt::QueuedConnection);
}

void SetFirstFrameHook(std::function<void()> hook)
{
    FirstFrameHook() = std::move(hook);
}
