// A band change from a display to the real fenwave-unit (another process)
// over the TCP link, beside the raw loopback round trip in the same run.
// Each case reports the median and 99th percentile of its round trips
// (microseconds):
//   BandChangeToUnitDriver  M_EQ_BAND_SET from an object of this process
//                           through its router, connection table and TCP
//                           connection to the unit's EQ, which stores the
//                           band and hands it to its driver, then informs a
//                           second object of this process over the same
//                           link; timed until that inform is delivered.  So
//                           one figure holds the way to the driver and the
//                           way back.
//   RawLoopbackRoundTrip    the same packet (41 bytes) written to a loopback
//                           socket and echoed by a thread: the floor.
// Run interleaved and repeated (the defaults below); compare the medians of
// the two cases' p50_us and p99_us.  No target is set for these figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "eq/veskparameq.h"
#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerWaitMs = 5000;
constexpr uint16_t kBandSetLength = 29;
constexpr int32_t kFlatBand[5] = {1048576, -1823307, 790465, 1823307, -790465};

class cDropSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &) override {}
};

bool ReadAll(int s, uint8_t *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::recv(s, buf + done, n - done, 0);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int s, const uint8_t *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::send(s, buf + done, n - done, MSG_NOSIGNAL);
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

void NoDelay(int s)
{
    const int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int Listen(uint16_t &port)
{
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(l, 4);
    socklen_t size = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &size);
    port = ntohs(a.sin_port);
    return l;
}

int ConnectTo(uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    NoDelay(s);
    return s;
}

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
        for (int k = 0; k < 5; ++k) mSend.SetLong(kFlatBand[k], static_cast<uint16_t>(1 + 4 * k));
        mSend.SetShort(gain, 21);
        mSend.SetUShort(32098, 23);
        mSend.SetUShort(461, 25);
        mSend.SetUChar(0, 27);
        mSend.SetUChar(0, 28);
        SendNetMessage(mSend);
    }
    bool WaitForAnswer() { return mAnswer.Wait(kAnswerWaitMs); }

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

void ReportPercentiles(benchmark::State &state, std::vector<double> &us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BandChangeToUnitDriver(benchmark::State &state)
{
    std::vector<double> us;
    us.reserve(1 << 16);
    int16_t gain = 0;
    for (auto _ : state) {
        gain = static_cast<int16_t>(gain == 0 ? 256 : 0);
        const auto start = Clock::now();
        gChanger->SendBand(gChanger->mEqConnection, gChanger->mEqHandle, gain);
        if (!gWatcher->WaitForAnswer()) {
            state.SkipWithError("no band inform within 5 s");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ReportPercentiles(state, us);
}
BENCHMARK(BandChangeToUnitDriver)->UseRealTime();

void RawLoopbackRoundTrip(benchmark::State &state)
{
    constexpr size_t kPacket = 12 + kBandSetLength;
    uint16_t port = 0;
    const int listener = Listen(port);
    const int client = ConnectTo(port);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    NoDelay(server);
    std::thread echo([server] {
        uint8_t packet[kPacket];
        while (ReadAll(server, packet, sizeof packet) && WriteAll(server, packet, sizeof packet)) {
        }
    });
    uint8_t packet[kPacket] = {0xF0};
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!WriteAll(client, packet, sizeof packet) || !ReadAll(client, packet, sizeof packet)) {
            state.SkipWithError("echo failed");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ::close(client);
    ::close(server);
    ::close(listener);
    ReportPercentiles(state, us);
}
BENCHMARK(RawLoopbackRoundTrip)->UseRealTime();

// The unit as a child process on a port that was free a moment ago.
pid_t StartUnit(uint16_t port, const std::string &statePath)
{
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(FENWAVE_UNIT_PATH, FENWAVE_UNIT_PATH, "--no-audio", "--listen", listen.c_str(), "--state",
                statePath.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    // Interleaved and repeated unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5", interleave = "--benchmark_enable_random_interleaving=true",
                minTime = "--benchmark_min_time=0.5";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    static cDropSink sink;
    fw::SetBoxSink(&sink);
    char folder[] = "/tmp/fenwave-unit-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string statePath = std::string(folder) + "/unit.txt";
    uint16_t port = 0;
    ::close(Listen(port));
    const pid_t unitPid = StartUnit(port, statePath);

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
    int status = 1;
    if (found) {
        gWatcher->SubscribeToBands(gChanger->mEqConnection, gChanger->mEqHandle);
        // The subscription is in once a change comes back to the watcher.
        gChanger->SendBand(gChanger->mEqConnection, gChanger->mEqHandle, 0);
        if (gWatcher->WaitForAnswer()) {
            benchmark::RunSpecifiedBenchmarks();
            status = 0;
        } else {
            std::fprintf(stderr, "unitlink_bench: the unit never informed the watcher\n");
        }
    } else {
        std::fprintf(stderr, "unitlink_bench: the unit's EQ was not found\n");
    }
    delete gWatcher;
    delete gChanger;
    delete poll; // says "BYE" and closes the link
    ::kill(unitPid, SIGTERM);
    int unitStatus = 0;
    ::waitpid(unitPid, &unitStatus, 0);
    ::unlink(statePath.c_str());
    ::rmdir(folder);
    benchmark::Shutdown();
    return status;
}
