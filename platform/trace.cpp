// The debug trace: standard error, or an installed sink, one line per call.
#include "platform/platform.h"

#include <cstdio>

namespace fw {

namespace {

std::mutex &TraceLock()
{
    static std::mutex lock;
    return lock;
}

TraceSink &Sink() // guarded by TraceLock()
{
    static TraceSink sink;
    return sink;
}

} // namespace

void DebugTrace(const std::string &line)
{
    std::lock_guard<std::mutex> guard(TraceLock());
    if (Sink()) {
        Sink()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void SetTraceSink(TraceSink sink)
{
    std::lock_guard<std::mutex> guard(TraceLock());
    Sink() = std::move(sink);
}

} // namespace fw
