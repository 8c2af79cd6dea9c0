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
    // A slash at index 0 means the root folder: "/out.wav" gives "/", where substr would give an
    // empty string.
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
    // Device and inode together identify a file, so links and other spellings of the same path are
    // caught too.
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
        // The temporary lies in OUT's own folder because rename cannot cross file systems. For
        // "/a/b.wav" the template is "/a/.b.wav.fenwave-XXXXXX", and mkstemp writes the characters
        // it chose over the X's in mPath.
        mPath = FolderOf(outPath) + "/." + NameOf(outPath) + ".fenwave-XXXXXX";
        mFd = mkstemp(mPath.data());
        mError = mFd < 0 ? errno : 0;
        mCreated = mFd >= 0;
        if (mFd >= 0) {
            // mkstemp creates the file for its owner alone; this gives it the mode of an ordinary
            // new file, 0644 under a mask of 022. umask returns the old mask only by setting a new
            // one, so the old one is put straight back.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(mFd, 0666 & ~mask);
        }
    }
    ~cTemporaryOutput()
    {
        if (mFd >= 0)
            close(mFd);
        // mCreated is kept apart from mFd because Commit sets mFd to -1 before the rename, and the
        // file must still be removed if the rename fails.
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
        // The new name is an entry in the folder, so the folder is synced too, to make the rename
        // last through a crash. A folder that cannot be opened is no failure, since OUT is already
        // in place.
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
    // With no handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
    if (!file)
        return Fail(eProcessError::kInputNotAudio,
                    inPath + " is not a sound file that can be read (" + sf_strerror(nullptr) + ")");
    // Transfer keeps its plane pointers in arrays of kMaxChannels entries and relies on this check
    // to stay inside them.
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
              const ProgressFn &progress, int64_t &written, int64_t &read, std::string &error)
{
    const int channels = info.channels;
    int64_t total = info.frames; // what the header gives, then what was read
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

    read = 0;
    written = 0;
    bool inputDone = false;
    while (written < total) {
        int n = 0;
        if (!inputDone) {
            n = static_cast<int>(sf_readf_double(in, interleaved.data(), kBlockFrames));
            if (n < kBlockFrames) {
                // A compressed stream that breaks off before the frames its
                // header gives is a cut file: what was read is kept.
                if (sf_error(in) != SF_ERR_NO_ERROR && (n < 0 || read + n >= info.frames)) {
                    error = std::string("reading stopped: ") + sf_strerror(in);
                    return false;
                }
                n = std::max(n, 0);
                inputDone = true;
            }
            read += n;
            if (inputDone)
                total = std::min(total, read); // a cut file: the output holds what was read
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

// The frames the header of a WAV or AIFF file gives when its data chunk is
// longer than the file (libsndfile reads what is there and logs "data :
// 96000 (should be 47978)"); 0 when the header and the file agree.
int64_t DeclaredFramesOfCutFile(SNDFILE *in, int64_t framesPresent)
{
    char log[8192] = {};
    sf_command(in, SFC_GET_LOG_INFO, log, sizeof log);
    const std::string text(log);
    struct sChunk {
        const char *name;
        long long header; // bytes of the chunk before its samples
    };
    for (const sChunk chunk : {sChunk{"\ndata :", 0}, sChunk{"\n SSND :", 8}}) {
        const size_t at = text.find(chunk.name);
        if (at == std::string::npos)
            continue;
        long long declared = 0, present = 0;
        if (std::sscanf(text.c_str() + at + std::strlen(chunk.name), " %lld (should be %lld)", &declared, &present) ==
                2 &&
            (declared -= chunk.header) > (present -= chunk.header) && present > 0)
            if (framesPresent > 0 && present / framesPresent > 0)
                return declared / (present / framesPresent); // bytes of a frame: what was there over its frames
    }
    return 0;
}

struct sContainer {
    const char *extension;
    int format;
    int subtype; // used when the input's cannot go into this container
};
constexpr sContainer kContainers[] = {
    {"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_24},   {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},   {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
    {"aif", SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
};

} // namespace

bool OutputFormatFor(const std::string &outPath, int inputFormat, int &format, std::string &error)
{
    const size_t slash = outPath.rfind('/');
    const std::string name = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        format = inputFormat; // no extension: the input's format
        return true;
    }
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const sContainer &c : kContainers) {
        if (ext != c.extension)
            continue;
        if ((inputFormat & SF_FORMAT_TYPEMASK) == c.format) {
            format = inputFormat;
            return true;
        }
        SF_INFO check{};
        check.samplerate = 48000;
        check.channels = 1;
        check.format = c.format | (inputFormat & SF_FORMAT_SUBMASK);
        format = sf_format_check(&check) ? check.format : (c.format | c.subtype);
        return true;
    }
    error = "the extension \"." + name.substr(dot + 1) +
            "\" is not one written: .wav, .flac, .ogg, .aiff or .aif (none: the input's format)";
    return false;
}

sEqSettings SettingsFromState(const preset::sEqState &state)
{
    sEqSettings s = FlatSettings();
    for (int b = 0; b < kBandCount; ++b) {
        peq::FixedBiquad c{};
        // When this returns false, the band keeps the flat coefficients s started with.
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
    int format = 0;
    std::string formatError;
    if (!OutputFormatFor(outPath, info.format, format, formatError))
        return Fail(eProcessError::kOutputUnwritable, "cannot write " + outPath + ": " + formatError);

    cTemporaryOutput temporary(outPath);
    if (temporary.Fd() < 0)
        return Fail(eProcessError::kOutputUnwritable, "cannot write " + outPath + ": " + Errno(temporary.Error()));
    SF_INFO outInfo{};
    outInfo.samplerate = info.samplerate;
    outInfo.channels = info.channels;
    outInfo.format = format;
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
    int64_t read = 0;
    if (!Transfer(in.get(), out.get(), info, settings, progress, result.frames, read, error))
        return Fail(eProcessError::kWriteFailed, "cannot write " + outPath + ": " + error);
    result.framesRead = read;
    result.declaredFrames = std::max<int64_t>(info.frames, DeclaredFramesOfCutFile(in.get(), read));
    if (result.declaredFrames > read) {
        result.cut = true;
        result.message = inPath + " stops before the length its header gives: " + std::to_string(read) + " of " +
                         std::to_string(result.declaredFrames) + " frames read; the output holds what was read";
    }
    if (sf_close(out.release()) != 0)
        return Fail(eProcessError::kWriteFailed, "cannot write " + outPath + ": the file could not be finished");
    if (!temporary.Commit())
        return Fail(eProcessError::kWriteFailed, "cannot write " + outPath + ": " + Errno(temporary.Error()));
    return result;
}

} // namespace audio
