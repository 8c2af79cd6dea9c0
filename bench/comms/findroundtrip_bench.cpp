// Round trips on loopback, each reported with its median and 99th
// percentile (microseconds):
//   FindThroughTcpLink  M_FIND for "127.0.0.1/Some Object" from a local
//                       object, through the router, the connection table and
//                       a TCP connection to a peer that answers M_FOUND, back
//                       through the connection's receive thread and the
//                       router to the object.
//   RawLoopbackSocket   the same packet sizes written to a TCP socket and
//                       echoed by a thread: the floor the link runs on.
// Interleaved rounds (bench/support/rounds.h); target: the look-up's median
// round trip at most twice the raw socket's (median over the rounds of the
// per-round ratio of the p50s).  Exits 1 when a case failed or the target is
// missed or missing.
//
//   comms_bench [--rounds=N] (default 5) [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/support/rounds.h"
#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "tests/support/link/loopback.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

class cDropSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &) override {}
};

// The other unit: answers every M_FIND packet with M_FOUND to its source,
// until its socket closes.
void PeerUnit(int s)
{
    uint8_t header[11];
    uint8_t payload[300];
    while (loopback::ReadAll(s, header, sizeof header)) {
        if (header[0] != 0xF0) return;
        const size_t n = (static_cast<size_t>(header[9]) << 8) | header[10];
        if (n + 1 > sizeof payload || !loopback::ReadAll(s, payload, n + 1)) return;
        const uint8_t found[14] = {0xF0, 0, 0, header[5], header[6], 0, 0, 0, 2, 0, 2, 0x00, 0x42, 0xF7};
        if (!loopback::WriteAll(s, found, sizeof found)) return;
    }
}

class cRequester : public cNetObject {
public:
    cRequester() : cNetObject("Bench Requester", 0, 0), mFind(64) {}
    ~cRequester() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        if (m.mMethod == M_FOUND && m.mConnectionId == 5) mAnswered.Set();
    }
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    // Sends the look-up and waits for the answer.  False on time-out.
    bool RoundTrip()
    {
        mFind.mConnectionId = 0;
        mFind.mDestination = 0;
        mFind.mSource = GetHandle();
        mFind.mMethod = M_FIND;
        const char path[] = "127.0.0.1/Some Object";
        mFind.SetLength(sizeof path);
        mFind.SetString(path, 0);
        SendNetMessage(mFind);
        return mAnswered.Wait(5000);
    }

private:
    cTarvoNetMessage mFind;
    fw::cEvent mAnswered;
};

void ReportPercentiles(benchmark::State &state, std::vector<double> &us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

cRequester *gRequester = nullptr;
bool gFailed = false; // a case failed; main exits 1

void FindThroughTcpLink(benchmark::State &state)
{
    cLinkIF::sStatistics before, after;
    GetLinkStatistics(5, before);
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!gRequester->RoundTrip()) {
            state.SkipWithError("no M_FOUND within 5 s");
            gFailed = true;
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ReportPercentiles(state, us);
    // How the look-ups left: written by the poll thread itself, or by the
    // connection's writer.
    GetLinkStatistics(5, after);
    state.counters["direct"] = after.directWrites - before.directWrites;
    state.counters["writer"] = after.queueWrites - before.queueWrites;
}

void RawLoopbackSocket(benchmark::State &state)
{
    const loopback::cSocketPair pair;
    const int client = pair.Client(), server = pair.Server();
    std::thread echo([server] {
        uint8_t request[34];
        const uint8_t answer[14] = {0xF0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 2, 0, 0x42, 0xF7};
        while (loopback::ReadAll(server, request, sizeof request) && loopback::WriteAll(server, answer, sizeof answer)) {
        }
    });
    uint8_t request[34] = {0xF0};
    uint8_t answer[14];
    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!loopback::WriteAll(client, request, sizeof request) || !loopback::ReadAll(client, answer, sizeof answer)) {
            state.SkipWithError("echo failed");
            gFailed = true;
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(client, SHUT_RDWR);
    echo.join();
    ReportPercentiles(state, us);
}

} // namespace

int main(int argc, char **argv)
{
    const int count = rounds::TakeRounds(argc, argv);
    benchmark::Initialize(&argc, argv);
    static cDropSink sink;
    fw::SetBoxSink(&sink);
    InstallConnectionTable();
    uint16_t port = 0;
    const int listener = loopback::Listen(port);
    SetTcpServicePortOverride(port);
    auto *poll = new cSyscallPollThread;
    poll->Start();
    gRequester = new cRequester;

    // The first look-up opens the connection; the peer serves it from then on.
    std::thread peer;
    std::thread opener([&] { gRequester->RoundTrip(); });
    const int served = loopback::Accept(listener);
    loopback::NoDelay(served);
    peer = std::thread(PeerUnit, served);
    opener.join();

    const std::vector<rounds::sCase> cases = {
        {"FindThroughTcpLink", FindThroughTcpLink, nullptr},
        {"RawLoopbackSocket", RawLoopbackSocket, nullptr},
    };
    rounds::cReporter reporter;
    rounds::RunInterleaved(cases, count, reporter);
    std::printf("\nsummary: medians of %d interleaved rounds [lowest .. highest round], microseconds\n", count);
    for (const rounds::sCase &c : cases)
        for (const char *key : {"p50_us", "p99_us"})
            std::printf("  %-20s %s %s\n", c.name.c_str(), key,
                        rounds::Show(reporter.Figure(c.name + ":" + key)).c_str());
    std::printf("targets\n");
    const bool ok = rounds::Target("M_FIND round trip / raw loopback (p50)",
                                   reporter.Ratio("FindThroughTcpLink:p50_us", "RawLoopbackSocket:p50_us"), "<=", 2.0);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");

    ::shutdown(served, SHUT_RDWR); // the link ends; its thread tells the objects
    peer.join();
    delete gRequester;
    delete poll; // closes every connection and destroys the router
    ::close(served);
    ::close(listener);
    SetConnectionTableHooks(nullptr);
    benchmark::Shutdown();
    return gFailed || !ok ? 1 : 0;
}
