/*
 * Runs the biquad engine on a stream of any rate, in one of two ways fixed at construction. At the
 * design rate Process hands the caller's planes straight to the engine. At another rate the
 * adapter converts and calls back through RunEngine, and validity, errors and latency are then the
 * adapter's.
 */
#include "audio/eqprocessor.h"

#include <algorithm>

#include "audio/rateadapter.h"

namespace audio {

namespace {
sEngineConfig EngineConfig(const sProcessorConfig &c)
{
    sEngineConfig e;
    e.channels = c.channels;
    e.crossfadeFrames = c.crossfadeFrames;
    e.levelRampFrames = c.levelRampFrames;
    return e;
}
} // namespace

cEqProcessor::cEqProcessor(const sProcessorConfig &config, const sEqSettings &initial)
    : mRateHz(config.rateHz), mMaxBlock(std::clamp(config.maxBlockFrames, 1, kMaxBlockFrames)),
      mEngine(EngineConfig(config), initial)
{
    if (mRateHz != kDesignRateHz)
        mAdapter = std::make_unique<cRateAdapter>(mEngine.Channels(), mRateHz, mMaxBlock);
}

// Defined here because the header only declares cRateAdapter, and unique_ptr needs the whole type
// to delete it.
cEqProcessor::~cEqProcessor() = default;

bool cEqProcessor::Valid() const
{
    return !mAdapter || mAdapter->Valid();
}

const char *cEqProcessor::Error() const
{
    return mAdapter ? mAdapter->Error() : nullptr;
}

void cEqProcessor::Reset(int blockFrames)
{
    mEngine.Reset();
    if (mAdapter)
        mAdapter->Reset(blockFrames);
}

int cEqProcessor::LatencyFrames() const
{
    return mAdapter ? mAdapter->LatencyFrames() : 0;
}

void cEqProcessor::RunEngine(void *context, double *const *planes, int frames)
{
    // The same planes serve as input and output: the engine works in place on the adapter's
    // buffers.
    static_cast<cBiquadEngine *>(context)->Process(planes, planes, frames);
}

void cEqProcessor::Resynchronise(int frames)
{
    if (mAdapter)
        mAdapter->Resynchronise(frames, &cEqProcessor::RunEngine, &mEngine);
}

void cEqProcessor::Process(const float *const *in, float *const *out, int frames)
{
    if (!mAdapter) {
        mEngine.Process(in, out, frames);
        return;
    }
    const float *inPart[kMaxChannels];
    float *outPart[kMaxChannels];
    // The adapter was made for at most mMaxBlock frames, so longer calls are split: with mMaxBlock
    // 1024, 2500 frames go as 1024, 1024 and 452.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, mMaxBlock);
        for (int c = 0; c < mEngine.Channels(); ++c) {
            inPart[c] = in[c] + done;
            outPart[c] = out[c] + done;
        }
        mAdapter->Process(inPart, outPart, n, &cEqProcessor::RunEngine, &mEngine);
        done += n;
    }
}

} // namespace audio
