// The offline tool: its output is the in-memory engine's, sample for sample,
// in the input's format; at 44.1 kHz it is as long as the input and aligned
// with it; every bad input has its own message, exit status 1 and no OUT; a
// write that fails part way leaves no OUT; a terminal gets a progress bar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "audio/biquadengine.h"
#include "audio/fileprocess.h"
#include "tests/audio/audiotest.h"
#include "eq/eqpreset.h"
#include "cli/process/processcli.h"

using namespace audio;

namespace {

const char kPreset[] = "Preamp: -2.5 dB\n"
                       "Filter 1: ON LS Fc 120 Hz Gain -4.0 dB\n"
                       "Filter 2: ON PK Fc 1000 Hz Gain 6.0 dB Q 1.41\n"
                       "Filter 3: ON NO Fc 3000 Hz Q 2\n"
                       "Filter 4: ON HS Fc 8000 Hz Gain 3.0 dB\n"
                       "# Fenwave Filter 3: Depth 2\n";

class FileProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/fenwave-process-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mDir = folder;
        Write("preset.txt", kPreset);
    }
    void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }

    std::string Path(const std::string &name) const { return mDir + "/" + name; }
    void Write(const std::string &name, const std::string &text) { std::ofstream(Path(name)) << text; }
    bool Exists(const std::string &name) const
    {
        struct stat st {};
        return stat(Path(name).c_str(), &st) == 0;
    }
    // Names in the folder, to see that no temporary file is left.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(mDir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                        names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A sound file of noise and a 1 kHz sine (amplitude 0.3 in all).
    void MakeSound(const std::string &name, int format, int rate, int channels, int frames)
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE *f = sf_open(Path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::mt19937 random(5);
        std::uniform_real_distribution<double> noise(-0.1, 0.1);
        std::vector<double> data(static_cast<size_t>(frames) * channels);
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < channels; ++c)
                data[static_cast<size_t>(n) * channels + c] =
                    0.2 * std::sin(audiotest::kTwoPi * 1000.0 * n / rate) + noise(random);
        sf_writef_double(f, data.data(), frames);
        sf_close(f);
    }
    // Planar contents and the format of a sound file.
    std::vector<std::vector<double>> Read(const std::string &name, SF_INFO &info)
    {
        info = SF_INFO{};
        SNDFILE *f = sf_open(Path(name).c_str(), SFM_READ, &info);
        if (!f)
            return {};
        std::vector<double> data(static_cast<size_t>(info.frames) * info.channels);
        sf_readf_double(f, data.data(), info.frames);
        sf_close(f);
        std::vector<std::vector<double>> planes(static_cast<size_t>(info.channels));
        for (sf_count_t n = 0; n < info.frames; ++n)
            for (int c = 0; c < info.channels; ++c)
                planes[static_cast<size_t>(c)].push_back(data[static_cast<size_t>(n) * info.channels + c]);
        return planes;
    }
    // Runs the tool in this process; what it printed on stderr goes to
    // mMessage, on stdout to mOut.
    int Run(std::vector<std::string> args)
    {
        std::vector<const char *> argv = {"fenwave-process"};
        for (auto &a : args)
            argv.push_back(a.c_str());
        std::FILE *out = std::tmpfile();
        std::FILE *err = std::tmpfile();
        const int status = processcli::RunProcessTool(static_cast<int>(argv.size()), argv.data(), out, err);
        auto take = [](std::FILE *f) {
            std::rewind(f);
            std::string text;
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                text.append(buffer, n);
            std::fclose(f);
            return text;
        };
        mOut = take(out);
        mMessage = take(err);
        return status;
    }
    sEqSettings PresetSettings() const
    {
        const preset::sReadResult r = preset::readPresetFile(Path("preset.txt"));
        EXPECT_TRUE(r.loaded);
        return SettingsFromState(r.state);
    }

    std::string mDir;
    std::string mMessage;
    std::string mOut;
};

struct sFormatCase {
    const char *name;
    int format;
    double tolerance; // of the output against the engine: the format's step
};

} // namespace

// At 48 kHz the output is the engine's output for the same samples (exactly
// for floats, to the format's last step for integers), in the same format.
TEST_F(FileProcess, OutputIsTheInMemoryEngineSampleForSample)
{
    const sFormatCase cases[] = {
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
        {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0.0},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0 / (1 << 23)},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0 / (1 << 15)},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.0 / (1 << 15)},
    };
    const sEqSettings settings = PresetSettings();
    for (const sFormatCase &c : cases) {
        MakeSound(c.name, c.format, 48000, 2, 30000);
        const std::string out = std::string("out-") + c.name;
        ASSERT_EQ(Run({"--preset", Path("preset.txt"), Path(c.name), Path(out)}), 0) << c.name << ": " << mMessage;
        SF_INFO inInfo, outInfo;
        std::vector<std::vector<double>> x = Read(c.name, inInfo), y = Read(out, outInfo);
        EXPECT_EQ(outInfo.format, inInfo.format) << c.name;
        EXPECT_EQ(outInfo.channels, 2);
        EXPECT_EQ(outInfo.samplerate, 48000);
        ASSERT_EQ(outInfo.frames, inInfo.frames) << c.name;

        sEngineConfig config;
        config.channels = 2;
        cBiquadEngine engine(config, settings);
        std::vector<double> expected[2] = {x[0], x[1]};
        double *planes[2] = {expected[0].data(), expected[1].data()};
        engine.Process(planes, planes, static_cast<int>(inInfo.frames));
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t n = 0; n < expected[ch].size(); ++n) {
                const double e = (outInfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT
                                     ? static_cast<double>(static_cast<float>(expected[ch][n]))
                                     : expected[ch][n];
                worst = std::max(worst, std::abs(y[ch][n] - e));
            }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
    EXPECT_EQ(mMessage, "");
}

// At 44.1 kHz (and in a lossy format) the output is as long as the input;
// with a flat preset it is the input again, not shifted by the converter's
// latency; with the preset a 1 kHz sine has the model's gain.
TEST_F(FileProcess, At44100TheOutputIsAlignedAndFollowsTheModel)
{
    Write("flat.txt", "Preamp: 0 dB\n");
    MakeSound("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 1, 44100);
    ASSERT_EQ(Run({"--preset", Path("flat.txt"), Path("in.flac"), Path("flat.flac")}), 0) << mMessage;
    SF_INFO a, b;
    const auto x = Read("in.flac", a), y = Read("flat.flac", b);
    ASSERT_EQ(b.frames, a.frames);
    EXPECT_EQ(b.samplerate, 44100);
    int bestLag = 99;
    double best = 1e9;
    for (int lag = -20; lag <= 20; ++lag) {
        double e = 0.0;
        for (int n = 5000; n < 40000; ++n)
            e += std::pow(y[0][n] - x[0][n - lag], 2);
        if (e < best) {
            best = e;
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 0) << "the output is shifted against the input";

    MakeSound("tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 44100);
    ASSERT_EQ(Run({"--preset", Path("preset.txt"), Path("in.flac"), Path("eq.flac")}), 0) << mMessage;
    ASSERT_EQ(Run({"--preset", Path("preset.txt"), Path("tone.ogg"), Path("eq.ogg")}), 0) << mMessage;
    SF_INFO c, d;
    const auto z = Read("eq.flac", c);
    Read("eq.ogg", d);
    EXPECT_EQ(d.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    EXPECT_NEAR(static_cast<double>(d.frames), 44100.0, 0.0);
    // The sine through the preset against the sine alone (both with the same
    // noise, which the fit ignores).
    const double gain = audiotest::FitAmplitude(z[0].data() + 4410, 35280, 1000.0, 44100.0, 4410) /
                        audiotest::FitAmplitude(x[0].data() + 4410, 35280, 1000.0, 44100.0, 4410);
    EXPECT_NEAR(audiotest::ToDb(gain), audiotest::ToDb(audiotest::ModelGain(PresetSettings(), 1000.0)), 0.05);
}

namespace {
struct sErrorCase {
    const char *what;
    std::vector<std::string> args; // with {dir} for the folder
    const char *message;           // part of the message
    int status = 1;
    bool oneLine = true;
};
} // namespace

// Each bad input: its own message, status 1, no OUT and no temporary file
// left; an OUT that was there stays as it was.
TEST_F(FileProcess, EveryBadInputHasItsMessageAndLeavesNoOutput)
{
    MakeSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 4800);
    Write("bad-preset.txt", "this is not a preset\nnor this\n");
    Write("text.wav", "hello, not audio\n");
    Write("old.wav", "the old output");
    mkdir(Path("folder.wav").c_str(), 0755);
    const sErrorCase cases[] = {
        {"no arguments", {}, "no --preset FILE\nTry 'fenwave-process --help'", 2, false},
        {"no OUT", {"--preset", "{dir}/preset.txt", "{dir}/in.wav"}, "IN and OUT are needed\nTry", 2, false},
        {"--preset without a file", {"--preset"}, "--preset needs a file\nTry", 2, false},
        {"unknown option",
         {"--fast", "--preset", "{dir}/preset.txt", "{dir}/in.wav", "{dir}/out.wav"},
         "unknown option --fast\nTry", 2, false},
        {"missing preset", {"--preset", "{dir}/none.txt", "{dir}/in.wav", "{dir}/out.wav"}, "cannot read the preset"},
        // The refusal says why, line by line.
        {"malformed preset", {"--preset", "{dir}/bad-preset.txt", "{dir}/in.wav", "{dir}/out.wav"},
         "bad-preset.txt: line 1 (ignored): not a Preamp or Filter line", 1, false},
        {"malformed preset, its end", {"--preset", "{dir}/bad-preset.txt", "{dir}/in.wav", "{dir}/out.wav"},
         "bad-preset.txt cannot be used\n", 1, false},
        {"OUT of a format not written", {"--preset", "{dir}/preset.txt", "{dir}/in.wav", "{dir}/out.mp3"},
         "\".mp3\" is not one written: .wav, .flac, .ogg, .aiff or .aif"},
        {"missing IN", {"--preset", "{dir}/preset.txt", "{dir}/none.wav", "{dir}/out.wav"}, "none.wav: no such file"},
        {"unreadable IN", {"--preset", "{dir}/preset.txt", "{dir}/folder.wav", "{dir}/out.wav"}, "it is a folder"},
        {"non-audio IN", {"--preset", "{dir}/preset.txt", "{dir}/text.wav", "{dir}/out.wav"}, "is not a sound file"},
        {"OUT is IN", {"--preset", "{dir}/preset.txt", "{dir}/in.wav", "{dir}/in.wav"}, "would overwrite the input"},
        {"OUT is IN spelled otherwise",
         {"--preset", "{dir}/preset.txt", "{dir}/in.wav", "{dir}/./in.wav"},
         "would overwrite the input"},
        {"unwritable OUT", {"--preset", "{dir}/preset.txt", "{dir}/in.wav", "{dir}/no-folder/out.wav"}, "cannot write"},
        {"old OUT, bad IN", {"--preset", "{dir}/preset.txt", "{dir}/text.wav", "{dir}/old.wav"}, "is not a sound file"},
    };
    const std::vector<std::string> before = Listing();
    for (const sErrorCase &c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (const size_t at = a.find("{dir}"); at != std::string::npos)
                a.replace(at, 5, mDir);
            args.push_back(a);
        }
        EXPECT_EQ(Run(args), c.status) << c.what;
        EXPECT_NE(mMessage.find(c.message), std::string::npos) << c.what << ": " << mMessage;
        if (c.oneLine) {
            EXPECT_EQ(mMessage.find('\n'), mMessage.size() - 1) << c.what << ": one line: " << mMessage;
        }
        EXPECT_TRUE(mOut.empty()) << c.what;
        EXPECT_FALSE(Exists("out.wav")) << c.what;
        EXPECT_EQ(Listing(), before) << c.what << ": a file was left behind";
    }
    std::ifstream old(Path("old.wav"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old output");
}

namespace {
// Runs the built tool in a child with the given file-size limit (bytes, 0:
// none) and stderr on fd (or inherited when -1).  Returns the exit status.
int RunTool(const std::vector<std::string> &args, rlim_t fileLimit, int errFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (fileLimit) {
            std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
            rlimit limit{fileLimit, fileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (errFd >= 0)
            dup2(errFd, 2);
        std::vector<char *> argv = {const_cast<char *>(FENWAVE_PROCESS_PATH)};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
} // namespace

// A disk that fills part way (a file-size limit) leaves no OUT and no
// temporary file; the built program exits with 1.
TEST_F(FileProcess, AWriteThatFailsPartWayLeavesNoOutput)
{
    MakeSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 48000); // 192 KB of samples
    const std::vector<std::string> before = Listing();
    EXPECT_EQ(RunTool({"--preset", Path("preset.txt"), Path("in.wav"), Path("out.wav")}, 64 * 1024), 1);
    EXPECT_FALSE(Exists("out.wav"));
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(RunTool({"--preset", Path("preset.txt"), Path("in.wav"), Path("out.wav")}, 0), 0);
    EXPECT_TRUE(Exists("out.wav"));
}

// On a terminal (a pseudo-terminal here) a file longer than a few seconds
// shows a progress bar that ends at 100 %; off a terminal nothing is shown.
TEST_F(FileProcess, ProgressBarOnATerminal)
{
    MakeSound("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 6 * 48000);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(RunTool({"--preset", Path("preset.txt"), Path("long.wav"), Path("out.wav")}, 0, slave), 0);
    close(slave);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    close(master);
    EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[" + std::string(40, '#') + "]"), std::string::npos) << shown;

    ASSERT_EQ(Run({"--preset", Path("preset.txt"), Path("long.wav"), Path("out2.wav")}), 0);
    EXPECT_EQ(mMessage, "") << "a bar off a terminal";
}

TEST_F(FileProcess, HelpAndVersionGoToStdoutAndExitZero)
{
    for (const char *option : {"--help", "-h"}) {
        EXPECT_EQ(Run({option}), processcli::kExitOk) << option;
        EXPECT_NE(mOut.find("Usage: fenwave-process [--keep-first-four] --preset FILE IN OUT"), std::string::npos)
            << mOut;
        EXPECT_NE(mOut.find("--keep-first-four"), std::string::npos);
        EXPECT_TRUE(mMessage.empty()) << mMessage;
    }
    // Help wins over what else is on the line.
    EXPECT_EQ(Run({"--fast", "--help"}), processcli::kExitUsage) << "the first fault is told";
    EXPECT_EQ(Run({"--preset", "x", "--help"}), processcli::kExitOk);
    EXPECT_EQ(Run({"--version"}), processcli::kExitOk);
    EXPECT_EQ(mOut, "fenwave-process " FENWAVE_VERSION "\n");
    EXPECT_EQ(std::string(FENWAVE_VERSION), "1.0.0") << "the project's version, as the man pages give it";
}

TEST_F(FileProcess, TheOutputFormatFollowsItsExtension)
{
    MakeSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 4800);
    MakeSound("in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 1, 4410);
    struct sCase {
        const char *in, *out;
        int container;
    };
    const sCase cases[] = {
        {"in.wav", "out.flac", SF_FORMAT_FLAC}, {"in.wav", "out.ogg", SF_FORMAT_OGG},
        {"in.wav", "out.AIFF", SF_FORMAT_AIFF}, {"in.wav", "out.aif", SF_FORMAT_AIFF},
        {"in.flac", "out.wav", SF_FORMAT_WAV},  {"in.flac", "out-without-extension", SF_FORMAT_FLAC},
    };
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.out);
        ASSERT_EQ(Run({"--preset", Path("preset.txt"), Path(c.in), Path(c.out)}), 0) << mMessage;
        SF_INFO in{}, out{};
        Read(c.in, in);
        const auto planes = Read(c.out, out);
        EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, c.container);
        EXPECT_EQ(out.channels, in.channels);
        EXPECT_EQ(out.samplerate, in.samplerate);
        EXPECT_EQ(out.frames, in.frames);
        ASSERT_FALSE(planes.empty());
        if (c.container != SF_FORMAT_OGG) {
            EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, in.format & SF_FORMAT_SUBMASK) << "the sample format kept";
        }
    }
}

TEST_F(FileProcess, ACutInputIsProcessedAsFarAsItGoesWithAWarningAndStatusThree)
{
    // A header that promises 48000 frames over data that stops half-way, as
    // a download cut short leaves it.
    struct sCase {
        const char *name;
        int format;
    };
    for (const sCase c : {sCase{"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          sCase{"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                          sCase{"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(c.name);
        MakeSound(c.name, c.format, 48000, 1, 48000);
        struct stat st {};
        ASSERT_EQ(stat(Path(c.name).c_str(), &st), 0);
        ASSERT_EQ(truncate(Path(c.name).c_str(), st.st_size / 2), 0);
        const std::string out = std::string("out-") + c.name;
        EXPECT_EQ(Run({"--preset", Path("preset.txt"), Path(c.name), Path(out)}), processcli::kExitCutInput);
        EXPECT_NE(mMessage.find("warning: " + Path(c.name) + " stops before the length its header gives: "),
                  std::string::npos)
            << mMessage;
        EXPECT_NE(mMessage.find(" of 48000 frames read; the output holds what was read"), std::string::npos)
            << mMessage;
        SF_INFO info{};
        const auto planes = Read(out, info);
        EXPECT_GT(info.frames, 10000) << "what was read is kept";
        EXPECT_LT(info.frames, 30000) << "and no more";
    }
    // A header cut short is no sound file at all.
    Write("header.wav", "RIFF\x24\x00\x00\x00WAVEfmt ");
    EXPECT_EQ(Run({"--preset", Path("preset.txt"), Path("header.wav"), Path("out.wav")}), processcli::kExitFailed);
    EXPECT_NE(mMessage.find("is not a sound file"), std::string::npos) << mMessage;
    EXPECT_FALSE(Exists("out.wav"));
}

// Presets as other tools write them give the same codes in the display's
// reader (its knobs' limits), the unit's (its state file's) and this tool,
// which prints every diagnostic the display lists.
TEST_F(FileProcess, HandWrittenPresetsGiveTheSameCodesInEveryProgram)
{
    const std::pair<const char *, std::string> files[] = {
        {"unsorted", "Preamp: -6.2 dB\nFilter 1: ON PK Fc 8682 Hz Gain -4.1 dB Q 2.0\n"
                     "Filter 2: ON PK Fc 23 Hz Gain 5.5 dB Q 0.8\nFilter 3: ON PK Fc 3150 Hz Gain 2 dB Q 1.2\n"
                     "Filter 4: ON PK Fc 150 Hz Gain -1 dB Q 0.9\n"},
        {"bw-oct", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB BW Oct 1.5\nFilter 2: ON PK Fc 60 Hz Gain 2 dB BW Oct 2\n"},
        {"placeholders", "Filter 1: ON None\nFilter 2: OFF\nFilter 3: ON PK Fc 100 Hz Gain 1 dB Q 1\n"
                         "Filter 4: OFF None\nFilter 5: ON PK Fc 5000 Hz Gain -2 dB Q 3\n"},
        {"cr-ends", "Preamp: -2 dB\rFilter 1: ON PK Fc 400 Hz Gain 2 dB Q 1\rFilter 2: ON HS Fc 9000 Hz Gain 3 dB\r"},
        {"comma-form", "Filter 1: ON PK Fc 56.46, 0.00, 1.35\nFilter 2: ON PK Fc 1250, -3.5, 2.1\n"},
        {"shelves-and-passes-with-q", "Filter 1: ON LSC Fc 105 Hz Gain 4 dB Q 0.71\nFilter 2: ON HPQ Fc 25 Hz Q 0.5\n"
                                      "Filter 3: ON HSC Fc 6000 Hz Gain -2 dB Q 0.71\nFilter 4: ON LPQ Fc 18000 Hz Q 0.7\n"},
        {"narrow-notch", "Filter 1: ON NO Fc 60 Hz Q 30\nFilter 2: ON NO Fc 3000 Hz Q 100\n"},
        {"clamped", "Preamp: -45 dB\nFilter 1: ON PK Fc 10 Hz Gain 14 dB Q 9\nFilter 2: ON PK Fc 5000 Hz\n"
                    "Filter 3: ON PK Fc 6000 Hz\nFilter 4: ON PK Fc 7000 Hz\n"},
    };
    MakeSound("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, 4800);
    for (const auto &[name, text] : files) {
        SCOPED_TRACE(name);
        const std::string file = std::string(name) + ".txt";
        Write(file, text);
        preset::sReadOptions display;
        display.limits = preset::knobLimits();
        display.keepFirstFourOption.clear();
        const preset::sReadResult shown = preset::readPresetFile(Path(file), display);
        ASSERT_TRUE(shown.loaded);
        const preset::sLoadResult unit = preset::loadStateOrKeepAside(Path(file));
        ASSERT_EQ(unit.outcome, preset::eLoadOutcome::kLoaded);
        EXPECT_EQ(unit.state, shown.state) << "the unit's codes are the display's";

        // The tool: its output is the display's EQ applied, and its stderr
        // lists every line the display lists.
        ASSERT_EQ(Run({"--preset", Path(file), Path("in.wav"), Path("tool.wav")}), 0) << mMessage;
        ASSERT_EQ(ProcessSoundFile(SettingsFromState(shown.state), Path("in.wav"), Path("direct.wav")).error,
                  eProcessError::kNone);
        SF_INFO a{}, b{};
        EXPECT_EQ(Read("tool.wav", a), Read("direct.wav", b)) << "the tool's codes are the display's";
        for (const preset::sDiagnostic &d : shown.diagnostics)
            EXPECT_NE(mMessage.find(Path(file) + ": " + preset::describe(d) + "\n"), std::string::npos)
                << preset::describe(d) << "\nnot in:\n" << mMessage;
        EXPECT_EQ(static_cast<size_t>(std::count(mMessage.begin(), mMessage.end(), '\n')), shown.diagnostics.size())
            << mMessage;
    }
    // The lines not used as written are listed: the Q of the shelves and
    // passes (and the high-pass at 25 Hz, for which LF is taken), the notch
    // widths, the clampings.
    Run({"--preset", Path("shelves-and-passes-with-q.txt"), Path("in.wav"), Path("tool.wav")});
    EXPECT_EQ(std::count(mMessage.begin(), mMessage.end(), '\n'), 5) << mMessage;
    EXPECT_NE(mMessage.find("line 2 (ignored): Q not used: a high-pass has no Q in Fenwave"), std::string::npos)
        << mMessage;
    Run({"--preset", Path("narrow-notch.txt"), Path("in.wav"), Path("tool.wav")});
    EXPECT_NE(mMessage.find("line 1 (clamped): notch Q 30.000 (a -3 dB width of 2.0 Hz) set to depth 0"),
              std::string::npos)
        << mMessage;
    Run({"--preset", Path("clamped.txt"), Path("in.wav"), Path("tool.wav")});
    EXPECT_EQ(std::count(mMessage.begin(), mMessage.end(), '\n'), 5) << mMessage;
}
