// The LV2 plugin's run() (the built module, loaded as a host loads it) per
// 256-frame stereo block against the audio layer's engine on the same
// settings in the same binary: what the plugin adds around the engine
// (reading its controls and messages, the latency port) must stay small.
//
//   engine  cBiquadEngine::Process on the plugin's settings
//   plugin  the descriptor's run() with the same settings on its controls
//
// Runs are interleaved and repeated (7 unless --benchmark_repetitions says
// otherwise; at least 5); the summary gives the medians with the spread of
// the repetitions and checks the target
//
//   plugin time / engine time  <= 1.1
//
// It exits non-zero when the target is missed or a figure is absent.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/biquadengine.h"
#include "audio/fileprocess.h"
#include "eq/eqpreset.h"

namespace {

constexpr int kBlock = 256;
constexpr int kMinRepetitions = 5;
constexpr double kTarget = 1.1;

// Four bands as a user might set them, as controls (symbol order of the
// ports after the atom and latency ports: enabled, level, then per band
// type, freq, gain, q, style).
const float kControls[] = {1, -2, 1, 100, 4, 2.41f, 0, 0, 400, -6, 2, 0, 3, 3000, 0, 3, 0, 2, 8000, -3, 2.41f, 0};

// The same settings as the engine gets them.
audio::sEqSettings EngineSettings()
{
    preset::sEqState s = preset::flatState();
    s.level = -512;
    s.bands[0] = {1024, static_cast<uint16_t>(peq::frequencyHzToCode(100)), 617, 1, 0};
    s.bands[1] = {-1536, static_cast<uint16_t>(peq::frequencyHzToCode(400)), 512, 0, 0};
    s.bands[2] = {0, static_cast<uint16_t>(peq::frequencyHzToCode(3000)), 768, 3, 0};
    s.bands[3] = {-768, static_cast<uint16_t>(peq::frequencyHzToCode(8000)), 617, 2, 0};
    return audio::SettingsFromState(s);
}

struct sSignal {
    std::vector<float> planes[2];
    sSignal()
    {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        for (auto &p : planes) {
            p.resize(48000);
            for (float &v : p)
                v = d(random);
        }
    }
};

// The module as a host loads it, with a URID map.
class cModule {
public:
    cModule()
    {
        mLibrary = dlopen(FENWAVE_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!mLibrary)
            return;
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(mLibrary, "lv2_descriptor"));
        if (entry)
            mDescriptor = entry(0);
    }
    ~cModule()
    {
        if (mLibrary)
            dlclose(mLibrary);
    }
    const LV2_Descriptor *Descriptor() const { return mDescriptor; }

    static LV2_URID Map(LV2_URID_Map_Handle handle, const char *uri)
    {
        auto *uris = static_cast<std::map<std::string, LV2_URID> *>(handle);
        return uris->emplace(uri, static_cast<LV2_URID>(uris->size() + 1)).first->second;
    }
    std::map<std::string, LV2_URID> mUris;
    LV2_URID_Map mMap{&mUris, Map};
    LV2_Feature mMapFeature{LV2_URID__map, &mMap};
    const LV2_Feature *mFeatures[2] = {&mMapFeature, nullptr};

private:
    void *mLibrary = nullptr;
    const LV2_Descriptor *mDescriptor = nullptr;
};

cModule &Module()
{
    static cModule module;
    return module;
}

void BM_Engine(benchmark::State &state)
{
    audio::sEngineConfig config;
    config.channels = 2;
    audio::cBiquadEngine engine(config, EngineSettings());
    sSignal signal;
    std::vector<float> a(kBlock), b(kBlock);
    float *out[2] = {a.data(), b.data()};
    int offset = 0;
    for (auto _ : state) {
        const float *in[2] = {signal.planes[0].data() + offset, signal.planes[1].data() + offset};
        engine.Process(in, out, kBlock);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
        offset = (offset + kBlock) % (48000 - kBlock);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Plugin(benchmark::State &state)
{
    const LV2_Descriptor *d = Module().Descriptor();
    if (!d) {
        state.SkipWithError("the module could not be loaded");
        return;
    }
    LV2_Handle h = d->instantiate(d, 48000.0, "", Module().mFeatures);
    if (!h) {
        state.SkipWithError("the plugin did not instantiate");
        return;
    }
    sSignal signal;
    std::vector<float> a(kBlock), b(kBlock);
    float controls[sizeof kControls / sizeof kControls[0]];
    std::copy(std::begin(kControls), std::end(kControls), controls);
    float latency = 0;
    alignas(8) uint8_t sequence[64] = {};
    // An empty atom sequence on the control port, as a host passes it.
    reinterpret_cast<uint32_t *>(sequence)[0] = 8;
    reinterpret_cast<uint32_t *>(sequence)[1] = Module().mMap.map(&Module().mUris, "http://lv2plug.in/ns/ext/atom#Sequence");
    d->connect_port(h, 2, a.data());
    d->connect_port(h, 3, b.data());
    d->connect_port(h, 4, sequence);
    d->connect_port(h, 6, &latency);
    for (uint32_t i = 0; i < sizeof controls / sizeof controls[0]; ++i)
        d->connect_port(h, 7 + i, &controls[i]);
    d->activate(h);
    int offset = 0;
    for (auto _ : state) {
        d->connect_port(h, 0, signal.planes[0].data() + offset);
        d->connect_port(h, 1, signal.planes[1].data() + offset);
        d->run(h, kBlock);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
        offset = (offset + kBlock) % (48000 - kBlock);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    if (d->deactivate)
        d->deactivate(h);
    d->cleanup(h);
}

// Keeps each benchmark's frames per second: the median and every repetition.
class cMedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (rate == run.counters.end() || run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                mMedians[run.run_name.function_name] = rate->second.value;
            else if (run.run_type == Run::RT_Iteration)
                mRuns[run.run_name.function_name].push_back(rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    bool Get(const std::string &name, double &median, double &low, double &high) const
    {
        auto it = mMedians.find(name);
        auto runs = mRuns.find(name);
        if (it == mMedians.end() || runs == mRuns.end() || runs->second.empty())
            return false;
        median = it->second;
        low = *std::min_element(runs->second.begin(), runs->second.end());
        high = *std::max_element(runs->second.begin(), runs->second.end());
        return true;
    }

private:
    std::map<std::string, double> mMedians;
    std::map<std::string, std::vector<double>> mRuns;
};

} // namespace

BENCHMARK(BM_Engine)->Name("engine");
BENCHMARK(BM_Plugin)->Name("plugin");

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
    cMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians (frames per second), %d-frame stereo blocks, with the repetitions' range\n", kBlock);
    bool ok = true;
    double values[2][3];
    const char *names[2] = {"engine", "plugin"};
    for (int i = 0; i < 2; ++i) {
        if (!reporter.Get(names[i], values[i][0], values[i][1], values[i][2])) {
            std::printf("  %-10s absent  MISSED\n", names[i]);
            ok = false;
            continue;
        }
        std::printf("  %-10s %8.2f M  (%.2f .. %.2f M)  %.3f us per block\n", names[i], values[i][0] / 1e6,
                    values[i][1] / 1e6, values[i][2] / 1e6, kBlock / values[i][0] * 1e6);
    }
    std::printf("targets\n");
    if (ok) {
        const double ratio = values[0][0] / values[1][0];
        const bool met = ratio <= kTarget;
        std::printf("  %-44s %6.3f <= %.2f  %s\n", "plugin run() time / engine time", ratio, kTarget,
                    met ? "ok" : "MISSED");
        ok = met;
    }
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
}
