#include "unit/equnit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>

#include "audio/eqaudiopath.h"
#include "audio/jackclient.h"
#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "comms/tcplisten.h"
#include "comms/unitannouncer.h"
#include "control/sysbuild.h"
#include "eq/eqstatekeeper.h"
#include "eq/peqdriver.h"
#include "framework/regroutr.h"
#include "unit/unitlinkhooks.h"
#include "unit/unitlinkmonitor.h"
#include "audio/spectrumservice.h"
#include "eq/veskparameq.h"

namespace unit {

namespace {

constexpr uint8_t kBands = 4;
constexpr char kMonitorName[] = "Unit Link Monitor";

// The parts of a state the EQ holds (the display's fields are not its).
preset::sEqState EqPart(preset::sEqState state)
{
    // Flag and contents are both reset, so that comparing two states or formatting them as text
    // does not depend on display data.
    state.hasDisplay = false;
    state.display = preset::sDisplay{};
    return state;
}

// Polls about once a millisecond. The condition is tested before the deadline, so one that already
// holds succeeds even with a timeout of 0.
bool WaitFor(const std::function<bool()> &ready, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        fw::SleepMs(1);
    }
    return true;
}

} // namespace

cEqUnit::cEqUnit(const sUnitOptions &options, LogHook log) : mOptions(options), mLog(std::move(log))
{
    // Either environment variable may be unset, in which case getenv hands DefaultStatePath a null
    // pointer.
    mStatePath = options.statePath.empty() ? DefaultStatePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                                           : options.statePath;
}

cEqUnit::~cEqUnit()
{
    Stop();
}

void cEqUnit::Log(const std::string &line) const
{
    if (mLog) mLog(line);
}

uint16_t cEqUnit::ListenPort() const
{
    // 0 stands for no listener, as before Start and after Stop.
    return mListener ? mListener->Port() : 0;
}

std::string cEqUnit::AnnouncedName() const
{
    return mAnnouncer ? mAnnouncer->AnnouncedName() : std::string();
}

void cEqUnit::NoteChanged()
{
    // The eventfd adds up what is written, so several changes before the next read wake the main
    // thread just once.
    const uint64_t one = 1;
    // A full counter (never in practice) already wakes the main thread.
    [[maybe_unused]] const ssize_t n = ::write(mChangeFd, &one, sizeof one);
}

bool cEqUnit::Start(std::string &error)
{
    mStarted = true;
    mChangeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mChangeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // A state file the user names must be in a folder that exists; only the
    // default folder is made (RestoreState).
    if (!mOptions.statePath.empty()) {
        const std::filesystem::path folder = std::filesystem::path(mStatePath).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            error = "the folder of --state " + mStatePath + " does not exist (" +
                    (ec ? ec.message() : std::string(std::strerror(ENOENT))) + ")";
            return false;
        }
    }

    // The listening socket first: a unit that cannot listen does not start.
    auto log = [this](const std::string &line) { Log(line); };
    mListener = std::make_unique<cTcpListener>(log);
    const uint16_t port = mOptions.listenPort ? *mOptions.listenPort : TcpServicePort();
    if (!mListener->Open(mOptions.listenAddress, port, error)) return false;
    // The protocol has no authentication: a unit reachable from other
    // machines serves only the networks it was told to.
    const bool loopback = IsLoopbackAddress(mListener->Address());
    if (!loopback && !mOptions.allowGiven) {
        error = "listening on " + mListener->Address() +
                " (not loopback) needs --allow CIDR[,CIDR...] naming who may connect, or --allow any: "
                "displays connect without a password, so anyone who reaches the port could change the EQ";
        mListener.reset();
        return false;
    }
    if (mOptions.allowGiven) mListener->SetAllowed(mOptions.allow);

    InstallConnectionTable();
    mHooks = std::make_unique<cUnitLinkHooks>(GetConnectionTableHooks());
    SetConnectionTableHooks(mHooks.get());
    mPoll = new cSyscallPollThread();
    mPoll->Start();
    cRegistryRouter *router = GetRegistryRouter();
    if (!router) {
        error = "Failed to create registry router";
        return false;
    }

    router->MessagesPollLock();
    mBuilder = std::make_unique<cSystemBuilder>(kBuilderName, 0, 0);
    SetSystemBuilder(mBuilder.get());
    mDriver = std::make_unique<cParametricEQDriver>(kEqName, kBands, 0, 0, 0, 0);
    mMonitor = std::make_unique<cUnitLinkMonitor>(kMonitorName, log);
    router->MessagesPollUnLock();

    if (!mOptions.serialDevice.empty()) {
        if (!ServeSerialConnection(kServedSerialPort, mOptions.serialDevice.c_str())) {
            error = "cannot open the serial line " + mOptions.serialDevice;
            return false;
        }
        Log("serving the serial line " + mOptions.serialDevice + " as connection " +
            std::to_string(kServedSerialPort));
    }

    if (mOptions.audio.enabled) {
        mAudioPath = std::make_unique<audio::cEqAudioPath>();
        audio::InstallEqAudioPath(*mDriver, mAudioPath.get());
        mJack = std::make_unique<audio::cJackClient>(*mAudioPath, mOptions.audio.jack);
        audio::sTapConfig tap;
        tap.channels = mOptions.audio.jack.channels;
        mSpectrum = std::make_unique<audio::cSpectrumService>(tap);
        // The unit runs no scan tick: each new picture asks the EQ object,
        // on the poll thread, to send it.
        const uint16_t eqHandle = mDriver->GetEQ() ? mDriver->GetEQ()->GetHandle() : 0;
        mSpectrum->SetPublishHook([eqHandle] {
            cTarvoNetMessage ready;
            ready.mConnectionId = 0;
            ready.mDestination = eqHandle;
            ready.mMethod = M_EQ_SPECTRUM_READY;
            ready.SetLength(0);
            SendNetMessage(ready);
        });
        mSpectrum->Start();
        mJack->SetSpectrum(mSpectrum.get());
        router->MessagesPollLock();
        if (cVeskParametricEQ *eq = mDriver->GetEQ())
            eq->SetSpectrumSource(mSpectrum.get());
        router->MessagesPollUnLock();
        audio::cJackClient *client = mJack.get();
        mJack->SetStatusHook([this, client] { Log("audio: " + client->Status().Text()); });
        mJack->Start();
    } else {
        Log("audio: off (--no-audio)");
    }

    cEqStateKeeper::sHooks hooks;
    hooks.changed = [this] { NoteChanged(); };
    mKeeper = std::make_unique<cEqStateKeeper>(kKeeperName, kEqName, hooks);
    // No tick task: none of the unit's objects is scanned, so a tick would
    // only wake the poll thread 25 times a second for nothing.

    RestoreState();

    mListener->Start();
    const std::string where = mListener->Address() + ":" + std::to_string(mListener->Port());
    if (mOptions.allowGiven && mOptions.allow.AllowsAny()) {
        Log("listening on " + where + " for displays from any address (--allow any)");
    } else if (mOptions.allowGiven) {
        Log("listening on " + where + " for displays from " + mOptions.allow.Text());
    } else {
        Log("listening on " + where);
    }

    // Found by name where an Avahi daemon runs; without one the unit runs
    // on and is announced when one appears.
    cUnitAnnouncer::sService service;
    service.name = mOptions.serviceName;
    if (service.name.empty()) {
        char host[HOST_NAME_MAX + 1] = "";
        if (::gethostname(host, sizeof host) != 0) host[0] = 0;
        host[HOST_NAME_MAX] = 0;
        service.name = DefaultUnitServiceName(host);
    }
    service.port = mListener->Port();
    service.interfaceIndex = AnnounceInterfaceFor(mListener->Address());
    mAnnouncer = std::make_unique<cUnitAnnouncer>(log);
    if (std::string why; !mAnnouncer->Start(service, why)) Log("announce: " + why + "; not announced by name");
    return true;
}

void cEqUnit::RestoreState()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(mStatePath).parent_path();
    if (mOptions.statePath.empty() && !folder.empty()) std::filesystem::create_directories(folder, ec);

    const preset::sLoadResult loaded = preset::loadStateOrKeepAside(mStatePath);
    if (!WaitFor([this] { return mKeeper->Linked(); }, kRestoreWaitMs)) {
        // Without the EQ's state the file is left as it is: nothing is saved.
        Log("state: the EQ did not answer; " + mStatePath + " left untouched");
        return;
    }
    switch (loaded.outcome) {
    case preset::eLoadOutcome::kLoaded: {
        for (const preset::sDiagnostic &d : loaded.diagnostics) Log("state: " + preset::describe(d));
        const preset::sEqState wanted = EqPart(loaded.state);
        if (!mKeeper->Apply(wanted) ||
            !WaitFor([&] { return EqPart(mKeeper->State()) == wanted; }, kRestoreWaitMs)) {
            Log("state: " + mStatePath + " could not be applied; left untouched");
            return;
        }
        mLastSaved = preset::formatPreset(wanted);
        Log("state: restored from " + mStatePath);
        break;
    }
    case preset::eLoadOutcome::kMissing:
        Log("state: no " + mStatePath + " yet; starting flat");
        break;
    case preset::eLoadOutcome::kKeptAside:
    case preset::eLoadOutcome::kKeepAsideFailed:
        Log("state: " + loaded.message + "; starting flat");
        break;
    }
    mRestored.store(true);
}

bool cEqUnit::SaveState()
{
    // True here means that no write failed, not that a file was written.
    if (!mRestored.load() || !mKeeper) return true;
    const std::string text = preset::formatPreset(EqPart(mKeeper->State()));
    if (text == mLastSaved) return true;
    const preset::sWriteResult written = preset::writeFileAtomically(mStatePath, text);
    if (!written.ok) {
        Log("state: " + written.message);
        return false;
    }
    // Updated only after a successful write, so after a failure the same text is tried again at
    // the next save.
    mLastSaved = text;
    return true;
}

int cEqUnit::Run(int signalFd)
{
    using Clock = std::chrono::steady_clock;
    bool pending = false;
    Clock::time_point due{};
    for (;;) {
        int timeoutMs = -1;
        if (pending) {
            // Whole milliseconds, rounded down: with 499.6 ms left poll waits 499, and the
            // remaining fraction is passed with a timeout of 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
        // Rebuilt on each pass, so revents is zero if a signal handler interrupts poll, and
        // neither branch below runs.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {mChangeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            Log(std::string("poll: ") + std::strerror(errno));
            return 0;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(mChangeFd, &count, sizeof count);
            // Only the first change of a run sets the deadline: changes at 0, 200 and 400 ms give
            // one save at about 500 ms.
            if (!pending) {
                pending = true;
                due = Clock::now() + std::chrono::milliseconds(kSaveDelayMs);
            }
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                // A save still pending is not made here; Stop writes the state.
                return static_cast<int>(info.ssi_signo);
            }
        }
        if (pending && Clock::now() >= due) {
            pending = false;
            SaveState();
        }
    }
}

void cEqUnit::Stop()
{
    if (!mStarted) return;
    mStarted = false;
    mAnnouncer.reset(); // withdrawn before the port closes
    mListener.reset();  // no display joins from here on
    if (mRestored.load()) {
        // A change the EQ has taken may still be on its way to the keeper
        // (a display can have its echo first): in use 0 means every
        // message queued so far, and what its delivery sent, is delivered.
        if (cRegistryRouter *router = GetRegistryRouter())
            WaitFor([router] { return router->GetMessagesInUse() == 0; }, kSettleWaitMs);
        if (SaveState()) Log("state: saved to " + mStatePath);
    }
    // Every display is told at once, then the links are closed (waiting for
    // the answers, at most kByeWaitMs together) before any object goes: a
    // link thread may still deliver to the objects until it has ended.
    if (mPoll) CloseAllConnections();
    if (mJack) mJack->Stop();
    if (mSpectrum) {
        if (cRegistryRouter *router = GetRegistryRouter()) router->MessagesPollLock();
        if (mDriver && mDriver->GetEQ()) mDriver->GetEQ()->SetSpectrumSource(nullptr);
        if (cRegistryRouter *router = GetRegistryRouter()) router->MessagesPollUnLock();
        mSpectrum->Stop();
    }
    mKeeper.reset();
    if (mDriver && mAudioPath) audio::InstallEqAudioPath(*mDriver, nullptr);
    mJack.reset();
    SetSystemBuilder(nullptr);
    mBuilder.reset();
    mMonitor.reset();
    mDriver.reset();
    mAudioPath.reset();
    mSpectrum.reset();
    if (mPoll) {
        MessagesWaitingEvent().Set();
        mPoll->Terminate();
        mPoll->WaitForExit();
        delete mPoll; // closes every link, then destroys the router
        mPoll = nullptr;
    }
    if (mHooks) {
        SetConnectionTableHooks(nullptr);
        InstallConnectionTable();
        mHooks.reset();
    }
    if (mChangeFd >= 0) {
        ::close(mChangeFd);
        mChangeFd = -1;
    }
}

} // namespace unit
