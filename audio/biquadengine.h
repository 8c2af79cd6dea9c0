// The biquad engine: the four EQ bands in cascade with exactly the stored
// coefficients, then the level, for each channel, in double precision.
//
// A band is y[n] = B0 x[n] + B1 x[n-1] + B2 x[n-2] + B3 y[n-1] + B4 y[n-2]
// with Bk = stored value k x 8 x 2^-23 (the values the graph evaluates, so
// the steady-state gain at every frequency is the graph's magnitude).  The
// bands run in direct form I; one band's output history is the next band's
// input history.  Channels are processed in pairs, both channels of a pair
// in one SSE2 register of two doubles, and on processors with AVX two pairs
// at a time in one register of four; the scalar reference path (one channel
// at a time in plain doubles, the same operations in the same order) gives
// the same output bit for bit and is kept for the tests.
//
// Changes are free of clicks: new band coefficients start a crossfade from
// the running filters to a second set started from the same history, over
// crossfadeFrames; a change that arrives during a crossfade waits for its
// end (only the newest waits).  A new level ramps the gain linearly from its
// present value over levelRampFrames.  With both lengths 0 a change takes
// effect at the next sample (no smoothing).
//
// Denormals cannot slow the engine down: Process sets flush-to-zero and
// denormals-are-zero for its own duration (restored before it returns).
//
// Threads: one thread at a time (the audio thread, or the offline loop).
// The constructor allocates; afterwards nothing allocates, locks or makes a
// system call.  Any frame count per call.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio.h"

namespace audio {

inline constexpr int kDefaultCrossfadeFrames = 512; // 10.7 ms at 48 kHz
inline constexpr int kDefaultLevelRampFrames = 512;

struct sEngineConfig {
    int channels = 2;                               // 1 .. kMaxChannels
    int crossfadeFrames = kDefaultCrossfadeFrames;  // 0: band changes at once
    int levelRampFrames = kDefaultLevelRampFrames;  // 0: level changes at once
    bool scalarReference = false;                   // one channel at a time, scalar (the same output)
    bool fourLanes = true;                          // two pairs in one AVX register where there is AVX
};

class cBiquadEngine {
public:
    // Channels outside 1..kMaxChannels are clamped into it; negative lengths
    // count as 0.  Starts at initial with a silent history.  Allocates.
    explicit cBiquadEngine(const sEngineConfig &config, const sEqSettings &initial = FlatSettings());
    ~cBiquadEngine();
    cBiquadEngine(const cBiquadEngine &) = delete;
    cBiquadEngine &operator=(const cBiquadEngine &) = delete;

    int Channels() const { return mChannels; }

    // ---- audio thread: no lock, no allocation, no system call ---------------
    // The settings to move to (band crossfade and level ramp as above).
    void SetSettings(const sEqSettings &settings);
    // Processes frames frames of channels planar channels; in and out may be
    // the same buffers.
    void Process(const float *const *in, float *const *out, int frames);
    void Process(const double *const *in, double *const *out, int frames);
    // Silences the history and finishes every change at once.
    void Reset();
    // True while a crossfade or a level ramp is running or a change waits.
    bool Changing() const { return mFadeLeft > 0 || mRampLeft > 0 || mPendingBands; }
    // The settings in effect once every change has finished.
    const sEqSettings &Target() const { return mTarget; }

private:
    using Coefficients = double[kBandCount][kCoefficientCount];
    struct sPairState; // the history of one channel pair

    template <class Sample>
    void ProcessAny(const Sample *const *in, Sample *const *out, int frames);
    template <bool kFade, class Sample>
    void RunSegment(const Sample *const *in, Sample *const *out, int offset, int frames);
    template <bool kFade, bool kRamp, class Sample>
    void RunPair(const Sample *inA, const Sample *inB, Sample *outA, Sample *outB, int frames, int pair);
    template <bool kFade, bool kRamp, class Sample>
    void RunQuad(const Sample *const *in, Sample *const *out, int frames, int pair);
    template <bool kFade, class Sample>
    void RunLane(const Sample *in, Sample *out, int frames, int pair, int lane);
    void StartBandChange();
    void StartLevelChange();

    int mChannels;
    int mPairs;
    int mCrossfadeFrames;
    int mLevelRampFrames;
    bool mReference;             // the scalar path for every channel
    bool mQuads;                 // two pairs at a time (AVX)

    sEqSettings mTarget;         // newest settings given
    bool mPendingBands = false;  // mTarget's bands differ from those running
    int16_t mLevelTarget = 0;    // level the gain is moving to (or at)

    Coefficients mActive{};      // the running bands
    Coefficients mNext{};        // the bands faded to
    int mFadeLeft = 0;           // frames left in the crossfade
    int mFadePos = 0;            // frames done in the crossfade

    double mGain = 1.0;          // present level gain
    double mGainStep = 0.0;      // per frame while ramping
    double mGainTarget = 1.0;
    int mRampLeft = 0;

    std::vector<sPairState> mPairState; // mPairs entries
};

} // namespace audio
