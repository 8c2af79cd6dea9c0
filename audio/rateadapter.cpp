#include "audio/rateadapter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace audio {

namespace {

// The bound on what the converters hold back: silence in blocks of
// kBoundBlockFrames for kBoundFrames frames (their pattern of bursts has
// shown its worst by then at every rate tried, 8 kHz to 192 kHz); the
// margin covers the frames between the points looked at.
constexpr int kBoundBlockFrames = 16;
constexpr long kBoundFrames = 1l << 20;
constexpr int kQueueMarginFrames = 32;
// Silence run through the converters at a Reset, in the blocks of the
// stream, so that every buffer they use is allocated before the audio
// thread runs them: at least kWarmBlocks blocks and kWarmFrames frames
// (past the start of their output at every rate).
constexpr int kWarmBlocks = 16;
constexpr long kWarmFrames = 1l << 15;
// The converters work in DFT blocks of 2^7 to 2^8 frames: small blocks keep
// their output steady from one call to the next.
constexpr unsigned kLog2MinDftSize = 7;
constexpr unsigned kLog2LargeDftSize = 8;
// Room for the converters' bursts beyond a block's share.
constexpr int kBurstFrames = 4096;
soxr_t MakeConverter(double from, double to, int channels, soxr_datatype_t inType, soxr_datatype_t outType,
                     const char *&error)
{
    soxr_io_spec_t io = soxr_io_spec(inType, outType);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = kLog2MinDftSize;
    runtime.log2_large_dft_size = kLog2LargeDftSize;
    soxr_error_t e = nullptr;
    soxr_t s = soxr_create(from, to, static_cast<unsigned>(channels), &e, &io, &quality, &runtime);
    if (!s)
        error = e ? e : "the sample-rate converter could not be made";
    return s;
}

} // namespace

cRateAdapter::cRateAdapter(int channels, int rateHz, int maxBlockFrames)
    : mChannels(std::clamp(channels, 1, kMaxChannels)), mRateHz(rateHz), mMaxBlock(std::max(maxBlockFrames, 1))
{
    if (rateHz <= 0) {
        mError = "the sample rate is not positive";
        return;
    }
    mUp = MakeConverter(rateHz, kDesignRateHz, mChannels, SOXR_FLOAT32_S, SOXR_FLOAT64_S, mError);
    mDown = MakeConverter(kDesignRateHz, rateHz, mChannels, SOXR_FLOAT64_S, SOXR_FLOAT32_S, mError);
    const double ratio = static_cast<double>(kDesignRateHz) / rateHz;
    mHighRateMax = static_cast<int>(mMaxBlock * std::max(ratio, 1.0)) + kBurstFrames;
    const int lowMax = mMaxBlock + kBurstFrames;
    mQueueSize = 4 * mMaxBlock + 4 * kBurstFrames;
    mHigh.assign(static_cast<size_t>(mChannels), std::vector<double>(static_cast<size_t>(mHighRateMax)));
    mLow.assign(static_cast<size_t>(mChannels), std::vector<float>(static_cast<size_t>(lowMax)));
    mQueue.assign(static_cast<size_t>(mChannels), std::vector<float>(static_cast<size_t>(mQueueSize)));
    mSilence.assign(static_cast<size_t>(mMaxBlock), 0.0f);
    for (int c = 0; c < mChannels; ++c) {
        mSilencePlanes.push_back(mSilence.data());
        mHighIn.push_back(mHigh[static_cast<size_t>(c)].data());
        mHighOut.push_back(mHigh[static_cast<size_t>(c)].data());
        mLowOut.push_back(mLow[static_cast<size_t>(c)].data());
    }
    if (Valid())
        mWorstBehind = WorstBehind();
    Reset(mMaxBlock);
}

int cRateAdapter::WorstBehind() const
{
    // One channel is enough: the converters' output comes in the same
    // bursts whatever the channel count.
    const char *error = nullptr;
    soxr_t up = MakeConverter(mRateHz, kDesignRateHz, 1, SOXR_FLOAT32_I, SOXR_FLOAT64_I, error);
    soxr_t down = MakeConverter(kDesignRateHz, mRateHz, 1, SOXR_FLOAT64_I, SOXR_FLOAT32_I, error);
    long behind = 0, worst = 0;
    if (up && down) {
        const std::vector<float> silence(kBoundBlockFrames, 0.0f);
        std::vector<double> high(static_cast<size_t>(mHighRateMax));
        std::vector<float> low(static_cast<size_t>(kBoundBlockFrames + kBurstFrames));
        for (long given = 0; given < kBoundFrames; given += kBoundBlockFrames) {
            size_t used = 0, made = 0, usedHigh = 0, back = 0;
            soxr_process(up, silence.data(), kBoundBlockFrames, &used, high.data(), high.size(), &made);
            soxr_process(down, high.data(), made, &usedHigh, low.data(), low.size(), &back);
            behind += kBoundBlockFrames - static_cast<long>(back);
            worst = std::max(worst, behind);
        }
    }
    if (up)
        soxr_delete(up);
    if (down)
        soxr_delete(down);
    return static_cast<int>(worst);
}

cRateAdapter::~cRateAdapter()
{
    if (mUp)
        soxr_delete(mUp);
    if (mDown)
        soxr_delete(mDown);
}

void cRateAdapter::Reset(int blockFrames)
{
    mQueueRead = 0;
    mQueued = 0;
    mUnderruns = 0;
    mLatency = 0;
    if (!Valid())
        return;
    blockFrames = std::clamp(blockFrames, 1, mMaxBlock);
    mBlock = blockFrames;

    // Warm-up: silence through both converters in the stream's blocks,
    // counting how far the output falls behind the input.
    soxr_clear(mUp);
    soxr_clear(mDown);
    long behind = 0, worst = 0;
    const long warmFrames = std::max<long>(static_cast<long>(kWarmBlocks) * blockFrames, kWarmFrames);
    for (long given = 0; given < warmFrames; given += blockFrames) {
        behind += blockFrames - Convert(mSilencePlanes.data(), blockFrames, nullptr, nullptr);
        worst = std::max(worst, behind);
        mQueued = 0; // the warm-up's output is not kept
    }

    // The converters stay as the warm-up left them, holding `behind` frames
    // of silence.  The queue makes up the rest of the latency; from here on
    // every block takes and gives as many frames, so the latency stays the
    // same, and the converters never hold back more than the bound.
    mQueueRead = 0;
    mLatency = static_cast<int>(std::max<long>(worst, mWorstBehind)) + kQueueMarginFrames;
    for (auto &q : mQueue)
        std::fill(q.begin(), q.end(), 0.0f);
    mQueued = mLatency - static_cast<int>(behind);
}

int cRateAdapter::Convert(const float *const *in, int frames, Stage stage, void *context)
{
    size_t used = 0, made = 0;
    soxr_process(mUp, in, static_cast<size_t>(frames), &used, mHighOut.data(), static_cast<size_t>(mHighRateMax),
                 &made);
    if (stage && made > 0)
        stage(context, mHighOut.data(), static_cast<int>(made));
    size_t usedHigh = 0, back = 0;
    soxr_process(mDown, mHighIn.data(), made, &usedHigh, mLowOut.data(), mLow[0].size(), &back);
    Push(mLowOut.data(), static_cast<int>(back));
    return static_cast<int>(back);
}

void cRateAdapter::Push(const float *const *planes, int frames)
{
    frames = std::min(frames, mQueueSize - mQueued); // a full queue drops the excess
    int write = (mQueueRead + mQueued) % mQueueSize;
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, mQueueSize - write);
        for (int c = 0; c < mChannels; ++c)
            std::memcpy(mQueue[static_cast<size_t>(c)].data() + write, planes[c] + done, sizeof(float) * n);
        done += n;
        write = (write + n) % mQueueSize;
    }
    mQueued += frames;
}

void cRateAdapter::Drop(int frames)
{
    const int n = std::min(frames, mQueued);
    if (n < frames)
        ++mUnderruns;
    mQueueRead = (mQueueRead + n) % mQueueSize;
    mQueued -= n;
}

void cRateAdapter::Resynchronise(int frames, Stage stage, void *context)
{
    if (!Valid() || frames <= 0)
        return;
    const int skipped = std::min(frames, mLatency);
    for (int done = 0; done < skipped;) {
        const int n = std::min(skipped - done, mBlock);
        Convert(mSilencePlanes.data(), n, stage, context);
        Drop(n);
        done += n;
    }
}

void cRateAdapter::Process(const float *const *in, float *const *out, int frames, Stage stage, void *context)
{
    frames = std::clamp(frames, 0, mMaxBlock);
    if (!Valid()) {
        for (int c = 0; c < mChannels; ++c)
            std::fill(out[c], out[c] + frames, 0.0f);
        return;
    }
    Convert(in, frames, stage, context);
    const int available = std::min(frames, mQueued);
    for (int done = 0; done < available;) {
        const int n = std::min(available - done, mQueueSize - mQueueRead);
        for (int c = 0; c < mChannels; ++c)
            std::memcpy(out[c] + done, mQueue[static_cast<size_t>(c)].data() + mQueueRead, sizeof(float) * n);
        done += n;
        mQueueRead = (mQueueRead + n) % mQueueSize;
    }
    mQueued -= available;
    if (available < frames) {
        ++mUnderruns;
        for (int c = 0; c < mChannels; ++c)
            std::fill(out[c] + available, out[c] + frames, 0.0f);
    }
}

} // namespace audio
