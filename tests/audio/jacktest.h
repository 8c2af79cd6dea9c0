// JACK test helpers: a dummy-backend server of the test's own (a unique name,
// started and stopped by PID, bounded waits) and two clients written for the
// tests: a player that plays a sine into given ports and a recorder that
// keeps what given ports carry, indexed by JACK frame time.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jacktest {

// A jackd with the dummy back end: jackd --no-realtime -n NAME -d dummy
// -r RATE -p PERIOD.  Sets JACK_DEFAULT_SERVER to NAME for the process.
class cJackServer {
public:
    explicit cJackServer(int rateHz = 48000, int periodFrames = 256);
    ~cJackServer(); // Stop()
    // Starts jackd and waits (at most timeoutMs) until a client can join; a
    // server that ends at once is started again (three tries).  On failure
    // its log goes to standard error.  The bound is for a sanitizer build on
    // a busy machine, where a start takes seconds.
    bool Start(int timeoutMs = 60000);
    // SIGTERM, then SIGKILL if it has not ended within 5 s; waits for it.
    void Stop();
    // SIGKILL at once (the server dies, as a crash would); waits for it.
    void Kill();
    const std::string &Name() const { return mName; }
    const std::string &Log() const { return mLogPath; }
    pid_t Pid() const { return mPid; }

private:
    bool StartLocked(int timeoutMs);
    void WaitForEnd(int timeoutMs);

    std::string mName;
    std::string mLogPath;
    int mRate;
    int mPeriod;
    pid_t mPid = -1;
};

// A client with output ports play_1..play_n playing amplitude x sin(2 pi f t
// / rate) at every JACK frame time t.
// With amplitude 0 it plays silence but one sample of 1.0 at the frame time
// PulseAt names.  BlockOneCycle makes its next cycle take blockMs (the
// server runs on without the clients after it).
class cPlayer {
public:
    cPlayer(const std::string &name, int channels, double freqHz, double amplitude);
    ~cPlayer();
    bool Ok() const { return mClient != nullptr; }
    jack_client_t *Client() const { return mClient; }
    // The sample played at frame time t.
    double Expected(uint32_t t) const;
    std::string Port(int channel) const; // full name of play_<channel+1>
    // Plays the pulse at frame time t (once the cycle holding t has run,
    // Pulsed() is true); with blockMsAfter, the cycle after the pulse's
    // takes that long.
    void PulseAt(uint32_t t, int blockMsAfter = 0);
    bool Pulsed() const { return mPulsed.load(std::memory_order_acquire); }
    // The next cycle sleeps blockMs; Blocked() counts the cycles that did.
    void BlockOneCycle(int blockMs) { mBlockMs.store(blockMs, std::memory_order_release); }
    int Blocked() const { return mBlocked.load(std::memory_order_acquire); }
    // Cycles that did not start where the one before ended (skipped, or the
    // clock read late).
    int Irregular() const { return mIrregular.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t frames, void *self);
    jack_client_t *mClient = nullptr;
    std::vector<jack_port_t *> mPorts;
    double mFreq, mAmplitude, mRate = 48000.0;
    std::atomic<uint32_t> mPulseAt{0};
    std::atomic<bool> mPulseWanted{false};
    std::atomic<bool> mPulsed{false};
    std::atomic<int> mBlockMs{0};
    std::atomic<int> mBlockAfterPulseMs{0};
    std::atomic<int> mBlocked{0};
    std::atomic<int> mIrregular{0};
    uint32_t mNext = 0; // process thread: where the next cycle starts
    bool mStarted = false;
};

// A client with output ports play_1..play_n playing the same pink noise
// (white noise from a fixed seed through a -3 dB/octave filter) of about
// the given RMS level into each.
class cNoisePlayer {
public:
    cNoisePlayer(const std::string &name, int channels, double rms, unsigned seed);
    ~cNoisePlayer();
    bool Ok() const { return mClient != nullptr; }
    jack_client_t *Client() const { return mClient; }
    std::string Port(int channel) const; // full name of play_<channel+1>

private:
    static int Process(jack_nframes_t frames, void *self);
    jack_client_t *mClient = nullptr;
    std::vector<jack_port_t *> mPorts;
    double mScale;
    uint64_t mState;     // process thread only
    double mPink[7] = {}; // process thread only
};

// A client with input ports rec_1..rec_n keeping up to capacity frames from
// frame time Origin() on (set on its first cycle).  With a probe, each cycle
// also keeps what the probe returned when the cycle ran (the recorder runs
// after the clients that feed it, in the same cycle).
class cRecorder {
public:
    struct sCycle {
        uint32_t start; // frame time of the cycle's first frame
        uint64_t probe;
    };
    cRecorder(const std::string &name, int channels, size_t capacity, std::function<uint64_t()> probe = nullptr);
    ~cRecorder();
    bool Ok() const { return mClient != nullptr; }
    jack_client_t *Client() const { return mClient; }
    std::string Port(int channel) const;
    // Frame time of the first recorded frame (valid once Recorded() > 0).
    uint32_t Origin() const { return mOrigin.load(std::memory_order_acquire); }
    // The frame time up to which (exclusive) cycles have been recorded.
    uint32_t RecordedUntil() const { return mUntil.load(std::memory_order_acquire); }
    uint64_t Cycles() const { return mCycles.load(std::memory_order_acquire); }
    // Sample of channel at frame time t, and whether it was recorded.
    bool At(int channel, uint32_t t, float &value) const;
    // The first cycles() cycles (valid up to Cycles()).
    const sCycle &CycleAt(uint64_t i) const { return mCycleLog[i]; }
    // Cycles that did not start where the one before ended.
    int Irregular() const { return mIrregular.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t frames, void *self);
    jack_client_t *mClient = nullptr;
    std::vector<jack_port_t *> mPorts;
    std::vector<std::vector<float>> mData;
    std::vector<uint8_t> mValid;
    std::function<uint64_t()> mProbe;
    std::vector<sCycle> mCycleLog;
    std::atomic<uint32_t> mOrigin{0};
    std::atomic<uint32_t> mUntil{0};
    std::atomic<uint64_t> mCycles{0};
    std::atomic<int> mIrregular{0};
    bool mStarted = false; // process thread only
};

} // namespace jacktest
