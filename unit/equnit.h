// The EQ unit: the headless program that hosts the equaliser and answers
// displays over TCP.  Read this first.
//
//   cEqUnit           the whole unit: poll thread and router, system
//                     builder, the EQ object "Unit Eq" with its driver (and
//                     the signal path unless audio is off), the state keeper
//                     that restores and saves its state, the TCP listener
//                     (comms/tcplisten.h) and its DNS-SD announcement
//                     (comms/unitannouncer.h); no tick task (nothing of the
//                     unit is scanned), so an idle unit sleeps
//   cUnitLinkMonitor  logs every link that ends (unitlinkmonitor.h)
//   cUnitLinkHooks    the connection table as the unit installs it: look-ups
//                     that arrive over a link are never forwarded on
//                     (unitlinkhooks.h)
//   unitoptions.h     the command line
//   RunUnitProgram    main() of fenwave-unit (unitprogram.h)
//
// The state file holds the EQ's state as preset text (eq/eqpreset.h).  It
// is read at start (a file that cannot be read is kept aside, and the unit
// starts flat), written atomically kSaveDelayMs after the last of a run of
// changes, and written once more when the unit stops.  Nothing is written
// before the restored state has reached the EQ, so a unit stopped early
// never replaces the file with a flat state.
//
// Threads: the main thread constructs, starts, runs and stops the unit.
// The state keeper's hook (poll thread) only wakes the main thread through
// an eventfd; the save itself runs on the main thread.  Log lines come from
// the main, listener, link and audio monitor threads through the log hook,
// which must take whole lines (fw::DebugTrace does).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "eq/eqpreset.h"
#include "unit/unitoptions.h"

class cSyscallPollThread;
class cSystemBuilder;
class cParametricEQDriver;
class cEqStateKeeper;
class cTcpListener;
class cUnitAnnouncer;

namespace audio {
class cEqAudioPath;
class cJackClient;
class cSpectrumService;
} // namespace audio

namespace unit {

class cUnitLinkMonitor;
class cUnitLinkHooks;

class cEqUnit {
public:
    static constexpr char kEqName[] = "Unit Eq";
    static constexpr char kKeeperName[] = "Unit State Keeper";
    static constexpr char kBuilderName[] = "Global System Builder";
    static constexpr int kSaveDelayMs = 500;
    // How long the start waits for the EQ's state to reach the keeper, and
    // for the restored state to come back from the EQ.
    static constexpr int kRestoreWaitMs = 5000;
    // How long the stop waits for the messages already on their way (a
    // change the EQ has taken and told the displays, on its way to the
    // keeper) before it saves the state.
    static constexpr int kSettleWaitMs = 1000;

    using LogHook = std::function<void(const std::string &line)>;

    cEqUnit(const sUnitOptions &options, LogHook log);
    // Stop().  Main thread.
    ~cEqUnit();
    cEqUnit(const cEqUnit &) = delete;
    cEqUnit &operator=(const cEqUnit &) = delete;

    // Builds the unit, restores the state and starts listening.  False, with
    // error set, when the unit cannot run (no router, the listening socket
    // cannot be opened); Stop() then tears down what was built.  Main
    // thread; blocks up to 2 x kRestoreWaitMs while the state is restored.
    bool Start(std::string &error);
    // Serves state saves until a signal arrives on signalFd (a signalfd for
    // SIGTERM and SIGINT); returns its number.  Main thread; blocks.
    int Run(int signalFd);
    // Stops listening, lets the poll thread deliver what is on its way (at
    // most kSettleWaitMs), saves the state, says "BYE" to every display and
    // closes the links (waiting for their answers, at most kByeWaitMs
    // together), then removes the objects and ends the poll thread.  Main
    // thread; idempotent.
    void Stop();

    // Writes the state file now if the state differs from what was last
    // written.  False when the write failed.  Main thread.
    bool SaveState();

    const std::string &StatePath() const { return mStatePath; }
    // The EQ object's driver, null before Start and after Stop.  A benchmark
    // installs its own signal path on it (with --no-audio, where the unit has
    // none) to see when coefficients arrive.  Main thread.
    cParametricEQDriver *Driver() const { return mDriver.get(); }
    uint16_t ListenPort() const;
    // The name the unit is announced under now (empty while it is not).
    // Any thread.
    std::string AnnouncedName() const;

private:
    void Log(const std::string &line) const;
    void RestoreState();
    void NoteChanged(); // poll thread

    sUnitOptions mOptions;
    LogHook mLog;
    std::string mStatePath;
    int mChangeFd = -1; // eventfd: the poll thread writes, the main thread reads
    bool mStarted = false;
    std::atomic<bool> mRestored{false}; // main thread writes; saving waits for it
    std::string mLastSaved;             // main thread

    std::unique_ptr<cUnitLinkHooks> mHooks;
    cSyscallPollThread *mPoll = nullptr;
    std::unique_ptr<cSystemBuilder> mBuilder;
    std::unique_ptr<cParametricEQDriver> mDriver;
    std::unique_ptr<cUnitLinkMonitor> mMonitor;
    std::unique_ptr<audio::cEqAudioPath> mAudioPath;
    std::unique_ptr<audio::cJackClient> mJack;
    // The analysis of the unit's sound, sent by the EQ object to the
    // displays that subscribe to its spectrum.
    std::unique_ptr<audio::cSpectrumService> mSpectrum;
    std::unique_ptr<cEqStateKeeper> mKeeper;
    std::unique_ptr<cTcpListener> mListener;
    std::unique_ptr<cUnitAnnouncer> mAnnouncer;
};

} // namespace unit
