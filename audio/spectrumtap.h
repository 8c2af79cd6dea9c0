// The tap: what the signal path hands the analyser.
//
// Each block the audio thread copies every channel of the path's input
// (before the bands) and of its output (after the level) into a ring of
// frames sized when the tap is built; that copy is all the audio thread does.
// The ring has one writer (the audio thread) and one reader (the analysis
// thread), meeting on two atomic counters only.  The reader takes the
// channels' mean (what the analyser looks at) and each channel's levels
// (what the meters show) as it reads.
//
// The writer never waits: a block that does not fit is dropped whole and
// counted.  The reader keeps only the newest sound it needs (see
// cSpectrumService), so when it falls behind the oldest frames are dropped
// there, and counted too.
//
// Threads: construction and destruction on the owner thread, while neither
// side runs; Write on the audio thread (no lock, no allocation, no system
// call); the Read calls on the analysis thread; the counters on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/audio.h"

namespace audio {

// The levels of the frames one read took, per channel.
struct sTapLevels {
    int frames = 0;
    int channels = 0;
    float inPeak[kMaxChannels];  // largest magnitude
    float outPeak[kMaxChannels];
    float inSquares[kMaxChannels]; // sum of squares over the frames
    float outSquares[kMaxChannels];
};

struct sTapConfig {
    int channels = 2;            // 1 .. kMaxChannels: the planes kept
    int frameCapacity = 1 << 14; // rounded up to a power of two
    // The widest vectors the copy may use: 512, 256 or 0 (the C library's
    // copy), as far as the processor has them (see CopyBits).
    int copyBits = 512;
};

class cSpectrumTap {
public:
    explicit cSpectrumTap(const sTapConfig &config = {});
    cSpectrumTap(const cSpectrumTap &) = delete;
    cSpectrumTap &operator=(const cSpectrumTap &) = delete;

    // ---- audio thread: no lock, no allocation, no system call ---------------
    // Copies one block: Channels() planes of frames floats of the input and
    // of the output.  A block larger than the free room is dropped whole
    // (DroppedFrames).
    void Write(const float *const *in, const float *const *out, int frames);

    // ---- analysis thread (one reader) ---------------------------------------
    // Frames waiting to be read.
    size_t FramesReady() const;
    // Takes up to max frames (oldest first): the channels' mean of the input
    // to in and of the output to out (either may be null: not written), and,
    // with levels, the frames' levels per channel.  Returns how many.
    size_t ReadFrames(float *in, float *out, size_t max, sTapLevels *levels = nullptr);
    // Drops up to count frames (oldest first) unread, counting them as
    // dropped; returns how many.
    size_t SkipFrames(size_t count);

    // ---- any thread -----------------------------------------------------------
    int Channels() const { return mChannels; }
    // The vectors Write copies in: 512 (AVX-512), 256 (AVX) or 0 (the C
    // library's copy, where the processor has neither or the config said so).
    int CopyBits() const { return mCopyBits; }
    size_t FrameCapacity() const { return mFrameMask + 1; }
    // Frames written since construction, and dropped (by either side).
    // (Those put in the ring and those the writer dropped: two counters that
    // only grow, read one after the other.)
    uint64_t WrittenFrames() const
    {
        const uint64_t dropped = mWriterDropped.load(std::memory_order_acquire);
        return dropped + mFrameWrite.load(std::memory_order_acquire);
    }
    uint64_t DroppedFrames() const
    {
        return mWriterDropped.load(std::memory_order_acquire) + mReaderDropped.load(std::memory_order_acquire);
    }

private:
    const int mChannels;
    const int mCopyBits;
    const size_t mFrameMask;
    // Plane p of the ring starts at mPlanes + p x capacity: the input's
    // channels, then the output's.  mPlanes is mStore aligned to a cache
    // line, so that a block's copy (at a multiple of 16 frames in the ring,
    // as blocks of powers of two are) stores whole lines.
    std::unique_ptr<float[]> mStore;
    float *mPlanes;
    // Written by one side, read by the other; the frames between the two
    // positions belong to whoever the positions say.  Each side's fields
    // share a cache line of their own, so that neither side's stores take
    // the other's line away.
    alignas(64) std::atomic<size_t> mFrameWrite{0}; // audio thread writes
    std::atomic<uint64_t> mWriterDropped{0};        // audio thread writes
    size_t mReadSeen = 0; // audio thread only: mFrameRead as it last read it
    alignas(64) std::atomic<size_t> mFrameRead{0};  // analysis thread writes
    std::atomic<uint64_t> mReaderDropped{0};        // analysis thread writes
};

} // namespace audio
