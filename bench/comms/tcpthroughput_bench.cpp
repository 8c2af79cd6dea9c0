// One-way TCP throughput on loopback, beside a raw socket in the same run.
//
//   TcpLinkSend/<payload>      a thread sends net messages to connection 5
//                              through the connection table, so each packet
//                              goes through the connection's send queue and
//                              its writer; the peer reads 64 KB blocks and
//                              counts the bytes.  The sender holds back while
//                              more than kSenderAheadBytes wait in the queue
//                              (it looks at the link's figures after about
//                              64 KB of sends and sleeps 50 µs while ahead).
//   RawBatchedSend/<payload>   the floor: a thread builds the same packets
//                              into a buffer and writes it to a plain loopback
//                              socket in 64 KB writes; the same reader.
//   TcpLinkReceive/<payload>   the other way: a peer writes packets in 64 KB
//                              writes to the connection, whose thread cuts
//                              them from the stream and the poll thread
//                              delivers each to an object (no target: it is
//                              the router's rate).
//
// Each reports bytes_per_second of packet bytes.  The cases run interleaved
// (random order), repeated 7 times; the summary compares medians (with each
// one's coefficient of variation) and prints each target with its ratio:
//   TcpLinkSend at least 0.5 of RawBatchedSend at 4096 and at 16 bytes.
// The program exits non-zero when a target is missed or a figure is absent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "comms/wirehdr.h"
#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "tests/support/link/loopback.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kMethod = 0x30;
constexpr int kWaitMs = 20000;

struct sTarget {
    int payload;
    double ratio;
};
constexpr sTarget kTargets[] = {{4096, 0.5}, {16, 0.5}};
constexpr size_t kWriteSize = 64 * 1024;
constexpr uint32_t kSenderAheadBytes = 256 * 1024;
constexpr uint16_t kLinkId = 5;

// Packets per iteration: about the same time for both sizes.
uint32_t PacketsFor(int payload)
{
    return payload >= 1024 ? 4000 : 40000;
}

class cDropSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &) override {}
};

// count packets of the payload size for the destination handle, back to back.
std::vector<uint8_t> Packets(uint16_t destination, int payload, uint32_t count)
{
    cTarvoNetMessage m(static_cast<uint16_t>(payload));
    m.mDestination = destination;
    m.mMethod = kMethod;
    m.SetLength(static_cast<uint16_t>(payload));
    std::memset(m.mData, 0x5A, static_cast<size_t>(payload));
    const size_t size = static_cast<size_t>(payload) + kWireHeaderSize + 2;
    std::vector<uint8_t> out(size * count);
    for (uint32_t i = 0; i < count; ++i) BuildTcpPacket(m, out.data() + i * size);
    return out;
}

// The peer's side, and the raw floor's: 64 KB writes.
bool WriteBatched(int s, const std::vector<uint8_t> &bytes)
{
    for (size_t at = 0; at < bytes.size(); at += kWriteSize) {
        const size_t n = bytes.size() - at < kWriteSize ? bytes.size() - at : kWriteSize;
        if (!loopback::WriteAll(s, bytes.data() + at, n)) return false;
    }
    return true;
}

// Reads 64 KB blocks until total bytes have come; false if the socket ends.
bool ReadCount(int s, size_t total)
{
    static thread_local std::vector<uint8_t> buffer(kWriteSize);
    size_t got = 0;
    while (got < total) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) != 1) return false; // nothing came: bytes were lost
        const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

cTarvoNetMessage MessageFor(uint16_t destination, int payload)
{
    cTarvoNetMessage m(static_cast<uint16_t>(payload));
    m.mConnectionId = kLinkId;
    m.mDestination = destination;
    m.mMethod = kMethod;
    m.SetLength(static_cast<uint16_t>(payload));
    std::memset(m.mData, 0x5A, static_cast<size_t>(payload));
    return m;
}

// Counts the packets delivered to it and signals when a target is reached.
class cCountingObject : public cNetObject {
public:
    cCountingObject() : cNetObject("Throughput Sink", 0, 0) {}
    ~cCountingObject() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        if (m.mMethod != kMethod) return;
        if (mCount.fetch_add(1, std::memory_order_acq_rel) + 1 == mTarget.load(std::memory_order_acquire)) mDone.Set();
    }
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    // Resets the count and sets how many packets make the next iteration.
    void Expect(uint32_t target)
    {
        mDone.Reset();
        mCount.store(0, std::memory_order_release);
        mTarget.store(target, std::memory_order_release);
    }
    bool WaitDone() { return mDone.Wait(kWaitMs); }

private:
    std::atomic<uint32_t> mCount{0};
    std::atomic<uint32_t> mTarget{0};
    fw::cEvent mDone;
};

cCountingObject *gSink = nullptr;
int gPeer = -1; // the peer's end of the link

void TcpLinkReceive(benchmark::State &state)
{
    const int payload = static_cast<int>(state.range(0));
    const uint32_t count = PacketsFor(payload);
    const std::vector<uint8_t> packets = Packets(gSink->GetHandle(), payload, count);
    for (auto _ : state) {
        gSink->Expect(count);
        if (!WriteBatched(gPeer, packets) || !gSink->WaitDone()) {
            state.SkipWithError("the link did not deliver every packet");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packets.size()));
}

void TcpLinkSend(benchmark::State &state)
{
    const int payload = static_cast<int>(state.range(0));
    const uint32_t count = PacketsFor(payload);
    const size_t total = (static_cast<size_t>(payload) + kWireHeaderSize + 2) * count;
    const cTarvoNetMessage m = MessageFor(1, payload);
    const size_t packetSize = static_cast<size_t>(payload) + kWireHeaderSize + 2;
    // The queue is looked at after this many sends (about 64 KB of packets).
    const uint32_t checkEvery = static_cast<uint32_t>(kWriteSize / packetSize) + 1;
    bool failed = false;
    cLinkIF::sStatistics before;
    GetLinkStatistics(kLinkId, before);
    for (auto _ : state) {
        std::thread sender([&] {
            for (uint32_t i = 0; i < count; ++i) {
                if (i % checkEvery == 0) {
                    cLinkIF::sStatistics figures;
                    // A short sleep, not a spin: looking takes the queue
                    // lock the writer needs.
                    while (GetLinkStatistics(kLinkId, figures) && figures.queuedBytes > kSenderAheadBytes)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                SendToConnection(m);
            }
        });
        const bool ok = ReadCount(gPeer, total);
        sender.join();
        if (!ok) {
            failed = true;
            break;
        }
    }
    cLinkIF::sStatistics figures;
    if (failed || !GetLinkStatistics(kLinkId, figures) || figures.refused != 0) {
        state.SkipWithError("the link did not carry every packet");
        return;
    }
    // How the packets left: the writer's writes (each of everything that
    // waited) and the senders' own.
    const double writes = figures.queueWrites - before.queueWrites;
    state.counters["bytes_per_write"] = writes > 0 ? static_cast<double>(total) * state.iterations() / writes : 0;
    state.counters["direct"] = figures.directWrites - before.directWrites;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

void RawBatchedSend(benchmark::State &state)
{
    const int payload = static_cast<int>(state.range(0));
    const uint32_t count = PacketsFor(payload);
    const size_t packetSize = static_cast<size_t>(payload) + kWireHeaderSize + 2;
    const size_t total = packetSize * count;
    const cTarvoNetMessage m = MessageFor(1, payload);
    const loopback::cSocketPair pair;
    const int writer = pair.Client(), reader = pair.Server();
    bool failed = false;
    for (auto _ : state) {
        std::thread sending([&] {
            // Each packet built into the batch as it is sent, as a queue
            // would hold it; a full batch goes out in one write.
            std::vector<uint8_t> batch(kWriteSize + packetSize);
            size_t filled = 0;
            for (uint32_t i = 0; i < count; ++i) {
                filled += BuildTcpPacket(m, batch.data() + filled);
                if (filled >= kWriteSize || i + 1 == count) {
                    if (!loopback::WriteAll(writer, batch.data(), filled)) return;
                    filled = 0;
                }
            }
        });
        const bool ok = ReadCount(reader, total);
        sending.join();
        if (!ok) {
            failed = true;
            break;
        }
    }
    if (failed) state.SkipWithError("the raw socket did not carry every byte");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}

BENCHMARK(TcpLinkSend)->Arg(16)->Arg(4096)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawBatchedSend)->Arg(16)->Arg(4096)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TcpLinkReceive)->Arg(16)->Arg(4096)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the median and the coefficient of variation of bytes_per_second of
// every case while the console shows the runs as usual.
class cMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (run.aggregate_name == "median") medians[key] = it->second;
            if (run.aggregate_name == "cv") spreads[key] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> spreads;
};

// Prints one line per target; false when a target is missed or a figure
// is absent.
bool Summarise(const cMedianReporter &r)
{
    bool ok = true;
    auto figure = [&](const std::string &key, double &median, double &cv) {
        auto m = r.medians.find(key);
        auto c = r.spreads.find(key);
        if (m == r.medians.end()) return false;
        median = m->second;
        cv = c == r.spreads.end() ? 0 : c->second;
        return median > 0;
    };
    std::printf("\nOne-way TCP throughput, medians of the repetitions (MB/s, cv):\n");
    for (const sTarget &t : kTargets) {
        const std::string arg = std::to_string(t.payload);
        double link = 0, linkCv = 0, raw = 0, rawCv = 0, in = 0, inCv = 0;
        const bool haveIn = figure("TcpLinkReceive/" + arg, in, inCv);
        if (!figure("TcpLinkSend/" + arg, link, linkCv) || !figure("RawBatchedSend/" + arg, raw, rawCv)) {
            std::printf("  %5d-byte payloads: link send / raw batched >= %.2f: missing\n", t.payload, t.ratio);
            ok = false;
            continue;
        }
        const double ratio = link / raw;
        const bool met = ratio >= t.ratio;
        std::printf("  %5d-byte payloads: link send %.1f (cv %.1f%%), raw batched %.1f (cv %.1f%%), "
                    "link/raw %.2f >= %.2f: %s\n",
                    t.payload, link / 1e6, 100 * linkCv, raw / 1e6, 100 * rawCv, ratio, t.ratio,
                    met ? "ok" : "MISSED");
        if (haveIn) std::printf("  %5d-byte payloads: link receive %.1f (cv %.1f%%)\n", t.payload, in / 1e6, 100 * inCv);
        ok = ok && met;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Interleaved and repeated unless the caller says otherwise.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=7";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char onlyAggregates[] = "--benchmark_report_aggregates_only=true";
    bool hasRepetitions = false;
    for (int i = 1; i < argc; ++i) hasRepetitions = hasRepetitions || std::strstr(argv[i], "repetitions") != nullptr;
    if (!hasRepetitions) {
        args.push_back(repetitions);
        args.push_back(interleave);
        args.push_back(onlyAggregates);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    static cDropSink sink;
    fw::SetBoxSink(&sink);
    InstallConnectionTable();
    uint16_t port = 0;
    const int listener = loopback::Listen(port);
    SetTcpServicePortOverride(port);
    auto *poll = new cSyscallPollThread;
    poll->Start();
    gSink = new cCountingObject;

    // A look-up of a path on 127.0.0.1 opens the connection (no answer is
    // needed: the forwarded request is simply left unread).
    cTarvoNetMessage find(64);
    const char path[] = "127.0.0.1/Anything";
    find.mSource = gSink->GetHandle();
    find.mMethod = M_FIND;
    find.SetLength(sizeof path);
    find.SetString(path, 0);
    SendNetMessage(find);
    gPeer = loopback::Accept(listener);
    loopback::NoDelay(gPeer);
    // The forwarded look-up ("Anything") is read first, so the send cases
    // count only their own bytes.
    uint8_t forwarded[12 + sizeof "Anything"];
    if (!loopback::ReadAll(gPeer, forwarded, sizeof forwarded)) {
        std::fprintf(stderr, "the forwarded look-up did not arrive\n");
        return 1;
    }
    for (int waited = 0; GetTcpConnectionCount() != 1 && waited < kWaitMs; ++waited) fw::SleepMs(1);
    if (GetTcpConnectionCount() != 1) {
        std::fprintf(stderr, "the TCP connection did not open\n");
        return 1;
    }

    cMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool ok = Summarise(reporter);

    ::shutdown(gPeer, SHUT_RDWR); // the link ends; its thread tells the objects
    delete gSink;
    delete poll; // closes every connection and destroys the router
    ::close(gPeer);
    ::close(listener);
    SetConnectionTableHooks(nullptr);
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
