// Local delivery: messages per second and one-way latency (SendNetMessage on
// a producer thread to the start of EntrypointMessage on the poll thread),
// 16-byte payload, 1 and 4 producers, against baselines in the same binary:
//
//   mutexcv  a ring under a mutex, a condition-variable notify per message,
//            the consumer taking one message per lock
//   spsc     an atomic single-producer ring (release/acquire indices), the
//            consumer draining it and sleeping on an auto-reset event when
//            empty: the limit for a consumer that sleeps when idle
//   qt       QMetaObject::invokeMethod(..., Qt::QueuedConnection) to an object
//            living in a QThread (when built with Qt 6 Core)
//
// Every consumer ends in the same handler.  The producers keep at most
// kWindow messages in flight (the router's pools hold 1550) under the same
// flow control for every channel (see Send).  After the runs a summary
// prints the figures and the ratios the router is held to; with
// --benchmark_repetitions=N it uses the medians.
//
//   framework_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "platform/platform.h"

#ifdef FENWAVE_BENCH_QT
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
class cSpscChannel : public cChannel {
public:
    cSpscChannel() : mThread([this] { Consume(); }) {}
    ~cSpscChannel() override
    {
        mStop.store(true);
        mEvent.Set();
        mThread.join();
    }
    const char *Name() const override { return "spsc"; }
    int MaxProducers() const override { return 1; }
    long InFlight() override
    {
        return static_cast<long>(mTail.load(std::memory_order_relaxed) - mHead.load(std::memory_order_acquire));
    }
    void Push(uint32_t index, bool stamp) override
    {
        const uint64_t tail = mTail.load(std::memory_order_relaxed);
        sRecord &slot = mRing[tail % kRing];
        slot = sRecord{0, 1, kNoObject, 100, kPayload, {}};
        FillPayload(slot.payload, index, stamp ? NowNs() : 0);
        mTail.store(tail + 1, std::memory_order_release);
        mEvent.Set();
    }

private:
    void Consume()
    {
        uint64_t head = 0;
        while (!mStop.load(std::memory_order_relaxed)) {
            mEvent.Wait(1000);
            for (;;) {
                const uint64_t tail = mTail.load(std::memory_order_acquire);
                if (head == tail)
                    break;
                while (head != tail) {
                    OnMessage(mRing[head % kRing].payload);
                    ++head;
                    mHead.store(head, std::memory_order_release);
                }
            }
        }
    }
    static constexpr uint64_t kRing = 2048;
    sRecord mRing[kRing];
    alignas(64) std::atomic<uint64_t> mTail{0};
    alignas(64) std::atomic<uint64_t> mHead{0};
    std::atomic<bool> mStop{false};
    fw::cEvent mEvent;
    std::thread mThread;
};

// ---------------------------------------------------------------------------
#ifdef FENWAVE_BENCH_QT
class cQtChannel : public cChannel {
public:
    cQtChannel()
    {
        mThread = new QThread;
        mReceiver = new QObject;
        mReceiver->moveToThread(mThread);
        mThread->start();
    }
    ~cQtChannel() override
    {
        mThread->quit();
        mThread->wait();
        delete mReceiver;
        delete mThread;
    }
    const char *Name() const override { return "qt"; }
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

void WaitDone()
{
    while (!gRun.done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::microseconds(20));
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
        WaitDone();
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
        WaitDone();
        all.insert(all.end(), gRun.samples.begin(), gRun.samples.end());
    }
    gRun.latency = false;
    std::sort(all.begin(), all.end());
    auto pct = [&](double q) { return all.empty() ? 0.0 : all[static_cast<size_t>(q * (all.size() - 1))] / 1000.0; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = pct(1.0);
}

// Collects the figures for the summary while printing as usual.
class cSummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // With --benchmark_repetitions the median stands for the name.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            const std::string name = run.run_name.function_name;
            if (!median && mMedians.count(name))
                continue;
            if (median)
                mMedians.insert(name);
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                mFigures[name] = rate->second.value;
            for (const char *key : {"p50_us", "p99_us"}) {
                auto c = run.counters.find(key);
                if (c != run.counters.end())
                    mFigures[name + ":" + key] = c->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string &key) const
    {
        auto it = mFigures.find(key);
        return it == mFigures.end() ? 0.0 : it->second;
    }
    bool Has(const std::string &key) const { return mFigures.count(key) != 0; }

private:
    std::map<std::string, double> mFigures;
    std::set<std::string> mMedians;
};

bool Check(const char *what, double value, const char *op, double limit)
{
    const bool ok = (op[0] == '>') ? value >= limit : value <= limit;
    std::printf("  %-44s %10.2f %s %6.2f  %s\n", what, value, op, limit, ok ? "ok" : "MISSED");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef FENWAVE_BENCH_QT
    QCoreApplication app(argc, argv);
#endif
    Channels()["router"] = std::make_unique<cRouterChannel>();
    Channels()["mutexcv"] = std::make_unique<cMutexCvChannel>();
    Channels()["spsc"] = std::make_unique<cSpscChannel>();
#ifdef FENWAVE_BENCH_QT
    Channels()["qt"] = std::make_unique<cQtChannel>();
#endif
    for (int producers : {1, 4}) {
        for (auto &[name, channel] : Channels()) {
            if (producers > channel->MaxProducers())
                continue;
            cChannel *c = channel.get();
            for (int backoff : kBackoffs)
                benchmark::RegisterBenchmark(("Throughput/" + name + "/" + std::to_string(producers) + "/backoff:" +
                                              std::to_string(backoff))
                                                 .c_str(),
                                             [c, producers, backoff](benchmark::State &s) {
                                                 Throughput(s, c, producers, backoff);
                                             })
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Latency/" + name + "/" + std::to_string(producers)).c_str(),
                                         [c, producers](benchmark::State &s) { Latency(s, c, producers); })
                ->UseRealTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    cSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto rate = [&](const std::string &name, int p) {
        double best = 0;
        for (int backoff : kBackoffs)
            best = std::max(best, reporter.Get("Throughput/" + name + "/" + std::to_string(p) + "/backoff:" +
                                               std::to_string(backoff)));
        return best;
    };
    auto has = [&](const std::string &name, int p) { return rate(name, p) > 0; };
    std::printf("\nsummary (messages/s in millions)\n");
    for (int p : {1, 4})
        for (const char *name : {"router", "mutexcv", "spsc", "qt"})
            if (has(name, p))
                std::printf("  %-8s %d producer(s): %8.2f M/s   latency p50 %6.2f us  p99 %6.2f us\n", name, p,
                            rate(name, p) / 1e6,
                            reporter.Get("Latency/" + std::string(name) + "/" + std::to_string(p) + ":p50_us"),
                            reporter.Get("Latency/" + std::string(name) + "/" + std::to_string(p) + ":p99_us"));
    bool ok = true;
    if (has("router", 1)) {
        std::printf("targets\n");
        if (has("qt", 1) && has("router", 4) && has("qt", 4)) {
            ok &= Check("router / qt, 1 producer", rate("router", 1) / rate("qt", 1), ">=", 15.0);
            ok &= Check("router / qt, 4 producers", rate("router", 4) / rate("qt", 4), ">=", 2.5);
        }
        if (has("spsc", 1))
            ok &= Check("spsc / router, 1 producer", rate("spsc", 1) / rate("router", 1), "<=", 2.5);
        ok &= Check("router latency p50 us, 1 producer", reporter.Get("Latency/router/1:p50_us"), "<=", 11.0);
        ok &= Check("router latency p99 us, 1 producer", reporter.Get("Latency/router/1:p99_us"), "<=", 25.0);
        std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    }
    Channels().clear();
    benchmark::Shutdown();
    return 0;
}
