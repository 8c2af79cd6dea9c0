/*
 * Runs the analysis thread: each wake of Loop makes one Step, which drains the tap through the
 * level meters and, when the spectrum is wanted, through a sliding window that Analyse turns into
 * averaged bands. Results gather in mFrame with two fresh flags, and Publish hands the whole
 * picture over once the rate limit allows. The owner and other threads reach this thread through
 * atomics and mWake; the window, averages and meters belong to it alone and need no lock.
 */
#include "audio/spectrumservice.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace audio {

namespace {

// Steady, so a change of the wall clock cannot upset the quiet and publish intervals.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Frames read from the tap at a time.
constexpr size_t kReadChunk = 4096;

} // namespace

class cSpectrumService::cWorker : public fw::cThread {
public:
    static constexpr int kNice = 10;
    explicit cWorker(cSpectrumService &service) : mService(service) {}
    // Run uses mService, so the thread must have ended before this object goes.
    ~cWorker() override { WaitForExit(); }

protected:
    int Run() override
    {
        // Below the other threads, yet not idle-only: a busy machine still
        // gives the analysis its share.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice);
        mService.Loop(*this);
        return 0;
    }

private:
    cSpectrumService &mService;
};

cSpectrumService::cSpectrumService(const sTapConfig &tap) : mTap(tap) {}

cSpectrumService::~cSpectrumService()
{
    // The members declared after mWorker are destroyed before it, while the thread still uses
    // them, so it has to end here first.
    Stop();
}

void cSpectrumService::Start()
{
    if (mWorker)
        return;
    mWorker = std::make_unique<cWorker>(*this);
    mWorker->Start();
}

void cSpectrumService::Stop()
{
    if (!mWorker)
        return;
    // The order matters: the flag is set before the event, so a thread woken from an unlimited
    // wait sees it and leaves Loop.
    mWorker->Terminate();
    mWake.Set();
    mWorker->WaitForExit();
    mWorker.reset();
}

void cSpectrumService::SetFlowing(bool flowing)
{
    // Stored before the event is set, so the woken thread reads the new value.
    mFlowing.store(flowing, std::memory_order_release);
    if (flowing)
        mWake.Set();
}

void cSpectrumService::SetWanted(bool spectrum, bool meters)
{
    mWantSpectrum.store(spectrum, std::memory_order_release);
    mWantMeters.store(meters, std::memory_order_release);
}

void cSpectrumService::Loop(const fw::cThread &self)
{
    while (!self.ShouldTerminate()) {
        mWakes.fetch_add(1, std::memory_order_acq_rel);
        Step(NowMs());
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        mCpuMicroseconds.store(static_cast<uint64_t>(cpu.tv_sec) * 1000000u + static_cast<uint64_t>(cpu.tv_nsec) / 1000u,
                               std::memory_order_release);
        // Read before the wait: a SetFlowing(true) after this read sets the
        // event, so the wait below ends at once.
        const bool flowing = mFlowing.load(std::memory_order_acquire);
        // mSounding comes first: after the path stops, polling goes on until Step has published
        // the closing picture; only then may the wait be unlimited.
        const int waitMs = mSounding ? kPollMs : flowing ? kIdlePollMs : -1;
        mAsleep.store(waitMs < 0, std::memory_order_release);
        mWake.Wait(waitMs);
        mAsleep.store(false, std::memory_order_release);
    }
}

// Allocates and plans a transform, so Step calls it only when the rate changes. The window starts
// empty, as samples of two rates cannot share one transform.
void cSpectrumService::Restart(int rateHz)
{
    mActiveRate = rateHz;
    const int points = AnalysisPoints(rateHz);
    mAnalyser = std::make_unique<cSpectrumAnalyser>(rateHz, points);
    mIn.assign(static_cast<size_t>(points), 0.0f);
    mOut.assign(static_cast<size_t>(points), 0.0f);
    mFill = 0;
    mInAverage.Reset();
    mOutAverage.Reset();
    mOutPeak.Reset();
    mFrame.inDb = mFrame.outDb = mFrame.outPeakDb = spectrum::SilentBands();
}

void cSpectrumService::Step(int64_t nowMs)
{
    // At least 1, while mActiveRate starts at 0: the first Step therefore builds the analyser and
    // sizes the window before either is used.
    const int rate = std::max(mRateHz.load(std::memory_order_acquire), 1);
    if (rate != mActiveRate)
        Restart(rate);
    const bool wantSpectrum = mWantSpectrum.load(std::memory_order_acquire);
    const bool wantMeters = mWantMeters.load(std::memory_order_acquire);
    if (mClearClips.exchange(false, std::memory_order_acq_rel))
        for (int c = 0; c < kMaxChannels; ++c) {
            mInMeters[c].ClearClip();
            mOutMeters[c].ClearClip();
        }

    bool sound = false;
    sTapLevels levels;
    auto meter = [&] {
        if (levels.frames <= 0)
            return;
        // Sound means that frames arrived, whatever their level; digital silence counts too.
        sound = true;
        if (levels.channels != mMeterChannels) {
            mMeterChannels = levels.channels;
            for (int c = 0; c < kMaxChannels; ++c) {
                mInMeters[c].Reset();
                mOutMeters[c].Reset();
            }
        }
        for (int c = 0; c < levels.channels; ++c) {
            mInMeters[c].Add(levels.inPeak[c], levels.inSquares[c], levels.frames, rate);
            mOutMeters[c].Add(levels.outPeak[c], levels.outSquares[c], levels.frames, rate);
        }
        mFreshMeters = true;
    };

    const size_t points = mIn.size();
    if (!wantSpectrum) {
        // Nothing is analysed: the sound only goes through the meters.
        for (size_t taken = 0, n = 1; n > 0 && taken < points; taken += n) {
            n = mTap.ReadFrames(nullptr, nullptr, kReadChunk, &levels);
            if (n > 0)
                meter();
        }
        // Forgets the partial window, so that old samples are not joined to new ones when the
        // spectrum is wanted again.
        mFill = 0;
        mInAverage.Reset();
        mOutAverage.Reset();
        mOutPeak.Reset();
        mFrame.inDb = mFrame.outDb = mFrame.outPeakDb = spectrum::SilentBands();
    } else {
        // Far behind: only the newest window (and what follows) is needed.
        const size_t ready = mTap.FramesReady();
        if (ready > points) {
            mTap.SkipFrames(ready - points);
            // The frames kept so far no longer adjoin what comes next.
            mFill = 0;
        }
        // At most a window per wake, so that a writer faster than the
        // analysis (a stalled thread catching up) cannot keep it here.
        for (size_t taken = 0; taken < points;) {
            // mFill stays below points between reads, so a result of 0 means the tap is empty.
            const size_t n = mTap.ReadFrames(mIn.data() + mFill, mOut.data() + mFill,
                                             std::min({points - mFill, kReadChunk, points - taken}), &levels);
            if (n == 0)
                break;
            taken += n;
            meter();
            mFill += n;
            if (mFill == points) {
                Analyse();
                // With 8192 points the hop is 2048: the newest 6144 samples move to the front, and
                // 2048 more complete the next window.
                const size_t keep = points - static_cast<size_t>(AnalysisHop(static_cast<int>(points)));
                for (std::vector<float> *v : {&mIn, &mOut})
                    std::copy(v->end() - static_cast<std::ptrdiff_t>(keep), v->end(), v->begin());
                mFill = keep;
            }
        }
    }

    if (sound) {
        mLastSoundMs = nowMs;
        mSounding = true;
    } else if (mSounding && nowMs - mLastSoundMs >= kQuietMs) {
        // The sound stopped: one empty picture, then a fresh start.
        mSounding = false;
        // Clears all but the sequence, which keeps counting. With mSounding already false, Publish
        // leaves the picture inactive.
        mFrame = spectrum::sFrame{mFrame.sequence};
        mFreshMeters = mFreshSpectrum = false;
        mFill = 0;
        mInAverage.Reset();
        mOutAverage.Reset();
        mOutPeak.Reset();
        for (int c = 0; c < kMaxChannels; ++c) {
            mInMeters[c].Reset();
            mOutMeters[c].Reset();
        }
        mMeterChannels = 0;
        Publish(nowMs);
        return;
    }
    if (!wantSpectrum)
        mFreshSpectrum = false;
    if (!wantMeters)
        mFreshMeters = false;
    // 1000 / 30 gives 33 ms; a picture that is too early keeps its flag and goes out on a later
    // wake.
    if ((mFreshSpectrum || mFreshMeters) && nowMs - mLastPublishMs >= 1000 / kMaxFramesPerSecond)
        Publish(nowMs);
}

void cSpectrumService::Analyse()
{
    const size_t points = mIn.size();
    // Time in sound, not on the clock: 2048 / 48000 is about 0.043 s, so several windows analysed
    // in one wake still average correctly.
    const double step = static_cast<double>(AnalysisHop(static_cast<int>(points))) / mActiveRate;
    const eSpectrumSpeed speed = mSpeed.load(std::memory_order_acquire);
    double power[spectrum::kBandCount];
    mAnalyser->AnalysePower(mIn.data(), power);
    mInAverage.Add(power, step, speed);
    mAnalyser->AnalysePower(mOut.data(), power);
    mOutAverage.Add(power, step, speed);
    mInAverage.Levels(mFrame.inDb);
    mOutAverage.Levels(mFrame.outDb);
    mOutPeak.Add(mFrame.outDb, step);
    mFrame.outPeakDb = mOutPeak.Levels();
    mFreshSpectrum = true;
}

void cSpectrumService::Publish(int64_t nowMs)
{
    mLastPublishMs = nowMs;
    mFrame.sequence += 1;
    if (mSounding) {
        mFrame.active = true;
        mFrame.hasInput = true;
        mFrame.meters.channels = mMeterChannels;
        for (int c = 0; c < mMeterChannels; ++c) {
            mFrame.meters.in[static_cast<size_t>(c)] = mInMeters[c].Reading();
            mFrame.meters.out[static_cast<size_t>(c)] = mOutMeters[c].Reading();
        }
    }
    mFreshSpectrum = mFreshMeters = false;
    mHandoff.Publish(mFrame);
    mPublished.fetch_add(1, std::memory_order_acq_rel);
    // Last, so a reader woken by the hook finds the new picture.
    if (mHook)
        mHook();
}

} // namespace audio
