// The EQ audio path: the signal path the EQ driver feeds (the cEqSignalPath
// seam of eq/peqdriver.h) and the hand-off to the audio thread.
//
// The EQ object calls its driver, and the driver this path, on the poll
// thread: every call updates the poll thread's copy of the settings and
// publishes the whole copy through a triple buffer.  The audio thread
// fetches the newest copy at the start of each block and gives it to its
// processor.  The audio thread never waits for the poll thread, nor the
// poll thread for the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "eq/peqdriver.h"
#include "audio/audio.h"
#include "audio/triplebuffer.h"

namespace audio {

class cEqAudioPath : public cEqSignalPath {
public:
    explicit cEqAudioPath(const sEqSettings &initial = FlatSettings());

    // ---- owner thread, before the path is installed --------------------------
    // Sets and publishes the settings the path starts from.
    void Prime(const sEqSettings &settings);

    // ---- poll thread (the thread that calls the driver) ----------------------
    // Never block; publish at once.  A band number of kBandCount or more is
    // ignored (the EQ object has reported it already).
    void BandCoefficients(uint8_t band, const int32_t stored[5]) override;
    void Level(int16_t level) override;
    // The poll thread's copy.
    const sEqSettings &Settings() const { return mSettings; }

    // ---- audio thread: no lock, no allocation, no system call ---------------
    // The newest settings, when newer than the last fetched.
    bool Fetch(sEqSettings &out) { return mHandoff.Fetch(out); }

    // ---- any thread -----------------------------------------------------------
    // How many times settings have been published.
    uint64_t Publications() const { return mPublications.load(std::memory_order_acquire); }

private:
    void Publish();

    sEqSettings mSettings;                 // poll thread only (owner thread before install)
    cTripleBuffer<sEqSettings> mHandoff;   // poll thread writes, audio thread reads
    std::atomic<uint64_t> mPublications{0};
};

// Primes path with the EQ object's present state (its bands, and its level
// or 0 while bypassed) and installs it in driver (null path: removes it).
// Owner thread (the GUI thread); holds off delivery meanwhile with the
// router's MessagesPollLock when a router exists.  The path must outlive its
// installation.
void InstallEqAudioPath(cParametricEQDriver &driver, cEqAudioPath *path);

} // namespace audio

namespace audio {
class cEqProcessor;
class cSpectrumTap;

// One audio block: takes the newest published settings, if any, and runs
// the processor; then, with a tap, copies the block's input and output into
// it (its first tap->Channels() channels; in and out must not be the same
// planes then).  Audio thread: no lock,
// no allocation, no system call.
void ProcessBlock(cEqAudioPath &path, cEqProcessor &processor, const float *const *in, float *const *out,
                  int frames, cSpectrumTap *tap = nullptr);
} // namespace audio
