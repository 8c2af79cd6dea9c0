// The biquad engine (stereo, four bands, 256-frame blocks, float in and out
// as a JACK client has them) against baselines in the same binary:
//
//   naive  a straightforward loop: per channel, per sample, per band, direct
//          form I in double, coefficients read from the settings each time
//   floor  hand-written SIMD: four biquads with left and right in one SSE2
//          register (double), coefficients broadcast once, no smoothing, no
//          denormal guard; in transposed direct form II ("floor") and in
//          the engine's direct form I ("floor/df1"): the faster counts
//
// and four channels through the engine with two pairs in one AVX register
// against each pair in an SSE2 register (for reference), and, for the
// engine and the naive loop, blocks of silence after a loud
// burst, once the tails have decayed to where denormal numbers appear in a
// filter's history, against normal blocks at the same point.  Block times
// are CPU times of the running thread.  The runs are interleaved and repeated (7
// times unless --benchmark_repetitions says otherwise; at least 5); the
// summary gives each median with the slowest and fastest run, and checks
// the targets on the medians:
//
//   engine real-time factor (48 kHz frames per second / 48000)  >= 2000
//   engine time / SSE2 floor time                                 <= 1.1
//   engine silence-after-burst block / normal block               <= 1.1
//     ("no slower": the margin is the run-to-run noise of the medians)
//
// It exits non-zero when a target is missed or a figure is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "audio/biquadengine.h"
#include "eq/peqmath.h"

namespace {

using namespace audio;

constexpr int kBlock = 256;
constexpr int kChannels = 2;
constexpr int kBlocksAfterBurst = 64;
constexpr int kBurstBlocks = 8; // 2048 frames of full-scale noise
// Bursts per repetition: each brings a long untimed tail of silence.
constexpr int kAfterBurstIterations = 20;
constexpr int kMinRepetitions = 5;


// Four bands as a user might set them: a low shelf, a bell, a notch (whose
// poles lie close to the unit circle: its tail after a burst is long) and a
// high shelf.
sEqSettings Settings()
{
    sEqSettings s = FlatSettings();
    peq::Biquad c[4];
    c[0] = peq::designLowShelf(4.0, 100.0);
    c[1] = peq::designProportionalBell(-6.0, 400.0, 2.0);
    c[2] = peq::designNotch(3000.0, 3.0);
    c[3] = peq::designHighShelf(-3.0, 8000.0);
    for (int b = 0; b < 4; ++b) {
        const peq::FixedBiquad f = peq::toFixed(c[b]);
        std::copy(f.begin(), f.end(), s.stored[static_cast<size_t>(b)].begin());
    }
    s.level = -512;
    return s;
}

// Noise of the given amplitude, one plane per channel.
struct sSignal {
    std::vector<float> planes[kChannels];
    explicit sSignal(int frames, float amplitude, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> d(-amplitude, amplitude);
        for (auto &p : planes) {
            p.resize(static_cast<size_t>(frames));
            for (float &v : p)
                v = d(random);
        }
    }
    const float *const *In(int offset)
    {
        mIn[0] = planes[0].data() + offset;
        mIn[1] = planes[1].data() + offset;
        return mIn;
    }
    const float *mIn[kChannels];
};

// ---- the three processors, one interface ----------------------------------

class cEngineRunner {
public:
    cEngineRunner() : mEngine(Config(), Settings()) {}
    void Process(const float *const *in, float *const *out) { mEngine.Process(in, out, kBlock); }

private:
    static sEngineConfig Config()
    {
        sEngineConfig c;
        c.channels = kChannels;
        return c;
    }
    cBiquadEngine mEngine;
};

class cNaiveRunner {
public:
    cNaiveRunner() : mSettings(Settings()) {}
    void Process(const float *const *in, float *const *out)
    {
        const double gain = LevelGain(mSettings.level);
        for (int ch = 0; ch < kChannels; ++ch)
            for (int n = 0; n < kBlock; ++n) {
                double x = in[ch][n];
                for (int b = 0; b < kBandCount; ++b) {
                    double *s = mState[ch][b]; // x1 x2 y1 y2
                    const auto &c = mSettings.stored[static_cast<size_t>(b)];
                    const double y = c[0] * kStoredToCoefficient * x + c[1] * kStoredToCoefficient * s[0] +
                                     c[2] * kStoredToCoefficient * s[1] + c[3] * kStoredToCoefficient * s[2] +
                                     c[4] * kStoredToCoefficient * s[3];
                    s[1] = s[0];
                    s[0] = x;
                    s[3] = s[2];
                    s[2] = y;
                    x = y;
                }
                out[ch][n] = static_cast<float>(x * gain);
            }
    }

private:
    sEqSettings mSettings;
    double mState[kChannels][kBandCount][4] = {};
};

// The floor: the four bands with left and right in one SSE2 register
// (double), coefficients broadcast once into registers' worth of memory,
// direct form I as the engine computes it (the same multiplies and adds per
// sample), no smoothing, no denormal guard.
class cFloorRunner {
public:
    cFloorRunner()
    {
        const sEqSettings s = Settings();
        for (int b = 0; b < kBandCount; ++b)
            for (int k = 0; k < kCoefficientCount; ++k)
                mC[b][k] = _mm_set1_pd(s.stored[static_cast<size_t>(b)][static_cast<size_t>(k)] *
                                       kStoredToCoefficient);
        mGain = _mm_set1_pd(LevelGain(s.level));
        for (auto &h : mH)
            h[0] = h[1] = _mm_setzero_pd();
    }
    void Process(const float *const *in, float *const *out)
    {
        __m128d h[kBandCount + 1][2];
        std::copy(&mH[0][0], &mH[0][0] + (kBandCount + 1) * 2, &h[0][0]);
        const float *inL = in[0], *inR = in[1];
        float *outL = out[0], *outR = out[1];
        for (int n = 0; n < kBlock; ++n) {
            __m128d x = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(inL + n), _mm_load_ss(inR + n)));
#pragma GCC unroll 4
            for (int b = 0; b < kBandCount; ++b) {
                const __m128d y = _mm_add_pd(
                    _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(mC[b][0], x), _mm_mul_pd(mC[b][1], h[b][0])),
                                          _mm_mul_pd(mC[b][2], h[b][1])),
                               _mm_mul_pd(mC[b][4], h[b + 1][1])),
                    _mm_mul_pd(mC[b][3], h[b + 1][0]));
                h[b][1] = h[b][0];
                h[b][0] = x;
                x = y;
            }
            h[kBandCount][1] = h[kBandCount][0];
            h[kBandCount][0] = x;
            const __m128 y = _mm_cvtpd_ps(_mm_mul_pd(x, mGain));
            _mm_store_ss(outL + n, y);
            _mm_store_ss(outR + n, _mm_shuffle_ps(y, y, 1));
        }
        std::copy(&h[0][0], &h[0][0] + (kBandCount + 1) * 2, &mH[0][0]);
    }

private:
    __m128d mC[kBandCount][kCoefficientCount];
    __m128d mH[kBandCount + 1][2];
    __m128d mGain;
};

// The floor in transposed direct form II (the other usual form; fewer
// values of history); the faster of the two floors is the one the engine
// is judged against.
class cFloorTdf2Runner {
public:
    cFloorTdf2Runner()
    {
        const sEqSettings s = Settings();
        for (int b = 0; b < kBandCount; ++b)
            for (int k = 0; k < kCoefficientCount; ++k)
                mC[b][k] = _mm_set1_pd(s.stored[static_cast<size_t>(b)][static_cast<size_t>(k)] *
                                       kStoredToCoefficient);
        mGain = _mm_set1_pd(LevelGain(s.level));
        for (auto &st : mS)
            st[0] = st[1] = _mm_setzero_pd();
    }
    void Process(const float *const *in, float *const *out)
    {
        __m128d st[kBandCount][2];
        std::copy(&mS[0][0], &mS[0][0] + kBandCount * 2, &st[0][0]);
        const float *inL = in[0], *inR = in[1];
        float *outL = out[0], *outR = out[1];
        for (int n = 0; n < kBlock; ++n) {
            __m128d x = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(inL + n), _mm_load_ss(inR + n)));
#pragma GCC unroll 4
            for (int b = 0; b < kBandCount; ++b) {
                const __m128d y = _mm_add_pd(_mm_mul_pd(mC[b][0], x), st[b][0]);
                st[b][0] = _mm_add_pd(_mm_add_pd(_mm_mul_pd(mC[b][1], x), _mm_mul_pd(mC[b][3], y)), st[b][1]);
                st[b][1] = _mm_add_pd(_mm_mul_pd(mC[b][2], x), _mm_mul_pd(mC[b][4], y));
                x = y;
            }
            const __m128 y = _mm_cvtpd_ps(_mm_mul_pd(x, mGain));
            _mm_store_ss(outL + n, y);
            _mm_store_ss(outR + n, _mm_shuffle_ps(y, y, 1));
        }
        std::copy(&st[0][0], &st[0][0] + kBandCount * 2, &mS[0][0]);
    }

private:
    __m128d mC[kBandCount][kCoefficientCount];
    __m128d mS[kBandCount][2];
    __m128d mGain;
};

// ---- the benchmarks -----------------------------------------------------------

// Normal blocks of music-like level, one block per iteration.
template <class Runner>
void BM_Block(benchmark::State &state)
{
    Runner runner;
    sSignal signal(48000, 0.3f, 1);
    std::vector<float> a(kBlock), b(kBlock);
    float *out[kChannels] = {a.data(), b.data()};
    int offset = 0;
    for (auto _ : state) {
        runner.Process(signal.In(offset), out);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
        offset = (offset + kBlock) % (48000 - kBlock);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Four channels in blocks of 256: two pairs in one AVX register, or each
// pair in an SSE2 register of its own (items: frames of four channels).
template <bool kFourLanes>
void BM_FourChannels(benchmark::State &state)
{
    constexpr int kFour = 4;
    sEngineConfig config;
    config.channels = kFour;
    config.fourLanes = kFourLanes;
    cBiquadEngine engine(config, Settings());
    sSignal left(48000, 0.3f, 5), right(48000, 0.3f, 6);
    std::vector<float> o[kFour];
    float *out[kFour];
    for (int c = 0; c < kFour; ++c) {
        o[c].resize(kBlock);
        out[c] = o[c].data();
    }
    int offset = 0;
    for (auto _ : state) {
        const float *in[kFour] = {left.planes[0].data() + offset, left.planes[1].data() + offset,
                                  right.planes[0].data() + offset, right.planes[1].data() + offset};
        engine.Process(in, out, kBlock);
        benchmark::DoNotOptimize(o[0].data());
        benchmark::ClobberMemory();
        offset = (offset + kBlock) % (48000 - kBlock);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Thread CPU time in seconds (the machine may be shared: wall time is not).
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Blocks of silence after which the slowest band's tail has fallen to the
// edge of the normal double range (1e-300): from there on, without a guard,
// the history of that band is denormal.
int BlocksToDenormalRange(const sEqSettings &s)
{
    double radius = 0.0;
    for (const auto &band : s.stored) {
        const double b3 = band[3] * kStoredToCoefficient, b4 = band[4] * kStoredToCoefficient;
        const double disc = b3 * b3 + 4.0 * b4;
        radius = std::max(radius, disc < 0 ? std::sqrt(-b4) : (std::abs(b3) + std::sqrt(disc)) / 2.0);
    }
    return static_cast<int>(std::log(1e-300) / std::log(radius) / kBlock);
}

// After a loud burst and the silence that takes the tails down to the
// denormal range (untimed), the next kBlocksAfterBurst blocks of the given
// kind are timed (manual time: the thread's CPU time; items are frames).
template <class Runner, bool kSilence>
void BM_AfterBurst(benchmark::State &state)
{
    Runner runner;
    const int quiet = BlocksToDenormalRange(Settings());
    sSignal burst(kBlock, 1.0f, 2);
    sSignal normal(kBlocksAfterBurst * kBlock, 0.3f, 3);
    sSignal silence(kBlocksAfterBurst * kBlock, 0.0f, 4);
    std::vector<float> a(kBlock), b(kBlock);
    float *out[kChannels] = {a.data(), b.data()};
    for (auto _ : state) {
        for (int i = 0; i < kBurstBlocks; ++i)
            runner.Process(burst.In(0), out);
        for (int i = 0; i < quiet; ++i)
            runner.Process(silence.In(0), out);
        sSignal &next = kSilence ? silence : normal;
        const double start = CpuSeconds();
        for (int i = 0; i < kBlocksAfterBurst; ++i) {
            runner.Process(next.In(i * kBlock), out);
            benchmark::DoNotOptimize(a.data());
            benchmark::ClobberMemory();
        }
        state.SetIterationTime(CpuSeconds() - start);
    }
    state.SetItemsProcessed(state.iterations() * kBlock * kBlocksAfterBurst);
}

// Keeps the median frames per second of every benchmark, and the slowest
// and fastest repetition (the spread).
class cMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end())
                continue;
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                mMedians[name] = rate->second.value;
            else if (run.run_type == Run::RT_Iteration)
                mRuns[name].push_back(rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool Get(const std::string &name, double &value) const
    {
        auto it = mMedians.find(name);
        if (it == mMedians.end())
            return false;
        value = it->second;
        return true;
    }
    // "median M (slowest..fastest M, n runs)" in millions per second.
    std::string Spread(const std::string &name) const
    {
        auto m = mMedians.find(name);
        auto r = mRuns.find(name);
        if (m == mMedians.end() || r == mRuns.end() || r->second.empty())
            return "absent";
        const auto [low, high] = std::minmax_element(r->second.begin(), r->second.end());
        char text[128];
        std::snprintf(text, sizeof text, "%.1f M (%.1f..%.1f M, %zu runs)", m->second / 1e6, *low / 1e6, *high / 1e6,
                      r->second.size());
        return text;
    }

private:
    std::map<std::string, double> mMedians;
    std::map<std::string, std::vector<double>> mRuns;
};

} // namespace

BENCHMARK(BM_Block<cEngineRunner>)->Name("engine");
BENCHMARK(BM_Block<cNaiveRunner>)->Name("naive");
BENCHMARK(BM_Block<cFloorTdf2Runner>)->Name("floor");
BENCHMARK(BM_Block<cFloorRunner>)->Name("floor/df1");
BENCHMARK(BM_FourChannels<true>)->Name("engine/4ch");
BENCHMARK(BM_FourChannels<false>)->Name("engine/4ch/sse2");
BENCHMARK(BM_AfterBurst<cEngineRunner, false>)
    ->Name("engine/after-burst/normal")
    ->UseManualTime()
    ->Iterations(kAfterBurstIterations);
BENCHMARK(BM_AfterBurst<cEngineRunner, true>)
    ->Name("engine/after-burst/silence")
    ->UseManualTime()
    ->Iterations(kAfterBurstIterations);
BENCHMARK(BM_AfterBurst<cNaiveRunner, false>)
    ->Name("naive/after-burst/normal")
    ->UseManualTime()
    ->Iterations(kAfterBurstIterations);
BENCHMARK(BM_AfterBurst<cNaiveRunner, true>)
    ->Name("naive/after-burst/silence")
    ->UseManualTime()
    ->Iterations(kAfterBurstIterations);

int main(int argc, char **argv)
{
    // Repetitions interleaved at random across the benchmarks, 7 by default.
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
    cMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bool ok = true;
    auto figure = [&](const char *name, double &value) {
        if (!reporter.Get(name, value)) {
            std::printf("  %-44s absent  MISSED\n", name);
            ok = false;
            return false;
        }
        return true;
    };
    auto check = [&](const char *what, double value, bool atLeast, double limit) {
        const bool met = atLeast ? value >= limit : value <= limit;
        std::printf("  %-44s %10.2f %s %7.2f  %s\n", what, value, atLeast ? ">=" : "<=", limit, met ? "ok" : "MISSED");
        ok &= met;
    };
    std::printf("\nmedians (frames per second), %d-frame stereo blocks\n", kBlock);
    double engine, naive, floor, floorDf1, engineNormal, engineSilence, naiveNormal, naiveSilence;
    const bool haveBlocks = figure("engine", engine) & figure("naive", naive) & figure("floor", floor) &
                            figure("floor/df1", floorDf1);
    const bool haveBurst = figure("engine/after-burst/normal", engineNormal) &
                           figure("engine/after-burst/silence", engineSilence);
    for (const char *name : {"engine", "floor", "floor/df1", "naive", "engine/4ch", "engine/4ch/sse2"})
        std::printf("  %-16s %s\n", name, reporter.Spread(name).c_str());
    if (haveBlocks)
        floor = std::max(floor, floorDf1); // the faster floor
    if (figure("naive/after-burst/normal", naiveNormal) && figure("naive/after-burst/silence", naiveSilence))
        std::printf("  naive silence after a burst / normal block: %.2f (no denormal guard)\n",
                    naiveNormal / naiveSilence);
    std::printf("targets\n");
    if (haveBlocks) {
        check("engine real-time factor at 48 kHz", engine / kDesignRateHz, true, 2000.0);
        check("engine time / SSE2 floor time", floor / engine, false, 1.1);
        std::printf("  %-44s %10.2f (for reference)\n", "engine time / naive time", naive / engine);
    }
    if (haveBurst)
        check("engine silence after burst / normal block", engineNormal / engineSilence, false, 1.1);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
}
