#include "audio/spectrumtap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define FENWAVE_TAP_VECTORS 1
#endif

namespace audio {

namespace {

size_t PowerOfTwoAtLeast(int n)
{
    size_t p = 1;
    while (p < static_cast<size_t>(std::max(n, 2)))
        p <<= 1;
    return p;
}

// A cache line, in floats.
constexpr size_t kLineFloats = 64 / sizeof(float);

// How many floats from p the next cache line starts (0: p is at one).
size_t LineOffset(const float *p)
{
    const size_t floats = reinterpret_cast<uintptr_t>(p) / sizeof(float);
    return (kLineFloats - floats % kLineFloats) % kLineFloats;
}

// Where a block goes in the ring: every plane from start on, first frames,
// and the rest (past the ring's end) from the plane's beginning.
struct sPlaces {
    float *planes;
    size_t capacity; // frames per plane
    size_t start;
    size_t first;
    size_t rest;
};

// A block's planes (the input's channels, then the output's) into the
// ring, in the widest vectors there are.  A block is a few hundred floats
// per plane: the C library's copy spends about as much again on each call
// as on the copying, so these copy inline, plane by plane.  None touches
// memory outside the block's places (the tails are masked or copied singly).
void CopyPlain(const float *const *in, const float *const *out, int channels, const sPlaces &at)
{
    for (int p = 0; p < 2 * channels; ++p) {
        const float *from = p < channels ? in[p] : out[p - channels];
        float *plane = at.planes + static_cast<size_t>(p) * at.capacity;
        std::copy(from, from + at.first, plane + at.start);
        std::copy(from + at.first, from + at.first + at.rest, plane);
    }
}

#if FENWAVE_TAP_VECTORS
[[gnu::target("avx")]] void CopyRunAvx(const float *from, size_t n, float *to)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(to + i, _mm256_loadu_ps(from + i));
    for (; i < n; ++i)
        to[i] = from[i];
}

[[gnu::target("avx")]] void CopyAvx(const float *const *in, const float *const *out, int channels, const sPlaces &at)
{
    for (int p = 0; p < 2 * channels; ++p) {
        const float *from = p < channels ? in[p] : out[p - channels];
        float *plane = at.planes + static_cast<size_t>(p) * at.capacity;
        CopyRunAvx(from, at.first, plane + at.start);
        if (at.rest > 0)
            CopyRunAvx(from + at.first, at.rest, plane);
    }
}

[[gnu::target("avx512f")]] void CopyRunAvx512(const float *from, size_t n, float *to)
{
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(to + i, _mm512_loadu_ps(from + i));
    if (i < n) {
        const __mmask16 tail = static_cast<__mmask16>((1u << (n - i)) - 1u);
        _mm512_mask_storeu_ps(to + i, tail, _mm512_maskz_loadu_ps(tail, from + i));
    }
}

[[gnu::target("avx512f")]] void CopyAvx512(const float *const *in, const float *const *out, int channels, const sPlaces &at)
{
    for (int p = 0; p < 2 * channels; ++p) {
        const float *from = p < channels ? in[p] : out[p - channels];
        float *plane = at.planes + static_cast<size_t>(p) * at.capacity;
        CopyRunAvx512(from, at.first, plane + at.start);
        if (at.rest > 0)
            CopyRunAvx512(from + at.first, at.rest, plane);
    }
}
#endif

int CopyBitsFor(int wanted)
{
#if FENWAVE_TAP_VECTORS
    if (wanted >= 512 && __builtin_cpu_supports("avx512f"))
        return 512;
    if (wanted >= 256 && __builtin_cpu_supports("avx"))
        return 256;
#else
    (void)wanted;
#endif
    return 0;
}

} // namespace

cSpectrumTap::cSpectrumTap(const sTapConfig &config)
    : mChannels(std::clamp(config.channels, 1, kMaxChannels)),
      mCopyBits(CopyBitsFor(config.copyBits)),
      mFrameMask(PowerOfTwoAtLeast(config.frameCapacity) - 1),
      mStore(std::make_unique<float[]>((mFrameMask + 1) * 2 * static_cast<size_t>(mChannels) + kLineFloats)),
      mPlanes(mStore.get() + LineOffset(mStore.get()))
{
}

void cSpectrumTap::Write(const float *const *in, const float *const *out, int frames)
{
    if (frames <= 0)
        return;
    const size_t w = mFrameWrite.load(std::memory_order_relaxed);
    // The reader's position is fetched only when the one seen last leaves
    // too little room: it lives on the reader's cache line, which another
    // core keeps taking.
    const size_t capacity = FrameCapacity();
    if (capacity - (w - mReadSeen) < static_cast<size_t>(frames))
        mReadSeen = mFrameRead.load(std::memory_order_acquire);
    if (capacity - (w - mReadSeen) < static_cast<size_t>(frames)) {
        mWriterDropped.store(mWriterDropped.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames),
                             std::memory_order_release);
        return;
    }
    // Each plane in at most two runs of the ring.
    sPlaces at;
    at.planes = mPlanes;
    at.capacity = capacity;
    at.start = w & mFrameMask;
    at.first = std::min(static_cast<size_t>(frames), capacity - at.start);
    at.rest = static_cast<size_t>(frames) - at.first;
#if FENWAVE_TAP_VECTORS
    if (mCopyBits == 512)
        CopyAvx512(in, out, mChannels, at);
    else if (mCopyBits == 256)
        CopyAvx(in, out, mChannels, at);
    else
#endif
        CopyPlain(in, out, mChannels, at);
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
            const float *ring = mPlanes + static_cast<size_t>(side * mChannels + c) * capacity;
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
