// The LV2 plugin's run() (the built module, loaded as a host loads it) per
// 256-frame stereo block against the audio layer's engine on the same
// settings in the same binary: what the plugin adds around the engine
// (reading its controls and messages, the latency port) must stay small.
//
//   engine  cBiquadEngine::Process on the plugin's settings
//   plugin  the descriptor's run() with the same settings on its controls
//
// Interleaved rounds (bench/support/rounds.h, 7 unless --rounds=N says
// otherwise); the summary gives the medians with the spread of the rounds
// and checks the target, the ratio taken per round
//
//   plugin time / engine time  <= 1.1
//
// It exits non-zero when the target is missed or a figure is absent.
//
//   lv2_bench [--rounds=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/biquadengine.h"
#include "audio/fileprocess.h"
#include "bench/support/rounds.h"
#include "eq/eqpreset.h"

namespace {

constexpr int kBlock = 256;
constexpr int kRounds = 7;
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

} // namespace

int main(int argc, char **argv)
{
    const int count = rounds::Initialize(argc, argv, kRounds);
    if (count == 0)
        return 1;
    const std::vector<rounds::sCase> cases = {
        {"engine", BM_Engine, nullptr},
        {"plugin", BM_Plugin, nullptr},
    };
    rounds::cReporter reporter;
    rounds::RunInterleaved(cases, count, reporter);

    std::printf("\nsummary: medians of %d interleaved rounds [lowest .. highest round], %d-frame stereo blocks\n",
                count, kBlock);
    for (const rounds::sCase &c : cases)
        std::printf("  %-10s %s M frames/s, %s us per block\n", c.name.c_str(),
                    rounds::Show(reporter.Figure(c.name + ":items_per_second"), 1e-6).c_str(),
                    rounds::Show(reporter.Figure(c.name + ":time_ns"), 1e-3).c_str());
    std::printf("targets\n");
    const bool ok = rounds::Target("plugin run() time / engine time", reporter.Ratio("plugin:time_ns", "engine:time_ns"),
                                   "<=", kTarget);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    return ok ? 0 : 1;
}
