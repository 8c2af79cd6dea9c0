// The desktop's output through the plugin: a private pipewire (its own
// runtime folder, no session manager, a null sink as the hardware, the
// filter-chain drop-in that the export writes, with the plugin from the
// build tree).  The "Fenwave Equaliser" sink appears in pw-dump; a tone
// played into it with pw-cat and recorded from the null sink's monitor with
// pw-cat has the response's gain within 0.05 dB.  With no session manager
// the test does its work: each node's ports are set to the DSP layout
// (PortConfig) and linked with pw-link.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "audio/fileprocess.h"
#include "tests/audio/audiotest.h"
#include "eq/eqpreset.h"
#include "tests/support/fwtest.h"
#include "lv2/pipewireconfig.h"
#include "tests/lv2/lv2test.h"

using namespace lv2test;

namespace {

// The same rate stands as text in kBaseConfig, in Configure's format and in the recorder's
// arguments; they have to change together, or resampling would enter the measurement.
constexpr int kRate = 48000;
// Bounds each single wait or client command, not a whole test.
constexpr int kWaitMs = 20000;

// The filter-chain module is absent here, as it has to come from the exported drop-in. The core
// name is the one Env gives clients as PIPEWIRE_REMOTE, and the null sink is made a driver so that
// the graph has a clock without hardware.
const char kBaseConfig[] = R"(context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000
    default.clock.quantum = 256
    support.dbus = false
    mem.allow-mlock = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
]
context.objects = [
    { factory = adapter
        args = { factory.name = support.null-audio-sink node.name = "fenwave-test-null" media.class = "Audio/Sink"
                 audio.position = [ FL FR ] node.driver = true priority.driver = 30000 } }
]
)";

// At 1000 Hz the bell's 6 dB and the preamp's -1.5 dB give about 4.5 dB before the other bands'
// share, far enough from 0 dB to tell the plugin from a plain connection.
const char kPreset[] = "Preamp: -1.5 dB\n"
                       "Filter 1: ON LS Fc 120 Hz Gain -4.0 dB\n"
                       "Filter 2: ON PK Fc 1000 Hz Gain 6.0 dB Q 1.41\n"
                       "Filter 3: ON NO Fc 3000 Hz Q 2\n"
                       "Filter 4: ON HS Fc 8000 Hz Gain 3.0 dB\n";

class PipeWire : public ::testing::Test {
protected:
    // Everything the daemon reads at its start, the base file and the drop-in, is written before
    // it is launched. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        char folder[] = "/tmp/fenwave-pipewire-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mDir = folder;
        ASSERT_EQ(mkdir((mDir + "/run").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((mDir + "/conf").c_str(), 0755), 0);
        // PipeWire merges the fragments in a folder named after the configuration file plus ".d",
        // so this name follows the one passed with -c.
        ASSERT_EQ(mkdir((mDir + "/conf/fenwave-test.conf.d").c_str(), 0755), 0);
        std::ofstream(mDir + "/conf/fenwave-test.conf") << kBaseConfig;
        // The parsed state is kept because it feeds both the export and, in the tone test, the
        // expected gain.
        mState = preset::readPreset(kPreset).state;
        ASSERT_EQ(eq4::ExportPipeWireConfig(mState, mDir + "/conf/fenwave-test.conf.d/fenwave-eq.conf"), "");

        std::vector<std::pair<std::string, std::string>> env = Env();
        env.emplace_back("PIPEWIRE_CONFIG_DIR", mDir + "/conf");
        // Only the daemon gets LV2_PATH, since it is the process that loads the plugin.
        env.emplace_back("LV2_PATH", BundleParent());
        ASSERT_TRUE(mDaemon.Start({"pipewire", "-c", "fenwave-test.conf"}, env, mDir + "/pipewire.log"));
        // A running process is not yet a ready graph, so the wait is for the filter chain's output
        // node to show in the dump. The closing quote is part of the search, so a longer name does
        // not match.
        ASSERT_TRUE(fwtest::WaitUntil([&] { return Dump().find("\"fenwave_equaliser.output\"") != std::string::npos; },
                                      kWaitMs))
            << ReadText(mDir + "/pipewire.log");
    }
    void TearDown() override
    {
        // The daemon ends before its runtime folder and log are deleted.
        mDaemon.Stop();
        std::system(("rm -rf '" + mDir + "'").c_str());
    }

    // The clients' environment: the private daemon only.
    std::vector<std::pair<std::string, std::string>> Env() const
    {
        return {{"XDG_RUNTIME_DIR", mDir + "/run"}, {"PIPEWIRE_RUNTIME_DIR", mDir + "/run"},
                {"PIPEWIRE_REMOTE", "pipewire-0"}};
    }
    // A failed pw-dump yields text without the wanted node, which the polling callers treat as not
    // there yet.
    std::string Dump() const { return RunProgram({"pw-dump"}, Env(), kWaitMs).output; }
    // The id of the node named name in a pw-dump ("" when absent).
    static std::string NodeId(const std::string &dump, const std::string &name)
    {
        // The quotes make the match exact: "fenwave_equaliser" does not find
        // "fenwave_equaliser.output".
        const size_t at = dump.find("\"node.name\": \"" + name + "\"");
        if (at == std::string::npos)
            return "";
        // Searches backwards from the name for an id at the four-space indent of an object's own
        // fields; deeper ids are indented further and do not match.
        const size_t id = dump.rfind("\n    \"id\": ", at);
        if (id == std::string::npos)
            return "";
        // The search text is 11 characters long, newline included, so from a line with "id": 42,
        // the digits up to the comma give "42".
        const size_t from = id + 11;
        return dump.substr(from, dump.find(',', from) - from);
    }
    // Gives node name stereo DSP ports in direction ("Input" or "Output");
    // monitor adds a sink's monitor ports.  Waits for the ports.
    bool Configure(const std::string &name, const char *direction, bool monitor, const std::string &port)
    {
        std::string id;
        // The lambda leaves the id it found in id, for the pw-cli call below.
        if (!fwtest::WaitUntil([&] { return !(id = NodeId(Dump(), name)).empty(); }, kWaitMs))
            return false;
        const std::string config =
            std::string("{ \"direction\": \"") + direction + "\", \"mode\": \"dsp\"" +
            (monitor ? ", \"monitor\": true" : "") +
            ", \"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", "
            "\"rate\": 48000, \"channels\": 2, \"position\": [ \"FL\", \"FR\" ] } }";
        if (RunProgram({"pw-cli", "set-param", id, "PortConfig", config}, Env(), kWaitMs).status != 0)
            return false;
        // Ports appear some time after set-param returns, and linking them too early would fail.
        // Callers pass the FR port, the second of the two positions.
        return fwtest::WaitUntil(
            [&] { return RunProgram({"pw-link", "-io"}, Env(), kWaitMs).output.find(name + ":" + port) != std::string::npos; },
            kWaitMs);
    }
    bool Link(const std::string &from, const std::string &to)
    {
        // RunProgram leaves status at -1 when pw-link is killed, so a timeout also counts as
        // failure.
        return RunProgram({"pw-link", from, to}, Env(), kWaitMs).status == 0;
    }

    std::string mDir;
    cChild mDaemon;
    preset::sEqState mState;
};

TEST_F(PipeWire, TheSinkAppears)
{
    const std::string dump = Dump();
    // The object of the node named fenwave_equaliser in the dump.
    const size_t at = dump.find("\"node.name\": \"fenwave_equaliser\"");
    ASSERT_NE(at, std::string::npos) << dump;
    // Top-level objects open and close at a two-space indent, so these bounds cut out this node
    // alone and the checks below cannot be met by another node's properties.
    const size_t begin = dump.rfind("\n  {", at), end = dump.find("\n  }", at);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
    const std::string node = dump.substr(begin, end - begin);
    EXPECT_NE(node.find("\"node.description\": \"Fenwave Equaliser\""), std::string::npos) << node;
    EXPECT_NE(node.find("\"media.class\": \"Audio/Sink\""), std::string::npos) << node;
    const std::string log = ReadText(mDir + "/pipewire.log");
    EXPECT_EQ(log.find("[E]"), std::string::npos) << log;
    EXPECT_NE(dump.find("https://fenwave.example.org/plugins/eq4#stereo"), std::string::npos); // the module's graph
}

TEST_F(PipeWire, ToneThroughTheSinkHasTheResponsesGain)
{
    // The fixed part of the path is built once: equaliser output into the null sink, whose monitor
    // ports serve the recorder. Each Configure has to precede the links that use its ports.
    ASSERT_TRUE(Configure("fenwave-test-null", "Input", true, "monitor_FR"));
    ASSERT_TRUE(Configure("fenwave_equaliser", "Input", false, "playback_FR"));
    ASSERT_TRUE(Configure("fenwave_equaliser.output", "Output", false, "output_FR"));
    for (const char *c : {"FL", "FR"})
        ASSERT_TRUE(Link(std::string("fenwave_equaliser.output:output_") + c,
                         std::string("fenwave-test-null:playback_") + c));
    const audio::sEqSettings settings = audio::SettingsFromState(mState);

    for (double f : {1000.0, 150.0}) {
        SCOPED_TRACE(f);
        // One and a half seconds, 72000 samples, which leaves room for the second demanded of the
        // recording below.
        std::vector<double> tone(kRate * 3 / 2);
        audiotest::Sine(tone.data(), static_cast<int>(tone.size()), f, kRate, 0.2);
        const std::vector<float> plane(tone.begin(), tone.end());
        ASSERT_TRUE(WriteWav(mDir + "/tone.wav", {plane, plane}, kRate));

        // Declared inside the loop, so a failed assertion stops both programs through their
        // destructors.
        cChild recorder, player;
        ASSERT_TRUE(recorder.Start({"pw-cat", "--record", "-P", "{ node.name = fwtest-rec }", "--channels", "2",
                                    "--format", "f32", "--rate", "48000", mDir + "/rec.wav"},
                                   Env(), mDir + "/rec.log"));
        ASSERT_TRUE(Configure("fwtest-rec", "Input", false, "input_FR")) << ReadText(mDir + "/rec.log");
        for (const char *c : {"FL", "FR"})
            ASSERT_TRUE(Link(std::string("fenwave-test-null:monitor_") + c, std::string("fwtest-rec:input_") + c));
        // The player starts only after the recorder is linked, so that the beginning of the tone
        // is not lost.
        ASSERT_TRUE(player.Start({"pw-cat", "--playback", "-P", "{ node.name = fwtest-play }", mDir + "/tone.wav"},
                                 Env(), mDir + "/play.log"));
        ASSERT_TRUE(Configure("fwtest-play", "Output", false, "output_FR")) << ReadText(mDir + "/play.log");
        for (const char *c : {"FL", "FR"})
            ASSERT_TRUE(Link(std::string("fwtest-play:output_") + c, std::string("fenwave_equaliser:playback_") + c));
        int status = 0;
        ASSERT_TRUE(player.WaitEnd(kWaitMs, status)) << "the tone did not play to its end";
        // The recorder would run on without end; it has to be gone before rec.wav is read, or the
        // file could be incomplete.
        ASSERT_TRUE(recorder.StopWith(SIGINT, kWaitMs));

        std::vector<std::vector<float>> rec;
        int rate = 0;
        ASSERT_TRUE(ReadWav(mDir + "/rec.wav", rec, rate)) << ReadText(mDir + "/rec.log");
        ASSERT_EQ(rec.size(), 2u);
        // The tone's span in the recording, less a tenth of a second at
        // each end (the filters settle, the stream starts and drains).
        long first = -1, last = -1;
        // The threshold is a tenth of the tone's amplitude of 0.2, which separates it from the
        // silence around it. Only the left channel is searched, and its span serves both channels.
        for (long k = 0; k < static_cast<long>(rec[0].size()); ++k)
            if (std::fabs(rec[0][static_cast<size_t>(k)]) > 0.02f) {
                if (first < 0)
                    first = k;
                last = k;
            }
        ASSERT_GE(last - first, kRate) << "the tone was not recorded whole";
        // With the least span accepted, 48000 samples, cutting 4800 at each end still leaves 38400
        // for the fit.
        const long from = first + kRate / 10, to = last - kRate / 10;
        const double expectedDb = audiotest::ToDb(audiotest::ModelGain(settings, f));
        for (int c = 0; c < 2; ++c) {
            const double a = audiotest::FitAmplitude(rec[static_cast<size_t>(c)].data() + from,
                                                     static_cast<int>(to - from), f, kRate, 0);
            // Dividing by the played amplitude gives the gain: 0.4 recorded is a factor of 2,
            // about 6.02 dB. The tolerance of 0.05 dB is roughly 0.6 % in amplitude.
            EXPECT_NEAR(audiotest::ToDb(a / 0.2), expectedDb, 0.05) << "channel " << c;
        }
        EXPECT_GT(std::fabs(expectedDb), 1.0); // the EQ is heard
    }
}

} // namespace
