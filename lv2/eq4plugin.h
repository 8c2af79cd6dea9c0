// One instance of the four-band EQ plugin: the controls turned into the EQ's
// codes, designed by the EQ's own band designs and run by the audio layer's
// engine (with the rate adapter at host rates other than 48 kHz); the
// settings saved and restored as filter text; a preset file loaded through
// the host's worker.
//
// Which control wins: a band follows its five controls from the first
// change of any of them; until then it keeps what a restored state or a
// loaded preset set.  The level and the enable switch alike.  So a restored
// project or a loaded preset is heard as it was saved even while the
// host's controls still show other values.
//
// Threads (as the LV2 threading classes have them):
//   Create, Activate, Restore, destruction: the host's instantiation thread,
//     never while Run runs.
//   Connect, Run, WorkResponse: the audio thread.  Run takes no lock,
//     allocates nothing and makes no system call.
//   Save: any thread, also while Run runs: it reads the settings Run
//     publishes through a lock-free triple buffer.
//   Work: the host's worker thread; reads the preset file (blocks on the
//     file system) and logs what the reader clamped or ignored.
#pragma once

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/eqprocessor.h"
#include "audio/triplebuffer.h"
#include "eq/eqpreset.h"
#include "lv2/eq4ports.h"

namespace eq4 {

// Host rates other than 48 kHz run the adapter in blocks of this many
// frames, gathered from the host's blocks whatever their size; the plugin's
// latency is this plus the adapter's.
inline constexpr int kAdapterBlockFrames = 256;
// Longest preset path taken (the worker's messages are small).
inline constexpr uint32_t kMaxPathBytes = 2048;

class cEq4Plugin {
public:
    // Null when the rate cannot be served.  Instantiation thread; allocates.
    static cEq4Plugin *Create(int channels, double rateHz, const LV2_Feature *const *features);
    ~cEq4Plugin();

    // Audio thread (or instantiation thread before the first Run).
    void Connect(uint32_t port, void *data);
    // Instantiation thread: silence, the settings applied at once at the
    // next Run (no crossfade from what was before).
    void Activate();
    // Audio thread: no lock, no allocation, no system call.
    void Run(uint32_t frames);

    LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);
    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void *data);
    LV2_Worker_Status WorkResponse(uint32_t size, const void *data);

    int LatencyFrames() const { return mLatency; }

private:
    cEq4Plugin(int channels, int rateHz, const LV2_Feature *const *features);
    struct sUrids {
        LV2_URID atomPath = 0, atomString = 0, atomUrid = 0, atomObject = 0, atomBlank = 0, atomSequence = 0;
        LV2_URID patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
        LV2_URID preset = 0, state = 0;
    };
    // What the worker hands back: the codes of a preset it read.
    struct sPresetResponse {
        uint32_t serial = 0;
        preset::sEqState state;
    };

    void ReadMessages();
    void ApplyControls();
    void WritePresetPath();
    void Process(uint32_t frames);
    void LogDiagnostics(const char *what, const preset::sReadResult &result);

    int mChannels;
    int mRateHz;
    bool mResampling;
    int mLatency = 0;
    audio::cEqProcessor mProcessor;

    // Host features (constant after Create).
    LV2_URID_Map *mMap = nullptr;
    LV2_Worker_Schedule *mSchedule = nullptr;
    LV2_Log_Logger mLogger{};
    sUrids mUri;

    // Ports (audio thread).
    const float *mIn[2] = {};
    float *mOut[2] = {};
    const LV2_Atom_Sequence *mControl = nullptr;
    LV2_Atom_Sequence *mNotify = nullptr;
    float *mLatencyPort = nullptr;
    const float *mControls[kControlPortCount] = {};

    // Audio thread.
    preset::sEqState mState;              // the codes in effect
    float mSeen[kControlPortCount];       // control values last taken (NaN: none yet)
    bool mApplyAtOnce = true;             // next settings without a crossfade
    bool mDirty = true;                   // mState not yet designed
    bool mTellPath = false;               // a patch:Set of the path is owed
    uint32_t mSerial = 0;                 // of the newest preset request
    char mRequestedPath[kMaxPathBytes] = {};
    char mPresetPath[kMaxPathBytes] = {}; // the preset last loaded
    LV2_Atom_Forge mForge{};
    // Adapter blocks (rates other than 48 kHz).
    float mFifoIn[2][kAdapterBlockFrames] = {};
    float mFifoOut[2][kAdapterBlockFrames] = {};
    int mFifoPos = 0;

    // Run publishes the codes for Save.
    audio::cTripleBuffer<preset::sEqState> mPublished;
    preset::sEqState mSaved; // Save's copy (Save, Restore)

    // Restore -> Run (never concurrent; the flag for the order of memory).
    preset::sEqState mRestored;
    std::atomic<bool> mRestorePending{false};
};

} // namespace eq4
