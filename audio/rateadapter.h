// The rate adapter: runs the 48 kHz engine inside a stream of another rate.
//
// Each block of the stream is converted to 48 kHz (libsoxr, high quality,
// one thread), processed there, converted back and queued; the block handed
// out is the oldest queued audio.  The queue starts with a fixed number of
// silent frames, the adapter's latency, so every block of the stream is
// filled whatever the converters hold back; the latency is the same for
// every sample and is what the client reports to its server.
//
// The latency is found once per rate: how far the converters' output falls
// behind their input at worst depends only on how many frames they have
// been given (not on how they were cut into blocks), so silence fed in
// blocks of 16 frames for 2^20 frames gives the bound for every block size;
// a margin covers the frames between those points.  The latency is thus the
// same for every block size at a rate, and the queue never runs dry.
//
// A stream that skips frames (a cycle the server ran without the client)
// is resynchronised: the skipped frames go through the converters as
// silence and as many frames are dropped from what comes out, so the next
// block's samples are again exactly the latency late.
//
// Threads: construction, Reset and destruction on a control thread (they
// allocate); Process on the audio thread, where, once warmed up by Reset,
// it takes no lock and makes no system call.
#pragma once

#include <vector>

#include "audio/audio.h"

typedef struct soxr *soxr_t;

namespace audio {

class cRateAdapter {
public:
    // Processes frames frames at 48 kHz in place (planar, channels lanes).
    // Called on the audio thread from Process.
    using Stage = void (*)(void *context, double *const *planes, int frames);

    // A stream of channels channels at rateHz (not 48000) in blocks of at
    // most maxBlockFrames.  Valid() is false when a converter could not be
    // made (Error() says why).
    cRateAdapter(int channels, int rateHz, int maxBlockFrames);
    ~cRateAdapter();
    cRateAdapter(const cRateAdapter &) = delete;
    cRateAdapter &operator=(const cRateAdapter &) = delete;

    bool Valid() const { return mUp && mDown; }
    const char *Error() const { return mError; }
    int RateHz() const { return mRateHz; }

    // Empties the converters and the queue, warms the converters up with
    // silence in blocks of blockFrames (so that blocks of that size allocate
    // nothing later) and refills the queue up to the latency.  While Process
    // is not running: a control thread, or the audio thread between blocks
    // (JACK's buffer-size callback); allocates nothing itself, though the
    // converters may free and take memory as they are cleared.  The
    // constructor, which finds the bound, takes some 10 to 50 ms.
    void Reset(int blockFrames);
    // Frames between a sample going in and coming out: the same for every
    // block size at the rate (the bound found at construction plus a
    // margin).  Any thread after Reset.
    int LatencyFrames() const { return mLatency; }

    // One block (frames <= the maxBlockFrames given; blocks of any size keep
    // the latency, those of the last Reset's size allocate nothing).  Audio
    // thread.
    void Process(const float *const *in, float *const *out, int frames, Stage stage, void *context);
    // Blocks that found the queue short since the last Reset (then the rest
    // of the block is silent).  Audio thread, or any thread for a glance.
    int Underruns() const { return mUnderruns; }
    // The stream skipped frames frames (after the block last processed and
    // before the next): silence of that length enters the converters and as
    // much converted audio is dropped (at most the latency: after that, what
    // the converters held has left them), so the delay of every later
    // sample is LatencyFrames() again.  Audio thread, between blocks; work
    // like that of a block of min(frames, latency) frames.
    void Resynchronise(int frames, Stage stage, void *context);

private:
    int Convert(const float *const *in, int frames, Stage stage, void *context);
    void Push(const float *const *planes, int frames);
    void Drop(int frames);
    int WorstBehind() const;

    int mChannels;
    int mRateHz;
    int mMaxBlock;
    int mHighRateMax;  // frames one block can become at 48 kHz
    soxr_t mUp = nullptr;
    soxr_t mDown = nullptr;
    const char *mError = nullptr;

    std::vector<std::vector<double>> mHigh;   // 48 kHz planes
    std::vector<std::vector<float>> mLow;     // converted back, before queueing
    std::vector<std::vector<float>> mQueue;   // ring per channel
    int mQueueSize = 0;
    int mQueueRead = 0;
    int mQueued = 0;
    int mLatency = 0;
    int mWorstBehind = 0; // frames the converters hold back at most (constructor)
    int mBlock = 0;       // block size of the last Reset
    int mUnderruns = 0;
    std::vector<const double *> mHighIn;
    std::vector<double *> mHighOut;
    std::vector<float *> mLowOut;
    std::vector<float> mSilence;               // mMaxBlock zeros, the probe's input
    std::vector<const float *> mSilencePlanes; // every channel on mSilence
};

} // namespace audio
