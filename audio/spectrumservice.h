// The spectrum service: the analysis thread between the tap and whoever
// shows the sound (the graph, or the unit's subscribed displays).
//
// The thread wakes every kPollMs while sound flows (kIdlePollMs while the
// signal path runs but no sound comes; not at all while the path is not
// running, SetFlowing(false)), takes the level records and frames the
// audio thread wrote into the tap, runs the meters, and for every hop of
// sound (a quarter of a window) analyses the newest window of the input and
// the output, averages it and holds the output's peaks.  It publishes whole
// sFrame pictures through a triple buffer, at most kMaxFramesPerSecond, and
// only while they are wanted; while none are wanted it drops what the tap
// holds.  When no sound has come for kQuietMs it publishes one inactive
// picture (nothing to draw) and starts afresh when sound comes back.  When it
// falls behind by more than a window, the oldest frames are dropped
// (cSpectrumTap::DroppedFrames).
//
// Threads: construction, Start, Stop and destruction on the owner thread;
// the rate, speed and wants from any thread (atomics); Fetch on one reader
// thread (the GUI thread, or the unit's sender); the hook on the analysis
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "eq/spectrumframe.h"
#include "platform/platform.h"
#include "audio/spectrumanalyser.h"
#include "audio/spectrumtap.h"
#include "audio/triplebuffer.h"

namespace audio {

class cSpectrumService : public spectrum::cSource {
public:
    static constexpr int kPollMs = 10;
    // While no sound flows the thread wakes this seldom (an idle program
    // stays quiet); the first poll after the sound starts may find more than
    // a window waiting and keeps the newest.
    static constexpr int kIdlePollMs = 200;
    static constexpr int kQuietMs = 500;
    static constexpr int kMaxFramesPerSecond = 30;

    using PublishHook = std::function<void()>;

    explicit cSpectrumService(const sTapConfig &tap = {});
    // Stop().  Owner thread.
    ~cSpectrumService();
    cSpectrumService(const cSpectrumService &) = delete;
    cSpectrumService &operator=(const cSpectrumService &) = delete;

    // ---- owner thread ---------------------------------------------------------
    // Called on the analysis thread after every picture published, no lock
    // held; must not block.  Set before Start.
    void SetPublishHook(PublishHook hook) { mHook = std::move(hook); }
    // Starts the analysis thread (nice 10).  No effect when started.
    void Start();
    // Ends it: blocks until it has ended (within one poll).  No lock held.
    void Stop();

    // ---- any thread -------------------------------------------------------------
    // The tap the signal path writes (audio thread: cSpectrumTap::Write).
    cSpectrumTap &Tap() { return mTap; }
    // The rate of the sound in the tap (the stream's rate); set by the
    // signal path's owner when it joins a server.  Never blocks.
    void SetRateHz(int rateHz) { mRateHz.store(rateHz, std::memory_order_release); }
    void SetSpeed(eSpectrumSpeed speed) { mSpeed.store(speed, std::memory_order_release); }
    // Whether a signal path runs that may write the tap (true at first).
    // While it does not and no sound is left to finish, the thread sleeps
    // until this is set again or the service stops.  Not from the audio
    // thread (it may make a system call to wake the analysis thread).
    void SetFlowing(bool flowing);
    // Times the analysis thread has woken since the start.
    uint64_t Wakes() const { return mWakes.load(std::memory_order_acquire); }
    // The analysis thread is in a wait without a time limit (no path runs).
    bool Asleep() const { return mAsleep.load(std::memory_order_acquire); }
    // What is wanted: the spectrum (analysis), the meters.  With neither,
    // nothing is published.
    void SetWanted(bool spectrum, bool meters);
    // Clears the clip lamps (at the analysis thread's next wake).
    void ClearClips() { mClearClips.store(true, std::memory_order_release); }
    // Pictures published since the start.
    uint64_t Published() const { return mPublished.load(std::memory_order_acquire); }
    // CPU time the analysis thread has used, in microseconds (as of its last
    // wake).
    uint64_t CpuMicroseconds() const { return mCpuMicroseconds.load(std::memory_order_acquire); }

    // ---- the reader thread (one) ------------------------------------------------
    // The newest picture, when newer than the last fetched.  Never blocks.
    bool Fetch(spectrum::sFrame &out) { return mHandoff.Fetch(out); }

    // ---- as an EQ object's source (the unit's poll thread is the reader) -------
    // Wanted: the spectrum only (a unit shows no meters).  Never block.
    void SetFramesWanted(bool wanted) override { SetWanted(wanted, false); }
    bool FetchFrame(spectrum::sFrame &out) override { return Fetch(out); }

private:
    class cWorker;
    friend class cWorker;

    // ---- analysis thread ----------------------------------------------------------
    void Loop(const fw::cThread &self);
    void Step(int64_t nowMs);
    void Analyse();
    void Publish(int64_t nowMs);
    void Restart(int rateHz);

    cSpectrumTap mTap;
    PublishHook mHook;
    std::unique_ptr<cWorker> mWorker; // owner thread
    std::atomic<int> mRateHz{kDesignRateHz};
    std::atomic<eSpectrumSpeed> mSpeed{eSpectrumSpeed::Medium};
    std::atomic<bool> mWantSpectrum{false};
    std::atomic<bool> mWantMeters{false};
    std::atomic<bool> mClearClips{false};
    std::atomic<uint64_t> mPublished{0};
    std::atomic<uint64_t> mCpuMicroseconds{0};
    std::atomic<bool> mFlowing{true};
    std::atomic<uint64_t> mWakes{0};
    std::atomic<bool> mAsleep{false}; // written by the analysis thread only
    fw::cEvent mWake; // set by SetFlowing(true) and Stop
    cTripleBuffer<spectrum::sFrame> mHandoff;

    // Analysis thread only.
    int mActiveRate = 0;
    std::unique_ptr<cSpectrumAnalyser> mAnalyser;
    std::vector<float> mIn, mOut; // the newest window of sound, oldest first
    size_t mFill = 0;
    bool mFreshSpectrum = false, mFreshMeters = false;
    cBandAverager mInAverage, mOutAverage;
    cPeakHold mOutPeak;
    cLevelMeter mInMeters[kMaxChannels], mOutMeters[kMaxChannels];
    int mMeterChannels = 0;
    int64_t mLastSoundMs = 0, mLastPublishMs = 0;
    bool mSounding = false;
    spectrum::sFrame mFrame;
};

} // namespace audio
