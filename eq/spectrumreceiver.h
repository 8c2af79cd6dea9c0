// The display's end of a unit's spectrum: the net object the unit's EQ
// object informs with its compact pictures (parameter 0x8005, see
// veskparameq.h).  Each picture that reads as one (eq/spectrumframe.h:
// its length what its flags call for) replaces the last; a payload too
// short for the output's bands is reported and ignored, one of any other
// wrong length is ignored and counted.  The peaks are held here, as the
// analyser's own pictures hold them.
//
// Threads: construction and destruction on the owner thread (while delivery
// is held off); EntrypointMessage on the poll thread under the registry
// lock; the hook is called there, no lock of this object held, and must not
// block (post to the owner's thread); Fetch and the counters on any thread
// (mLock guards the picture).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "framework/netobjct.h"
#include "eq/spectrumframe.h"

class cSpectrumReceiver : public cNetObject {
public:
    // The method the unit's EQ object informs this object with.
    static constexpr uint16_t kFrameMethod = 0x8000;
    // Seconds between the pictures, for the peak hold's fall.
    static constexpr double kAssumedStepSeconds = 1.0 / 15.0;

    using Hook = std::function<void()>;

    cSpectrumReceiver(const char *name, Hook hook);
    ~cSpectrumReceiver() override;

    void EntrypointMessage(cTarvoNetMessage &message) override;

    // The newest picture, when newer than the last fetched.  Any thread.
    bool Fetch(spectrum::sFrame &out);
    uint64_t Received() const { return mReceived.load(std::memory_order_acquire); }
    uint64_t Refused() const { return mRefused.load(std::memory_order_acquire); }

private:
    Hook mHook;
    std::mutex mLock;            // guards mFrame and mFresh
    spectrum::sFrame mFrame;
    bool mFresh = false;
    double mHeld[spectrum::kBandCount] = {}; // poll thread: the peaks' hold times
    std::atomic<uint64_t> mReceived{0}, mRefused{0};
};
