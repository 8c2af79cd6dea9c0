/*
 * Receives compact spectrum pictures as net messages, adds a peak hold and keeps the newest one
 * for the display. EntrypointMessage() copies the last picture, decodes over the copy, updates the
 * peaks, stores the result under mLock and then calls the hook. Fetch() hands out that picture
 * once, and one replaced before being fetched is lost.
 */
#include "eq/spectrumreceiver.h"

#include <algorithm>

#include "platform/platform.h"

namespace {
const char kUnitName[] = "spectrumreceiver.cpp";
constexpr double kHoldSeconds = 1.0;
constexpr double kFallDbPerSecond = 12.0;
} // namespace

cSpectrumReceiver::cSpectrumReceiver(const char *name, Hook hook) : cNetObject(name, 0, 0), mHook(std::move(hook))
{
}

cSpectrumReceiver::~cSpectrumReceiver()
{
    Unregister();
}

void cSpectrumReceiver::EntrypointMessage(cTarvoNetMessage &message)
{
    if (message.mMethod != kFrameMethod) {
        cNetObject::EntrypointMessage(message);
        return;
    }
    // Returns without counting in mRefused, unlike the two refusals below.
    if (!PAYLOAD_COVERS(message, 1 + spectrum::kCompactBandBytes))
        return;
    const uint16_t length = message.mLength;
    uint8_t bytes[spectrum::kCompactMaxBytes];
    spectrum::sFrame frame;
    {
        // Decoding works on a copy, so the lock is held briefly and a refused message leaves
        // mFrame intact. Fetch() does not alter mFrame, so the copy is still current when it is
        // stored below.
        std::lock_guard<std::mutex> hold(mLock);
        frame = mFrame;
    }
    // Must precede the copy loop, which would otherwise write past the buffer.
    if (length > sizeof bytes) {
        mRefused.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    for (uint16_t i = 0; i < length; ++i)
        bytes[i] = message.GetUChar(i);
    const spectrum::Bands peaks = frame.outPeakDb;
    if (!spectrum::DecodeCompact(bytes, length, frame)) {
        mRefused.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    // The decoder leaves inDb alone, so the previous picture's input would otherwise linger.
    if (!frame.hasInput)
        frame.inDb = spectrum::SilentBands();
    // The peaks: held a second, then falling, never below the level.
    for (int b = 0; b < spectrum::kBandCount; ++b) {
        const size_t i = static_cast<size_t>(b);
        // An inactive picture drops the old peak, so the hold does not carry over a pause.
        float peak = frame.active ? peaks[i] : spectrum::kSilentDb;
        if (frame.outDb[i] >= peak) {
            peak = frame.outDb[i];
            mHeld[b] = 0.0;
        } else {
            mHeld[b] += kAssumedStepSeconds;
            // Time is counted in pictures, not by a clock. After the hold each picture lowers the
            // peak by 12 / 15 = 0.8 dB, so -20 becomes -20.8, then -21.6, until it meets the
            // level.
            if (mHeld[b] > kHoldSeconds)
                peak = std::max(frame.outDb[i], static_cast<float>(peak - kFallDbPerSecond * kAssumedStepSeconds));
        }
        frame.outPeakDb[i] = peak;
    }
    frame.meters = spectrum::sMeters{};
    {
        std::lock_guard<std::mutex> hold(mLock);
        // Numbered from the stored picture, so refused messages leave no gaps.
        frame.sequence = mFrame.sequence + 1;
        mFrame = frame;
        mFresh = true;
    }
    mReceived.fetch_add(1, std::memory_order_acq_rel);
    // Called after the lock is released; a hook that calls Fetch() would otherwise deadlock on
    // mLock.
    if (mHook)
        mHook();
}

bool cSpectrumReceiver::Fetch(spectrum::sFrame &out)
{
    std::lock_guard<std::mutex> hold(mLock);
    // One flag serves every caller, so with several callers each picture goes to whichever asks
    // first.
    if (!mFresh)
        return false;
    out = mFrame;
    mFresh = false;
    return true;
}
