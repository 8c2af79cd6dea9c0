#include "audio/biquadengine.h"

#include <algorithm>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace audio {

namespace {

// Two lanes of doubles: one channel pair.
typedef double v2d __attribute__((vector_size(16)));

// Sets flush-to-zero and denormals-are-zero for its lifetime.  Touches only
// the floating-point control register: no system call.
class cDenormalGuard {
public:
#if defined(__SSE__)
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR.FTZ
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR.DAZ
    cDenormalGuard() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | kFlushToZero | kDenormalsAreZero); }
    ~cDenormalGuard() { _mm_setcsr(mSaved); }

private:
    unsigned mSaved;
#elif defined(__aarch64__)
    static constexpr unsigned long kFlushToZero = 1ul << 24; // FPCR.FZ
    cDenormalGuard() : mSaved(__builtin_aarch64_get_fpcr64()) { __builtin_aarch64_set_fpcr64(mSaved | kFlushToZero); }
    ~cDenormalGuard() { __builtin_aarch64_set_fpcr64(mSaved); }

private:
    unsigned long mSaved;
#else
    cDenormalGuard() = default;
#endif
};

// One band's history: x[n-1], x[n-2] of its input (the previous band's
// output history) and y[n-1], y[n-2] of its output; h[b] is band b's input.
struct sHistory {
    v2d h[kBandCount + 1][2];
};

// The cascade for one frame of a pair.  B3 y[n-1] is added last so that the
// recursion's path through the band is one multiply and one add.
[[gnu::always_inline]] inline v2d Cascade(const double (&c)[kBandCount][kCoefficientCount], sHistory &s, v2d x)
{
#pragma GCC unroll 4
    for (int b = 0; b < kBandCount; ++b) {
        const v2d y = (c[b][0] * x + c[b][1] * s.h[b][0] + c[b][2] * s.h[b][1] + c[b][4] * s.h[b + 1][1]) +
                      c[b][3] * s.h[b + 1][0];
        s.h[b][1] = s.h[b][0];
        s.h[b][0] = x;
        x = y;
    }
    s.h[kBandCount][1] = s.h[kBandCount][0];
    s.h[kBandCount][0] = x;
    return x;
}

void ToCoefficients(const sEqSettings &s, double (&c)[kBandCount][kCoefficientCount])
{
    for (int b = 0; b < kBandCount; ++b)
        for (int k = 0; k < kCoefficientCount; ++k)
            c[b][k] = static_cast<double>(s.stored[b][k]) * kStoredToCoefficient; // exact: a power of two
}

} // namespace

struct cBiquadEngine::sPairState {
    sHistory run;  // the running bands
    sHistory next; // the bands faded to, while a crossfade runs
};

cBiquadEngine::cBiquadEngine(const sEngineConfig &config, const sEqSettings &initial)
    : mChannels(std::clamp(config.channels, 1, kMaxChannels)),
      mPairs((mChannels + 1) / 2),
      mCrossfadeFrames(std::max(config.crossfadeFrames, 0)),
      mLevelRampFrames(std::max(config.levelRampFrames, 0)),
      mTarget(initial),
      mLevelTarget(initial.level),
      mGain(LevelGain(initial.level)),
      mGainTarget(mGain),
      mPairState(static_cast<size_t>(mPairs))
{
    ToCoefficients(initial, mActive);
    Reset();
}

cBiquadEngine::~cBiquadEngine() = default;

void cBiquadEngine::Reset()
{
    for (auto &p : mPairState)
        p = sPairState{};
    if (mPendingBands || mFadeLeft > 0)
        ToCoefficients(mTarget, mActive);
    mPendingBands = false;
    mFadeLeft = 0;
    mFadePos = 0;
    mGain = mGainTarget = LevelGain(mLevelTarget);
    mGainStep = 0.0;
    mRampLeft = 0;
}

void cBiquadEngine::SetSettings(const sEqSettings &settings)
{
    if (settings.stored != mTarget.stored) {
        mTarget.stored = settings.stored;
        mPendingBands = true;
    }
    mTarget.level = settings.level;
    if (settings.level != mLevelTarget) {
        mLevelTarget = settings.level;
        StartLevelChange();
    }
}

void cBiquadEngine::StartBandChange()
{
    mPendingBands = false;
    if (mCrossfadeFrames == 0) {
        ToCoefficients(mTarget, mActive);
        return;
    }
    ToCoefficients(mTarget, mNext);
    for (auto &p : mPairState)
        p.next = p.run;
    mFadeLeft = mCrossfadeFrames;
    mFadePos = 0;
}

void cBiquadEngine::StartLevelChange()
{
    mGainTarget = LevelGain(mLevelTarget);
    if (mLevelRampFrames == 0) {
        mGain = mGainTarget;
        mGainStep = 0.0;
        mRampLeft = 0;
        return;
    }
    mGainStep = (mGainTarget - mGain) / mLevelRampFrames;
    mRampLeft = mLevelRampFrames;
}

void cBiquadEngine::Process(const float *const *in, float *const *out, int frames)
{
    ProcessAny(in, out, frames);
}

void cBiquadEngine::Process(const double *const *in, double *const *out, int frames)
{
    ProcessAny(in, out, frames);
}

template <class Sample>
void cBiquadEngine::ProcessAny(const Sample *const *in, Sample *const *out, int frames)
{
    cDenormalGuard guard;
    int done = 0;
    while (done < frames) {
        if (mFadeLeft == 0 && mPendingBands)
            StartBandChange();
        int n = frames - done;
        if (mFadeLeft > 0)
            n = std::min(n, mFadeLeft);
        if (mRampLeft > 0)
            n = std::min(n, mRampLeft);
        if (mFadeLeft > 0)
            RunSegment<true>(in, out, done, n);
        else
            RunSegment<false>(in, out, done, n);
        done += n;

        if (mRampLeft > 0) {
            mRampLeft -= n;
            mGain = mRampLeft == 0 ? mGainTarget : mGain + mGainStep * n;
            if (mRampLeft == 0)
                mGainStep = 0.0;
        }
        if (mFadeLeft > 0) {
            mFadeLeft -= n;
            mFadePos += n;
            if (mFadeLeft == 0) {
                std::copy(&mNext[0][0], &mNext[0][0] + kBandCount * kCoefficientCount, &mActive[0][0]);
                for (auto &p : mPairState)
                    p.run = p.next;
            }
        }
    }
}

template <bool kFade, class Sample>
void cBiquadEngine::RunSegment(const Sample *const *in, Sample *const *out, int offset, int frames)
{
    const double fadeStep = kFade ? 1.0 / mCrossfadeFrames : 0.0;
    for (int p = 0; p < mPairs; ++p) {
        const int a = 2 * p;
        const bool paired = a + 1 < mChannels;
        const Sample *inA = in[a] + offset;
        const Sample *inB = paired ? in[a + 1] + offset : nullptr;
        Sample *outA = out[a] + offset;
        Sample *outB = paired ? out[a + 1] + offset : nullptr;

        // Locals, so that writes through out cannot be taken to change them.
        double active[kBandCount][kCoefficientCount];
        double upcoming[kBandCount][kCoefficientCount];
        std::copy(&mActive[0][0], &mActive[0][0] + kBandCount * kCoefficientCount, &active[0][0]);
        if constexpr (kFade)
            std::copy(&mNext[0][0], &mNext[0][0] + kBandCount * kCoefficientCount, &upcoming[0][0]);
        const double gainStep = mGainStep;
        sHistory run = mPairState[static_cast<size_t>(p)].run;
        sHistory next = mPairState[static_cast<size_t>(p)].next;
        double gain = mGain;
        double fade = kFade ? (mFadePos + 1) * fadeStep : 0.0;
        for (int n = 0; n < frames; ++n) {
            const v2d x = {static_cast<double>(inA[n]), paired ? static_cast<double>(inB[n]) : 0.0};
            v2d y = Cascade(active, run, x);
            if constexpr (kFade) {
                const v2d yNext = Cascade(upcoming, next, x);
                y = y + (yNext - y) * fade;
                fade += fadeStep;
            }
            y = y * gain;
            gain += gainStep;
            outA[n] = static_cast<Sample>(y[0]);
            if (paired)
                outB[n] = static_cast<Sample>(y[1]);
        }
        mPairState[static_cast<size_t>(p)].run = run;
        if constexpr (kFade)
            mPairState[static_cast<size_t>(p)].next = next;
    }
}

} // namespace audio
