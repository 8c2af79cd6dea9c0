// What the spectrum analyser costs, against baselines in the same run:
//
//   tap       the tap's write of one 256-frame stereo block (a copy of
//             every channel's input and output), against the biquad engine's
//             processing of the same block (CPU time of the running thread)
//   analysis  the analysis thread's CPU time per second, fed 48 kHz stereo
//             in real time by a writer thread (256-frame blocks), pictures
//             wanted, against the same thread fed nothing (its idle polls)
//
// The runs are interleaved and repeated (7 times unless
// --benchmark_repetitions says otherwise; at least 5); the summary uses the
// medians, gives the spread, and checks the targets:
//
//   tap time / engine time per block                       <= 3 %
//   analysis thread CPU at 48 kHz stereo, one core         <= 2 %
//
// It exits non-zero when a target is missed or a figure is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/biquadengine.h"
#include "audio/spectrumservice.h"
#include "audio/spectrumtap.h"
#include "eq/peqmath.h"

namespace {

using namespace audio;

constexpr int kBlock = 256;
constexpr int kChannels = 2;
constexpr int kRate = 48000;
constexpr int kMinRepetitions = 5;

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

constexpr int kBlocksPerIteration = 64;

// The engine alone: kBlocksPerIteration blocks, timed by the thread's CPU.
void BM_Engine(benchmark::State &state)
{
    sEngineConfig config;
    config.channels = kChannels;
    cBiquadEngine engine(config, Settings());
    sSignal signal(kBlock * kBlocksPerIteration);
    std::vector<float> a(kBlock), b(kBlock);
    float *out[kChannels] = {a.data(), b.data()};
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            const float *in[kChannels] = {signal.planes[0].data() + i * kBlock, signal.planes[1].data() + i * kBlock};
            engine.Process(in, out, kBlock);
            benchmark::DoNotOptimize(a.data());
            benchmark::ClobberMemory();
        }
        state.SetIterationTime((CpuSeconds() - start) / kBlocksPerIteration);
    }
}

// The tap alone, its ring kept empty as a reader would keep it (the
// reader's counter moves are timed too: the figure errs high).
void BM_Tap(benchmark::State &state)
{
    cSpectrumTap tap;
    sSignal signal(kBlock * kBlocksPerIteration);
    sSignal output(kBlock * kBlocksPerIteration);
    for (auto _ : state) {
        const double start = CpuSeconds();
        for (int i = 0; i < kBlocksPerIteration; ++i) {
            const float *in[kChannels] = {signal.planes[0].data() + i * kBlock, signal.planes[1].data() + i * kBlock};
            const float *out[kChannels] = {output.planes[0].data() + i * kBlock, output.planes[1].data() + i * kBlock};
            tap.Write(in, out, kBlock);
            tap.SkipFrames(kBlock);
            benchmark::ClobberMemory();
        }
        state.SetIterationTime((CpuSeconds() - start) / kBlocksPerIteration);
    }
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

// Keeps every repetition's time (seconds per iteration) of every benchmark.
class cRunReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                mTimes[run.run_name.function_name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                auto it = run.counters.find("pictures_per_second");
                if (it != run.counters.end())
                    mPictures[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Median and spread (smallest, largest) of a benchmark's repetitions.
    bool Get(const std::string &name, double &median, double &low, double &high) const
    {
        auto it = mTimes.find(name);
        if (it == mTimes.end() || it->second.empty())
            return false;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        const size_t n = t.size();
        median = n % 2 ? t[n / 2] : 0.5 * (t[n / 2 - 1] + t[n / 2]);
        low = t.front();
        high = t.back();
        return true;
    }
    double Pictures(const std::string &name) const
    {
        auto it = mPictures.find(name);
        return it == mPictures.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, std::vector<double>> mTimes;
    std::map<std::string, double> mPictures;
};

} // namespace

BENCHMARK(BM_Engine)->Name("engine")->UseManualTime()->Iterations(2000);
BENCHMARK(BM_Tap)->Name("tap")->UseManualTime()->Iterations(2000);
BENCHMARK(BM_Analysis<true>)->Name("analysis")->UseManualTime()->Iterations(2);
BENCHMARK(BM_Analysis<false>)->Name("analysis/idle")->UseManualTime()->Iterations(2);

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_repetitions=", 0) == 0) {
            given = true;
            if (std::atoi(a.c_str() + a.find('=') + 1) < kMinRepetitions) {
                std::printf("at least %d repetitions are needed for the medians\n", kMinRepetitions);
                return 1;
            }
        }
    }
    if (!given)
        args.insert(args.begin() + 1, repetitions.data());
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    cRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bool ok = true;
    struct sFigure {
        double median = 0, low = 0, high = 0;
    };
    auto figure = [&](const char *name, sFigure &f) {
        if (reporter.Get(name, f.median, f.low, f.high))
            return true;
        std::printf("  %-44s absent  MISSED\n", name);
        ok = false;
        return false;
    };
    auto check = [&](const char *what, double value, double limit) {
        const bool met = value <= limit;
        std::printf("  %-44s %8.3f %% <= %5.2f %%  %s\n", what, value, limit, met ? "ok" : "MISSED");
        ok &= met;
    };
    sFigure engine, tap, analysis, idle;
    std::printf("\nmedians [smallest .. largest repetition]\n");
    const bool haveBlocks = figure("engine", engine) & figure("tap", tap);
    const bool haveAnalysis = figure("analysis", analysis) & figure("analysis/idle", idle);
    if (haveBlocks) {
        std::printf("  engine, one %d-frame stereo block  %8.1f ns [%.1f .. %.1f]\n", kBlock, engine.median * 1e9,
                    engine.low * 1e9, engine.high * 1e9);
        std::printf("  tap, one %d-frame stereo block     %8.1f ns [%.1f .. %.1f]\n", kBlock, tap.median * 1e9,
                    tap.low * 1e9, tap.high * 1e9);
    }
    if (haveAnalysis) {
        std::printf("  analysis thread, 48 kHz stereo      %8.3f %% of a core [%.3f .. %.3f], %.1f pictures/s\n",
                    analysis.median * 100, analysis.low * 100, analysis.high * 100, reporter.Pictures("analysis"));
        std::printf("  analysis thread, no sound           %8.3f %% of a core [%.3f .. %.3f]\n", idle.median * 100,
                    idle.low * 100, idle.high * 100);
    }
    std::printf("targets\n");
    if (haveBlocks)
        check("tap time / engine time per block", 100.0 * tap.median / engine.median, 3.0);
    if (haveAnalysis)
        check("analysis thread CPU (one core)", 100.0 * analysis.median, 2.0);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
}
