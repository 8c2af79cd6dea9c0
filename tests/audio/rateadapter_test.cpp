// The rate adapter against its promise: every sample comes out exactly the
// reported latency after it went in, at every rate a server may run and
// every period, for seconds of stream (the converters' bursts drift against
// the blocks for a long time before they repeat); and after a gap in the
// stream and a resynchronisation, exactly the latency after it went in on
// the stream's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "audio/rateadapter.h"

using namespace audio;

namespace {

constexpr int kChannels = 2;
constexpr int kSearchFrames = 8192; // beyond the largest latency
constexpr int kMargin = 64;         // frames looked at beyond where a pulse is due

// A stream on a clock: blocks of period frames at frame times 0, period, ...;
// Skip leaves frames out (a gap: no block is processed for them).  In gets
// pulses of 1.0 at given frame times; Out keeps what came out by frame time.
class cClockedStream {
public:
    cClockedStream(int rateHz, int period, long frames)
        : mAdapter(kChannels, rateHz, 8192), mPeriod(period), mIn(static_cast<size_t>(frames)),
          mOut(static_cast<size_t>(frames), 0.0f), mWritten(static_cast<size_t>(frames), 0)
    {
        mAdapter.Reset(period);
    }
    cRateAdapter &Adapter() { return mAdapter; }
    void PulseAt(long t) { mIn[static_cast<size_t>(t)] = 1.0f; }
    long Now() const { return mNow; }
    // Processes blocks until frame time until.
    void RunTo(long until)
    {
        for (; mNow + mPeriod <= until; mNow += mPeriod) {
            const float *in[kChannels] = {&mIn[static_cast<size_t>(mNow)], &mIn[static_cast<size_t>(mNow)]};
            float *out[kChannels] = {&mOut[static_cast<size_t>(mNow)], mScratch};
            mAdapter.Process(in, out, mPeriod, nullptr, nullptr);
            std::fill(mWritten.begin() + mNow, mWritten.begin() + mNow + mPeriod, 1);
        }
    }
    void Skip(long frames, bool resynchronise)
    {
        mNow += frames;
        if (resynchronise)
            mAdapter.Resynchronise(static_cast<int>(frames), nullptr, nullptr);
    }
    // Frames from t to the largest sample of the window frames after it, -1
    // when none came out there.
    int DelayFrom(long t, int window) const
    {
        long best = -1;
        for (long i = t; i < t + window && i < static_cast<long>(mOut.size()); ++i)
            if (mWritten[static_cast<size_t>(i)] && std::abs(mOut[static_cast<size_t>(i)]) > 0.1f &&
                (best < 0 || std::abs(mOut[static_cast<size_t>(i)]) > std::abs(mOut[static_cast<size_t>(best)])))
                best = i;
        return best < 0 ? -1 : static_cast<int>(best - t);
    }

private:
    cRateAdapter mAdapter;
    int mPeriod;
    std::vector<float> mIn, mOut;
    std::vector<uint8_t> mWritten;
    float mScratch[8192];
    long mNow = 0;
};

} // namespace

// Pulses every third of a second for ten seconds come out exactly the
// latency late, and the queue never runs dry; the latency is the same for
// every period at a rate.
TEST(RateAdapter, EveryPulseTakesTheLatencyAtEveryRateAndPeriod)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kSeconds = 3;
#else
    constexpr int kSeconds = 10;
#endif
    for (const int rate : {8000, 22050, 32000, 44100, 88200, 96000, 176400, 192000}) {
        std::map<int, int> latencies; // latency -> periods
        for (const int period : {16, 64, 256, 1024, 4096}) {
            const long frames = static_cast<long>(kSeconds) * rate;
            cClockedStream s(rate, period, frames + kSearchFrames);
            ASSERT_TRUE(s.Adapter().Valid()) << s.Adapter().Error();
            const int latency = s.Adapter().LatencyFrames();
            ++latencies[latency];
            std::vector<long> pulses;
            for (long t = rate / 4 + 7; t < frames - rate / 4; t += rate / 3 + 11) {
                s.PulseAt(t);
                pulses.push_back(t);
            }
            s.RunTo(frames + kSearchFrames);
            int wrong = 0;
            for (long t : pulses)
                wrong += s.DelayFrom(t, latency + kMargin) != latency;
            EXPECT_EQ(wrong, 0) << rate << " Hz, period " << period << ": of " << pulses.size() << " pulses";
            EXPECT_EQ(s.Adapter().Underruns(), 0) << rate << " Hz, period " << period;
        }
        EXPECT_EQ(latencies.size(), 1u) << rate << " Hz: the latency depends on the period";
    }
}

// A gap in the stream (shorter than the latency, and longer), then a
// resynchronisation: a pulse inside the adapter during the gap that is due
// after it, and a pulse after the gap, come out exactly the latency after
// they went in on the stream's clock; one due during the gap is gone.
// Without the resynchronisation the pulse in flight comes the gap late.
TEST(RateAdapter, ResynchronisedAfterAGapEverySampleIsOnTime)
{
    constexpr int kPeriod = 64;
    struct sCase {
        int rate;
        int gapPeriods;
        bool resynchronise;
    };
    for (const sCase c : {sCase{44100, 3, true}, sCase{44100, 40, true}, sCase{192000, 5, true},
                          sCase{192000, 100, true}, sCase{44100, 3, false}}) {
        const long frames = c.rate;
        cClockedStream s(c.rate, kPeriod, frames + 4 * kSearchFrames);
        const int latency = s.Adapter().LatencyFrames();
        const long gap = static_cast<long>(c.gapPeriods) * kPeriod;
        const long gapAt = (frames / 2 / kPeriod) * kPeriod;
        // In flight across the gap and due after it (when the gap is shorter
        // than the latency), due during the gap, and after the gap.
        const long inFlight = gapAt - latency + gap + 3 * kPeriod + 5;
        const long dueInGap = gapAt - latency + gap / 4;
        const long after = gapAt + gap + 2 * latency + 13;
        for (long t : {inFlight, dueInGap, after})
            s.PulseAt(t);
        s.RunTo(gapAt);
        s.Skip(gap, c.resynchronise);
        s.RunTo(frames + 4 * kSearchFrames);
        const std::string what = std::to_string(c.rate) + " Hz, gap of " + std::to_string(gap) + " frames" +
                                 (c.resynchronise ? "" : ", not resynchronised");
        if (inFlight < gapAt) {
            EXPECT_EQ(s.DelayFrom(inFlight, latency + static_cast<int>(gap) + kMargin),
                      c.resynchronise ? latency : latency + gap)
                << what << ": in flight";
        }
        if (c.resynchronise) {
            // Neither when it was due (in the gap) nor the gap later.
            EXPECT_EQ(s.DelayFrom(dueInGap + latency + gap - kMargin / 2, kMargin), -1) << what << ": due in the gap";
            EXPECT_EQ(s.DelayFrom(after, latency + kMargin), latency) << what << ": after the gap";
        }
        EXPECT_EQ(s.Adapter().Underruns(), 0) << what;
    }
}
