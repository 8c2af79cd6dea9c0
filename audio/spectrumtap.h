// The tap: what the signal path hands the analyser.
//
// Each block the audio thread writes the mean of the channels of the path's
// input (before the bands) and of its output (after the level) into a ring
// of frames, and a record of the block's levels per channel (peak and sum of
// squares, input and output) into a ring of records.  Both rings are sized
// when the tap is built; each has one writer (the audio thread) and one
// reader (the analysis thread) meeting on two atomic counters only.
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

#include "audio.h"

namespace audio {

// One frame of the tap: the channels' mean before and after the EQ.
struct sTapFrame {
    float in;
    float out;
};

// The levels of one block, per channel.
struct sTapLevels {
    int frames = 0;
    int channels = 0;
    float inPeak[kMaxChannels];  // largest magnitude
    float outPeak[kMaxChannels];
    float inSquares[kMaxChannels]; // sum of squares over the block
    float outSquares[kMaxChannels];
};

struct sTapConfig {
    int frameCapacity = 1 << 17; // rounded up to a power of two
    int levelCapacity = 1 << 10; // records; rounded up to a power of two
};

class cSpectrumTap {
public:
    explicit cSpectrumTap(const sTapConfig &config = {});
    cSpectrumTap(const cSpectrumTap &) = delete;
    cSpectrumTap &operator=(const cSpectrumTap &) = delete;

    // ---- audio thread: no lock, no allocation, no system call ---------------
    // Copies one block: channels (1 .. kMaxChannels) planes of frames floats
    // of the input and of the output.  A block larger than the free room of
    // either ring is dropped whole (DroppedFrames).
    void Write(const float *const *in, const float *const *out, int channels, int frames);

    // ---- analysis thread (one reader) ---------------------------------------
    // Frames waiting to be read.
    size_t FramesReady() const;
    // Copies up to max frames (oldest first) to out; returns how many.
    size_t ReadFrames(sTapFrame *out, size_t max);
    // Drops up to count frames (oldest first) unread, counting them as
    // dropped; returns how many.
    size_t SkipFrames(size_t count);
    // Takes the oldest level record; false when there is none.
    bool ReadLevels(sTapLevels &out);

    // ---- any thread -----------------------------------------------------------
    size_t FrameCapacity() const { return mFrameMask + 1; }
    // Frames written since construction, and dropped (by either side).
    uint64_t WrittenFrames() const { return mWrittenFrames.load(std::memory_order_acquire); }
    uint64_t DroppedFrames() const { return mDroppedFrames.load(std::memory_order_acquire); }

private:
    const size_t mFrameMask;
    const size_t mLevelMask;
    std::unique_ptr<sTapFrame[]> mFrames;
    std::unique_ptr<sTapLevels[]> mLevels;
    // Written by one side, read by the other; the frames between them belong
    // to whoever the counters say.
    alignas(64) std::atomic<size_t> mFrameWrite{0};  // audio thread writes
    alignas(64) std::atomic<size_t> mFrameRead{0};   // analysis thread writes
    alignas(64) std::atomic<size_t> mLevelWrite{0};  // audio thread writes
    alignas(64) std::atomic<size_t> mLevelRead{0};   // analysis thread writes
    std::atomic<uint64_t> mWrittenFrames{0};
    std::atomic<uint64_t> mDroppedFrames{0};
};

} // namespace audio
