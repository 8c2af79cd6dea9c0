/*
 * Takes the unit from its command line to its exit status. Help, version and a bad command line
 * end before the signal mask, the box sink or the unit is set up. After that, Run holds the main
 * thread until a signal arrives on the descriptor.
 */
#include "unit/unitprogram.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "unit/equnit.h"

namespace unit {

namespace {

constexpr char kLogPrefix[] = "fenwave-unit: ";

void LogLine(const std::string &line)
{
    fw::DebugTrace(kLogPrefix + line);
}

} // namespace

int RunUnitProgram(int argc, char **argv)
{
    const sParseResult parsed = ParseUnitOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Tested before ok, since a fault after --help leaves both help and an error.
    if (parsed.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::fputs("fenwave-unit " FENWAVE_VERSION "\n", stdout);
        return 0;
    }
    if (!parsed.ok) {
        LogLine(parsed.error);
        LogLine("Try 'fenwave-unit --help' for more information.");
        return 2;
    }

    // The signals are taken from a signalfd by the main thread; every
    // thread started from here on inherits the mask.  A peer that closes
    // while a packet is written must not end the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        LogLine(std::string("signalfd: ") + std::strerror(errno));
        return 1;
    }

    fw::cHeadlessBoxSink sink(kLogPrefix);
    fw::SetBoxSink(&sink);
    int status = 0;
    {
        // The inner block destroys the unit while the sink and the signal descriptor still exist.
        cEqUnit eqUnit(parsed.options, LogLine);
        std::string error;
        if (eqUnit.Start(error)) {
            const int signal = eqUnit.Run(signalFd);
            LogLine(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + " received: stopping");
        } else {
            LogLine("cannot start: " + error);
            status = 1;
        }
        // Also reached after a failed Start, so Stop has to cope with a unit that is only partly
        // started.
        eqUnit.Stop();
    }
    fw::SetBoxSink(nullptr);
    ::close(signalFd);
    if (status == 0) LogLine("stopped");
    return status;
}

} // namespace unit
