// The biquad engine: its steady-state gain is the graph model's exact
// magnitude of the stored values; changes make no clicks (and do without the
// smoothing); denormals never appear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/biquadengine.h"
#include "audio/eqprocessor.h"
#include "tests/audio/audiotest.h"
#include "eq/eqpreset.h"
#include "eq/peqmath.h"
#include "eq/peqranges.h"

using namespace audio;
using audiotest::ToDb;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizer builds check memory and threads, not arithmetic: fewer
// settings keep their run short.
constexpr int kSettingCount = 20;
#else
constexpr int kSettingCount = 200;
#endif
constexpr int kFrequencyCount = 30;
constexpr int kMeasureFrames = 4800; // two periods of 20 Hz
constexpr int kSettleCap = 240000;
constexpr uint32_t kSeed = 20261218;

// Plays sines at freqs (one per channel) through process(in, out, frames)
// for settle frames, then returns the amplitude of each output over the
// next kMeasureFrames.  Planes are generated in chunks of the given size.
template <class Sample, class Process>
std::vector<double> MeasureGains(const std::vector<double> &freqs, double rateHz, int settle, int chunk,
                                 Process process)
{
    const int channels = static_cast<int>(freqs.size());
    const int total = settle + kMeasureFrames;
    std::vector<std::vector<Sample>> in(channels, std::vector<Sample>(chunk)), out = in;
    std::vector<std::vector<double>> tail(channels);
    std::vector<double> tone(chunk);
    std::vector<const Sample *> inPtr;
    std::vector<Sample *> outPtr;
    for (int c = 0; c < channels; ++c) {
        inPtr.push_back(in[c].data());
        outPtr.push_back(out[c].data());
    }
    for (long done = 0; done < total;) {
        const int n = static_cast<int>(std::min<long>(chunk, total - done));
        for (int c = 0; c < channels; ++c) {
            audiotest::Sine(tone.data(), n, freqs[c], rateHz, 1.0, done);
            std::copy(tone.begin(), tone.begin() + n, in[c].begin());
        }
        process(inPtr.data(), outPtr.data(), n);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < n; ++k)
                if (done + k >= settle)
                    tail[c].push_back(out[c][k]);
        done += n;
    }
    std::vector<double> gains;
    for (int c = 0; c < channels; ++c)
        gains.push_back(audiotest::FitAmplitude(tail[c].data(), kMeasureFrames, freqs[c], rateHz, settle));
    return gains;
}

} // namespace

// Seeded settings x log-spaced sines: after settling, the engine's gain is the
// model's exact magnitude for the stored values (times the level) within
// 0.01 dB.  Each setting is reached by a change from flat (so through the
// crossfade); the sines are spread over engines of 7 channels (odd: one lane
// of the last pair is unused).
TEST(BiquadEngine, GainIsTheGraphModelsExactMagnitude)
{
    std::mt19937 random(kSeed);
    const std::vector<double> freqs = audiotest::LogSpaced(20.0, 20000.0, kFrequencyCount);
    constexpr int kChannelsPerEngine = 7;
    double worst = 0.0;
    for (int i = 0; i < kSettingCount; ++i) {
        const sEqSettings s = audiotest::RandomSettings(random);
        const int settle = audiotest::SettleFrames(s, kSettleCap) + kDefaultCrossfadeFrames;
        for (int first = 0; first < kFrequencyCount; first += kChannelsPerEngine) {
            const std::vector<double> part(freqs.begin() + first,
                                           freqs.begin() + std::min(first + kChannelsPerEngine, kFrequencyCount));
            sEngineConfig config;
            config.channels = static_cast<int>(part.size());
            cBiquadEngine engine(config);
            engine.SetSettings(s);
            const std::vector<double> gains = MeasureGains<double>(
                part, kDesignRateHz, settle, 8192,
                [&](const double *const *in, double *const *out, int n) { engine.Process(in, out, n); });
            for (size_t c = 0; c < part.size(); ++c) {
                const double errorDb = std::abs(ToDb(gains[c]) - ToDb(audiotest::ModelGain(s, part[c])));
                worst = std::max(worst, errorDb);
                ASSERT_LT(errorDb, 0.01) << "setting " << i << " at " << part[c] << " Hz: engine " << ToDb(gains[c])
                                         << " dB, model " << ToDb(audiotest::ModelGain(s, part[c])) << " dB";
            }
        }
    }
    RecordProperty("worst_error_db", std::to_string(worst));
}

// At 44.1 kHz the stream is converted to 48 kHz around the engine: the gain
// still follows the model below 18 kHz within 0.05 dB.
TEST(BiquadEngine, GainThroughTheResamplerAt44100)
{
    constexpr double kRate = 44100.0;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kResampledSettings = 3;
#else
    constexpr int kResampledSettings = 200;
#endif
    constexpr double kMeasurableDb = -60.0;
    int compared = 0;
    std::mt19937 random(kSeed + 1);
    std::vector<double> freqs;
    for (double f : audiotest::LogSpaced(20.0, 20000.0, kFrequencyCount))
        if (f < 18000.0)
            freqs.push_back(f);
    for (int i = 0; i < kResampledSettings; ++i) {
        const sEqSettings s = audiotest::RandomSettings(random);
        for (size_t first = 0; first < freqs.size(); first += kMaxChannels) {
            const std::vector<double> part(freqs.begin() + first,
                                           freqs.begin() + std::min(first + kMaxChannels, freqs.size()));
            sProcessorConfig config;
            config.channels = static_cast<int>(part.size());
            config.rateHz = static_cast<int>(kRate);
            config.maxBlockFrames = 256;
            cEqProcessor processor(config, s);
            ASSERT_TRUE(processor.Valid()) << processor.Error();
            ASSERT_TRUE(processor.Resampling());
            const int settle =
                static_cast<int>(audiotest::SettleFrames(s, kSettleCap) * kRate / kDesignRateHz) +
                processor.LatencyFrames() + 4096;
            const std::vector<double> gains = MeasureGains<float>(
                part, kRate, settle, 256,
                [&](const float *const *in, float *const *out, int n) { processor.Process(in, out, n); });
            for (size_t c = 0; c < part.size(); ++c) {
                // The converters' noise lies some 120 dB below full scale:
                // gains far below it are not measurable through them.
                const double modelDb = ToDb(audiotest::ModelGain(s, part[c]));
                if (modelDb < kMeasurableDb)
                    continue;
                ++compared;
                ASSERT_NEAR(ToDb(gains[c]), modelDb, 0.05) << "setting " << i << " at " << part[c] << " Hz";
            }
        }
    }
    EXPECT_GT(compared, kResampledSettings * static_cast<int>(freqs.size()) / 2);
}

namespace {

// A flat EQ with one bell at 1 kHz of gainDb (proportional, Q 1) and level.
sEqSettings Bell1k(double gainDb, int16_t level)
{
    sEqSettings s = FlatSettings();
    peq::Biquad c{};
    peq::designBand(peq::kBell, 0, gainDb, 1000.0, 1.0, c);
    const peq::FixedBiquad f = peq::toFixed(c);
    std::copy(f.begin(), f.end(), s.stored[0].begin());
    s.level = level;
    return s;
}

// The largest sample-to-sample step of a 1 kHz sine played through an engine
// that starts at from and is given to after `before` frames (in blocks of
// 256), over the whole run.
double LargestStep(const sEngineConfig &config, const sEqSettings &from, const sEqSettings &to, int before,
                   int after)
{
    cBiquadEngine engine(config, from);
    const int total = before + after;
    std::vector<double> x(total), y(total);
    audiotest::Sine(x.data(), total, 1000.0, kDesignRateHz, 1.0);
    for (int done = 0; done < total; done += 256) {
        if (done == before)
            engine.SetSettings(to);
        const double *in[1] = {x.data() + done};
        double *out[1] = {y.data() + done};
        engine.Process(in, out, std::min(256, total - done));
    }
    double step = 0.0;
    for (int n = before / 2 + 1; n < total; ++n) // past the start from silence
        step = std::max(step, std::abs(y[n] - y[n - 1]));
    return step;
}

struct sClickCase {
    const char *change;
    sEqSettings from, to;
    bool smoothing;
    bool expectClickFree;
};

} // namespace

// A change from -10 to +10 dB on a 1 kHz sine (by the level, and by a bell
// at 1 kHz) makes no step above 1.1 times the largest step of the steady
// louder sine; without the smoothing the level change clicks.  (A band
// change without its crossfade does not always click: the direct form keeps
// the history continuous.)  The change is made at several phases of the sine.
TEST(BiquadEngine, ChangesAreFreeOfClicksOnlyWithSmoothing)
{
    const sClickCase cases[] = {
        {"level", Bell1k(0, -2560), Bell1k(0, 2560), true, true},
        {"level", Bell1k(0, -2560), Bell1k(0, 2560), false, false},
        {"bell gain", Bell1k(-10, 0), Bell1k(10, 0), true, true},
    };
    for (const sClickCase &c : cases) {
        sEngineConfig config;
        config.channels = 1;
        if (!c.smoothing)
            config.crossfadeFrames = config.levelRampFrames = 0;
        // The steady louder sine, through the same engine settings.
        const double steady = LargestStep(config, c.to, c.to, 24000, 12000);
        double worst = 0.0;
        for (int blocks = 0; blocks < 12; ++blocks) {
            // A 1 kHz period is 48 frames and a block 256: the change falls at
            // a different phase of the sine (a multiple of 16 frames) each time.
            const int before = 24064 + 256 * blocks;
            worst = std::max(worst, LargestStep(config, c.from, c.to, before, 12000));
        }
        RecordProperty(std::string(c.change) + (c.smoothing ? "_smoothed" : "_unsmoothed"),
                       std::to_string(worst / steady));
        if (c.expectClickFree)
            EXPECT_LE(worst, 1.1 * steady) << c.change << " change with smoothing";
        else
            EXPECT_GT(worst, 1.1 * steady) << c.change << " change without smoothing";
    }
}

// Silence after a loud burst through a resonant EQ decays to exact zeros,
// never through denormal values.
TEST(BiquadEngine, SilenceAfterABurstHasNoDenormals)
{
    sEqSettings s = FlatSettings();
    peq::Biquad c{};
    peq::designBand(peq::kBell, 1, 18.0, 30.0, 6.0, c); // a long-ringing low bell
    const peq::FixedBiquad f = peq::toFixed(c);
    std::copy(f.begin(), f.end(), s.stored[0].begin());
    sEngineConfig config;
    config.channels = 2;
    cBiquadEngine engine(config, s);
    std::vector<float> a(4096), b(4096);
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (auto &v : a)
        v = noise(random);
    b = a;
    float *planes[2] = {a.data(), b.data()};
    engine.Process(planes, planes, 4096);
    long subnormal = 0, zeros = 0;
    for (int block = 0; block < 2000; ++block) {
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
        engine.Process(planes, planes, 4096);
        for (int n = 0; n < 4096; ++n) {
            subnormal += std::fpclassify(a[n]) == FP_SUBNORMAL;
            zeros += a[n] == 0.0f;
        }
    }
    EXPECT_EQ(subnormal, 0);
    EXPECT_EQ(a.back(), 0.0f) << "the tail never reached zero";
    EXPECT_GT(zeros, 0);
}

// A change that arrives during a crossfade waits for it and the newest of
// several waiting changes is the one applied: after everything has settled
// the output is that of an engine that started at the newest settings.
TEST(BiquadEngine, NewestOfChangesDuringACrossfadeWins)
{
    std::mt19937 random(kSeed + 2);
    const sEqSettings first = audiotest::RandomSettings(random);
    const sEqSettings second = audiotest::RandomSettings(random);
    const sEqSettings last = audiotest::RandomSettings(random);
    sEngineConfig config;
    config.channels = 1;
    cBiquadEngine changed(config), reference(config, last);
    const int settle = std::max({audiotest::SettleFrames(first, kSettleCap),
                                 audiotest::SettleFrames(second, kSettleCap),
                                 audiotest::SettleFrames(last, kSettleCap)}) +
                       4 * kDefaultCrossfadeFrames;
    std::vector<double> x(settle + 1000), y1(x.size()), y2(x.size());
    audiotest::Sine(x.data(), static_cast<int>(x.size()), 440.0, kDesignRateHz, 0.5);
    const double *in[1] = {x.data()};
    double *out1[1] = {y1.data()}, *out2[1] = {y2.data()};
    changed.SetSettings(first);
    changed.Process(in, out1, 100); // the first crossfade has begun
    EXPECT_TRUE(changed.Changing());
    changed.SetSettings(second);
    changed.SetSettings(last);
    const double *rest[1] = {x.data() + 100};
    double *restOut[1] = {y1.data() + 100};
    changed.Process(rest, restOut, static_cast<int>(x.size()) - 100);
    EXPECT_FALSE(changed.Changing());
    reference.Process(in, out2, static_cast<int>(x.size()));
    double difference = 0.0;
    for (size_t n = settle; n < x.size(); ++n)
        difference = std::max(difference, std::abs(y1[n] - y2[n]));
    EXPECT_LT(difference, 1e-9);
}

namespace {

// Random planes: noise of a random level per run, sometimes a loud burst
// followed by silence (the tails fall into the range that is flushed).
template <class Sample>
std::vector<std::vector<Sample>> RandomPlanes(std::mt19937 &random, int channels, int frames)
{
    std::vector<std::vector<Sample>> planes(static_cast<size_t>(channels), std::vector<Sample>(frames));
    std::uniform_real_distribution<double> level(-80.0, 6.0), unit(-1.0, 1.0);
    for (auto &plane : planes) {
        const double amplitude = std::pow(10.0, level(random) / 20.0);
        const int silentFrom = random() % 2 ? frames / 3 : frames;
        for (int n = 0; n < frames; ++n)
            plane[static_cast<size_t>(n)] = n < silentFrom ? static_cast<Sample>(amplitude * unit(random)) : 0;
    }
    return planes;
}

// Runs both engines over the planes in random blocks, handing each the
// same settings at the same frames (band changes crossfade, level changes
// ramp, a change may arrive during a crossfade), and says where the outputs
// first differ in their bits (-1: nowhere).
template <class Sample>
long FirstDifference(std::mt19937 &random, const sEngineConfig &config, int frames)
{
    sEngineConfig reference = config;
    reference.scalarReference = true;
    sEngineConfig vector = config;
    vector.scalarReference = false;
    const sEqSettings start = audiotest::RandomSettings(random);
    cBiquadEngine a(vector, start), b(reference, start);
    const auto in = RandomPlanes<Sample>(random, config.channels, frames);
    std::vector<std::vector<Sample>> outA(in.size(), std::vector<Sample>(frames)), outB = outA;
    for (int done = 0; done < frames;) {
        const int n = std::min<int>(frames - done, 1 + static_cast<int>(random() % 700));
        if (random() % 3 == 0) {
            sEqSettings s = audiotest::RandomSettings(random);
            if (random() % 2)
                s.stored = a.Target().stored; // the level alone
            a.SetSettings(s);
            b.SetSettings(s);
        }
        const Sample *inPlanes[kMaxChannels];
        Sample *planesA[kMaxChannels], *planesB[kMaxChannels];
        for (int c = 0; c < config.channels; ++c) {
            inPlanes[c] = in[static_cast<size_t>(c)].data() + done;
            planesA[c] = outA[static_cast<size_t>(c)].data() + done;
            planesB[c] = outB[static_cast<size_t>(c)].data() + done;
        }
        a.Process(inPlanes, planesA, n);
        b.Process(inPlanes, planesB, n);
        done += n;
    }
    for (int n = 0; n < frames; ++n)
        for (size_t c = 0; c < in.size(); ++c)
            if (std::memcmp(&outA[c][static_cast<size_t>(n)], &outB[c][static_cast<size_t>(n)], sizeof(Sample)) != 0)
                return n;
    return -1;
}

// The engine's settings for an EQ state as the EQ object hands them on:
// each band's stored coefficients (its design, a switched-off band's unity
// design) and the level.
sEqSettings FromState(const preset::sEqState &state)
{
    sEqSettings s = FlatSettings();
    for (size_t b = 0; b < preset::kBandCount; ++b) {
        peq::FixedBiquad f{};
        EXPECT_TRUE(preset::designBandForEq(state.bands[b], state.bypass != 0, f));
        std::copy(f.begin(), f.end(), s.stored[b].begin());
    }
    s.level = state.level;
    return s;
}

} // namespace

// The vector paths (a pair in one SSE2 register, two pairs in one AVX
// register where there is AVX) give the scalar reference's output bit for
// bit: random settings, signals, block sizes and changes (crossfades and
// ramps, with and without smoothing), every channel count (odd ones end
// with a channel of its own), float and double samples.
TEST(BiquadEngine, VectorPathIsTheScalarReferenceBitForBit)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kRuns = 8;
#else
    constexpr int kRuns = 64;
#endif
    std::mt19937 random(kSeed + 7);
    for (int run = 0; run < kRuns; ++run) {
        sEngineConfig config;
        config.channels = 1 + run % kMaxChannels;
        const bool smoothing = run % 5 != 4;
        config.crossfadeFrames = smoothing ? 1 + static_cast<int>(random() % 1024) : 0;
        config.levelRampFrames = smoothing ? 1 + static_cast<int>(random() % 1024) : 0;
        const long f = FirstDifference<float>(random, config, 12000);
        EXPECT_EQ(f, -1) << "float, run " << run << ", " << config.channels << " channels";
        const long d = FirstDifference<double>(random, config, 12000);
        EXPECT_EQ(d, -1) << "double, run " << run << ", " << config.channels << " channels";
    }
}

// An A/B comparison swaps every band and the level at once: through the
// engine's crossfade no step is larger than 1.1 times the steady sine's
// (the louder of the two settings), at any phase of the sine.
TEST(BiquadEngine, AnABSwitchOfEveryBandIsFreeOfClicks)
{
    preset::sEqState a = preset::flatState(), b = preset::flatState();
    a.bands[1] = {2048, static_cast<uint16_t>(peq::frequencyHzToCode(1000.0)), 256, peq::kBell, 0};
    a.bands[3] = {-1536, static_cast<uint16_t>(peq::frequencyHzToCode(6000.0)), 617, peq::kHighShelf, 0};
    a.level = -1024;
    b.bands[0] = {-2048, static_cast<uint16_t>(peq::frequencyHzToCode(150.0)), 617, peq::kLowShelf, 0};
    b.bands[1] = {2560, static_cast<uint16_t>(peq::frequencyHzToCode(900.0)), 400, peq::kBell,
                  peq::kBandOffFlag}; // switched off
    b.bands[2] = {1792, static_cast<uint16_t>(peq::frequencyHzToCode(1200.0)), 512, peq::kBell, 1};
    b.level = 768;
    const sEqSettings sa = FromState(a), sb = FromState(b);
    sEngineConfig config;
    config.channels = 1;
    const double steady = std::max(LargestStep(config, sa, sa, 24000, 12000), LargestStep(config, sb, sb, 24000, 12000));
    double worst = 0.0;
    for (int blocks = 0; blocks < 12; ++blocks) {
        const int before = 24064 + 256 * blocks;
        worst = std::max({worst, LargestStep(config, sa, sb, before, 12000), LargestStep(config, sb, sa, before, 12000)});
    }
    RecordProperty("ab_switch", std::to_string(worst / steady));
    EXPECT_LE(worst, 1.1 * steady);
}
