/*
 * Runs a JACK server process for a test and gives it clients whose samples can be checked against
 * JACK frame time. The server has to be started before a client is constructed, because clients
 * are opened without starting one themselves and find it through the process environment. A client
 * does its whole setup in its constructor; from then on JACK calls its static Process on a thread
 * of its own. The sine player and the recorder exchange requests and progress with the test thread
 * through atomics, while sample buffers and generator state are filled by the callback without
 * locks.
 */
#include "tests/audio/jacktest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "tests/support/fwtest.h"

namespace jacktest {

namespace {
std::atomic<int> gServerCount{0};
// Swallows libjack's messages; the failed probes while a server comes up would otherwise print
// again and again.
void Quiet(const char *) {}
} // namespace


// The pid keeps test processes apart and the counter keeps servers within one process apart:
// process 4711 gets fenwave-test-4711-0, then fenwave-test-4711-1. The environment variable is
// process-wide, so clients opened later join the server constructed last.
cJackServer::cJackServer(int rateHz, int periodFrames) : mRate(rateHz), mPeriod(periodFrames)
{
    mName = "fenwave-test-" + std::to_string(getpid()) + "-" + std::to_string(gServerCount++);
    mLogPath = "/tmp/" + mName + ".log";
    setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
}

cJackServer::~cJackServer()
{
    // The log is removed only after the server has been stopped, so Log() names a usable file only
    // during this object's lifetime.
    Stop();
    unlink(mLogPath.c_str());
}

bool cJackServer::Start(int timeoutMs)
{
    if (mPid > 0)
        return true;
    // Servers that start at the same moment (tests run side by side) share
    // JACK's registry in /dev/shm and may fail to start: one start at a time.
    // The wait for the lock is not counted: it is other tests' starts.
    const int lock = open("/tmp/fenwave-test-jackd.lock", O_RDWR | O_CREAT, 0666);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    // A server that ends at once (a registry another server is leaving, a
    // start raced by a server outside this lock) is started again, within
    // the same bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        // An attempt gets only what earlier ones left over: with 60000 ms and a first server that
        // died after 1500 ms, the second try has 58500 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        started = StartLocked(static_cast<int>(left.count()));
        // StartLocked resets mPid when the child has ended, so a positive pid here means a live
        // server that used up the time.
        if (!started && mPid > 0) { // running but never ready: give up
            Kill();
            break;
        }
    }
    if (lock >= 0)
        close(lock); // releases the lock
    if (!started) {
        std::ifstream log(mLogPath);
        std::cerr << "jackd " << mName << " did not start; its log:\n" << log.rdbuf() << std::endl;
    }
    return started;
}

bool cJackServer::StartLocked(int timeoutMs)
{
    const std::string rate = std::to_string(mRate), period = std::to_string(mPeriod);
    mPid = fork();
    if (mPid == 0) {
        // Append mode keeps the output of earlier attempts, so the log printed on failure covers
        // all of them.
        const int log = open(mLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execlp("jackd", "jackd", "--no-realtime", "-n", mName.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p",
               period.c_str(), static_cast<char *>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; the parent then sees an early end.
        _exit(127);
    }
    if (mPid < 0)
        return false;
    // Ready once a client can join it.  Each probe is a whole client start
    // (shared memory, sockets): asked every 20 ms, not in a tight loop, so a
    // loaded machine is not loaded further while jackd starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // A match also reaps the child, after which the pid may be reused; clearing mPid keeps
        // Stop and Kill from signalling a stranger.
        if (waitpid(mPid, &status, WNOHANG) == mPid) { // ended early
            mPid = -1;
            return false;
        }
        jack_status_t s{};
        jack_client_t *probe = jack_client_open("probe", JackNoStartServer, &s);
        if (probe) {
            jack_client_close(probe);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void cJackServer::WaitForEnd(int timeoutMs)
{
    int status = 0;
    fwtest::WaitForChild(mPid, timeoutMs, status);
    // Clearing the pid makes a later Stop or Kill do nothing and lets Start launch a server again.
    mPid = -1;
}

void cJackServer::Stop()
{
    if (mPid <= 0)
        return;
    kill(mPid, SIGTERM);
    WaitForEnd(5000);
}

void cJackServer::Kill()
{
    if (mPid <= 0)
        return;
    kill(mPid, SIGKILL);
    WaitForEnd(5000);
}

// Rate and ports are set before activation because Process may read them as soon as the client is
// active. If no server can be joined, Ok() is false and there are no ports, so Port must not be
// called.
cPlayer::cPlayer(const std::string &name, int channels, double freqHz, double amplitude)
    : mFreq(freqHz), mAmplitude(amplitude)
{
    jack_status_t s{};
    mClient = jack_client_open(name.c_str(), JackNoStartServer, &s);
    if (!mClient)
        return;
    mRate = jack_get_sample_rate(mClient);
    for (int c = 1; c <= channels; ++c)
        mPorts.push_back(jack_port_register(mClient, ("play_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0));
    jack_set_process_callback(mClient, Process, this);
    jack_activate(mClient);
}

cPlayer::~cPlayer()
{
    // Closing ends the callbacks, which hold a pointer to this object, before its members are
    // destroyed.
    if (mClient)
        jack_client_close(mClient);
}

double cPlayer::Expected(uint32_t t) const
{
    // The phase comes from the absolute frame time, not from a running counter, so a skipped cycle
    // does not shift the sine.
    return mAmplitude * std::sin(6.283185307179586 * mFreq * static_cast<double>(t) / mRate);
}

// A xorshift state of zero would stay zero; the seed changes only the low 32 bits, so the
// constant's high bits keep the state nonzero.
cNoisePlayer::cNoisePlayer(const std::string &name, int channels, double rms, unsigned seed)
    : mScale(rms / 0.1), mState(0x9E3779B97F4A7C15ull ^ seed)
{
    jack_status_t s{};
    mClient = jack_client_open(name.c_str(), JackNoStartServer, &s);
    if (!mClient)
        return;
    for (int c = 1; c <= channels; ++c)
        mPorts.push_back(jack_port_register(mClient, ("play_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput, 0));
    jack_set_process_callback(mClient, Process, this);
    jack_activate(mClient);
}

cNoisePlayer::~cNoisePlayer()
{
    if (mClient)
        jack_client_close(mClient);
}

std::string cNoisePlayer::Port(int channel) const
{
    return jack_port_name(mPorts[static_cast<size_t>(channel)]);
}

int cNoisePlayer::Process(jack_nframes_t frames, void *arg)
{
    auto &p = *static_cast<cNoisePlayer *>(arg);
    float *first = nullptr;
    for (jack_port_t *port : p.mPorts) {
        auto *out = static_cast<float *>(jack_port_get_buffer(port, frames));
        // Only the first port generates; the others copy it, so the noise sequence does not depend
        // on the number of channels.
        if (first) {
            std::copy(first, first + frames, out);
            continue;
        }
        first = out;
        double *b = p.mPink;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            // xorshift64* white noise in [-1, 1), then a pinking filter
            // (a sum of one-pole low-passes; the pink RMS is about 0.1 here).
            p.mState ^= p.mState >> 12;
            p.mState ^= p.mState << 25;
            p.mState ^= p.mState >> 27;
            const double white =
                static_cast<double>((p.mState * 0x2545F4914F6CDD1Dull) >> 11) / 4503599627370496.0 - 1.0;
            b[0] = 0.99886 * b[0] + white * 0.0555179;
            b[1] = 0.99332 * b[1] + white * 0.0750759;
            b[2] = 0.96900 * b[2] + white * 0.1538520;
            b[3] = 0.86650 * b[3] + white * 0.3104856;
            b[4] = 0.55000 * b[4] + white * 0.5329522;
            b[5] = -0.7616 * b[5] - white * 0.0168980;
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
            // Updated after the sum, so this term adds the previous frame's white sample.
            b[6] = white * 0.115926;
            out[i] = static_cast<float>(pink * 0.11 * p.mScale * 0.1);
        }
    }
    return 0;
}

std::string cPlayer::Port(int channel) const
{
    return jack_port_name(mPorts[static_cast<size_t>(channel)]);
}

void cPlayer::PulseAt(uint32_t t, int blockMsAfter)
{
    mBlockAfterPulseMs.store(blockMsAfter, std::memory_order_release);
    mPulsed.store(false, std::memory_order_release);
    mPulseAt.store(t, std::memory_order_release);
    // Stored last: a callback that sees the request also sees its time and block length.
    mPulseWanted.store(true, std::memory_order_release);
}

int cPlayer::Process(jack_nframes_t frames, void *self)
{
    auto &p = *static_cast<cPlayer *>(self);
    // The exchange takes the request, so it delays a single cycle.
    if (const int ms = p.mBlockMs.exchange(0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        p.mBlocked.fetch_add(1);
    }
    const jack_nframes_t t0 = jack_last_frame_time(p.mClient);
    if (p.mStarted && t0 != p.mNext)
        p.mIrregular.fetch_add(1);
    p.mNext = t0 + frames;
    p.mStarted = true;
    const bool pulse = p.mPulseWanted.load(std::memory_order_acquire);
    const uint32_t at = p.mPulseAt.load(std::memory_order_acquire);
    // Unsigned, so one comparison with frames tests both ends. With t0 1024 and 256 frames, a
    // pulse at 1100 gives offset 76; one at 1000 wraps to a huge value and is not in this cycle.
    const uint32_t offset = at - t0;
    for (jack_port_t *port : p.mPorts) {
        auto *out = static_cast<float *>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = static_cast<float>(p.Expected(t0 + i));
        if (pulse && offset < frames)
            out[offset] = 1.0f;
    }
    if (pulse && offset < frames) {
        p.mPulseWanted.store(false, std::memory_order_release);
        p.mPulsed.store(true, std::memory_order_release);
        // Set once the pulse is written, so the sleep falls in the following cycle and does not
        // hold up the pulse itself.
        p.mBlockMs.store(p.mBlockAfterPulseMs.exchange(0), std::memory_order_release);
    }
    return 0;
}

// Buffers get their full size here, so Process never has to grow them. The cycle log covers the
// whole capacity for periods of 16 frames or more: 48000 frames give 3001 entries. The probe is
// called on the process thread.
cRecorder::cRecorder(const std::string &name, int channels, size_t capacity, std::function<uint64_t()> probe)
    : mData(static_cast<size_t>(channels), std::vector<float>(capacity)), mValid(capacity), mProbe(std::move(probe)),
      mCycleLog(capacity / 16 + 1)
{
    jack_status_t s{};
    mClient = jack_client_open(name.c_str(), JackNoStartServer, &s);
    if (!mClient)
        return;
    for (int c = 1; c <= channels; ++c)
        mPorts.push_back(jack_port_register(mClient, ("rec_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsInput, 0));
    jack_set_process_callback(mClient, Process, this);
    jack_activate(mClient);
}

cRecorder::~cRecorder()
{
    if (mClient)
        jack_client_close(mClient);
}

std::string cRecorder::Port(int channel) const
{
    return jack_port_name(mPorts[static_cast<size_t>(channel)]);
}

bool cRecorder::At(int channel, uint32_t t, float &value) const
{
    // A time before the origin wraps to a large index and fails the bounds check. Frames of
    // skipped cycles lie within bounds but were never marked valid, so they also return false,
    // with value left untouched.
    const uint32_t i = t - Origin();
    if (Cycles() == 0 || i >= mValid.size() || !mValid[i])
        return false;
    value = mData[static_cast<size_t>(channel)][i];
    return true;
}

int cRecorder::Process(jack_nframes_t frames, void *self)
{
    auto &r = *static_cast<cRecorder *>(self);
    const jack_nframes_t t0 = jack_last_frame_time(r.mClient);
    if (!r.mStarted) {
        r.mOrigin.store(t0, std::memory_order_release);
        r.mStarted = true;
    }
    else if (t0 != r.mUntil.load(std::memory_order_relaxed))
        r.mIrregular.fetch_add(1);
    const uint32_t origin = r.mOrigin.load(std::memory_order_relaxed);
    for (size_t c = 0; c < r.mPorts.size(); ++c) {
        const auto *in = static_cast<const float *>(jack_port_get_buffer(r.mPorts[c], frames));
        for (jack_nframes_t k = 0; k < frames; ++k) {
            // The difference stays right when the 32-bit frame clock wraps: origin 4294967200 and
            // frame time 32 give index 128. Frames beyond the capacity are dropped, while cycles
            // are still counted.
            const uint32_t i = t0 + k - origin;
            if (i < r.mValid.size())
                r.mData[c][i] = in[k];
        }
    }
    for (jack_nframes_t k = 0; k < frames; ++k) {
        const uint32_t i = t0 + k - origin;
        if (i < r.mValid.size())
            r.mValid[i] = 1;
    }
    const uint64_t cycle = r.mCycles.load(std::memory_order_relaxed);
    if (cycle < r.mCycleLog.size())
        r.mCycleLog[cycle] = {t0, r.mProbe ? r.mProbe() : 0};
    r.mUntil.store(t0 + frames, std::memory_order_release);
    // Published last, so a reader that sees the new count also sees this cycle's samples, log
    // entry and end time.
    r.mCycles.store(cycle + 1, std::memory_order_release);
    return 0;
}

} // namespace jacktest
