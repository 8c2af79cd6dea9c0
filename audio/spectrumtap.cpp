#include "audio/spectrumtap.h"

#include <algorithm>
#include <cmath>

namespace audio {

namespace {

size_t PowerOfTwoAtLeast(int n)
{
    size_t p = 1;
    while (p < static_cast<size_t>(std::max(n, 2)))
        p <<= 1;
    return p;
}

} // namespace

cSpectrumTap::cSpectrumTap(const sTapConfig &config)
    : mChannels(std::clamp(config.channels, 1, kMaxChannels)),
      mFrameMask(PowerOfTwoAtLeast(config.frameCapacity) - 1),
      mRing(std::make_unique<float[]>((mFrameMask + 1) * 2 * static_cast<size_t>(mChannels)))
{
}

void cSpectrumTap::Write(const float *const *in, const float *const *out, int frames)
{
    if (frames <= 0)
        return;
    const size_t w = mFrameWrite.load(std::memory_order_relaxed);
    const size_t r = mFrameRead.load(std::memory_order_acquire);
    mWrittenFrames.store(mWrittenFrames.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames),
                         std::memory_order_release);
    if (FrameCapacity() - (w - r) < static_cast<size_t>(frames)) {
        mWriterDropped.store(mWriterDropped.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames),
                             std::memory_order_release);
        return;
    }
    // Each plane in at most two runs of the ring.
    const size_t capacity = FrameCapacity();
    const size_t start = w & mFrameMask;
    const size_t first = std::min(static_cast<size_t>(frames), capacity - start);
    const size_t rest = static_cast<size_t>(frames) - first;
    for (int side = 0; side < 2; ++side) {
        const float *const *planes = side == 0 ? in : out;
        for (int c = 0; c < mChannels; ++c) {
            float *ring = &mRing[(static_cast<size_t>(side * mChannels + c)) * capacity];
            std::copy(planes[c], planes[c] + first, ring + start);
            std::copy(planes[c] + first, planes[c] + first + rest, ring);
        }
    }
    mFrameWrite.store(w + static_cast<size_t>(frames), std::memory_order_release);
}

size_t cSpectrumTap::FramesReady() const
{
    return mFrameWrite.load(std::memory_order_acquire) - mFrameRead.load(std::memory_order_relaxed);
}

size_t cSpectrumTap::ReadFrames(float *in, float *out, size_t max, sTapLevels *levels)
{
    const size_t r = mFrameRead.load(std::memory_order_relaxed);
    const size_t n = std::min(max, mFrameWrite.load(std::memory_order_acquire) - r);
    const size_t capacity = FrameCapacity();
    const size_t start = r & mFrameMask;
    const float scale = 1.0f / static_cast<float>(mChannels);
    if (levels) {
        levels->frames = static_cast<int>(n);
        levels->channels = mChannels;
    }
    for (int side = 0; side < 2; ++side) {
        float *mean = side == 0 ? in : out;
        for (int c = 0; c < mChannels; ++c) {
            const float *ring = &mRing[(static_cast<size_t>(side * mChannels + c)) * capacity];
            float peak = 0.0f, squares = 0.0f;
            for (size_t i = 0; i < n; ++i) {
                const float x = ring[(start + i) & mFrameMask];
                if (mean)
                    mean[i] = c == 0 ? x : mean[i] + x;
                peak = std::max(peak, std::fabs(x));
                squares += x * x;
            }
            if (levels) {
                (side == 0 ? levels->inPeak : levels->outPeak)[c] = peak;
                (side == 0 ? levels->inSquares : levels->outSquares)[c] = squares;
            }
        }
        if (mean && mChannels > 1)
            for (size_t i = 0; i < n; ++i)
                mean[i] *= scale;
    }
    mFrameRead.store(r + n, std::memory_order_release);
    return n;
}

size_t cSpectrumTap::SkipFrames(size_t count)
{
    const size_t r = mFrameRead.load(std::memory_order_relaxed);
    const size_t n = std::min(count, mFrameWrite.load(std::memory_order_acquire) - r);
    mFrameRead.store(r + n, std::memory_order_release);
    if (n > 0)
        mReaderDropped.store(mReaderDropped.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
}

} // namespace audio
