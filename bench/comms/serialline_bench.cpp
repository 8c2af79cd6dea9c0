// Serial link throughput on a line paced at its real rate.  Two links (the
// retry protocol with its receive and timer threads) on two pseudo-terminal
// pairs, joined by a relay that forwards bytes each way at 57600 baud (10
// bits a byte: 5760 bytes a second), so the output backs up in the links
// and the kernel as on a real line.
//
//   SerialLink/OneWay    a sends 200 net-message packets of 64 payload bytes
//                        (77-byte packets, one frame each) on the
//                        acknowledged stream; timed until b has them all and
//                        a holds none unacknowledged.
//   SerialLink/BothWays  both ends send 200 such packets at once.
//   SerialLink/AckBehind both ends send at once; the peer (b) queues its
//                        acknowledges behind its own data, so they come late.
//   SerialLink/AckBehindLossy  the same with 20 % of the frames lost each way.
//   SerialLink/BothWaysLossy   both ends prompt, 20 % of the frames lost.
//   RawLine              the baseline: the same number of bytes as OneWay's
//                        frames written raw into a third pair and read out
//                        of the fourth through the same kind of relay; the
//                        line's real rate in this run.
//
// Figures (medians of the repetitions, which run interleaved):
// payload_of_line = acknowledged payload bytes a second / 5760;
// repeat_pct = frames repeated by the timer per 100 frames sent; for the
// two-way runs a_msgs_s / b_msgs_s = packets a second delivered from a to b
// and from b to a, a_repeats / b_repeats = timer repeats per frame each end
// sent, stall_s = the longest gap between two packets arriving at either
// end (from the start of the run).
// Targets: OneWay payload_of_line at least 0.70 of RawLine's (the line's
// rate as measured in the same run) and repeat_pct < 5.  The summary
// prints each target with ok / MISSED / missing and the program exits
// non-zero unless all are ok.
//
//   comms_serial_bench                 (5 interleaved repetitions by default)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comms/sercomm.h"
#include "comms/serretry.h"
#include "comms/srnetcom.h"
#include "framework/netmessg.h"
#include "platform/platform.h"
#include "tests/support/link/ptyline.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLineBytesPerSecond = ptyline::cPacedRelay::kBytesPerSecond;
constexpr uint32_t kPackets = 200;
constexpr uint16_t kPayload = 64;
constexpr uint32_t kPacketSize = kPayload + 13;
// A frame: AA, type, sequence, 2 length bytes, data, checksum, terminator
// (the packets used here hold no 0xAA, so nothing is escaped).
constexpr uint32_t kFrameSize = kPacketSize + 7;
constexpr int kDeadlineMs = 120000;

class cDropSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &) override {}
};

// One end: the retry protocol on a port with its two threads, counting the
// net-message packets it receives on the acknowledged stream.
class cBenchLink : public cSerialRetryComms {
public:
    explicit cBenchLink(const std::string &device, bool acksBehindData = false)
    {
        SetAcknowledgesBehindData(acksBehindData);
        mOpen = Open(device.c_str(), 4096);
        mRx = std::make_unique<cComPortPollRxThread>(this);
        mTx = std::make_unique<cComPortPollTxThread>(this);
        mRx->Start();
        mTx->Start();
    }
    ~cBenchLink() override
    {
        Shutdown();
        mRx.reset();
        mTx.reset();
    }
    bool Opened() const { return mOpen; }
    uint32_t Stat(eStatistic s)
    {
        uint32_t all[kStatCount];
        GetStatistics(all);
        return all[s];
    }
    void SendPackets(uint32_t count)
    {
        cTarvoNetMessage m(kPayload);
        m.mConnectionId = 1;
        m.mDestination = 7;
        m.mSource = 9;
        m.mMethod = 0x8000;
        m.SetLength(kPayload);
        for (uint16_t i = 0; i < kPayload; ++i) m.mData[i] = static_cast<uint8_t>(i);
        uint8_t packet[kPacketSize];
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = BuildSerialPacket(m, packet);
            SendAcknowledged(packet, n);
        }
    }
    std::atomic<uint32_t> packets{0};
    // Arrival gaps: the run's start, then each packet (receive thread).
    void StartGaps()
    {
        mLastNs = Now();
        mLongestGapNs = 0;
    }
    double LongestGapS() const { return mLongestGapNs.load() / 1e9; }

protected:
    static int64_t Now()
    {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void AcknowledgedDataReceived(const uint8_t *d, uint32_t n) override
    {
        if (n == kPacketSize && d[0] == 0xF0 && d[n - 1] == 0xF7) {
            const int64_t now = Now();
            const int64_t gap = now - mLastNs.exchange(now);
            if (gap > mLongestGapNs.load()) mLongestGapNs = gap;
            ++packets;
        }
    }
    std::atomic<int64_t> mLastNs{0};
    std::atomic<int64_t> mLongestGapNs{0};
    void UnacknowledgedDataReceived(const uint8_t *, uint32_t) override {}
    void RawByteReceived(uint8_t) override {}

private:
    bool mOpen = false;
    std::unique_ptr<cComPortPollRxThread> mRx;
    std::unique_ptr<cComPortPollTxThread> mTx;
};

// Every slave raw, so the raw line's bytes pass unchanged.
struct sRig {
    ptyline::cPtyPair ptyA{true}, ptyB{true}, rawIn{true}, rawOut{true};
    ptyline::cPacedRelay linkRelay{ptyA.Master(), ptyB.Master()};
    ptyline::cPacedRelay rawRelay{rawIn.Master(), rawOut.Master()};
    cBenchLink a{ptyA.SlavePath()}, b{ptyB.SlavePath()};
};
sRig *gRig = nullptr;

// Two links whose b end queues its acknowledges behind its data (unless
// told otherwise).
struct sLateRig {
    explicit sLateRig(bool late = true) : b{ptyB.SlavePath(), late} {}
    ptyline::cPtyPair ptyA{true}, ptyB{true};
    ptyline::cPacedRelay relay{ptyA.Master(), ptyB.Master()};
    cBenchLink a{ptyA.SlavePath()}, b;
};
sLateRig *gLate = nullptr;
sLateRig *gLossy = nullptr;
sLateRig *gPromptLossy = nullptr;

bool WaitFor(const std::function<bool()> &cond, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > deadline) return false;
        ::poll(nullptr, 0, 1);
    }
    return true;
}

void Transfer(benchmark::State &state, bool bothWays)
{
    cBenchLink &a = gRig->a, &b = gRig->b;
    for (auto _ : state) {
        const uint32_t aGot = a.packets, bGot = b.packets;
        const uint32_t sent0 = a.Stat(cSerialRetryComms::kStatAckFramesSent) + b.Stat(cSerialRetryComms::kStatAckFramesSent);
        const uint32_t rep0 = a.Stat(cSerialRetryComms::kStatTimerRepeats) + b.Stat(cSerialRetryComms::kStatTimerRepeats);
        const auto start = Clock::now();
        std::thread senderB;
        if (bothWays) senderB = std::thread([&] { b.SendPackets(kPackets); });
        a.SendPackets(kPackets);
        if (senderB.joinable()) senderB.join();
        const bool done = WaitFor(
            [&] {
                return b.packets - bGot >= kPackets && (!bothWays || a.packets - aGot >= kPackets) && a.InFlight() == 0 &&
                       b.InFlight() == 0;
            },
            kDeadlineMs);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (!done) {
            state.SkipWithError("not every packet was acknowledged in time");
            return;
        }
        const double directions = bothWays ? 2 : 1;
        const uint32_t sent =
            a.Stat(cSerialRetryComms::kStatAckFramesSent) + b.Stat(cSerialRetryComms::kStatAckFramesSent) - sent0;
        const uint32_t repeats =
            a.Stat(cSerialRetryComms::kStatTimerRepeats) + b.Stat(cSerialRetryComms::kStatTimerRepeats) - rep0;
        state.counters["payload_of_line"] = directions * kPackets * kPayload / seconds / (directions * kLineBytesPerSecond);
        state.counters["repeat_pct"] = sent ? 100.0 * repeats / sent : 0.0;
    }
}

// Both ends send kPackets at once; the figures of each direction.
void TwoWay(benchmark::State &state, sLateRig &rig)
{
    cBenchLink &a = rig.a, &b = rig.b;
    using S = cSerialRetryComms;
    for (auto _ : state) {
        const uint32_t aGot = a.packets, bGot = b.packets;
        const uint32_t aSent0 = a.Stat(S::kStatAckFramesSent), bSent0 = b.Stat(S::kStatAckFramesSent);
        const uint32_t aRep0 = a.Stat(S::kStatTimerRepeats), bRep0 = b.Stat(S::kStatTimerRepeats);
        a.StartGaps();
        b.StartGaps();
        const auto start = Clock::now();
        std::atomic<int64_t> aDoneNs{0}, bDoneNs{0};
        auto doneAt = [&](cBenchLink &to, uint32_t from0, std::atomic<int64_t> &at) {
            if (at.load() == 0 && to.packets - from0 >= kPackets)
                at = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        };
        std::thread senderB([&] { b.SendPackets(kPackets); });
        std::thread senderA([&] { a.SendPackets(kPackets); });
        const bool done = WaitFor(
            [&] {
                doneAt(b, bGot, aDoneNs);
                doneAt(a, aGot, bDoneNs);
                return aDoneNs.load() != 0 && bDoneNs.load() != 0 && a.InFlight() == 0 && b.InFlight() == 0;
            },
            kDeadlineMs);
        if (!done) {
            a.Shutdown();
            b.Shutdown();
        }
        senderA.join();
        senderB.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!done) {
            state.SkipWithError("not every packet was acknowledged in time");
            return;
        }
        const uint32_t aSent = a.Stat(S::kStatAckFramesSent) - aSent0, bSent = b.Stat(S::kStatAckFramesSent) - bSent0;
        state.counters["a_msgs_s"] = kPackets / (aDoneNs.load() / 1e9);
        state.counters["b_msgs_s"] = kPackets / (bDoneNs.load() / 1e9);
        state.counters["a_repeats"] = aSent ? double(a.Stat(S::kStatTimerRepeats) - aRep0) / aSent : 0.0;
        state.counters["b_repeats"] = bSent ? double(b.Stat(S::kStatTimerRepeats) - bRep0) / bSent : 0.0;
        state.counters["stall_s"] = std::max(a.LongestGapS(), b.LongestGapS());
    }
}

void RawLine(benchmark::State &state)
{
    const size_t total = size_t{kPackets} * kFrameSize;
    std::vector<uint8_t> out(total, 0x5A);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::thread writer([&] {
            size_t done = 0;
            while (done < total) {
                const ssize_t n = ::write(gRig->rawIn.Slave(), out.data() + done, total - done);
                if (n > 0) done += static_cast<size_t>(n);
            }
        });
        size_t got = 0;
        uint8_t buf[4096];
        while (got < total) {
            const ssize_t n = ::read(gRig->rawOut.Slave(), buf, sizeof buf);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        writer.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["payload_of_line"] = total / seconds / kLineBytesPerSecond;
    }
}

// Keeps the median of each counter of each benchmark (or its only run).
class cSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) continue;
            if (run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            if (!median && mMedians.count(name)) continue;
            if (median) mMedians.insert(name);
            for (const auto &[key, counter] : run.counters) mFigures[name + ":" + key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const double *Find(const std::string &key) const
    {
        auto it = mFigures.find(key);
        return it == mFigures.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, double> mFigures;
    std::set<std::string> mMedians;
};

// One target line: ok, MISSED, or missing when the figure is absent.
bool Check(const std::string &what, const double *value, const char *op, double limit)
{
    if (!value) {
        std::printf("  %-44s %10s %s %6.2f  missing\n", what.c_str(), "-", op, limit);
        return false;
    }
    const bool ok = op[0] == '>' ? *value >= limit : *value < limit;
    std::printf("  %-44s %10.3f %s %6.2f  %s\n", what.c_str(), *value, op, limit, ok ? "ok" : "MISSED");
    return ok;
}

void Show(const cSummaryReporter &r, const std::string &key)
{
    const double *value = r.Find(key);
    if (value) {
        std::printf("  %-44s %10.3f\n", key.c_str(), *value);
    } else {
        std::printf("  %-44s %10s\n", key.c_str(), "missing");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Five interleaved repetitions unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool hasReps = false;
    for (int i = 1; i < argc; ++i) hasReps |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!hasReps) {
        args.push_back(reps);
        args.push_back(interleave);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    static cDropSink sink;
    fw::SetBoxSink(&sink);
    try {
        gRig = new sRig;
    } catch (const std::exception &) {
        gRig = nullptr;
    }
    if (!gRig || !gRig->a.Opened() || !gRig->b.Opened()) {
        std::fprintf(stderr, "cannot open the pseudo-terminals\n");
        return 2;
    }
    gRig->a.Connect();
    if (!WaitFor([] { return gRig->a.IsLinkUp() && gRig->b.IsLinkUp(); }, 5000)) {
        std::fprintf(stderr, "the links did not come up\n");
        return 2;
    }
    gLate = new sLateRig;
    gLossy = new sLateRig;
    gPromptLossy = new sLateRig(false);
    for (sLateRig *rig : {gLate, gLossy, gPromptLossy}) {
        rig->a.Connect();
        if (!rig->a.Opened() || !rig->b.Opened() ||
            !WaitFor([rig] { return rig->a.IsLinkUp() && rig->b.IsLinkUp(); }, 5000)) {
            std::fprintf(stderr, "the two-way links did not come up\n");
            return 2;
        }
    }
    gLossy->relay.dropPercent = 20;
    gPromptLossy->relay.dropPercent = 20;

    benchmark::RegisterBenchmark("SerialLink/OneWay", [](benchmark::State &s) { Transfer(s, false); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SerialLink/BothWays", [](benchmark::State &s) { Transfer(s, true); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SerialLink/AckBehind", [](benchmark::State &s) { TwoWay(s, *gLate); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SerialLink/AckBehindLossy", [](benchmark::State &s) { TwoWay(s, *gLossy); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SerialLink/BothWaysLossy", [](benchmark::State &s) { TwoWay(s, *gPromptLossy); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RawLine", RawLine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

    cSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nsummary (medians; the line is 57600 baud, 5760 bytes/s)\n");
    Show(reporter, "RawLine:payload_of_line");
    Show(reporter, "SerialLink/OneWay:payload_of_line");
    Show(reporter, "SerialLink/BothWays:payload_of_line");
    Show(reporter, "SerialLink/BothWays:repeat_pct");
    for (const char *run : {"SerialLink/AckBehind", "SerialLink/AckBehindLossy", "SerialLink/BothWaysLossy"}) {
        for (const char *figure : {"a_msgs_s", "b_msgs_s", "a_repeats", "b_repeats", "stall_s"})
            Show(reporter, std::string(run) + ":" + figure);
    }
    // The line's rate is the raw line's, measured in the same run.
    const double *raw = reporter.Find("RawLine:payload_of_line");
    const double *oneWay = reporter.Find("SerialLink/OneWay:payload_of_line");
    double ratio = 0;
    if (raw && oneWay && *raw > 0) ratio = *oneWay / *raw;
    bool ok = Check("OneWay acknowledged payload / raw line", raw && oneWay && *raw > 0 ? &ratio : nullptr, ">=", 0.70);
    ok = Check("OneWay repeats, % of frames sent", reporter.Find("SerialLink/OneWay:repeat_pct"), "<", 5.0) && ok;

    delete gPromptLossy;
    delete gLossy;
    delete gLate;
    delete gRig;
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
