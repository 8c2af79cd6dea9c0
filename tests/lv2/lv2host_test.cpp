// The plugin in a lilv host: its settings saved and restored as filter text
// (a project saved with every control, reopened in a new instance, and a
// restore that the controls do not repeat), a preset loaded through the
// path parameter and the worker with the reader's messages in the host's
// log, and at 44.1 kHz the response of the 48 kHz designs within 0.05 dB
// below 18 kHz with the latency port equal to the delay measured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "audio/fileprocess.h"
#include "tests/audio/audiotest.h"
#include "eq/eqpreset.h"
#include "tests/lv2/lv2host.h"
#include "tests/lv2/lv2test.h"

using namespace lv2test;

namespace {

const char kStereo[] = "https://fenwave.example.org/plugins/eq4#stereo";
const char kMono[] = "https://fenwave.example.org/plugins/eq4#mono";

void SetControls(cHost &host, const sEqCase &c)
{
    for (const auto &[symbol, value] : Controls(c))
        host.Control(symbol) = std::stof(value);
}

sEqCase Settings1()
{
    return {"one",
            {{1, 90, -5, 2.41, 0}, {0, 700, 5.5, 3, 1}, {3, 3500, 0, 1, 0}, {2, 9000, 4, 2.41, 0}},
            -3.5,
            true};
}

sEqCase Settings2()
{
    return {"two",
            {{5, 40, 2, 1, 1}, {0, 1200, -7.25, 0.7, 0}, {4, 6000, 3, 2, 0}, {0, 15000, 9, 5, 1}},
            12,
            false};
}

preset::sEqState StateOf(const std::string &text)
{
    const preset::sReadResult r = preset::readPreset(text);
    EXPECT_TRUE(r.loaded) << text;
    return r.state;
}

// Runs a few blocks of silence.
void Blocks(cHost &host, int count, uint32_t frames = 256)
{
    for (int c = 0; c < host.Channels(); ++c)
        std::fill(host.In(c).begin(), host.In(c).begin() + frames, 0.0f);
    for (int i = 0; i < count; ++i)
        host.Run(frames);
}

TEST(Lv2State, ProjectReopensWithTheSameCodes)
{
    cHost host;
    ASSERT_TRUE(host.Load(kStereo, 48000)) << host.Error();
    SetControls(host, Settings1());
    Blocks(host, 2);
    const std::string saved = host.SavedText();
    const preset::sEqState codes = StateOf(saved);
    EXPECT_EQ(codes.bands[0].type, 1);
    EXPECT_EQ(codes.bands[1].style, 1);
    EXPECT_EQ(codes.level, -896);
    const std::string project = host.SaveProject();
    ASSERT_NE(project.find("eq4#state"), std::string::npos) << project;

    // Every control changed: other codes.
    SetControls(host, Settings2());
    Blocks(host, 2);
    const preset::sEqState changed = StateOf(host.SavedText());
    for (size_t b = 0; b < 4; ++b)
        EXPECT_NE(changed.bands[b], codes.bands[b]) << b;
    EXPECT_NE(changed.level, codes.level);
    EXPECT_NE(changed.bypass, codes.bypass);

    // Restored without the port values: the state alone brings the codes back.
    ASSERT_TRUE(host.RestoreProject(project, false));
    Blocks(host, 1);
    EXPECT_EQ(StateOf(host.SavedText()), codes);
    // Then a moved control takes its band back, and only that band.
    host.Control("lm_gain") = -2.0f;
    Blocks(host, 1);
    const preset::sEqState moved = StateOf(host.SavedText());
    EXPECT_EQ(moved.bands[1].gain, -512);
    EXPECT_EQ(moved.bands[1].type, 0);
    EXPECT_EQ(moved.bands[0], codes.bands[0]);
    EXPECT_EQ(moved.bands[3], codes.bands[3]);

    // A new instance (the project reopened), restored with the port values.
    cHost reopened;
    ASSERT_TRUE(reopened.Load(kStereo, 48000)) << reopened.Error();
    ASSERT_TRUE(reopened.RestoreProject(project, true));
    Blocks(reopened, 1);
    EXPECT_EQ(StateOf(reopened.SavedText()), codes);
    EXPECT_EQ(reopened.Control("lf_type"), 1.0f);
    EXPECT_TRUE(reopened.Log().empty());
}

// The reopened instance sounds as the saved one did: same samples for the
// same input once both start from silence.
TEST(Lv2State, RestoredInstanceSoundsTheSame)
{
    cHost a, b;
    ASSERT_TRUE(a.Load(kMono, 48000)) << a.Error();
    SetControls(a, Settings1());
    Blocks(a, 1);
    const std::string project = a.SaveProject();
    ASSERT_TRUE(b.Load(kMono, 48000)) << b.Error();
    ASSERT_TRUE(b.RestoreProject(project, false));
    a.Unload();
    ASSERT_TRUE(a.Load(kMono, 48000));
    SetControls(a, Settings1());
    for (cHost *h : {&a, &b}) {
        std::fill(h->In(0).begin(), h->In(0).end(), 0.0f);
        h->In(0)[3] = 0.5f;
        h->Run(4096);
    }
    EXPECT_EQ(a.Out(0), b.Out(0));
    EXPECT_NE(a.Out(0)[100], 0.0f);
}

TEST(Lv2Preset, LoadedThroughTheWorkerAsTheDisplayReadsIt)
{
    char folder[] = "/tmp/fenwave-lv2preset-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/my preset.txt";
    const std::string text = "Preamp: -2.5 dB\n"
                             "Filter 1: ON LS Fc 100 Hz Gain 14 dB\n"
                             "Filter 2: ON PK Fc 1000 Hz Gain 6.0 dB Q 1.41\n"
                             "Filter 3: ON NO Fc 3000 Hz Q 2\n"
                             "Filter 4: ON HS Fc 8000 Hz Gain 3.0 dB\n"
                             "Loudness: ON\n"
                             "# Fenwave Filter 2: Style constant-Q\n";
    std::ofstream(path) << text;
    const preset::sReadResult display = preset::readPresetFile(path);
    ASSERT_TRUE(display.loaded);

    cHost host;
    ASSERT_TRUE(host.Load(kStereo, 48000)) << host.Error();
    Blocks(host, 1);
    host.SendPresetPath(path);
    Blocks(host, 1);  // run() schedules the read ...
    EXPECT_EQ(StateOf(host.SavedText()), preset::flatState()); // ... and goes on as it was
    host.DoWork();    // the worker reads the file
    Blocks(host, 1);  // its answer is handed back after this block
    preset::sEqState expected = display.state;
    expected.hasDisplay = false;
    EXPECT_EQ(StateOf(host.SavedText()), expected);
    Blocks(host, 1);
    EXPECT_EQ(host.NotifiedPath(), path);

    // What the reader clamped and ignored reaches the host's log.
    const std::vector<std::string> log = host.Log();
    bool clamped = false, ignored = false;
    for (const std::string &line : log) {
        clamped |= line.find("line 2 (clamped)") != std::string::npos;
        ignored |= line.find("line 6 (ignored)") != std::string::npos;
    }
    EXPECT_TRUE(clamped && ignored) << ::testing::PrintToString(log);

    // A file that cannot be read leaves the settings and says why.
    host.SendPresetPath(std::string(folder) + "/missing.txt");
    Blocks(host, 1);
    host.DoWork();
    Blocks(host, 1);
    EXPECT_EQ(StateOf(host.SavedText()), expected);
    EXPECT_GT(host.Log().size(), log.size());
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// At 44.1 kHz through the rate adapter, in blocks of changing size: the
// latency port says the delay of a click, and sines come out with the gain
// of the 48 kHz design at their frequency.
TEST(Lv2Rate, At44100TheResponseAndTheReportedDelay)
{
    const double rate = 44100.0;
    cHost host;
    ASSERT_TRUE(host.Load(kMono, rate)) << host.Error();
    const sEqCase setting = {"rate",
                             {{1, 100, 6, 2.41, 0}, {0, 1000, -8, 1.5, 0}, {0, 4000, 7, 2.0, 1}, {2, 9000, -5, 2.41, 0}},
                             -1.5,
                             true};
    SetControls(host, setting);
    Blocks(host, 1, 64);
    const int latency = static_cast<int>(host.Latency());
    EXPECT_GT(latency, 256);
    const audio::sEqSettings settings = audio::SettingsFromState(StateOf(host.SavedText()));

    // Runs the whole signal through in blocks of 100, 37 and 511 frames.
    auto process = [&](const std::vector<float> &in) {
        std::vector<float> out(in.size());
        const uint32_t sizes[] = {100, 37, 511};
        size_t done = 0;
        for (int i = 0; done < in.size(); ++i) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(sizes[i % 3], in.size() - done));
            std::copy(in.begin() + done, in.begin() + done + n, host.In(0).begin());
            host.Run(n);
            std::copy(host.Out(0).begin(), host.Out(0).begin() + n, out.begin() + done);
            done += n;
        }
        return out;
    };

    // The click with the EQ flat and the level at 0 dB.
    host.Control("enabled") = 0.0f;
    Blocks(host, 40, 256); // past the level ramp and the crossfade
    std::vector<float> click(20000, 0.0f);
    click[5000] = 0.5f;
    const std::vector<float> heard = process(click);
    const size_t peak = std::max_element(heard.begin(), heard.end(),
                                         [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                        heard.begin();
    EXPECT_EQ(static_cast<int>(peak) - 5000, latency);
    EXPECT_GT(std::fabs(heard[peak]), 0.4f);

    host.Control("enabled") = 1.0f;
    Blocks(host, 40, 256);
    int checked = 0;
    for (double f : audiotest::LogSpaced(25.0, 17500.0, 16)) {
        std::vector<double> sine(26000);
        audiotest::Sine(sine.data(), static_cast<int>(sine.size()), f, rate, 0.1);
        const std::vector<float> out = process(std::vector<float>(sine.begin(), sine.end()));
        // The first 8000 frames settle the filters; the tone's phase at the
        // output is that of the input sample latency frames earlier.
        const int start = 8000;
        const double amplitude = audiotest::FitAmplitude(out.data() + start, static_cast<int>(out.size()) - start,
                                                         f, rate, start - latency);
        const double measuredDb = audiotest::ToDb(amplitude / 0.1);
        const double modelDb = audiotest::ToDb(audiotest::ModelGain(settings, f));
        EXPECT_NEAR(measuredDb, modelDb, 0.05) << f << " Hz";
        ++checked;
    }
    EXPECT_EQ(checked, 16);
}

TEST(Lv2Rate, At48000NoLatency)
{
    cHost host;
    ASSERT_TRUE(host.Load(kStereo, 48000)) << host.Error();
    Blocks(host, 1);
    EXPECT_EQ(host.Latency(), 0.0f);
}

} // namespace
