// One-way TCP throughput on loopback, beside a raw socket in the same run.
//
//   TcpLinkOneWay/<payload>    a peer writes net-message packets, one send()
//                              per packet as a connection thread does, to a
//                              TCP connection of the connection table; the
//                              connection thread cuts them from the stream
//                              and the poll thread delivers each to an
//                              object.  Done when the object has them all.
//   RawSocketOneWay/<payload>  the same bytes, written the same way to a plain
//                              loopback socket whose reader reads as the
//                              connection thread does and only counts them.
//                              Done when the reader has them all.
//
// Both report bytes_per_second of packet bytes.  The cases run interleaved
// (random order), repeated; the summary compares medians and prints each
// target with its ratio:
//   4096-byte payloads: link at least 0.5 of the raw socket
//   16-byte payloads:   link at least 0.8 of the raw socket
// The program exits non-zero when a target is missed or a figure is absent.
#include <benchmark/benchmark.h>

#include <atomic>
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
constexpr sTarget kTargets[] = {{4096, 0.5}, {16, 0.8}};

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

// The peer's side: one send() per packet.
bool WritePackets(int s, const std::vector<uint8_t> &packets, size_t packetSize)
{
    for (size_t at = 0; at < packets.size(); at += packetSize) {
        if (!loopback::WriteAll(s, packets.data() + at, packetSize)) return false;
    }
    return true;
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

void TcpLinkOneWay(benchmark::State &state)
{
    const int payload = static_cast<int>(state.range(0));
    const uint32_t count = PacketsFor(payload);
    const size_t packetSize = static_cast<size_t>(payload) + kWireHeaderSize + 2;
    const std::vector<uint8_t> packets = Packets(gSink->GetHandle(), payload, count);
    for (auto _ : state) {
        gSink->Expect(count);
        if (!WritePackets(gPeer, packets, packetSize) || !gSink->WaitDone()) {
            state.SkipWithError("the link did not deliver every packet");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packets.size()));
}

void RawSocketOneWay(benchmark::State &state)
{
    const int payload = static_cast<int>(state.range(0));
    const uint32_t count = PacketsFor(payload);
    const size_t packetSize = static_cast<size_t>(payload) + kWireHeaderSize + 2;
    const std::vector<uint8_t> packets = Packets(1, payload, count);
    const loopback::cSocketPair pair;
    const int writer = pair.Client(), reader = pair.Server();
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> target{0};
    fw::cEvent done;
    std::thread counting([&] {
        // Read as the connection thread does: blocks of kReadSize, poll()
        // only when a read would block.
        std::vector<uint8_t> buffer(cConnectionThread::kReadSize);
        for (;;) {
            const ssize_t n = ::recv(reader, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{reader, POLLIN, 0};
                ::poll(&p, 1, 50);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            const uint64_t now = received.fetch_add(static_cast<uint64_t>(n), std::memory_order_acq_rel) + n;
            if (now == target.load(std::memory_order_acquire)) done.Set();
        }
    });
    for (auto _ : state) {
        done.Reset();
        target.store(received.load() + packets.size(), std::memory_order_release);
        if (!WritePackets(writer, packets, packetSize) || !done.Wait(kWaitMs)) {
            state.SkipWithError("the raw socket did not carry every byte");
            break;
        }
    }
    ::shutdown(writer, SHUT_RDWR);
    counting.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(packets.size()));
}

BENCHMARK(TcpLinkOneWay)->Arg(16)->Arg(4096)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawSocketOneWay)->Arg(16)->Arg(4096)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the median bytes_per_second of every case while the console shows
// the runs as usual.
class cMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred || run.aggregate_name != "median") continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) medians[run.run_name.function_name + "/" + run.run_name.args] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

// Prints one line per target; false when a target is missed or a figure
// is absent.
bool Summarise(const std::map<std::string, double> &medians)
{
    bool ok = true;
    std::printf("\nOne-way TCP throughput, medians of the repetitions (MB/s):\n");
    for (const sTarget &t : kTargets) {
        const std::string arg = std::to_string(t.payload);
        auto link = medians.find("TcpLinkOneWay/" + arg);
        auto raw = medians.find("RawSocketOneWay/" + arg);
        if (link == medians.end() || raw == medians.end() || raw->second <= 0) {
            std::printf("  %5d-byte payloads: link/raw >= %.2f: missing\n", t.payload, t.ratio);
            ok = false;
            continue;
        }
        const double ratio = link->second / raw->second;
        const bool met = ratio >= t.ratio;
        std::printf("  %5d-byte payloads: link %.1f, raw socket %.1f, link/raw %.2f >= %.2f: %s\n", t.payload,
                    link->second / 1e6, raw->second / 1e6, ratio, t.ratio, met ? "ok" : "MISSED");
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
    for (int waited = 0; GetTcpConnectionCount() != 1 && waited < kWaitMs; ++waited) fw::SleepMs(1);
    if (GetTcpConnectionCount() != 1) {
        std::fprintf(stderr, "the TCP connection did not open\n");
        return 1;
    }

    cMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool ok = Summarise(reporter.medians);

    ::shutdown(gPeer, SHUT_RDWR); // the link ends; its thread tells the objects
    delete gSink;
    delete poll; // closes every connection and destroys the router
    ::close(gPeer);
    ::close(listener);
    SetConnectionTableHooks(nullptr);
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
