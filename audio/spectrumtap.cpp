#include "spectrumtap.h"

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

// The mean of the channels of frames [from, from + count) into dest's field.
template <float sTapFrame::*kField>
void MixInto(sTapFrame *dest, const float *const *planes, int channels, int from, int count)
{
    if (channels == 1) {
        const float *a = planes[0] + from;
        for (int i = 0; i < count; ++i)
            dest[i].*kField = a[i];
    } else if (channels == 2) {
        const float *a = planes[0] + from, *b = planes[1] + from;
        for (int i = 0; i < count; ++i)
            dest[i].*kField = 0.5f * (a[i] + b[i]);
    } else {
        const float scale = 1.0f / static_cast<float>(channels);
        for (int i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += planes[c][from + i];
            dest[i].*kField = sum * scale;
        }
    }
}

void Measure(const float *x, int frames, float &peak, float &squares)
{
    float p = 0.0f, s = 0.0f;
    for (int i = 0; i < frames; ++i) {
        p = std::max(p, std::fabs(x[i]));
        s += x[i] * x[i];
    }
    peak = p;
    squares = s;
}

} // namespace

cSpectrumTap::cSpectrumTap(const sTapConfig &config)
    : mFrameMask(PowerOfTwoAtLeast(config.frameCapacity) - 1), mLevelMask(PowerOfTwoAtLeast(config.levelCapacity) - 1),
      mFrames(std::make_unique<sTapFrame[]>(mFrameMask + 1)), mLevels(std::make_unique<sTapLevels[]>(mLevelMask + 1))
{
}

void cSpectrumTap::Write(const float *const *in, const float *const *out, int channels, int frames)
{
    if (frames <= 0 || channels <= 0)
        return;
    channels = std::min(channels, kMaxChannels);
    const size_t w = mFrameWrite.load(std::memory_order_relaxed);
    const size_t r = mFrameRead.load(std::memory_order_acquire);
    const size_t lw = mLevelWrite.load(std::memory_order_relaxed);
    const size_t lr = mLevelRead.load(std::memory_order_acquire);
    mWrittenFrames.store(mWrittenFrames.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames),
                         std::memory_order_release);
    if (FrameCapacity() - (w - r) < static_cast<size_t>(frames) || lw - lr > mLevelMask) {
        mDroppedFrames.fetch_add(static_cast<uint64_t>(frames), std::memory_order_acq_rel);
        return;
    }
    // The frames, in at most two runs of the ring.
    const size_t start = w & mFrameMask;
    const int first = static_cast<int>(std::min<size_t>(static_cast<size_t>(frames), FrameCapacity() - start));
    MixInto<&sTapFrame::in>(&mFrames[start], in, channels, 0, first);
    MixInto<&sTapFrame::out>(&mFrames[start], out, channels, 0, first);
    if (first < frames) {
        MixInto<&sTapFrame::in>(&mFrames[0], in, channels, first, frames - first);
        MixInto<&sTapFrame::out>(&mFrames[0], out, channels, first, frames - first);
    }
    mFrameWrite.store(w + static_cast<size_t>(frames), std::memory_order_release);

    sTapLevels &levels = mLevels[lw & mLevelMask];
    levels.frames = frames;
    levels.channels = channels;
    for (int c = 0; c < channels; ++c) {
        Measure(in[c], frames, levels.inPeak[c], levels.inSquares[c]);
        Measure(out[c], frames, levels.outPeak[c], levels.outSquares[c]);
    }
    mLevelWrite.store(lw + 1, std::memory_order_release);
}

size_t cSpectrumTap::FramesReady() const
{
    return mFrameWrite.load(std::memory_order_acquire) - mFrameRead.load(std::memory_order_relaxed);
}

size_t cSpectrumTap::ReadFrames(sTapFrame *out, size_t max)
{
    const size_t r = mFrameRead.load(std::memory_order_relaxed);
    const size_t n = std::min(max, mFrameWrite.load(std::memory_order_acquire) - r);
    const size_t start = r & mFrameMask;
    const size_t first = std::min(n, FrameCapacity() - start);
    std::copy(&mFrames[start], &mFrames[start] + first, out);
    std::copy(&mFrames[0], &mFrames[0] + (n - first), out + first);
    mFrameRead.store(r + n, std::memory_order_release);
    return n;
}

size_t cSpectrumTap::SkipFrames(size_t count)
{
    const size_t r = mFrameRead.load(std::memory_order_relaxed);
    const size_t n = std::min(count, mFrameWrite.load(std::memory_order_acquire) - r);
    mFrameRead.store(r + n, std::memory_order_release);
    mDroppedFrames.fetch_add(n, std::memory_order_acq_rel);
    return n;
}

bool cSpectrumTap::ReadLevels(sTapLevels &out)
{
    const size_t r = mLevelRead.load(std::memory_order_relaxed);
    if (mLevelWrite.load(std::memory_order_acquire) == r)
        return false;
    out = mLevels[r & mLevelMask];
    mLevelRead.store(r + 1, std::memory_order_release);
    return true;
}

} // namespace audio
