// The bundle as hosts see it: lv2ls and lv2info list and describe both
// plugins, sord_validate finds no error against the LV2 schemas, and
// lv2apply's output for a table of settings is sample for sample what
// fenwave-process gives for the same settings written as a preset.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include "audio/fileprocess.h"
#include "eq/eqpreset.h"
#include "tests/audio/audiotest.h"
#include "tests/lv2/lv2host.h"
#include "tests/lv2/lv2test.h"

using namespace lv2test;

namespace {

// Plugin URIs, not paths. The LV2 tools look a plugin up by its URI among the bundles they find,
// so these strings have to match the bundle's Turtle data to the letter.
const char kStereo[] = "https://fenwave.example.org/plugins/eq4#stereo";
const char kMono[] = "https://fenwave.example.org/plugins/eq4#mono";

// LV2_PATH lists directories that contain bundles, so it takes the bundle's parent, not the bundle
// itself. Each lv2 tool run below gets this; sord_validate does without it because it is handed
// file paths.
std::vector<std::pair<std::string, std::string>> Lv2Env()
{
    return {{"LV2_PATH", BundleParent()}};
}

// The Turtle files of LV2's own vocabularies that lv2-dev installs.
std::vector<std::string> SchemaFiles()
{
    // Stays empty when neither root holds a bundle with Turtle files. That is not an error here,
    // so a caller that needs the schemas has to check the size.
    std::vector<std::string> files;
    for (const char *root : {"/usr/lib/lv2", "/usr/lib/x86_64-linux-gnu/lv2"}) {
        DIR *d = opendir(root);
        if (!d)
            continue;
        while (dirent *e = readdir(d)) {
            const std::string bundle = std::string(root) + "/" + e->d_name;
            if (e->d_name[0] == '.' || bundle.find(".lv2") == std::string::npos)
                continue;
            DIR *b = opendir(bundle.c_str());
            if (!b)
                continue;
            while (dirent *f = readdir(b)) {
                // The size test keeps the subtraction from wrapping round on short names, and also
                // drops a file called just ".ttl".
                const std::string name = f->d_name;
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ttl") == 0)
                    files.push_back(bundle + "/" + name);
            }
            closedir(b);
        }
        closedir(d);
        // The first root that yields files wins. Going on to the second could hand the validator
        // the same vocabularies twice.
        if (!files.empty())
            break;
    }
    // readdir gives entries in no set order; sorting makes the validator's command line the same
    // on each run.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Lv2Bundle, ListedAndDescribedByLilv)
{
    const sRun list = RunProgram({"lv2ls"}, Lv2Env());
    ASSERT_TRUE(list.ended);
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find(kStereo), std::string::npos) << list.output;
    EXPECT_NE(list.output.find(kMono), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("error"), std::string::npos) << list.output;

    for (const char *uri : {kStereo, kMono}) {
        const sRun info = RunProgram({"lv2info", uri}, Lv2Env());
        ASSERT_TRUE(info.ended);
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output.find("error"), std::string::npos) << info.output;
        EXPECT_EQ(info.output.find("warning"), std::string::npos) << info.output;
        // The labels are matched with lv2info's own column spacing, so the run of blanks inside
        // each string is part of the match.
        for (const char *want : {"Has latency:       yes", "http://lv2plug.in/ns/ext/state#interface",
                                 "http://lv2plug.in/ns/ext/worker#interface", "Symbol:      lf_type",
                                 "Symbol:      hf_style", "Symbol:      enabled", "Symbol:      level",
                                 "Symbol:      latency"})
            EXPECT_NE(info.output.find(want), std::string::npos) << uri << " lacks " << want;
    }
    // The newline in the pattern ends the symbol right after "in". Without it a longer symbol that
    // starts with "in" would match as well, and the mono plugin must have no right input.
    const sRun mono = RunProgram({"lv2info", kMono}, Lv2Env());
    EXPECT_NE(mono.output.find("Symbol:      in\n"), std::string::npos);
    EXPECT_EQ(mono.output.find("in_r"), std::string::npos);
}

TEST(Lv2Bundle, TurtleValidAgainstTheSchemas)
{
    std::vector<std::string> args = {"sord_validate"};
    const std::vector<std::string> schemas = SchemaFiles();
    // Stops the test when the schemas are not installed, since the validator would then have no
    // vocabulary to hold the bundle against.
    ASSERT_GT(schemas.size(), 20u) << "the LV2 schemas of lv2-dev are missing";
    args.insert(args.end(), schemas.begin(), schemas.end());
    args.push_back(Bundle() + "/manifest.ttl");
    args.push_back(Bundle() + "/fenwave.ttl");
    const sRun r = RunProgram(args);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
}

// A broken Turtle file is caught by the same check (so the check above can fail).
TEST(Lv2Bundle, ValidatorSeesAnError)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/fenwave-ttl-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string bad = std::string(folder) + "/bad.ttl";
    std::string text = ReadText(Bundle() + "/fenwave.ttl");
    const std::string symbol = "lv2:symbol \"level\"";
    const size_t at = text.find(symbol);
    ASSERT_NE(at, std::string::npos);
    // Only the first "level" symbol is changed. A bare 7 in Turtle is an integer literal, so the
    // file still parses and the error lies in the value's type, which only the schemas can reveal.
    text.replace(at, symbol.size(), "lv2:symbol 7"); // a symbol is a string
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the validator opens it.
    std::ofstream(bad) << text;
    std::vector<std::string> args = {"sord_validate"};
    const std::vector<std::string> schemas = SchemaFiles();
    args.insert(args.end(), schemas.begin(), schemas.end());
    args.push_back(bad);
    const sRun r = RunProgram(args);
    EXPECT_EQ(r.output.find("Found 0 errors"), std::string::npos) << r.output;
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// Gives each test its own temporary folder, removed afterwards, so the fixed file names used below
// cannot collide between tests or parallel runs.
class Lv2Apply : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/fenwave-lv2apply-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mDir = folder;
    }
    void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }
    std::string Path(const std::string &name) const { return mDir + "/" + name; }
    std::string mDir;
};

sEqCase Flat(const char *name)
{
    sEqCase c{name, {FlatBand(0), FlatBand(1), FlatBand(2), FlatBand(3)}, 0.0, true};
    return c;
}

// The order matters. The flat case must stay first, because SameSamplesAsTheOfflineTool keeps the
// first output as its baseline, and MonoIsOneChannelOfStereo picks "every type" by index 18. Add
// new cases at the end.
std::vector<sEqCase> Cases()
{
    std::vector<sEqCase> cases;
    // Each case starts from a new Flat() copy, so a change names only what differs from flat and
    // nothing carries over from the case before.
    auto add = [&](const char *name, auto change) {
        sEqCase c = Flat(name);
        change(c);
        cases.push_back(c);
    };
    add("flat", [](sEqCase &) {});
    // A band reads type, frequency, gain in dB, Q, style: here a bell at 800 Hz, +7.5 dB, Q 1.4,
    // with style 0 for proportional; style 1 is constant-Q.
    add("proportional bell", [](sEqCase &c) { c.bands[1] = {0, 800, 7.5, 1.4, 0}; });
    add("constant-Q bell", [](sEqCase &c) { c.bands[2] = {0, 3000, -6.25, 2.0, 1}; });
    add("low shelf", [](sEqCase &c) { c.bands[0] = {1, 120, 6, 2.41, 0}; });
    add("high shelf", [](sEqCase &c) { c.bands[3] = {2, 8000, -8, 2.41, 0}; });
    add("notch", [](sEqCase &c) { c.bands[2] = {3, 3000, 0, 2, 0}; });
    // For a notch the fourth value is the depth rather than a Q, and the gain is left at 0.
    add("notch depths 0 and 3", [](sEqCase &c) {
        c.bands[0] = {3, 60, 0, 0, 0};
        c.bands[3] = {3, 10000, 0, 3, 0};
    });
    add("low-pass", [](sEqCase &c) { c.bands[3] = {4, 5000, 0, 2.41, 0}; });
    add("low-pass below its 60 Hz floor", [](sEqCase &c) { c.bands[0] = {4, 30, 0, 2.41, 0}; });
    add("high-pass", [](sEqCase &c) { c.bands[0] = {5, 80, 0, 2.41, 0}; });
    add("high-pass at 20 kHz", [](sEqCase &c) { c.bands[3] = {5, 20000, 0, 2.41, 0}; });
    add("every gain +10", [](sEqCase &c) {
        for (auto &b : c.bands)
            b.gainDb = 10;
    });
    add("every gain -10, constant-Q", [](sEqCase &c) {
        for (auto &b : c.bands) {
            b.gainDb = -10;
            b.style = 1;
        }
    });
    add("widest and narrowest Q", [](sEqCase &c) {
        c.bands[1] = {0, 400, 9, 0.5, 1};
        c.bands[2] = {0, 4000, -9, 6.0, 0};
    });
    // Level 30 and a band gain of 10 add up to 40 dB, a factor of 100. TestSignal's clicks of
    // 0.008 then reach about 0.8, still under full scale.
    add("level +30", [](sEqCase &c) {
        c.levelDb = 30;
        c.bands[1].gainDb = 10;
    });
    add("level -30", [](sEqCase &c) { c.levelDb = -30; });
    // The level and three bands are set away from flat although the equaliser is disabled, so a
    // tool that handles the switch differently from the other shows up in the comparison.
    add("disabled", [](sEqCase &c) {
        c.enabled = false;
        c.levelDb = 6;
        c.bands[0] = {1, 100, 8, 2.41, 0};
        c.bands[2] = {3, 2000, 0, 1, 0};
        c.bands[3] = {5, 12000, 0, 2.41, 0};
    });
    // Type 6 is a band switched off. It keeps its 8 dB gain, so the outputs would differ if just
    // one of the two tools still applied it.
    add("a band off", [](sEqCase &c) {
        c.bands[1] = {6, 600, 8, 1.0, 0};
        c.bands[2] = {0, 3000, 4, 1.0, 0};
    });
    add("every type", [](sEqCase &c) {
        c.bands[0] = {1, 90, -5, 2.41, 0};
        c.bands[1] = {0, 700, 5.5, 3, 1};
        c.bands[2] = {3, 3500, 0, 1, 0};
        c.bands[3] = {2, 9000, 4, 2.41, 0};
        c.levelDb = -3.5;
    });
    add("shelves at the ends of their knobs", [](sEqCase &c) {
        c.bands[0] = {1, 20, 7, 2.41, 0};
        c.bands[3] = {2, 20000, -7, 2.41, 0};
    });
    return cases;
}

// Seeded noise at -50 dBFS with two clicks: every band's response and its
// transients are in it, and +40 dB stays below full scale.
std::vector<std::vector<float>> TestSignal(int channels, int frames)
{
    // The fixed seed gives the same signal on each call. The channels are drawn one after the
    // other from one generator, so they differ and swapped or mixed channels would be noticed.
    std::mt19937 random(20);
    std::uniform_real_distribution<float> noise(-0.003f, 0.003f);
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(frames));
    for (auto &p : planes) {
        for (float &s : p)
            s = noise(random);
        // The clicks overwrite noise samples at fixed places, so frames has to be above 1000. With
        // 24000 frames the second one, of opposite sign, falls at 12000.
        p[1000] = 0.008f;
        p[static_cast<size_t>(frames) / 2] = -0.008f;
    }
    return planes;
}

TEST_F(Lv2Apply, SameSamplesAsTheOfflineTool)
{
    const int frames = 24000;
    ASSERT_TRUE(WriteWav(Path("in.wav"), TestSignal(2, frames), 48000));
    std::vector<std::vector<float>> flat;
    int rate = 0;
    for (const sEqCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        // The same case feeds both tools: as preset text here and as control values for lv2apply
        // below. The files are overwritten for each case, while in.wav is written once and shared.
        std::ofstream(Path("preset.txt")) << PresetText(c);
        const sRun offline = RunProgram({FENWAVE_PROCESS_PATH, "--preset", Path("preset.txt"), Path("in.wav"),
                                  Path("offline.wav")});
        ASSERT_TRUE(offline.ended);
        ASSERT_EQ(offline.status, 0) << offline.output;

        std::vector<std::string> args = {"lv2apply", "-i", Path("in.wav"), "-o", Path("plugin.wav")};
        for (const auto &[symbol, value] : Controls(c)) {
            args.insert(args.end(), {"-c", symbol, value});
        }
        args.push_back(kStereo);
        const sRun plugin = RunProgram(args, Lv2Env());
        ASSERT_TRUE(plugin.ended);
        ASSERT_EQ(plugin.status, 0) << plugin.output;

        std::vector<std::vector<float>> a, b;
        ASSERT_TRUE(ReadWav(Path("offline.wav"), a, rate));
        ASSERT_TRUE(ReadWav(Path("plugin.wav"), b, rate));
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(b.size(), 2u);
        ASSERT_EQ(a[0].size(), static_cast<size_t>(frames));
        ASSERT_EQ(b[0].size(), static_cast<size_t>(frames));
        int differing = 0, first = -1;
        // The samples are compared for exact equality, with no tolerance. Channel 0 is walked to
        // its end before channel 1, so the frame reported is the earliest one in the first channel
        // that differs.
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < frames; ++k)
                if (a[ch][k] != b[ch][k]) {
                    if (first < 0)
                        first = k;
                    ++differing;
                }
        EXPECT_EQ(differing, 0) << "first at frame " << first;
        // Each setting is heard: only the flat case leaves the input alone.
        if (flat.empty())
            flat = b;
        else
            EXPECT_NE(b, flat);
    }
}

// At 44.1 kHz in lv2apply: a click comes out as late as the latency port
// says (read in a lilv host at the same rate: it does not depend on the
// host's blocks), and tones have the 48 kHz design's gain within 0.05 dB up
// to 18 kHz.
TEST_F(Lv2Apply, At44100TheDelayIsTheLatencyPortsAndTheGainTheResponses)
{
    const int rate = 44100;
    cHost host;
    ASSERT_TRUE(host.Load(kMono, rate)) << host.Error();
    // The latency port is an output that the plugin fills in while it runs, so one block has to
    // pass before it can be read.
    host.Run(64);
    const int latency = static_cast<int>(host.Latency());
    ASSERT_GT(latency, 0);

    const sEqCase setting = {"44.1 kHz",
                             {{1, 150, -6, 2.41, 0}, {0, 900, 8, 1.2, 0}, {0, 4000, -7, 2.5, 1}, {2, 10000, 5, 2.41, 0}},
                             2,
                             true};
    std::vector<std::string> controls;
    for (const auto &[symbol, value] : Controls(setting))
        controls.insert(controls.end(), {"-c", symbol, value});
    // A failed ASSERT returns only from this lambda, which must therefore return void. Callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    auto apply = [&](const std::vector<float> &in, bool flat, std::vector<float> &out) {
        ASSERT_TRUE(WriteWav(Path("in.wav"), {in}, rate));
        std::vector<std::string> args = {"lv2apply", "-i", Path("in.wav"), "-o", Path("out.wav")};
        // With flat set only the enabled control is passed, and lv2apply leaves the others at the
        // plugin's defaults.
        if (flat)
            args.insert(args.end(), {"-c", "enabled", "0"});
        else
            args.insert(args.end(), controls.begin(), controls.end());
        args.push_back(kMono);
        const sRun r = RunProgram(args, Lv2Env());
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::vector<float>> planes;
        int got = 0;
        ASSERT_TRUE(ReadWav(Path("out.wav"), planes, got));
        ASSERT_EQ(got, rate);
        out = planes[0];
    };

    // The click goes in at frame 6000, so the loudest output frame minus 6000 is the delay: a peak
    // at frame 6100 would mean a latency of 100.
    std::vector<float> click(20000, 0.0f), heard;
    click[6000] = 0.5f;
    ASSERT_NO_FATAL_FAILURE(apply(click, true, heard));
    size_t peak = 0;
    for (size_t k = 0; k < heard.size(); ++k)
        if (std::fabs(heard[k]) > std::fabs(heard[peak]))
            peak = k;
    EXPECT_EQ(static_cast<int>(peak) - 6000, latency);

    // The model's settings come from the same preset text that the preset reader takes, so the
    // expected gain and the plugin's controls both derive from one sEqCase.
    const audio::sEqSettings settings = audio::SettingsFromState(preset::readPreset(PresetText(setting)).state);
    // The tones sit on the four bands' own frequencies, plus one low and one high outside them.
    // All stay below 22050 Hz, half the sample rate.
    for (double f : {40.0, 150.0, 900.0, 4000.0, 10000.0, 17900.0}) {
        std::vector<double> sine(30000);
        audiotest::Sine(sine.data(), static_cast<int>(sine.size()), f, rate, 0.05);
        std::vector<float> out;
        ASSERT_NO_FATAL_FAILURE(apply(std::vector<float>(sine.begin(), sine.end()), false, out));
        const int start = 10000; // past the latency and the filters' settling
        // Output frame 10000 carries input frame 10000 minus the latency, so that is the position
        // given for the fit, which covers the remaining 20000 frames.
        const double a = audiotest::FitAmplitude(out.data() + start, static_cast<int>(out.size()) - start, f, rate,
                                                 start - latency);
        // The 0.05 in the division is the sine's amplitude, turning the fit into a gain; the last
        // 0.05 is the tolerance in dB, about 0.6 percent.
        EXPECT_NEAR(audiotest::ToDb(a / 0.05), audiotest::ToDb(audiotest::ModelGain(settings, f)), 0.05) << f << " Hz";
    }
}

// The mono plugin gives the stereo plugin's left channel.
TEST_F(Lv2Apply, MonoIsOneChannelOfStereo)
{
    const int frames = 12000;
    const auto signal = TestSignal(2, frames);
    ASSERT_TRUE(WriteWav(Path("stereo.wav"), signal, 48000));
    ASSERT_TRUE(WriteWav(Path("mono.wav"), {signal[0]}, 48000));
    // Index 18 counts from "flat" at 0, so a case inserted before "every type" would silently
    // change what is tested here.
    const sEqCase c = Cases()[18]; // every type
    std::vector<std::string> controls;
    for (const auto &[symbol, value] : Controls(c))
        controls.insert(controls.end(), {"-c", symbol, value});
    auto apply = [&](const std::string &in, const std::string &out, const char *uri) {
        std::vector<std::string> args = {"lv2apply", "-i", Path(in), "-o", Path(out)};
        args.insert(args.end(), controls.begin(), controls.end());
        args.push_back(uri);
        return RunProgram(args, Lv2Env());
    };
    const sRun s = apply("stereo.wav", "stereo-out.wav", kStereo);
    const sRun m = apply("mono.wav", "mono-out.wav", kMono);
    ASSERT_EQ(s.status, 0) << s.output;
    ASSERT_EQ(m.status, 0) << m.output;
    std::vector<std::vector<float>> a, b;
    int rate = 0;
    ASSERT_TRUE(ReadWav(Path("stereo-out.wav"), a, rate));
    ASSERT_TRUE(ReadWav(Path("mono-out.wav"), b, rate));
    ASSERT_EQ(b.size(), 1u);
    // Vector equality covers length as well as each sample. The check after it rules out the
    // trivial match of two plugins that both hand the input back unchanged.
    EXPECT_EQ(a[0], b[0]);
    EXPECT_NE(b[0], signal[0]);
}

} // namespace
