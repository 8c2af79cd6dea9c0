// A band change from a display to the EQ unit (another process) over the
// TCP link, beside the raw loopback round trip in the same run.
//
// The unit is this program's child: it runs the unit's own class
// (unit::cEqUnit, what fenwave-unit runs, --no-audio) with a probe installed
// as its driver's signal path, which writes the time each band's
// coefficients arrive to a pipe.  Times are CLOCK_MONOTONIC (steady_clock),
// one clock for both processes.
//
//   KnobToUnitDriver        the display's control path: a knob's value is
//                           changed (t0); the tick task's scan picks it up
//                           (t1: the knob's GetValue first returns it); the
//                           knob's controller informs the intermediate,
//                           which designs the band and sends it through the
//                           router, the connection table and the TCP
//                           connection to the unit's EQ, which hands the
//                           coefficients to its driver (t2, in the unit).
//                           link_p50_us/link_p99_us: t2 - t1, the link time;
//                           total_p50_us/total_p99_us: t2 - t0, the scan's
//                           wait (up to one tick) included.
//   BandChangeToUnitDriver  M_EQ_BAND_SET from an object of this process to
//                           the unit's EQ, timed until the unit's inform of
//                           the change comes back over the same link: the
//                           way to the driver and the way back.
//   RawLoopbackRoundTrip    the same packet (41 bytes) written to a loopback
//                           socket and echoed by a thread: the floor.
//
// Run interleaved and repeated (the defaults below); the medians over the
// repetitions of each case's p50 and p99 are compared.  Target: the knob
// reaches the unit's driver within one scan tick plus 2 ms, counted from the
// scan that picks the change up (the wait for that scan, up to one tick, is
// the tick's design, not the link's): the link time's p99 at most 2 ms,
// judged on its median over at least 5 repetitions, printed with its spread
// and ok, MISSED or missing; the program exits non-zero unless it is ok.
// The total from the change itself (scan phase included) is printed beside
// it for information.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <atomic>
#include <random>
#include <poll.h>
#include <sys/signalfd.h>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "control/contctrl.h"
#include "control/sysbuild.h"
#include "control/ticktask.h"
#include "eq/eqwiring.h"
#include "eq/peqdriver.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"
#include "tests/support/link/loopback.h"
#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "platform/platform.h"
#include "unit/equnit.h"
#include "unit/remoteeqlink.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerWaitMs = 5000;
constexpr uint16_t kBandSetLength = 29;

class cDropSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &) override {}
};

// Finds the unit's EQ, and counts the band informs it sends back.
class cDisplayObject : public cNetObject {
public:
    cDisplayObject(const char *name) : cNetObject(name, 0, 0), mSend(64) {}
    ~cDisplayObject() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        if (m.mMethod == M_FOUND && m.mLength >= 2) {
            mEqConnection = m.mConnectionId;
            mEqHandle = m.GetUShort(0);
            mAnswer.Set();
        } else if (m.mMethod == M_EQ_BAND_SET) {
            mAnswer.Set();
        }
    }
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}

    bool Find(const char *path)
    {
        Begin(0, 0, M_FIND, static_cast<uint16_t>(std::strlen(path) + 1));
        mSend.SetString(path, 0);
        SendNetMessage(mSend);
        return mAnswer.Wait(kAnswerWaitMs);
    }
    void SubscribeToBands(uint16_t connection, uint16_t eq)
    {
        Begin(connection, eq, M_ADD_INFORM, 10);
        mSend.SetUShort(0, 0);
        mSend.SetUShort(GetHandle(), 2);
        mSend.SetUShort(M_EQ_BAND_SET, 4);
        mSend.SetUShort(M_EQ_BAND_SET, 6);
        mSend.SetUChar(0, 8);
        mSend.SetUChar(0, 9);
        SendNetMessage(mSend);
    }
    void SendBand(uint16_t connection, uint16_t eq, int16_t gain)
    {
        Begin(connection, eq, M_EQ_BAND_SET, kBandSetLength);
        mSend.SetUChar(1, 0);
        for (int k = 0; k < 5; ++k) mSend.SetLong(peq::kFlatStoredCoefficients[k], static_cast<uint16_t>(1 + 4 * k));
        mSend.SetShort(gain, 21);
        mSend.SetUShort(32098, 23);
        mSend.SetUShort(461, 25);
        mSend.SetUChar(0, 27);
        mSend.SetUChar(0, 28);
        SendNetMessage(mSend);
    }
    bool WaitForAnswer() { return mAnswer.Wait(kAnswerWaitMs); }
    void ResetAnswer() { mAnswer.Wait(0); }

    uint16_t mEqConnection = 0xFFFF;
    uint16_t mEqHandle = 0xFFFF;

private:
    void Begin(uint16_t connection, uint16_t destination, uint16_t method, uint16_t length)
    {
        mSend.mConnectionId = connection;
        mSend.mDestination = destination;
        mSend.mSource = GetHandle();
        mSend.mMethod = method;
        mSend.SetLength(length);
    }
    cTarvoNetMessage mSend;
    fw::cEvent mAnswer;
};

cDisplayObject *gChanger = nullptr;
cDisplayObject *gWatcher = nullptr;

// A repetition that fails is never ended with SkipWithError: the library's
// statistics over the repetitions (benchmark::ComputeStats, libbenchmark
// 1.7.1) read past their end when one repetition of a case ended with an
// error (the SIGSEGV seen on a busy machine, where a 5 s wait ran out;
// reproduced with a case whose second repetition skips with an error).  A
// failed repetition says why on standard error, runs its remaining
// iterations idle, shows NaN for its figures and is counted; its targets
// are then missing.
constexpr double kNoFigure = std::numeric_limits<double>::quiet_NaN();
int gFailedRepetitions = 0; // any case's; main thread

// Records a repetition's failure (once per repetition).  Main thread.
void Fail(bool &failed, const char *why)
{
    if (failed) return;
    failed = true;
    ++gFailedRepetitions;
    std::fprintf(stderr, "unitlink_bench: a repetition failed: %s\n", why);
}

void ReportPercentiles(benchmark::State &state, std::vector<double> &us)
{
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us.empty() ? kNoFigure : us[us.size() / 2];
    state.counters["p99_us"] = us.empty() ? kNoFigure : us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BandChangeToUnitDriver(benchmark::State &state)
{
    std::vector<double> us;
    us.reserve(1 << 16);
    int16_t gain = 0;
    bool failed = false;
    for (auto _ : state) {
        if (failed) continue;
        gain = static_cast<int16_t>(gain == 0 ? 256 : 0);
        const auto start = Clock::now();
        gChanger->SendBand(gChanger->mEqConnection, gChanger->mEqHandle, gain);
        if (!gWatcher->WaitForAnswer()) {
            Fail(failed, "no band inform within 5 s");
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (failed) us.clear();
    ReportPercentiles(state, us);
}
BENCHMARK(BandChangeToUnitDriver)->UseRealTime();

void RawLoopbackRoundTrip(benchmark::State &state)
{
    constexpr size_t kPacket = 12 + kBandSetLength;
    loopback::cSocketPair pair;
    bool failed = false;
    if (!pair.Ok()) Fail(failed, "no loopback socket pair");
    const int client = pair.Client(), server = pair.Server();
    std::thread echo([server] {
        uint8_t packet[kPacket];
        while (loopback::ReadAll(server, packet, sizeof packet) && loopback::WriteAll(server, packet, sizeof packet)) {
        }
    });
    uint8_t packet[kPacket] = {0xF0};
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        if (failed) continue;
        const auto start = Clock::now();
        if (!loopback::WriteAll(client, packet, sizeof packet) || !loopback::ReadAll(client, packet, sizeof packet)) {
            Fail(failed, "echo failed");
            continue;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    if (failed) us.clear();
    ReportPercentiles(state, us);
}
BENCHMARK(RawLoopbackRoundTrip)->UseRealTime();

// ---- the knob's way to the unit's driver ----------------------------------

constexpr uint8_t kKnobBand = 2; // HM: the other cases change band 1
constexpr uint16_t kGainLower = 0x7600, kGainUpper = 0x8A00; // the window's gain knobs
constexpr int kTargetLinkUs = 2000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One arrival of a band's coefficients at the unit's driver.
struct sArrival {
    int64_t ns;
    int32_t band;
    int32_t c0;
};

// The unit's signal path in the benchmark: writes each arrival of the knob's
// band to a pipe.  Poll thread of the unit; never blocks (the pipe's write
// end is non-blocking; an arrival that does not fit is dropped, and the
// reader empties the pipe before each change it times).
class cArrivalProbe : public cEqSignalPath {
public:
    explicit cArrivalProbe(int fd) : mFd(fd) {}
    void BandCoefficients(uint8_t band, const int32_t stored[5]) override
    {
        if (band != kKnobBand) return;
        const sArrival a{NowNs(), band, stored[0]};
        [[maybe_unused]] const ssize_t n = ::write(mFd, &a, sizeof a);
    }
    void Level(int16_t) override {}

private:
    int mFd;
};

// The unit: cEqUnit as fenwave-unit runs it, with the probe on its driver,
// until SIGTERM.  In the child, before any thread is started.
int RunUnitChild(pid_t parent, uint16_t port, const std::string &statePath, int probeFd)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The unit ends with the benchmark, however the benchmark ends: its end
    // sends SIGTERM here (read from the signal descriptor below, as the
    // benchmark's own SIGTERM is).  A parent already gone before the request
    // took effect is seen by its pid.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) return 1;
    // Nothing of the unit's goes to the benchmark's output: a reader of that
    // output (a pipe into head) sees its end when the benchmark ends.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    fw::cHeadlessBoxSink sink("unitlink_bench unit: ");
    fw::SetBoxSink(&sink);
    unit::sUnitOptions options;
    options.listenPort = port;
    options.statePath = statePath;
    options.audio.enabled = false;
    unit::cEqUnit eqUnit(options, nullptr);
    cArrivalProbe probe(probeFd);
    std::string error;
    int status = 1;
    if (signalFd >= 0 && eqUnit.Start(error)) {
        cRegistryRouter *router = GetRegistryRouter();
        router->MessagesPollLock();
        eqUnit.Driver()->SetSignalPath(&probe);
        router->MessagesPollUnLock();
        eqUnit.Run(signalFd);
        router->MessagesPollLock();
        eqUnit.Driver()->SetSignalPath(nullptr);
        router->MessagesPollUnLock();
        status = 0;
    } else {
        std::fprintf(stderr, "unitlink_bench: the unit did not start: %s\n", error.c_str());
    }
    eqUnit.Stop();
    fw::SetBoxSink(nullptr);
    return status;
}

// A gain knob as the display's scan sees it: the value the knob holds, the
// time the scan first read a new one, and the last value the net set.
class cBenchKnob : public cContinuousControllerDriver {
public:
    static constexpr char kName[] = "Bench HM Gain";
    cBenchKnob() : cContinuousControllerDriver(kName, kGainLower, kGainUpper) {}
    ~cBenchKnob() override { DeleteNetObject(); }

    uint8_t IsTouched() override { return 0; }
    // Poll thread (the scan).
    uint16_t GetValue() override
    {
        const uint16_t v = mValue.load();
        if (v != mLastRead) {
            mLastRead = v;
            mPickedUpNs.store(NowNs());
        }
        return v;
    }
    // Poll thread (an inform from the intermediate).
    void SetValue(uint16_t value) override
    {
        mLastRead = value;
        mValue.store(value);
        mFromNet.store(value);
    }
    // Bench thread: the knob is turned to value.
    void Turn(uint16_t value)
    {
        mPickedUpNs.store(0);
        mValue.store(value);
    }

    std::atomic<uint16_t> mValue{peq::toOffsetBinary(0)};
    std::atomic<int> mFromNet{-1};
    std::atomic<int64_t> mPickedUpNs{0};

private:
    uint16_t mLastRead = peq::toOffsetBinary(0); // poll thread
};

cBenchKnob *gKnob = nullptr;
int gProbeFd = -1; // read end, non-blocking
std::vector<double> gLinkP99, gTotalP99;

// The next arrival within timeoutMs; false on time-out.
bool NextArrival(sArrival &a, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::read(gProbeFd, &a, sizeof a) == static_cast<ssize_t>(sizeof a)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{gProbeFd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

void DrainArrivals()
{
    sArrival a;
    while (::read(gProbeFd, &a, sizeof a) > 0) {
    }
}

// Waits (bounded) until the net has set the knob to value.
bool WaitForKnob(uint16_t value)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    while (gKnob->mFromNet.load() != value) {
        if (Clock::now() >= deadline) return false;
        fw::SleepMs(1);
    }
    return true;
}

void KnobToUnitDriver(benchmark::State &state)
{
    std::vector<double> link, total;
    bool up = false, failed = false;
    // Each change comes at a random moment of the tick: right after the
    // unit's answer it would always just miss a scan.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phaseUs(0, cTickTaskThread::kTickMs * 1000);
    for (auto _ : state) {
        if (failed) continue;
        std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
        up = !up;
        const uint16_t value = peq::toOffsetBinary(up ? 256 : 0);
        DrainArrivals();
        gWatcher->ResetAnswer();
        const int64_t t0 = NowNs();
        gKnob->Turn(value);
        sArrival a{};
        if (!NextArrival(a, kAnswerWaitMs)) {
            Fail(failed, "the unit's driver got no coefficients within 5 s");
            continue;
        }
        const int64_t t1 = gKnob->mPickedUpNs.load();
        if (t1 == 0 || a.ns < t1) {
            Fail(failed, "coefficients arrived before the scan picked the change up");
            continue;
        }
        link.push_back(static_cast<double>(a.ns - t1) / 1000.0);
        total.push_back(static_cast<double>(a.ns - t0) / 1000.0);
        // The unit's inform of the change has come back over the link (to
        // the watcher, and so to the intermediate before or beside it): no
        // late inform of this value can undo the next change.
        if (!gWatcher->WaitForAnswer()) {
            Fail(failed, "the unit never informed of the change");
            continue;
        }
    }
    const bool figures = !failed && !link.empty();
    std::sort(link.begin(), link.end());
    std::sort(total.begin(), total.end());
    auto p = [figures](const std::vector<double> &v, size_t percent) {
        return figures ? v[std::min(v.size() - 1, v.size() * percent / 100)] : kNoFigure;
    };
    state.counters["link_p50_us"] = p(link, 50);
    state.counters["link_p99_us"] = p(link, 99);
    state.counters["total_p50_us"] = p(total, 50);
    state.counters["total_p99_us"] = p(total, 99);
    if (!figures) return; // the targets then lack this repetition's figure
    gLinkP99.push_back(p(link, 99));
    gTotalP99.push_back(p(total, 99));
}
// About one tick each: a fixed count keeps the run short.
BENCHMARK(KnobToUnitDriver)->Iterations(100)->UseRealTime();

// Prints one figure (the repetitions' p99s): median and spread, and against
// limitUs when judged.  True when judged and met (5 repetitions at least).
bool Target(const char *what, const std::vector<double> &figures, double limitUs, bool judged)
{
    if (figures.empty() || gFailedRepetitions > 0) {
        std::printf("%s: %s <= %.0f us: missing (%d repetitions failed)%s\n", judged ? "target" : "info", what, limitUs,
                    gFailedRepetitions, judged ? " MISSED" : "");
        return false;
    }
    std::vector<double> v = figures;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    const bool ok = median <= limitUs && n >= 5;
    std::printf("%s: %s <= %.0f us: median %.0f us [%.0f .. %.0f] over %zu repetitions%s\n",
                judged ? "target" : "info", what, limitUs, median, v.front(), v.back(), n,
                judged ? (ok ? " ok" : " MISSED") : "");
    return judged && ok;
}

// The display's side of the knob's way: the builder, the link to the unit's
// EQ, the intermediate, the knob and its two links, the tick task.
struct sDisplay {
    std::unique_ptr<cSystemBuilder> builder;
    std::unique_ptr<unit::cRemoteEqLink> link;
    std::unique_ptr<cVeskParametricEqIntermediate> intermediate;
    std::unique_ptr<cBenchKnob> knob;
    std::unique_ptr<cTickTaskThread> tick;

    void Build()
    {
        cRegistryRouter *router = GetRegistryRouter();
        router->MessagesPollLock();
        builder = std::make_unique<cSystemBuilder>("Global System Builder", 0, 0);
        SetSystemBuilder(builder.get());
        link = std::make_unique<unit::cRemoteEqLink>("Unit Link", "127.0.0.1", unit::cEqUnit::kEqName, *builder,
                                                     nullptr);
        intermediate = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4,
                                                                      link->EqPath().c_str(), nullptr);
        knob = std::make_unique<cBenchKnob>();
        router->MessagesPollUnLock();
        // The knob's two rows of the window's wiring, for this band's gain.
        RequestLinks(*builder, kPanelLinks, kPanelLinkCount, [](const sLinkEnd &end) -> const char * {
            if (end.object == eLinkObject::kIntermediate) return "PEQ Intermediate";
            if (end.object == eLinkObject::kGainRotary && end.band == kKnobBand) return cBenchKnob::kName;
            return nullptr;
        });
        tick = std::make_unique<cTickTaskThread>();
        tick->Start();
        link->Start();
    }
    void TearDown()
    {
        if (tick) {
            tick->Terminate();
            tick->WaitForExit();
        }
        tick.reset();
        link.reset();
        knob.reset();
        intermediate.reset();
        SetSystemBuilder(nullptr);
        builder.reset();
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Interleaved and repeated unless the command line says otherwise.  Read
    // before the unit is started: --help (and a bad option) ends here, with
    // no child to leave behind.
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5", interleave = "--benchmark_enable_random_interleaving=true",
                minTime = "--benchmark_min_time=0.5";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    char folder[] = "/tmp/fenwave-unit-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string statePath = std::string(folder) + "/unit.txt";
    uint16_t port = 0;
    port = loopback::ClosedPort();
    // The unit, while this process has no thread yet.
    int probe[2];
    if (::pipe2(probe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    const pid_t self = ::getpid();
    const pid_t unitPid = ::fork();
    if (unitPid == 0) {
        ::close(probe[0]);
        ::_exit(RunUnitChild(self, port, statePath, probe[1]));
    }
    ::close(probe[1]);
    gProbeFd = probe[0];

    static cDropSink sink;
    fw::SetBoxSink(&sink);
    InstallConnectionTable();
    SetTcpServicePortOverride(port);
    SetConnectFailureBox(false);
    auto *poll = new cSyscallPollThread;
    poll->Start();
    gChanger = new cDisplayObject("Bench Changer");
    gWatcher = new cDisplayObject("Bench Watcher");
    // The unit needs a moment to listen: look it up until it answers.
    bool found = false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!found && Clock::now() < deadline) {
        found = gChanger->Find("127.0.0.1/Unit Eq") && gChanger->mEqHandle != 0xFFFF;
        if (!found) fw::SleepMs(50);
    }
    sDisplay display;
    int status = 1;
    if (found) {
        display.Build();
        gKnob = display.knob.get();
        gWatcher->SubscribeToBands(gChanger->mEqConnection, gChanger->mEqHandle);
        // The subscription is in once a change comes back to the watcher;
        // the knob is linked once the unit's state has come back to it.
        gChanger->SendBand(gChanger->mEqConnection, gChanger->mEqHandle, 0);
        const bool watching = gWatcher->WaitForAnswer();
        const bool linked = WaitForKnob(peq::toOffsetBinary(0));
        if (watching && linked) {
            benchmark::RunSpecifiedBenchmarks();
            const bool linkOk = Target("knob to the unit's driver p99, from the scan that picks it up", gLinkP99,
                                       kTargetLinkUs, true);
            Target("knob change to the unit's driver p99, scan phase included (one tick + 2 ms)", gTotalP99,
                   cTickTaskThread::kTickMs * 1000.0 + kTargetLinkUs, false);
            status = linkOk ? 0 : 1;
        } else {
            std::fprintf(stderr, "unitlink_bench: %s\n",
                         watching ? "the knob never took the unit's state" : "the unit never informed the watcher");
        }
    } else {
        std::fprintf(stderr, "unitlink_bench: the unit's EQ was not found\n");
    }
    display.TearDown();
    delete gWatcher;
    delete gChanger;
    delete poll; // says "BYE" and closes the link
    ::kill(unitPid, SIGTERM);
    int unitStatus = 0;
    ::waitpid(unitPid, &unitStatus, 0);
    ::close(gProbeFd);
    ::unlink(statePath.c_str());
    ::rmdir(folder);
    benchmark::Shutdown();
    return status;
}
