#pragma GCC diagnostic ignored "-Wpsabi" // four-lane values never cross a call (see Cascade)
#include "audio/biquadengine.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define FENWAVE_ENGINE_AVX 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__)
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
    // The caller's control word is kept and put back by the destructor, so the changed rounding of
    // tiny values ends with the Process call.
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
// Lane is v2d (a channel pair, one channel per lane) or double (one channel).
template <class Lane>
struct sHistoryOf {
    Lane h[kBandCount + 1][2];
};
using sHistory = sHistoryOf<v2d>;

// The cascade for one frame.  B3 y[n-1] is added last so that the
// recursion's path through the band is one multiply and one add.  With Lane
// v2d and Coefficient v2d (each coefficient in both lanes) every lane gets
// exactly the operations, in the same order, that Lane and Coefficient
// double give one channel: the vector path's output is the scalar path's,
// bit for bit (the file is built without contraction into fused
// multiply-adds).
//
// One expression for every lane width (the macro), so each width runs the
// same operations in the same order.  Always inlined; the four-lane form is
// built for AVX like the functions that call it, so no four-lane value ever
// crosses a call into code built without AVX (the ABI -Wpsabi warns of is
// never used; the warning is off for this file).
#define FENWAVE_CASCADE_BODY                                                                                     \
    _Pragma("GCC unroll 4") for (int b = 0; b < kBandCount; ++b)                                               \
    {                                                                                                            \
        const auto y = (c[b][0] * x + c[b][1] * s.h[b][0] + c[b][2] * s.h[b][1] + c[b][4] * s.h[b + 1][1]) +    \
                       c[b][3] * s.h[b + 1][0];                                                                  \
        s.h[b][1] = s.h[b][0];                                                                                   \
        s.h[b][0] = x;                                                                                           \
        x = y;                                                                                                   \
    }                                                                                                            \
    s.h[kBandCount][1] = s.h[kBandCount][0];                                                                     \
    s.h[kBandCount][0] = x;                                                                                      \
    return x;

template <class Lane, class Coefficient>
[[gnu::always_inline]] inline Lane Cascade(const Coefficient (&c)[kBandCount][kCoefficientCount],
                                           sHistoryOf<Lane> &s, Lane x)
{
    FENWAVE_CASCADE_BODY
}

// A frame of a pair from two planes, and back: for float samples one
// conversion for both lanes (each lane converted exactly as a scalar
// conversion converts it).
[[gnu::always_inline]] inline v2d LoadPair(const double *a, const double *b, int n)
{
    return v2d{a[n], b[n]};
}
[[gnu::always_inline]] inline void StorePair(double *a, double *b, int n, v2d y)
{
    a[n] = y[0];
    b[n] = y[1];
}
#if defined(__SSE2__)
[[gnu::always_inline]] inline v2d LoadPair(const float *a, const float *b, int n)
{
    return reinterpret_cast<v2d>(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a + n), _mm_load_ss(b + n))));
}
[[gnu::always_inline]] inline void StorePair(float *a, float *b, int n, v2d y)
{
    const __m128 f = _mm_cvtpd_ps(reinterpret_cast<__m128d>(y));
    _mm_store_ss(a + n, f);
    _mm_store_ss(b + n, _mm_shuffle_ps(f, f, 1));
}
#else
[[gnu::always_inline]] inline v2d LoadPair(const float *a, const float *b, int n)
{
    return v2d{static_cast<double>(a[n]), static_cast<double>(b[n])};
}
[[gnu::always_inline]] inline void StorePair(float *a, float *b, int n, v2d y)
{
    a[n] = static_cast<float>(y[0]);
    b[n] = static_cast<float>(y[1]);
}
#endif

#if FENWAVE_ENGINE_AVX
// Four lanes of doubles: two channel pairs, in one AVX register (used where
// the processor has AVX; the functions below are built for it).
typedef double v4d __attribute__((vector_size(32)));

// The four-lane cascade, built for AVX like its callers (a four-lane value
// may not be handed to code built without AVX).
[[gnu::target("avx"), gnu::always_inline]] inline v4d Cascade(const v4d (&c)[kBandCount][kCoefficientCount],
                                                              sHistoryOf<v4d> &s, v4d x)
{
    FENWAVE_CASCADE_BODY
}

[[gnu::target("avx"), gnu::always_inline]] inline v4d LoadQuad(const double *const *p, int n)
{
    return v4d{p[0][n], p[1][n], p[2][n], p[3][n]};
}
[[gnu::target("avx"), gnu::always_inline]] inline void StoreQuad(double *const *p, int n, v4d y)
{
    p[0][n] = y[0];
    p[1][n] = y[1];
    p[2][n] = y[2];
    p[3][n] = y[3];
}
[[gnu::target("avx"), gnu::always_inline]] inline v4d LoadQuad(const float *const *p, int n)
{
    return reinterpret_cast<v4d>(_mm256_cvtps_pd(_mm_setr_ps(p[0][n], p[1][n], p[2][n], p[3][n])));
}
[[gnu::target("avx"), gnu::always_inline]] inline void StoreQuad(float *const *p, int n, v4d y)
{
    const __m128 f = _mm256_cvtpd_ps(reinterpret_cast<__m256d>(y));
    _mm_store_ss(p[0] + n, f);
    _mm_store_ss(p[1] + n, _mm_shuffle_ps(f, f, 1));
    _mm_store_ss(p[2] + n, _mm_shuffle_ps(f, f, 2));
    _mm_store_ss(p[3] + n, _mm_shuffle_ps(f, f, 3));
}
#endif

// One lane of a pair's history, and back.
sHistoryOf<double> LaneOf(const sHistory &s, int lane)
{
    sHistoryOf<double> one;
    for (int b = 0; b <= kBandCount; ++b)
        for (int k = 0; k < 2; ++k)
            one.h[b][k] = s.h[b][k][lane];
    return one;
}
void SetLane(sHistory &s, int lane, const sHistoryOf<double> &one)
{
    for (int b = 0; b <= kBandCount; ++b)
        for (int k = 0; k < 2; ++k)
            s.h[b][k][lane] = one.h[b][k];
}

// For example, the stored value 1048576 becomes 1048576 x 8 / 8388608 = 1.0.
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
      mReference(config.scalarReference),
#if defined(__x86_64__)
      mQuads(!config.scalarReference && config.fourLanes && __builtin_cpu_supports("avx")),
#else
      mQuads(false),
#endif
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

// Clears the filter histories and jumps straight to the latest settings, with no fade or ramp.
void cBiquadEngine::Reset()
{
    for (auto &p : mPairState)
        p = sPairState{};
    // mTarget holds the newest bands, whether they still wait or are being faded to, so a cut-off
    // fade does not leave the old ones active.
    if (mPendingBands || mFadeLeft > 0)
        ToCoefficients(mTarget, mActive);
    mPendingBands = false;
    mFadeLeft = 0;
    mFadePos = 0;
    mGain = mGainTarget = LevelGain(mLevelTarget);
    mGainStep = 0.0;
    mRampLeft = 0;
}

// Bands are only marked as pending, so several changes during one crossfade collapse into the
// last. Unchanged settings restart nothing.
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
    // The new bands start from the history of the running ones; starting from zeros would add a
    // transient of their own to the fade.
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
    // The ramp is linear in gain and starts from the present gain, so a change in mid-ramp makes
    // no jump. From 0 dB to level -1536 (-6 dB, gain 0.501) over 480 frames, the step is about
    // -0.00104.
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
        // A segment stops at whichever ends first. With 256 frames to do, 100 left in the fade and
        // 60 in the ramp, the segments are 60, 40 and, if no band change is pending, 156.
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
            // The last segment sets the target itself, so rounding in the steps does not remain in
            // the gain.
            mGain = mRampLeft == 0 ? mGainTarget : mGain + mGainStep * n;
            if (mRampLeft == 0)
                mGainStep = 0.0;
        }
        if (mFadeLeft > 0) {
            mFadeLeft -= n;
            mFadePos += n;
            if (mFadeLeft == 0) {
                // The histories move along with the coefficients, since the old bands' past
                // outputs do not belong to the new filters.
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
    for (int p = 0; p < mPairs; ++p) {
        const int a = 2 * p;
        const bool paired = a + 1 < mChannels;
#if FENWAVE_ENGINE_AVX
        if (mQuads && a + 3 < mChannels) { // this pair and the next, four lanes
            const Sample *quadIn[4] = {in[a] + offset, in[a + 1] + offset, in[a + 2] + offset, in[a + 3] + offset};
            Sample *quadOut[4] = {out[a] + offset, out[a + 1] + offset, out[a + 2] + offset, out[a + 3] + offset};
            if (mGainStep == 0.0)
                RunQuad<kFade, false>(quadIn, quadOut, frames, p);
            else
                RunQuad<kFade, true>(quadIn, quadOut, frames, p);
            ++p;
            continue;
        }
#endif
        if (mReference || !paired) {
            for (int lane = 0; lane < (paired ? 2 : 1); ++lane)
                RunLane<kFade>(in[a + lane] + offset, out[a + lane] + offset, frames, p, lane);
        } else if (mGainStep == 0.0) {
            RunPair<kFade, false>(in[a] + offset, in[a + 1] + offset, out[a] + offset, out[a + 1] + offset, frames,
                                  p);
        } else {
            RunPair<kFade, true>(in[a] + offset, in[a + 1] + offset, out[a] + offset, out[a + 1] + offset, frames,
                                 p);
        }
    }
}

template <bool kFade, bool kRamp, class Sample>
void cBiquadEngine::RunPair(const Sample *inA, const Sample *inB, Sample *outA, Sample *outB, int frames, int pair)
{
    // Locals, so that writes through out cannot be taken to change them;
    // each coefficient in both lanes.
    v2d active[kBandCount][kCoefficientCount];
    v2d upcoming[kBandCount][kCoefficientCount];
    for (int b = 0; b < kBandCount; ++b)
        for (int k = 0; k < kCoefficientCount; ++k) {
            active[b][k] = v2d{mActive[b][k], mActive[b][k]};
            if constexpr (kFade)
                upcoming[b][k] = v2d{mNext[b][k], mNext[b][k]};
        }
    sPairState &state = mPairState[static_cast<size_t>(pair)];
    sHistory run = state.run;
    sHistory next = state.next;
    const double fadeStep = kFade ? 1.0 / mCrossfadeFrames : 0.0;
    double fade = kFade ? (mFadePos + 1) * fadeStep : 0.0;
    const double gainStep = mGainStep;
    double gain = mGain;
    const v2d steadyGain = {gain, gain};
    for (int n = 0; n < frames; ++n) {
        const v2d x = LoadPair(inA, inB, n);
        v2d y = Cascade(active, run, x);
        if constexpr (kFade) {
            const v2d yNext = Cascade(upcoming, next, x);
            y = y + (yNext - y) * fade;
            fade += fadeStep;
        }
        if constexpr (kRamp) {
            y = y * gain;
            gain += gainStep;
        } else {
            y = y * steadyGain;
        }
        StorePair(outA, outB, n, y);
    }
    state.run = run;
    if constexpr (kFade)
        state.next = next;
}

#if FENWAVE_ENGINE_AVX
template <bool kFade, bool kRamp, class Sample>
[[gnu::target("avx")]] void cBiquadEngine::RunQuad(const Sample *const *in, Sample *const *out, int frames,
                                                    int pair)
{
    v4d active[kBandCount][kCoefficientCount];
    v4d upcoming[kBandCount][kCoefficientCount];
    for (int b = 0; b < kBandCount; ++b)
        for (int k = 0; k < kCoefficientCount; ++k) {
            const double c = mActive[b][k], u = mNext[b][k];
            active[b][k] = v4d{c, c, c, c};
            if constexpr (kFade)
                upcoming[b][k] = v4d{u, u, u, u};
        }
    sPairState &first = mPairState[static_cast<size_t>(pair)];
    sPairState &second = mPairState[static_cast<size_t>(pair + 1)];
    sHistoryOf<v4d> run, next;
    for (int b = 0; b <= kBandCount; ++b)
        for (int k = 0; k < 2; ++k) {
            run.h[b][k] = v4d{first.run.h[b][k][0], first.run.h[b][k][1], second.run.h[b][k][0],
                              second.run.h[b][k][1]};
            next.h[b][k] = v4d{first.next.h[b][k][0], first.next.h[b][k][1], second.next.h[b][k][0],
                               second.next.h[b][k][1]};
        }
    const double fadeStep = kFade ? 1.0 / mCrossfadeFrames : 0.0;
    double fade = kFade ? (mFadePos + 1) * fadeStep : 0.0;
    const double gainStep = mGainStep;
    double gain = mGain;
    const v4d steadyGain = {gain, gain, gain, gain};
    for (int n = 0; n < frames; ++n) {
        const v4d x = LoadQuad(in, n);
        v4d y = Cascade(active, run, x);
        if constexpr (kFade) {
            const v4d yNext = Cascade(upcoming, next, x);
            y = y + (yNext - y) * fade;
            fade += fadeStep;
        }
        if constexpr (kRamp) {
            y = y * gain;
            gain += gainStep;
        } else {
            y = y * steadyGain;
        }
        StoreQuad(out, n, y);
    }
    for (int b = 0; b <= kBandCount; ++b)
        for (int k = 0; k < 2; ++k) {
            first.run.h[b][k] = v2d{run.h[b][k][0], run.h[b][k][1]};
            second.run.h[b][k] = v2d{run.h[b][k][2], run.h[b][k][3]};
            if constexpr (kFade) {
                first.next.h[b][k] = v2d{next.h[b][k][0], next.h[b][k][1]};
                second.next.h[b][k] = v2d{next.h[b][k][2], next.h[b][k][3]};
            }
        }
}
#endif

template <bool kFade, class Sample>
void cBiquadEngine::RunLane(const Sample *in, Sample *out, int frames, int pair, int lane)
{
    double active[kBandCount][kCoefficientCount];
    double upcoming[kBandCount][kCoefficientCount];
    std::copy(&mActive[0][0], &mActive[0][0] + kBandCount * kCoefficientCount, &active[0][0]);
    if constexpr (kFade)
        std::copy(&mNext[0][0], &mNext[0][0] + kBandCount * kCoefficientCount, &upcoming[0][0]);
    sPairState &state = mPairState[static_cast<size_t>(pair)];
    sHistoryOf<double> run = LaneOf(state.run, lane);
    sHistoryOf<double> next = LaneOf(state.next, lane);
    const double fadeStep = kFade ? 1.0 / mCrossfadeFrames : 0.0;
    double fade = kFade ? (mFadePos + 1) * fadeStep : 0.0;
    const double gainStep = mGainStep;
    double gain = mGain;
    for (int n = 0; n < frames; ++n) {
        const double x = static_cast<double>(in[n]);
        double y = Cascade(active, run, x);
        if constexpr (kFade) {
            const double yNext = Cascade(upcoming, next, x);
            y = y + (yNext - y) * fade;
            fade += fadeStep;
        }
        y = y * gain;
        gain += gainStep;
        out[n] = static_cast<Sample>(y);
    }
    SetLane(state.run, lane, run);
    if constexpr (kFade)
        SetLane(state.next, lane, next);
}

} // namespace audio
