#include "audio/fileprocess.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "eq/eqpreset.h"
#include "audio/biquadengine.h"
#include "audio/eqprocessor.h"

namespace audio {

namespace {

constexpr int kBlockFrames = 4096;
// Inputs longer than this get a progress bar on a terminal.
constexpr int kProgressAfterSeconds = 5;
constexpr int kProgressBarWidth = 40;

const char kUsage[] = "usage: fenwave-process --preset FILE IN OUT";

std::string Errno(int e)
{
    return std::strerror(e);
}

sProcessResult Fail(eProcessError error, std::string message)
{
    sProcessResult r;
    r.error = error;
    r.message = std::move(message);
    return r;
}

// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// OUT names IN when both exist as the same file, or OUT's folder and name
// are IN's.
bool SameFile(const std::string &in, const std::string &out)
{
    struct stat a {}, b {};
    if (stat(in.c_str(), &a) != 0)
        return false;
    if (stat(out.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return false;
}

// Closes a libsndfile handle.
struct sSndCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, sSndCloser>;

// The temporary file beside OUT: removed unless Commit renamed it.
class cTemporaryOutput {
public:
    explicit cTemporaryOutput(const std::string &outPath) : mOut(outPath)
    {
        mPath = FolderOf(outPath) + "/." + NameOf(outPath) + ".fenwave-XXXXXX";
        mFd = mkstemp(mPath.data());
        mError = mFd < 0 ? errno : 0;
        mCreated = mFd >= 0;
        if (mFd >= 0) {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(mFd, 0666 & ~mask);
        }
    }
    ~cTemporaryOutput()
    {
        if (mFd >= 0)
            close(mFd);
        if (mCreated && !mCommitted)
            unlink(mPath.c_str());
    }
    int Fd() const { return mFd; }
    int Error() const { return mError; }
    // Flushes the file and renames it over OUT.  False with errno in Error().
    bool Commit()
    {
        if (fsync(mFd) != 0 || close(mFd) != 0) {
            mError = errno;
            mFd = -1;
            return false;
        }
        mFd = -1;
        if (rename(mPath.c_str(), mOut.c_str()) != 0) {
            mError = errno;
            return false;
        }
        mCommitted = true;
        const int folder = open(FolderOf(mOut).c_str(), O_RDONLY | O_DIRECTORY);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        return true;
    }

private:
    std::string mOut;
    std::string mPath;
    int mFd = -1;
    int mError = 0;
    bool mCreated = false;
    bool mCommitted = false;
};

// Opens IN, telling a missing file, one that cannot be read and one that is
// not audio apart.
sProcessResult OpenInput(const std::string &inPath, SndFile &file, SF_INFO &info)
{
    struct stat st {};
    if (stat(inPath.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return Fail(eProcessError::kInputMissing, "cannot read " + inPath + ": no such file");
        return Fail(eProcessError::kInputUnreadable, "cannot read " + inPath + ": " + Errno(errno));
    }
    if (S_ISDIR(st.st_mode))
        return Fail(eProcessError::kInputUnreadable, "cannot read " + inPath + ": it is a folder");
    const int fd = open(inPath.c_str(), O_RDONLY);
    if (fd < 0)
        return Fail(eProcessError::kInputUnreadable, "cannot read " + inPath + ": " + Errno(errno));
    info = SF_INFO{};
    file.reset(sf_open_fd(fd, SFM_READ, &info, 1)); // closes fd on failure too
    if (!file)
        return Fail(eProcessError::kInputNotAudio,
                    inPath + " is not a sound file that can be read (" + sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.channels > kMaxChannels)
        return Fail(eProcessError::kTooManyChannels, inPath + " has " + std::to_string(info.channels) +
                                                         " channels; at most " + std::to_string(kMaxChannels) +
                                                         " can be processed");
    if (info.samplerate <= 0)
        return Fail(eProcessError::kInputNotAudio, inPath + " has no sample rate");
    return {};
}

// Reads IN and writes the processed frames: at 48 kHz through the engine in
// double precision, elsewhere through the processor (floats) with its
// latency dropped from the start and made up by silence at the end.
bool Transfer(SNDFILE *in, SNDFILE *out, const SF_INFO &info, const sEqSettings &settings,
              const ProgressFn &progress, int64_t &written, std::string &error)
{
    const int channels = info.channels;
    const int64_t total = info.frames;
    std::vector<double> interleaved(static_cast<size_t>(kBlockFrames) * channels);
    std::vector<std::vector<double>> planes(static_cast<size_t>(channels), std::vector<double>(kBlockFrames));
    std::vector<std::vector<float>> floats(static_cast<size_t>(channels), std::vector<float>(kBlockFrames));
    double *dp[kMaxChannels];
    float *fp[kMaxChannels];
    for (int c = 0; c < channels; ++c) {
        dp[c] = planes[static_cast<size_t>(c)].data();
        fp[c] = floats[static_cast<size_t>(c)].data();
    }

    std::unique_ptr<cBiquadEngine> engine;
    std::unique_ptr<cEqProcessor> processor;
    int64_t skip = 0; // processed frames still to drop (the adapter's latency)
    if (info.samplerate == kDesignRateHz) {
        sEngineConfig config;
        config.channels = channels;
        engine = std::make_unique<cBiquadEngine>(config, settings);
    } else {
        sProcessorConfig config;
        config.channels = channels;
        config.rateHz = info.samplerate;
        config.maxBlockFrames = kBlockFrames;
        processor = std::make_unique<cEqProcessor>(config, settings);
        if (!processor->Valid()) {
            error = std::string("the sample-rate converter failed: ") + (processor->Error() ? processor->Error() : "");
            return false;
        }
        processor->Reset(kBlockFrames);
        skip = processor->LatencyFrames();
    }

    int64_t read = 0;
    written = 0;
    bool inputDone = false;
    while (written < total) {
        int n = 0;
        if (!inputDone) {
            n = static_cast<int>(sf_readf_double(in, interleaved.data(), kBlockFrames));
            if (n < kBlockFrames) {
                if (sf_error(in) != SF_ERR_NO_ERROR) {
                    error = std::string("reading stopped: ") + sf_strerror(in);
                    return false;
                }
                inputDone = true;
            }
            read += n;
        }
        if (inputDone && n == 0 && engine)
            break; // the engine has no latency: nothing more to come
        if (inputDone && n < kBlockFrames && processor) {
            // Silence after the end pushes the delayed tail out.
            std::fill(interleaved.begin() + static_cast<long>(n) * channels, interleaved.end(), 0.0);
            n = kBlockFrames;
        }
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < n; ++k)
                dp[c][k] = interleaved[static_cast<size_t>(k) * channels + c];
        if (engine) {
            engine->Process(dp, dp, n);
        } else {
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < n; ++k)
                    fp[c][k] = static_cast<float>(dp[c][k]);
            processor->Process(fp, fp, n);
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < n; ++k)
                    dp[c][k] = fp[c][k];
        }
        // Drop the latency at the start; write no more than the input had.
        const int from = static_cast<int>(std::min<int64_t>(skip, n));
        skip -= from;
        const int count = static_cast<int>(std::min<int64_t>(n - from, total - written));
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < channels; ++c)
                interleaved[static_cast<size_t>(k) * channels + c] = dp[c][from + k];
        if (count > 0 && sf_writef_double(out, interleaved.data(), count) != count) {
            error = std::string("writing stopped: ") + sf_strerror(out);
            return false;
        }
        written += count;
        if (progress)
            progress(std::min(read, total), total);
    }
    return true;
}

} // namespace

sEqSettings SettingsFromState(const preset::sEqState &state)
{
    sEqSettings s = FlatSettings();
    for (int b = 0; b < kBandCount; ++b) {
        peq::FixedBiquad c{};
        if (preset::designBandForEq(state.bands[static_cast<size_t>(b)], state.bypass != 0, c))
            std::copy(c.begin(), c.end(), s.stored[static_cast<size_t>(b)].begin());
    }
    s.level = state.bypass ? 0 : state.level;
    return s;
}

sProcessResult ProcessSoundFile(const sEqSettings &settings, const std::string &inPath, const std::string &outPath,
                                const ProgressFn &progress)
{
    if (inPath == outPath || SameFile(inPath, outPath))
        return Fail(eProcessError::kSameFile, "the output would overwrite the input " + inPath);
    SndFile in;
    SF_INFO info{};
    if (sProcessResult r = OpenInput(inPath, in, info); r.error != eProcessError::kNone)
        return r;

    cTemporaryOutput temporary(outPath);
    if (temporary.Fd() < 0)
        return Fail(eProcessError::kOutputUnwritable, "cannot write " + outPath + ": " + Errno(temporary.Error()));
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = info.format;
    if (!sf_format_check(&outInfo))
        return Fail(eProcessError::kOutputUnwritable, "cannot write " + outPath + ": its format cannot be written");
    SndFile out(sf_open_fd(temporary.Fd(), SFM_WRITE, &outInfo, 0));
    if (!out)
        return Fail(eProcessError::kOutputUnwritable,
                    "cannot write " + outPath + ": " + sf_strerror(nullptr));
    // Values beyond full scale are clipped in integer formats, not wrapped.
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    sProcessResult result;
    std::string error;
    if (!Transfer(in.get(), out.get(), info, settings, progress, result.frames, error))
        return Fail(eProcessError::kWriteFailed, "cannot write " + outPath + ": " + error);
    if (sf_close(out.release()) != 0)
        return Fail(eProcessError::kWriteFailed, "cannot write " + outPath + ": the file could not be finished");
    if (!temporary.Commit())
        return Fail(eProcessError::kWriteFailed, "cannot write " + outPath + ": " + Errno(temporary.Error()));
    return result;
}

int RunProcessTool(int argc, const char *const *argv, std::FILE *err)
{
    std::string presetPath;
    std::vector<std::string> files;
    preset::sReadOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--preset" && i + 1 < argc)
            presetPath = argv[++i];
        else if (arg == preset::kKeepFirstFourOption)
            options.keepFirstFour = true;
        else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            std::fprintf(err, "fenwave-process: unknown option %s (%s)\n", arg.c_str(), kUsage);
            return 1;
        } else
            files.push_back(arg);
    }
    if (presetPath.empty() || files.size() != 2) {
        std::fprintf(err, "%s\n", kUsage);
        return 1;
    }

    bool missing = false;
    const preset::sReadResult preset = preset::readPresetFile(presetPath, options, &missing);
    if (!preset.loaded) {
        std::string why;
        for (const preset::sDiagnostic &d : preset.diagnostics)
            if (d.severity == preset::eSeverity::kRefused) {
                why = preset::describe(d);
                break;
            }
        if (missing)
            std::fprintf(err, "fenwave-process: cannot read the preset %s: no such file\n", presetPath.c_str());
        else
            std::fprintf(err, "fenwave-process: the preset %s cannot be used: %s\n", presetPath.c_str(), why.c_str());
        return 1;
    }

    const bool terminal = isatty(fileno(err));
    int shown = -1;
    ProgressFn bar = [&](int64_t done, int64_t total) {
        if (!terminal || total <= 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == shown)
            return;
        shown = percent;
        const int filled = percent * kProgressBarWidth / 100;
        std::fprintf(err, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(kProgressBarWidth - filled), '-').c_str(), percent);
        std::fflush(err);
    };
    // The bar only for inputs longer than a few seconds.
    {
        SF_INFO info{};
        if (SNDFILE *f = sf_open(files[0].c_str(), SFM_READ, &info)) {
            if (info.samplerate > 0 && info.frames < static_cast<sf_count_t>(kProgressAfterSeconds) * info.samplerate)
                bar = nullptr;
            sf_close(f);
        }
    }
    const sProcessResult r = ProcessSoundFile(SettingsFromState(preset.state), files[0], files[1], bar);
    if (terminal && shown >= 0)
        std::fprintf(err, "\n");
    if (r.error != eProcessError::kNone) {
        std::fprintf(err, "fenwave-process: %s\n", r.message.c_str());
        return 1;
    }
    return 0;
}

} // namespace audio
