// The EQ processor: the biquad engine for one stream at its own rate.
//
// At 48 kHz the engine runs directly on the stream (no latency, no buffer).
// At any other rate a cRateAdapter converts to 48 kHz around the engine, so
// the coefficients are always applied at the rate they were designed for;
// Resampling() and LatencyFrames() say so.
//
// Threads: construction, Reset and destruction on a control thread; the
// audio-thread section takes no lock, allocates nothing and makes no
// system call.
#pragma once

#include <memory>

#include "audio/audio.h"
#include "audio/biquadengine.h"

namespace audio {

class cRateAdapter;

struct sProcessorConfig {
    int channels = 2;                       // 1 .. kMaxChannels
    int rateHz = kDesignRateHz;             // the stream's rate
    int maxBlockFrames = kMaxBlockFrames;   // largest block Process is given
    int crossfadeFrames = kDefaultCrossfadeFrames;
    int levelRampFrames = kDefaultLevelRampFrames;
};

class cEqProcessor {
public:
    explicit cEqProcessor(const sProcessorConfig &config, const sEqSettings &initial = FlatSettings());
    ~cEqProcessor();

    // ---- constant after construction: any thread ----------------------------
    // False when the rate converter could not be made; Error() says why.
    bool Valid() const;
    const char *Error() const;
    int Channels() const { return mEngine.Channels(); }
    int RateHz() const { return mRateHz; }
    bool Resampling() const { return mAdapter != nullptr; }

    // ---- control thread, while Process is not running -----------------------
    // Silences the history and sets the latency for blocks of blockFrames.
    void Reset(int blockFrames);
    // Frames the stream is delayed by: 0 at 48 kHz.
    int LatencyFrames() const;

    // ---- audio thread: no lock, no allocation, no system call ---------------
    void SetSettings(const sEqSettings &settings) { mEngine.SetSettings(settings); }
    // in and out: Channels() planes of frames floats (they may be the same).
    void Process(const float *const *in, float *const *out, int frames);
    // The stream skipped frames frames since the last block (a cycle the
    // server ran without this client): while resampling, the converters are
    // resynchronised (cRateAdapter::Resynchronise) so the next block's
    // samples are exactly LatencyFrames() late again; at 48 kHz there is
    // nothing in flight and nothing to do.
    void Resynchronise(int frames);
    cBiquadEngine &Engine() { return mEngine; }

private:
    static void RunEngine(void *context, double *const *planes, int frames);

    int mRateHz;
    int mMaxBlock;
    cBiquadEngine mEngine;
    std::unique_ptr<cRateAdapter> mAdapter; // only at rates other than 48 kHz
};

} // namespace audio
