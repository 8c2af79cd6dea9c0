// What the spectrum analyser costs, against baselines in the same run:
//
//   engine    the biquad engine's processing of 256-frame stereo blocks
//             (CPU time of the running thread, per block)
//   tap       the tap's write of one such block: a copy of every channel of
//             the input and of the output, taken from the path's buffers
//             as the audio callback hands them over (the same two port
//             buffers every cycle, the engine having just read and written
//             them), a reader keeping the ring empty
//   path      the engine and then the tap on each block, as ProcessBlock
//             runs them: (path - engine) / engine is the tap's share seen
//             from the path, cache effects on the engine included (shown,
//             not judged: it is the difference of two figures)
//   analysis  the analysis thread's CPU time per second, fed 48 kHz stereo
//             in real time by a writer thread (256-frame blocks), pictures
//             wanted, against the same thread fed nothing (its idle polls)
//
// Interleaved rounds (bench/support/rounds.h, 7 unless --rounds=N says
// otherwise); every figure is the median over the rounds with its spread,
// the ratios taken per round.  Targets:
//
//   tap time / engine time per block                       <= 3 %
//   analysis thread CPU at 48 kHz stereo, one core         <= 2 %
//
// It exits non-zero when a target is missed or a figure is absent.
//
//   spectrum_bench [--rounds=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/biquadengine.h"
#include "bench/support/rounds.h"
#include "audio/spectrumservice.h"
#include "audio/spectrumtap.h"
#include "eq/peqmath.h"

namespace {

using namespace audio;

constexpr int kBlock = 256;
constexpr int kChannels = 2;
constexpr int kRate = 48000;
constexpr int kRounds = 7;

sEqSettings Settings()
{
    sEqSettings s = FlatSettings();
    const peq::Biquad c[4] = {peq::designLowShelf(4.0, 100.0), peq::designProportionalBell(-6.0, 400.0, 2.0),
                              peq::designNotch(3000.0, 3.0), peq::designHighShelf(-3.0, 8000.0)};
    for (int b = 0; b < 4; ++b) {
        const peq::FixedBiquad f = peq::toFixed(c[b]);
        std::copy(f.begin(), f.end(), s.stored[static_cast<size_t>(b)].begin());
    }
    return s;
}

struct sSignal {
    std::vector<float> planes[kChannels];
    explicit sSignal(int frames)
    {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        for (auto &p : planes) {
            p.resize(static_cast<size_t>(frames));
            for (float &v : p)
                v = d(random);
        }
    }
};

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// ---- the tap beside the engine --------------------------------------------

// Blocks per timed iteration: the thread's CPU clock is a system call,
// read once per kBlocksPerIteration blocks (it costs about half a
// microsecond, which would otherwise weigh on the tap's figure).
constexpr int kBlocksPerIteration = 1024;
// The reader's turn: every kReadBlocks blocks it takes all there is, as
// the analysis thread does on a thread of its own (its counter moves are
// timed too, but weigh little).  Half the ring: the writer never drops.
constexpr int kReadBlocks = 32;
// Distinct input blocks the engine goes through (then again from the first).
constexpr int kSignalBlocks = 64;

// The engine on fresh input every block, alone or followed by the tap as
// the audio callback runs them (kTap: the "path" case).
template <bool kTap>
void BM_Blocks(benchmark::State &state)
{
    sEngineConfig config;
    config.channels = kChannels;
    cBiquadEngine engine(config, Settings());
    cSpectrumTap tap;
    sSignal signal(kBlock * kSignalBlocks);
    std::vector<float> a(kBlock), b(kBlock);
    float *out[kChannels] = {a.data(), b.data()};
    const float *written[kChannels] = {a.data(), b.data()};
    uint64_t skipped = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            const int at = (i % kSignalBlocks) * kBlock;
            const float *in[kChannels] = {signal.planes[0].data() + at, signal.planes[1].data() + at};
            engine.Process(in, out, kBlock);
            if (kTap) {
                tap.Write(in, written, kBlock);
                if (i % kReadBlocks == kReadBlocks - 1)
                    skipped += tap.SkipFrames(kReadBlocks * kBlock);
            }
            benchmark::DoNotOptimize(a.data());
            benchmark::ClobberMemory();
        }
        state.SetIterationTime((CpuSeconds() - start) / kBlocksPerIteration);
    }
    if (skipped != tap.WrittenFrames())
        state.SkipWithError("the tap dropped a block");
}

// The tap alone, on the callback's two buffers (the engine has just read
// the one and written the other), a reader keeping up (kReadBlocks).
void BM_Tap(benchmark::State &state)
{
    cSpectrumTap tap;
    sSignal input(kBlock), output(kBlock);
    const float *in[kChannels] = {input.planes[0].data(), input.planes[1].data()};
    const float *out[kChannels] = {output.planes[0].data(), output.planes[1].data()};
    uint64_t skipped = 0;
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            tap.Write(in, out, kBlock);
            if (i % kReadBlocks == kReadBlocks - 1)
                skipped += tap.SkipFrames(kReadBlocks * kBlock);
            benchmark::ClobberMemory();
        }
        state.SetIterationTime((CpuSeconds() - start) / kBlocksPerIteration);
    }
    if (skipped != tap.WrittenFrames()) // a block the writer dropped was not copied
        state.SkipWithError("the tap dropped a block");
}

// ---- the analysis thread ------------------------------------------------------

constexpr double kFeedSeconds = 1.0;

// One iteration: kFeedSeconds of real time; with sound, a writer thread
// writes 48 kHz stereo blocks at their due times.  The iteration's time is
// the analysis thread's CPU time over the wall time (a fraction of a core).
template <bool kSound>
void BM_Analysis(benchmark::State &state)
{
    cSpectrumService service;
    service.SetRateHz(kRate);
    service.SetWanted(true, true);
    service.Start();
    sSignal signal(kRate);
    double frames = 0.0, seconds = 0.0;
    for (auto _ : state) {
        const uint64_t published = service.Published();
        const uint64_t cpuBefore = service.CpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        const int blocks = static_cast<int>(kFeedSeconds * kRate / kBlock);
        for (int i = 0; i < blocks; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(i) * kBlock * 1000000 / kRate));
            if (kSound) {
                const int at = (i * kBlock) % (kRate - kBlock);
                const float *in[kChannels] = {signal.planes[0].data() + at, signal.planes[1].data() + at};
                service.Tap().Write(in, in, kBlock);
            }
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(kFeedSeconds * 1e6)));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = static_cast<double>(service.CpuMicroseconds() - cpuBefore) * 1e-6;
        state.SetIterationTime(cpu / wall);
        frames += static_cast<double>(service.Published() - published);
        seconds += wall;
    }
    service.Stop();
    state.counters["pictures_per_second"] = frames / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = rounds::Initialize(argc, argv, kRounds);
    if (count == 0)
        return 1;
    auto iterations = [](int n) { return [n](benchmark::internal::Benchmark *b) { b->Iterations(n); }; };
    const std::vector<rounds::sCase> cases = {
        {"engine", BM_Blocks<false>, iterations(200), true},
        {"tap", BM_Tap, iterations(200), true},
        {"path", BM_Blocks<true>, iterations(200), true},
        {"analysis", BM_Analysis<true>, iterations(2), true},
        {"analysis/idle", BM_Analysis<false>, iterations(2), true},
    };
    rounds::cReporter reporter;
    rounds::RunInterleaved(cases, count, reporter);

    std::printf("\nsummary: medians of %d interleaved rounds [lowest .. highest round]\n", count);
    std::printf("  engine, one %d-frame stereo block   %s ns\n", kBlock, rounds::Show(reporter.Figure("engine:time_ns")).c_str());
    std::printf("  tap, one %d-frame stereo block      %s ns\n", kBlock, rounds::Show(reporter.Figure("tap:time_ns")).c_str());
    std::printf("  engine and tap, one block            %s ns\n", rounds::Show(reporter.Figure("path:time_ns")).c_str());
    // The tap's share seen from the path, per round: path / engine - 1.
    std::vector<double> share;
    const std::vector<double> &path = reporter.Values("path:time_ns"), &engine = reporter.Values("engine:time_ns");
    if (path.size() == engine.size())
        for (size_t i = 0; i < path.size(); ++i)
            share.push_back(path[i] / engine[i] - 1.0);
    std::printf("  (path - engine) / engine             %s %%\n", rounds::Show(rounds::Spread(share), 100).c_str());
    std::printf("  analysis thread, 48 kHz stereo       %s %% of a core, %s pictures/s\n",
                rounds::Show(reporter.Figure("analysis:time_ns"), 1e-7).c_str(),
                rounds::Show(reporter.Figure("analysis:pictures_per_second")).c_str());
    std::printf("  analysis thread, no sound            %s %% of a core\n",
                rounds::Show(reporter.Figure("analysis/idle:time_ns"), 1e-7).c_str());
    std::printf("targets\n");
    auto percent = [](std::optional<rounds::sSpread> s) {
        if (s) {
            s->median *= 100;
            s->low *= 100;
            s->high *= 100;
        }
        return s;
    };
    bool ok = rounds::Target("tap time / engine time per block (%)",
                             percent(reporter.Ratio("tap:time_ns", "engine:time_ns")), "<=", 3.0);
    // time_ns of an analysis round is its CPU seconds over wall seconds, x 1e9.
    auto analysis = reporter.Figure("analysis:time_ns");
    if (analysis) {
        analysis->median *= 1e-7;
        analysis->low *= 1e-7;
        analysis->high *= 1e-7;
    }
    ok &= rounds::Target("analysis thread CPU, one core (%)", analysis, "<=", 2.0);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
}
