/*
 * Runs programs as child processes with a bounded wait, moves float audio between planar vectors
 * and WAV files, and writes one equaliser case in two forms that carry the same settings.
 * RunProgram and cChild both start their child through Spawn, which gives it its own process group
 * and sends its output to a descriptor. A cChild keeps the pid and the write end of the input
 * pipe; the pid returns to -1 once the child is reaped, so later waits and signals are skipped.
 */
#include "tests/lv2/lv2test.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/fwtest.h"

namespace lv2test {

std::string BundleParent()
{
    return FENWAVE_LV2_DIR;
}

std::string Bundle()
{
    return BundleParent() + "/fenwave.lv2";
}

namespace {

// Returns -1 when fork fails, so callers test for pid > 0. Without an inFd the child reads
// /dev/null and meets the end of its input at once, instead of sharing the test's own input.
pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env,
            int outFd, int inFd = -1)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child leads a group of its own, which lets Stop reach the processes it started through
    // -mPid.
    setpgid(0, 0);
    for (const auto &[key, value] : env)
        setenv(key.c_str(), value.c_str(), 1);
    dup2(inFd >= 0 ? inFd : open("/dev/null", O_RDONLY), 0);
    // Copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 survive execvp although
    // Start opens its descriptors with O_CLOEXEC.
    dup2(outFd, 1);
    dup2(outFd, 2);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves the stdio buffers and exit handlers copied from
    // the test process alone.
    _exit(127);
}

} // namespace

sRun RunProgram(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env,
         int timeoutMs)
{
    sRun r;
    // A file takes the output because a pipe that nobody reads during the wait could fill up and
    // block the child.
    char path[] = "/tmp/fenwave-lv2-run-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return r;
    const pid_t pid = Spawn(args, env, fd);
    close(fd);
    int status = 0;
    r.ended = pid > 0 && fwtest::WaitForChild(pid, timeoutMs, status);
    if (r.ended && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.output = ReadText(path);
    unlink(path);
    return r;
}

bool cChild::Start(const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env, const std::string &logPath,
                   bool holdStdin)
{
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    int input[2] = {-1, -1};
    // Close-on-exec keeps the child from inheriting the write end; holding it, the child would
    // never see the end of its own input.
    if (holdStdin && pipe2(input, O_CLOEXEC) != 0)
        return false;
    mPid = Spawn(args, env, fd, input[0]);
    close(fd);
    if (input[0] >= 0)
        close(input[0]);
    mStdin = input[1];
    return mPid > 0;
}

bool cChild::Running()
{
    if (mPid <= 0)
        return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs. Once reaped, the pid may be reused by
    // the system, so it is forgotten here.
    if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        return false;
    }
    return true;
}

void cChild::Stop()
{
    // Done before the pid check, because StopWith and WaitEnd clear mPid but leave the pipe open.
    if (mStdin >= 0)
        close(mStdin);
    mStdin = -1;
    if (mPid <= 0)
        return;
    kill(mPid, SIGTERM);
    int status = 0;
    if (!fwtest::WaitForChild(mPid, 5000, status))
        kill(-mPid, SIGKILL); // WaitForChild killed and reaped it; its group too
    mPid = -1;
}

bool cChild::StopWith(int signal, int timeoutMs)
{
    if (mPid <= 0)
        return false;
    kill(mPid, signal);
    int status = 0;
    const bool ended = fwtest::WaitForChild(mPid, timeoutMs, status);
    mPid = -1;
    return ended;
}

bool cChild::WaitEnd(int timeoutMs, int &status)
{
    if (mPid <= 0)
        return false;
    const bool ended = fwtest::WaitForChild(mPid, timeoutMs, status);
    mPid = -1;
    return ended;
}

std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Needs at least one plane, and no plane shorter than the first, whose length sets the frame
// count.
bool WriteWav(const std::string &path, const std::vector<std::vector<float>> &planes, int rateHz)
{
    SF_INFO info{};
    info.samplerate = rateHz;
    info.channels = static_cast<int>(planes.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    const size_t frames = planes[0].size();
    std::vector<float> interleaved(frames * planes.size());
    // With two channels, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
    for (size_t k = 0; k < frames; ++k)
        for (size_t c = 0; c < planes.size(); ++c)
            interleaved[k * planes.size() + c] = planes[c][k];
    const bool ok = sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames)) ==
                    static_cast<sf_count_t>(frames);
    return sf_close(f) == 0 && ok;
}

bool ReadWav(const std::string &path, std::vector<std::vector<float>> &planes, int &rateHz)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return false;
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    rateHz = info.samplerate;
    planes.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(got)));
    for (sf_count_t k = 0; k < got; ++k)
        for (int c = 0; c < info.channels; ++c)
            planes[static_cast<size_t>(c)][static_cast<size_t>(k)] =
                interleaved[static_cast<size_t>(k * info.channels + c)];
    // After a short read the planes still hold the frames that were got, but the result is false.
    return got == info.frames;
}

sBandCase FlatBand(int band)
{
    // The mask keeps the index within the table: band 5 gives entry 1, 500 Hz.
    static const double kHz[4] = {70.0, 500.0, 2500.0, 7000.0};
    return sBandCase{0, kHz[band & 3], 0.0, 2.41, 0};
}

namespace {

const char *const kSymbols[4] = {"lf", "lm", "hm", "hf"};
const char *const kTypes[6] = {"PK", "LS", "HS", "NO", "LP", "HP"};

std::string Num(double v)
{
    // Six significant digits: 2.41 stays "2.41", 12345.678 becomes "12345.7".
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

} // namespace

std::vector<std::pair<std::string, std::string>> Controls(const sEqCase &c)
{
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("level", Num(c.levelDb));
    out.emplace_back("enabled", c.enabled ? "1" : "0");
    for (int b = 0; b < 4; ++b) {
        const std::string s = kSymbols[b];
        const sBandCase &band = c.bands[b];
        out.emplace_back(s + "_type", Num(band.type));
        out.emplace_back(s + "_freq", Num(band.freqHz));
        out.emplace_back(s + "_gain", Num(band.gainDb));
        out.emplace_back(s + "_q", Num(band.q));
        out.emplace_back(s + "_style", Num(band.style));
    }
    return out;
}

std::string PresetText(const sEqCase &c)
{
    std::string text = "Preamp: " + Num(c.levelDb) + " dB\n";
    for (int b = 0; b < 4; ++b) {
        const sBandCase &band = c.bands[b];
        // Type 6 has no entry in kTypes, so an off band is written as "OFF PK" with its values
        // kept.
        const bool off = band.type == 6;
        text += "Filter " + std::to_string(b + 1) + (off ? ": OFF " : ": ON ") + kTypes[off ? 0 : band.type] +
                " Fc " + Num(band.freqHz) + " Hz Gain " + Num(band.gainDb) + " dB Q " + Num(band.q) + "\n";
        if (band.style)
            text += "# Fenwave Filter " + std::to_string(b + 1) + ": Style constant-Q\n";
        // A notch's Q is Fenwave's depth, as Fenwave writes it.
        if (band.type == 3)
            text += "# Fenwave Filter " + std::to_string(b + 1) + ": Depth " + Num(band.q) + "\n";
    }
    // The sense is inverted: an enabled case writes Bypass OFF.
    text += std::string("# Fenwave Bypass: ") + (c.enabled ? "OFF" : "ON") + "\n";
    return text;
}

} // namespace lv2test
