// Local delivery: messages per second and one-way latency (SendNetMessage on
// a producer thread to the start of EntrypointMessage on the poll thread),
// 16-byte payload, 1 and 4 producers, against baselines in the same binary:
//
//   mutexcv  a ring under a mutex, a condition-variable notify per message,
//            the consumer taking one message per lock
//   spsc     the floor: a single-producer ring with cached indices, the
//            consumer draining it, spinning as the poll thread does and then
//            sleeping on a futex that the producer wakes only when it sees
//            the consumer asleep: the limit for a consumer that sleeps when idle
//   qt-glib  QMetaObject::invokeMethod(..., Qt::QueuedConnection) to an object
//   qt-unix  living in a QThread, once with Qt's GLib event loop and once with
//            its plain Unix loop (QT_NO_GLIB=1 while that thread starts); the
//            loop each thread really got is printed (when built with Qt 6)
//
// Every consumer ends in the same handler.  The producers keep at most
// kWindow messages in flight (the router's pools hold 1550) under the same
// flow control for every channel (see Send).
//
// Every case runs once per round and the rounds are interleaved (case order
// rotated from round to round), so a change in the machine's load falls on
// all cases alike; the summary quotes the median over the rounds of each
// figure, and judges each target on the median over the rounds of the
// per-round ratio, printed with its spread (bench/support/rounds.h).  A
// figure that is absent (a case filtered out, failed or not built) reads
// "missing" and fails its target, as does one with fewer than 5 rounds.  The
// program exits 1 when a target is missed or missing.
//
//   framework_bench [--rounds=N] (default 5) [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench/support/rounds.h"
#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "platform/platform.h"

#ifdef FENWAVE_BENCH_QT
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#endif

namespace {

constexpr int kPayload = 16;
constexpr int kWindow = 1024;             // messages in flight at most
constexpr uint32_t kBatch = 200000;       // messages per throughput iteration
constexpr int kLatencySamples = 4000;     // per producer
constexpr auto kLatencyGap = std::chrono::microseconds(200);
constexpr int kBackoffs[] = {1, 64};

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// ---------------------------------------------------------------------------
// The common consumer side.  Payload: sample index (4 bytes), pad, send time
// in ns (8 bytes).
struct alignas(64) sRun {
    bool latency = false;
    uint64_t target = 0;                 // messages to count before done
    uint64_t count = 0;                  // consumer thread only
    alignas(64) std::atomic<bool> done{false};
    std::vector<int64_t> samples;        // latency: ns per sample index
    char pad[64];
};
sRun gRun;

inline void OnMessage(const uint8_t *payload)
{
    if (gRun.latency) {
        const int64_t now = NowNs();
        uint32_t index;
        int64_t sent;
        std::memcpy(&index, payload, 4);
        std::memcpy(&sent, payload + 8, 8);
        if (index < gRun.samples.size())
            gRun.samples[index] = now - sent;
    }
    if (++gRun.count == gRun.target)
        gRun.done.store(true, std::memory_order_release);
}

void FillPayload(uint8_t *payload, uint32_t index, int64_t sent)
{
    std::memset(payload, 0, kPayload);
    std::memcpy(payload, &index, 4);
    std::memcpy(payload + 8, &sent, 8);
}

// One way of delivering.  Send() is called on producer threads.
class cChannel {
public:
    virtual ~cChannel() = default;
    virtual const char *Name() const = 0;
    virtual int MaxProducers() const { return 64; }
    // Messages queued and not yet delivered.  Producer threads.
    virtual long InFlight() = 0;
    // Queues one message; the caller has made sure there is room.
    virtual void Push(uint32_t index, bool stamp) = 0;
};

// Flow control, the same for every channel: a producer sends on credit and,
// when its credit is spent, waits until at most half the window is in flight
// and takes its share of the room.  So it looks at the consumer's progress
// once per run of messages, as a single-producer ring with a cached read
// index does, not once per message.
struct sCredit {
    long left = 0;
};

// backoff: pauses between two looks while waiting.  Looking often finds room
// sooner; looking seldom leaves the consumer's cache lines alone.  Which is
// better depends on the channel, so every channel runs with both and the
// summary takes each one's better figure.
void Send(cChannel *channel, int producers, sCredit &credit, uint32_t index, bool stamp, int backoff)
{
    while (credit.left == 0) {
        const long inFlight = channel->InFlight();
        if (inFlight <= kWindow / 2) {
            credit.left = (kWindow - inFlight) / producers;
        } else {
            for (int i = 0; i < backoff; ++i)
                CpuRelax();
        }
    }
    --credit.left;
    channel->Push(index, stamp);
}

// ---------------------------------------------------------------------------
class cCountingObject : public cNetObject {
public:
    cCountingObject() : cNetObject("bench target", 0, 0) {}
    ~cCountingObject() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &message) override { OnMessage(message.GetDataPointer(0)); }
};

class cRouterChannel : public cChannel {
public:
    cRouterChannel()
    {
        mPoll = std::make_unique<cSyscallPollThread>();
        mPoll->Start();
        mTarget = std::make_unique<cCountingObject>();
    }
    ~cRouterChannel() override
    {
        mTarget.reset();
        mPoll.reset();
    }
    const char *Name() const override { return "router"; }
    long InFlight() override { return GetRegistryRouter()->GetMessagesInUse(); }
    void Push(uint32_t index, bool stamp) override
    {
        thread_local cTarvoNetMessage message(kPayload);
        message.mDestination = mTarget->GetHandle();
        message.mSource = kNoObject;
        message.mMethod = 100;
        message.SetLength(kPayload);
        FillPayload(message.GetDataPointer(0), index, stamp ? NowNs() : 0);
        SendNetMessage(message);
    }

private:
    std::unique_ptr<cSyscallPollThread> mPoll;
    std::unique_ptr<cCountingObject> mTarget;
};

// ---------------------------------------------------------------------------
struct sRecord {
    uint16_t connectionId, destination, source, method, length;
    uint8_t payload[kPayload];
};

class cMutexCvChannel : public cChannel {
public:
    cMutexCvChannel() : mThread([this] { Consume(); }) {}
    ~cMutexCvChannel() override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mStop = true;
        }
        mNotEmpty.notify_one();
        mThread.join();
    }
    const char *Name() const override { return "mutexcv"; }
    long InFlight() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        return static_cast<long>(mTail - mHead);
    }
    void Push(uint32_t index, bool stamp) override
    {
        sRecord record{0, 1, kNoObject, 100, kPayload, {}};
        {
            std::lock_guard<std::mutex> guard(mLock);
            FillPayload(record.payload, index, stamp ? NowNs() : 0);
            mRing[mTail % kRing] = record;
            ++mTail;
        }
        mNotEmpty.notify_one();
    }

private:
    void Consume()
    {
        for (;;) {
            sRecord record;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mNotEmpty.wait(lock, [this] { return mStop || mHead != mTail; });
                if (mStop && mHead == mTail)
                    return;
                record = mRing[mHead % kRing];
                ++mHead;
            }
            OnMessage(record.payload);
        }
    }
    static constexpr uint64_t kRing = 2048;
    std::mutex mLock;
    std::condition_variable mNotEmpty;
    sRecord mRing[kRing];
    uint64_t mHead = 0, mTail = 0; // guarded by mLock
    bool mStop = false;
    std::thread mThread;
};

// ---------------------------------------------------------------------------
// The floor: a single-producer ring as good as such a ring gets.  Each side
// keeps its own index in a plain variable and a cached copy of the other's,
// reading the other side's line only when the cache says the ring is full
// (producer) or empty (consumer); the consumer publishes its index once per
// 64 messages and at the end of a run.  The consumer spins as long as the
// poll thread does (cSyscallPollThread::kSpinBeforeSleepNs) before it sleeps
// on a futex, and the producer makes the system call only when it sees the
// consumer asleep (a fence on each side, so no wake-up is lost).
class cSpscChannel : public cChannel {
public:
    cSpscChannel() : mThread([this] { Consume(); }) {}
    ~cSpscChannel() override
    {
        mStop.store(true);
        Wake();
        mThread.join();
    }
    const char *Name() const override { return "spsc"; }
    int MaxProducers() const override { return 1; }
    long InFlight() override
    {
        mHeadCache = mHead.load(std::memory_order_acquire);
        return static_cast<long>(mTailOwn - mHeadCache);
    }
    void Push(uint32_t index, bool stamp) override
    {
        const uint64_t tail = mTailOwn;
        while (tail - mHeadCache >= kRing) { // full by the cache: look again
            mHeadCache = mHead.load(std::memory_order_acquire);
            if (tail - mHeadCache >= kRing)
                CpuRelax();
        }
        sRecord &slot = mRing[tail % kRing];
        slot.connectionId = 0;
        slot.destination = 1;
        slot.source = kNoObject;
        slot.method = 100;
        slot.length = kPayload;
        FillPayload(slot.payload, index, stamp ? NowNs() : 0);
        mTailOwn = tail + 1;
        mTail.store(tail + 1, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (mSleeping.load(std::memory_order_relaxed) != 0)
            Wake();
    }

private:
    void Wake()
    {
        if (mSleeping.exchange(0) != 0)
            syscall(SYS_futex, reinterpret_cast<int *>(&mSleeping), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void Consume()
    {
        uint64_t head = 0, tailCache = 0;
        for (;;) {
            if (head == tailCache) {
                tailCache = mTail.load(std::memory_order_acquire);
                if (head == tailCache) {
                    const int64_t until = NowNs() + cSyscallPollThread::kSpinBeforeSleepNs;
                    do {
                        CpuRelax();
                        tailCache = mTail.load(std::memory_order_acquire);
                    } while (head == tailCache && NowNs() < until);
                }
                if (head == tailCache) {
                    if (mStop.load())
                        return;
                    mSleeping.store(1, std::memory_order_relaxed);
                    std::atomic_thread_fence(std::memory_order_seq_cst);
                    if (mTail.load(std::memory_order_relaxed) == head && !mStop.load())
                        syscall(SYS_futex, reinterpret_cast<int *>(&mSleeping), FUTEX_WAIT_PRIVATE, 1, nullptr,
                                nullptr, 0);
                    mSleeping.store(0, std::memory_order_relaxed);
                    continue;
                }
            }
            for (int n = 0; head != tailCache; ++n) {
                OnMessage(mRing[head % kRing].payload);
                ++head;
                if ((n & 63) == 63)
                    mHead.store(head, std::memory_order_release);
            }
            mHead.store(head, std::memory_order_release);
        }
    }
    static constexpr uint64_t kRing = 2048;
    sRecord mRing[kRing];
    // The producer's group.
    alignas(64) uint64_t mTailOwn = 0;  // producer only
    uint64_t mHeadCache = 0;           // producer only
    alignas(64) std::atomic<uint64_t> mTail{0};
    // The consumer's group.
    alignas(64) std::atomic<uint64_t> mHead{0};
    alignas(64) std::atomic<int> mSleeping{0}; // 1 while the consumer is about to sleep or asleep
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// ---------------------------------------------------------------------------
#ifdef FENWAVE_BENCH_QT
// glib: the receiving thread gets Qt's GLib event loop, otherwise its plain
// Unix one.  Qt picks a thread's loop when the thread starts, from
// QT_NO_GLIB in the environment; the setting is restored afterwards.
class cQtChannel : public cChannel {
public:
    explicit cQtChannel(bool glib) : mName(glib ? "qt-glib" : "qt-unix")
    {
        const bool wasSet = qEnvironmentVariableIsSet("QT_NO_GLIB");
        const QByteArray was = qgetenv("QT_NO_GLIB");
        if (glib)
            qunsetenv("QT_NO_GLIB");
        else
            qputenv("QT_NO_GLIB", "1");
        mThread = new QThread;
        mReceiver = new QObject;
        mReceiver->moveToThread(mThread);
        mThread->start();
        QMetaObject::invokeMethod(
            mReceiver,
            [this] {
                QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance();
                mLoop = loop ? loop->metaObject()->className() : "none";
            },
            Qt::BlockingQueuedConnection);
        if (wasSet)
            qputenv("QT_NO_GLIB", was);
        else
            qunsetenv("QT_NO_GLIB");
    }
    ~cQtChannel() override
    {
        mThread->quit();
        mThread->wait();
        delete mReceiver;
        delete mThread;
    }
    const char *Name() const override { return mName.c_str(); }
    // The event dispatcher's class the receiving thread runs.
    const std::string &Loop() const { return mLoop; }
    long InFlight() override { return mInFlight.load(std::memory_order_acquire); }
    void Push(uint32_t index, bool stamp) override
    {
        mInFlight.fetch_add(1, std::memory_order_relaxed);
        sRecord record{0, 1, kNoObject, 100, kPayload, {}};
        FillPayload(record.payload, index, stamp ? NowNs() : 0);
        QMetaObject::invokeMethod(
            mReceiver,
            [this, record] {
                OnMessage(record.payload);
                mInFlight.fetch_sub(1, std::memory_order_relaxed);
            },
            Qt::QueuedConnection);
    }

private:
    std::string mName;
    std::string mLoop;
    QThread *mThread = nullptr;
    QObject *mReceiver = nullptr;
    std::atomic<int> mInFlight{0};
};
#endif

std::map<std::string, std::unique_ptr<cChannel>> &Channels()
{
    static std::map<std::string, std::unique_ptr<cChannel>> channels;
    return channels;
}

// False when the consumer has not counted every message within a minute.
bool WaitDone()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gRun.done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
}

void Throughput(benchmark::State &state, cChannel *channel, int producers, int backoff)
{
    uint64_t total = 0;
    for (auto _ : state) {
        const uint32_t per = kBatch / static_cast<uint32_t>(producers);
        gRun.latency = false;
        gRun.count = 0;
        gRun.target = static_cast<uint64_t>(per) * static_cast<uint64_t>(producers);
        gRun.done.store(false);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([=] {
                sCredit credit;
                for (uint32_t i = 0; i < per; ++i)
                    Send(channel, producers, credit, i, false, backoff);
            });
        for (auto &t : threads)
            t.join();
        if (!WaitDone()) {
            state.SkipWithError("messages not delivered within 60 s");
            return;
        }
        total += gRun.target;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}

void Latency(benchmark::State &state, cChannel *channel, int producers)
{
    std::vector<int64_t> all;
    for (auto _ : state) {
        const uint32_t n = kLatencySamples;
        gRun.latency = true;
        gRun.count = 0;
        gRun.target = static_cast<uint64_t>(n) * static_cast<uint64_t>(producers);
        gRun.samples.assign(gRun.target, -1);
        gRun.done.store(false);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([=] {
                sCredit credit;
                // Producers start apart so their sends rarely meet.
                std::this_thread::sleep_for(kLatencyGap * p / producers);
                for (uint32_t i = 0; i < n; ++i) {
                    std::this_thread::sleep_for(kLatencyGap);
                    Send(channel, producers, credit, static_cast<uint32_t>(p) * n + i, true, 1);
                }
            });
        for (auto &t : threads)
            t.join();
        if (!WaitDone()) {
            state.SkipWithError("messages not delivered within 60 s");
            gRun.latency = false;
            return;
        }
        all.insert(all.end(), gRun.samples.begin(), gRun.samples.end());
    }
    gRun.latency = false;
    std::sort(all.begin(), all.end());
    if (all.empty() || all.front() < 0) {
        state.SkipWithError("latency samples missing");
        return;
    }
    auto pct = [&](double q) { return all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))] / 1000.0; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = pct(1.0);
}

// Collects every round's figures while printing as usual.  A run that
// failed, or lacks a counter, adds nothing: its figure stays missing.
class cSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            for (const char *key : {"items_per_second", "p50_us", "p99_us"}) {
                auto c = run.counters.find(key);
                if (c != run.counters.end())
                    mFigures[name + ":" + key].push_back(c->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median over the rounds; nothing when no round gave the figure.
    std::optional<double> Median(const std::string &key) const
    {
        auto it = mFigures.find(key);
        if (it == mFigures.end() || it->second.empty())
            return std::nullopt;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    // Every round's value, in round order (a failed round left out).
    std::vector<double> Values(const std::string &key) const
    {
        auto it = mFigures.find(key);
        return it == mFigures.end() ? std::vector<double>{} : it->second;
    }

private:
    std::map<std::string, std::vector<double>> mFigures;
};

using Figure = std::optional<double>;

Figure Ratio(Figure a, Figure b)
{
    if (!a || !b || *b == 0)
        return std::nullopt;
    return *a / *b;
}

std::string Show(Figure value, double scale, const char *format)
{
    if (!value)
        return "missing";
    char text[32];
    std::snprintf(text, sizeof text, format, *value * scale);
    return text;
}

struct sCase {
    std::string name;
    std::function<void(benchmark::State &)> run;
    bool latency;
};

// Takes --rounds=N out of the arguments; default 5.
int TakeRounds(int &argc, char **argv)
{
    int rounds = 5;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            argv[out++] = argv[i];
    }
    argc = out;
    return rounds;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef FENWAVE_BENCH_QT
    QCoreApplication app(argc, argv);
#endif
    const int rounds = TakeRounds(argc, argv);
    std::vector<std::string> qtLoops; // channel name and the loop it got
    Channels()["router"] = std::make_unique<cRouterChannel>();
    Channels()["mutexcv"] = std::make_unique<cMutexCvChannel>();
    Channels()["spsc"] = std::make_unique<cSpscChannel>();
#ifdef FENWAVE_BENCH_QT
    {
        auto glib = std::make_unique<cQtChannel>(true);
        auto unix = std::make_unique<cQtChannel>(false);
        qtLoops.push_back(std::string(glib->Name()) + " runs " + glib->Loop());
        qtLoops.push_back(std::string(unix->Name()) + " runs " + unix->Loop());
        const bool same = glib->Loop() == unix->Loop();
        Channels()["qt-glib"] = std::move(glib);
        if (!same) // Qt without GLib: one loop only
            Channels()["qt-unix"] = std::move(unix);
    }
#endif
    std::vector<sCase> cases;
    for (int producers : {1, 4}) {
        for (auto &[name, channel] : Channels()) {
            if (producers > channel->MaxProducers())
                continue;
            cChannel *c = channel.get();
            for (int backoff : kBackoffs)
                cases.push_back({"Throughput/" + name + "/" + std::to_string(producers) + "/backoff:" +
                                     std::to_string(backoff),
                                 [c, producers, backoff](benchmark::State &s) { Throughput(s, c, producers, backoff); },
                                 false});
            cases.push_back({"Latency/" + name + "/" + std::to_string(producers),
                             [c, producers](benchmark::State &s) { Latency(s, c, producers); }, true});
        }
    }
    benchmark::Initialize(&argc, argv);
    cSummaryReporter reporter;
    for (int round = 0; round < rounds; ++round) {
        std::printf("\nround %d of %d\n", round + 1, rounds);
        std::vector<sCase> order = cases;
        std::rotate(order.begin(), order.begin() + static_cast<long>((round * 5) % order.size()), order.end());
        benchmark::ClearRegisteredBenchmarks();
        for (const sCase &c : order) {
            auto *b = benchmark::RegisterBenchmark(c.name.c_str(), c.run)->UseRealTime()->Unit(benchmark::kMillisecond);
            if (c.latency)
                b->Iterations(1);
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }

    // Each channel's better flow-control setting (both medians over the rounds).
    auto rate = [&](const std::string &name, int p) -> Figure {
        Figure best;
        for (int backoff : kBackoffs) {
            const Figure r = reporter.Median("Throughput/" + name + "/" + std::to_string(p) +
                                             "/backoff:" + std::to_string(backoff) + ":items_per_second");
            if (r && (!best || *r > *best))
                best = r;
        }
        return best;
    };
    auto latency = [&](const std::string &name, int p, const char *key) {
        return reporter.Median("Latency/" + name + "/" + std::to_string(p) + ":" + key);
    };
    // The faster of Qt's two loops, by throughput, per producer count.
    auto fasterQt = [&](int p) -> std::string {
        const Figure g = rate("qt-glib", p), u = rate("qt-unix", p);
        if (!g && !u)
            return "missing";
        if (!u || (g && *g >= *u))
            return "qt-glib";
        return "qt-unix";
    };

    std::printf("\nsummary: medians of %d interleaved rounds (messages/s in millions, latency in us)\n", rounds);
    for (const std::string &loop : qtLoops)
        std::printf("  %s\n", loop.c_str());
    for (int p : {1, 4})
        for (const char *name : {"router", "mutexcv", "spsc", "qt-glib", "qt-unix"}) {
            if (!Channels().count(name) || p > Channels()[name]->MaxProducers())
                continue;
            std::printf("  %-8s %d producer(s): %10s M/s   latency p50 %8s  p99 %8s\n", name, p,
                        Show(rate(name, p), 1e-6, "%.2f").c_str(), Show(latency(name, p, "p50_us"), 1, "%.2f").c_str(),
                        Show(latency(name, p, "p99_us"), 1, "%.2f").c_str());
        }
    std::printf("  faster Qt loop: %s with 1 producer, %s with 4\n", fasterQt(1).c_str(), fasterQt(4).c_str());
    std::printf("  info: router p50 / spsc p50, 1 producer: %s\n",
                Show(Ratio(latency("router", 1, "p50_us"), latency("spsc", 1, "p50_us")), 1, "%.2f").c_str());

    // Per round: a channel's better flow-control setting, and ratios of two
    // channels' figures of the same round (so load changes cancel), with the
    // median and spread over the rounds.  A failed round unpairs the rounds:
    // the ratio is then missing.
    auto roundRates = [&](const std::string &name, int p) {
        std::vector<double> best;
        for (int backoff : kBackoffs) {
            const std::vector<double> v = reporter.Values("Throughput/" + name + "/" + std::to_string(p) +
                                                          "/backoff:" + std::to_string(backoff) + ":items_per_second");
            if (best.empty())
                best = v;
            else if (v.size() != best.size())
                return std::vector<double>{};
            else
                for (size_t i = 0; i < v.size(); ++i)
                    best[i] = std::max(best[i], v[i]);
        }
        return best;
    };
    auto roundLatency = [&](const std::string &name, int p, const char *key) {
        return reporter.Values("Latency/" + name + "/" + std::to_string(p) + ":" + key);
    };
    auto ratio = [](const std::vector<double> &a, const std::vector<double> &b) -> std::optional<rounds::sSpread> {
        if (a.size() != b.size())
            return std::nullopt;
        std::vector<double> r;
        for (size_t i = 0; i < a.size(); ++i)
            if (b[i] != 0)
                r.push_back(a[i] / b[i]);
        return rounds::Spread(r);
    };
    std::printf("  throughput per round [lowest .. highest], M/s: router 1 producer %s; spsc %s\n",
                rounds::Show(rounds::Spread(roundRates("router", 1)), 1e-6).c_str(),
                rounds::Show(rounds::Spread(roundRates("spsc", 1)), 1e-6).c_str());

    std::printf("targets\n");
    bool ok = true;
    ok &= rounds::Target("router / faster qt loop, 1 producer",
                         ratio(roundRates("router", 1), roundRates(fasterQt(1), 1)), ">=", 15.0);
    ok &= rounds::Target("router / faster qt loop, 4 producers",
                         ratio(roundRates("router", 4), roundRates(fasterQt(4), 4)), ">=", 2.5);
    ok &= rounds::Target("router / spsc ring, 1 producer", ratio(roundRates("router", 1), roundRates("spsc", 1)),
                         ">=", 0.5);
    ok &= rounds::Target("router p99 / spsc p99 latency, 1 producer",
                         ratio(roundLatency("router", 1, "p99_us"), roundLatency("spsc", 1, "p99_us")), "<=", 1.3);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    Channels().clear();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
