/*
 * Runs the EQ for one host instance: control moves, restored settings and loaded presets all
 * become codes in mState, which Run hands to the processor when mDirty is set. Whatever changes
 * mState also publishes it, so Save can read a whole copy from another thread. mSeen holds the
 * control values last taken; a restore or preset marks the present ones as seen, so only a later
 * move overrides it. A preset request goes from ReadMessages to Work on the host's worker and
 * comes back through WorkResponse, matched by mSerial.
 */
#include "lv2/eq4plugin.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "audio/fileprocess.h"
#include "lv2/eq4controls.h"

namespace eq4 {

namespace {

// Walks the host's null-terminated feature array; a null array or an absent URI gives null, so
// callers must treat the feature as optional.
const void *Feature(const LV2_Feature *const *features, const char *uri)
{
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0)
            return features[i]->data;
    return nullptr;
}

audio::sProcessorConfig ProcessorConfig(int channels, int rateHz)
{
    audio::sProcessorConfig c;
    c.channels = channels;
    c.rateHz = rateHz;
    c.maxBlockFrames = rateHz == audio::kDesignRateHz ? audio::kMaxBlockFrames : kAdapterBlockFrames;
    return c;
}

// A changed control: NaN was never seen, so the first value always counts.
bool Changed(float value, float seen)
{
    // Plain inequality would report a NaN control as changed in every block. With seen NaN and
    // value 0 this is true, with both NaN it is false, and a number turning into NaN counts once.
    return !(value == seen) && !(value != value && seen != seen);
}

} // namespace

cEq4Plugin *cEq4Plugin::Create(int channels, double rateHz, const LV2_Feature *const *features)
{
    const double rounded = std::round(rateHz);
    // Written as a negated range so that NaN fails too and the cast to int below stays in range. A
    // rate of 47999.6 rounds to 48000 and passes.
    if (!(rounded >= 1000.0 && rounded <= 768000.0))
        return nullptr;
    std::unique_ptr<cEq4Plugin> plugin(new cEq4Plugin(channels, static_cast<int>(rounded), features));
    if (!plugin->mProcessor.Valid()) {
        lv2_log_error(&plugin->mLogger, "fenwave: %s\n", plugin->mProcessor.Error());
        return nullptr;
    }
    return plugin.release();
}

// The initialisers rely on the order of the member declarations: mChannels is clamped before the
// processor uses it, and mState is set before mPublished, mSaved and mRestored start from it. The
// clamp matches the two-element port and FIFO arrays.
cEq4Plugin::cEq4Plugin(int channels, int rateHz, const LV2_Feature *const *features)
    : mChannels(std::clamp(channels, 1, 2)), mRateHz(rateHz), mResampling(rateHz != audio::kDesignRateHz),
      mProcessor(ProcessorConfig(mChannels, rateHz)), mState(preset::flatState()), mPublished(mState),
      mSaved(mState), mRestored(mState)
{
    mMap = static_cast<LV2_URID_Map *>(const_cast<void *>(Feature(features, LV2_URID__map)));
    mSchedule = static_cast<LV2_Worker_Schedule *>(const_cast<void *>(Feature(features, LV2_WORKER__schedule)));
    lv2_log_logger_init(&mLogger, mMap,
                        static_cast<LV2_Log_Log *>(const_cast<void *>(Feature(features, LV2_LOG__log))));
    // Without a URID map no atom or state key can be named, so the methods that use mUri or mForge
    // check mMap first.
    if (mMap) {
        auto map = [&](const char *uri) { return mMap->map(mMap->handle, uri); };
        mUri.atomPath = map(LV2_ATOM__Path);
        mUri.atomString = map(LV2_ATOM__String);
        mUri.atomUrid = map(LV2_ATOM__URID);
        mUri.atomObject = map(LV2_ATOM__Object);
        mUri.atomBlank = map(LV2_ATOM__Blank);
        mUri.atomSequence = map(LV2_ATOM__Sequence);
        mUri.patchSet = map(LV2_PATCH__Set);
        mUri.patchGet = map(LV2_PATCH__Get);
        mUri.patchProperty = map(LV2_PATCH__property);
        mUri.patchValue = map(LV2_PATCH__value);
        mUri.preset = map(kPresetUri);
        mUri.state = map(kStateUri);
        lv2_atom_forge_init(&mForge, mMap);
    }
    std::fill(std::begin(mSeen), std::end(mSeen), std::numeric_limits<float>::quiet_NaN());
    mProcessor.Reset(kAdapterBlockFrames);
    // When resampling, one FIFO block of delay adds to the processor's own; at the design rate
    // Process uses no FIFO and the latency is zero.
    mLatency = mResampling ? kAdapterBlockFrames + mProcessor.LatencyFrames() : 0;
}

cEq4Plugin::~cEq4Plugin() = default;

// Maps the host's flat port number: inputs first, then outputs, then the control ports. In stereo,
// 0 and 1 are inputs, 2 and 3 outputs, and port 4 becomes control index 0; in mono that index is
// host port 2. Numbers past the last control are ignored.
void cEq4Plugin::Connect(uint32_t port, void *data)
{
    const uint32_t audioPorts = 2u * static_cast<uint32_t>(mChannels);
    if (port < static_cast<uint32_t>(mChannels)) {
        mIn[port] = static_cast<const float *>(data);
        return;
    }
    if (port < audioPorts) {
        mOut[port - mChannels] = static_cast<float *>(data);
        return;
    }
    port -= audioPorts;
    if (port >= kControlPortCount)
        return;
    mControls[port] = static_cast<const float *>(data);
    if (port == kPortControl)
        mControl = static_cast<const LV2_Atom_Sequence *>(data);
    else if (port == kPortNotify)
        mNotify = static_cast<LV2_Atom_Sequence *>(data);
    else if (port == kPortLatency)
        mLatencyPort = static_cast<float *>(data);
}

void cEq4Plugin::Activate()
{
    mProcessor.Reset(kAdapterBlockFrames);
    mLatency = mResampling ? kAdapterBlockFrames + mProcessor.LatencyFrames() : 0;
    for (auto &plane : mFifoIn)
        std::fill(std::begin(plane), std::end(plane), 0.0f);
    for (auto &plane : mFifoOut)
        std::fill(std::begin(plane), std::end(plane), 0.0f);
    mFifoPos = 0;
    mApplyAtOnce = true;
}

// This is the audio thread, so a preset request is only copied and queued here. Several requests
// in one block each go to the worker, but WorkResponse accepts just the newest serial.
void cEq4Plugin::ReadMessages()
{
    if (!mControl || !mMap)
        return;
    LV2_ATOM_SEQUENCE_FOREACH (mControl, event) {
        if (event->body.type != mUri.atomObject && event->body.type != mUri.atomBlank)
            continue;
        const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
        if (object->body.otype == mUri.patchGet) {
            mTellPath = true;
            continue;
        }
        if (object->body.otype != mUri.patchSet)
            continue;
        const LV2_Atom *property = nullptr;
        const LV2_Atom *value = nullptr;
        lv2_atom_object_get(object, mUri.patchProperty, &property, mUri.patchValue, &value, 0);
        if (!property || property->type != mUri.atomUrid ||
            reinterpret_cast<const LV2_Atom_URID *>(property)->body != mUri.preset)
            continue;
        // The size limits keep the copy inside mRequestedPath and size - 1 valid below; for an
        // empty value it would wrap.
        if (!value || value->type != mUri.atomPath || value->size == 0 || value->size >= kMaxPathBytes)
            continue;
        if (!mSchedule)
            continue;
        const char *path = static_cast<const char *>(LV2_ATOM_BODY_CONST(value));
        std::memcpy(mRequestedPath, path, value->size);
        mRequestedPath[value->size - 1] = '\0';
        ++mSerial;
        // The worker gets the serial, then the path with its end.
        char request[sizeof(uint32_t) + kMaxPathBytes];
        std::memcpy(request, &mSerial, sizeof mSerial);
        // Counted from the copied string, so bytes after an early terminator are not sent. For the
        // path /a this is 3, and the request is 7 bytes with its serial.
        const uint32_t length = static_cast<uint32_t>(std::strlen(mRequestedPath)) + 1;
        std::memcpy(request + sizeof mSerial, mRequestedPath, length);
        mSchedule->schedule_work(mSchedule->handle, static_cast<uint32_t>(sizeof mSerial) + length, request);
    }
}

// Converts only the groups in which a connected control moved. One moved control pulls in all five
// of its band: after a preset has set a band, turning Q alone also takes the frequency and gain
// that the host's controls show.
void cEq4Plugin::ApplyControls()
{
    const auto value = [&](uint32_t port) { return mControls[port] ? *mControls[port] : mSeen[port]; };
    // Takes the control values of ports and says whether any changed.
    const auto take = [&](uint32_t first, uint32_t count) {
        bool changed = false;
        // No early exit: stopping at the first change would leave the rest of the group unseen,
        // and the band would be built from old values for them.
        for (uint32_t p = first; p < first + count; ++p) {
            const float v = value(p);
            if (mControls[p] && Changed(v, mSeen[p])) {
                mSeen[p] = v;
                changed = true;
            }
        }
        return changed;
    };
    bool changed = false;
    for (uint32_t b = 0; b < preset::kBandCount; ++b) {
        const uint32_t first = kPortFirstBand + b * kPortsPerBand;
        if (!take(first, kPortsPerBand))
            continue;
        // Starts from the flat values, so a control that is unconnected or NaN keeps a usable
        // default instead of passing NaN to the conversion.
        sBandControls c = DefaultControls(static_cast<uint8_t>(b));
        const auto pick = [&](uint32_t which, float &into) {
            if (!(mSeen[first + which] != mSeen[first + which]))
                into = mSeen[first + which];
        };
        pick(kBandType, c.type);
        pick(kBandFreq, c.freqHz);
        pick(kBandGain, c.gainDb);
        pick(kBandQ, c.q);
        pick(kBandStyle, c.style);
        const preset::sBand band = BandFromControls(static_cast<uint8_t>(b), c);
        if (!(band == mState.bands[b])) {
            mState.bands[b] = band;
            changed = true;
        }
    }
    if (take(kPortLevel, 1)) {
        const int16_t level = LevelFromControl(mSeen[kPortLevel]);
        changed |= level != mState.level;
        mState.level = level;
    }
    if (take(kPortEnabled, 1)) {
        const uint8_t bypass = BypassFromEnabled(mSeen[kPortEnabled]);
        changed |= bypass != mState.bypass;
        mState.bypass = bypass;
    }
    if (changed) {
        mPublished.Publish(mState);
        mDirty = true;
    }
}

void cEq4Plugin::WritePresetPath()
{
    if (!mNotify || !mMap)
        return;
    // The host has put the buffer's capacity in atom.size; it must be read before the forge
    // overwrites that header with the sequence.
    const uint32_t capacity = mNotify->atom.size;
    lv2_atom_forge_set_buffer(&mForge, reinterpret_cast<uint8_t *>(mNotify), capacity);
    LV2_Atom_Forge_Frame sequence;
    // The head is written even with no path to tell, so the host finds a valid empty sequence.
    lv2_atom_forge_sequence_head(&mForge, &sequence, 0);
    if (mTellPath && mPresetPath[0]) {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&mForge, 0);
        lv2_atom_forge_object(&mForge, &object, 0, mUri.patchSet);
        lv2_atom_forge_key(&mForge, mUri.patchProperty);
        lv2_atom_forge_urid(&mForge, mUri.preset);
        lv2_atom_forge_key(&mForge, mUri.patchValue);
        lv2_atom_forge_path(&mForge, mPresetPath, static_cast<uint32_t>(std::strlen(mPresetPath)));
        lv2_atom_forge_pop(&mForge, &object);
    }
    lv2_atom_forge_pop(&mForge, &sequence);
    mTellPath = false;
}

void cEq4Plugin::Process(uint32_t frames)
{
    const int n = static_cast<int>(frames);
    if (!mResampling) {
        // The engine takes any block: exactly the offline tool's samples.
        for (int done = 0; done < n;) {
            const int part = std::min(n - done, audio::kMaxBlockFrames);
            const float *in[2] = {mIn[0] + done, mChannels > 1 ? mIn[1] + done : nullptr};
            float *out[2] = {mOut[0] + done, mChannels > 1 ? mOut[1] + done : nullptr};
            mProcessor.Process(in, out, part);
            done += part;
        }
        return;
    }
    // The adapter runs on whole blocks of kAdapterBlockFrames: the host's
    // frames go into one while the block before comes out.
    for (int done = 0; done < n;) {
        // Takes no more than fills the current block, and at least 1 because mFifoPos is below 256
        // here. With 600 frames and mFifoPos at 200 the parts are 56, 256, 256 and 32, leaving
        // mFifoPos at 32.
        const int part = std::min(n - done, kAdapterBlockFrames - mFifoPos);
        for (int c = 0; c < mChannels; ++c) {
            // Input is saved before output is written, since the host may give one buffer for
            // both.
            std::memcpy(mFifoIn[c] + mFifoPos, mIn[c] + done, sizeof(float) * part);
            std::memcpy(mOut[c] + done, mFifoOut[c] + mFifoPos, sizeof(float) * part);
        }
        mFifoPos += part;
        done += part;
        if (mFifoPos == kAdapterBlockFrames) {
            const float *in[2] = {mFifoIn[0], mFifoIn[1]};
            float *out[2] = {mFifoOut[0], mFifoOut[1]};
            // The new block replaces mFifoOut just after its last sample went out, and is played
            // while the next one fills; this is the 256-frame delay counted in mLatency.
            mProcessor.Process(in, out, kAdapterBlockFrames);
            mFifoPos = 0;
        }
    }
}

// Settles all changes before any audio: restored settings, then messages, then controls, so at
// most one SetSettings call covers the block. With an audio port unconnected the settings are
// still taken, but no audio or notification is written.
void cEq4Plugin::Run(uint32_t frames)
{
    // The acquire pairs with the release store in Restore, so mRestored is complete once the flag
    // is seen.
    if (mRestorePending.exchange(false, std::memory_order_acquire)) {
        // The restored codes hold until a control moves from where it is now.
        mState = mRestored;
        for (uint32_t p = 0; p < kControlPortCount; ++p)
            if (mControls[p])
                mSeen[p] = *mControls[p];
        mPublished.Publish(mState);
        mDirty = true;
    }
    ReadMessages();
    ApplyControls();
    if (mDirty) {
        // Designed in the block that sees the change; the engine crossfades.
        mProcessor.SetSettings(audio::SettingsFromState(mState));
        mDirty = false;
    }
    if (mApplyAtOnce) {
        // Comes after SetSettings, so the reset acts on an engine that already has the new codes.
        mProcessor.Engine().Reset();
        mApplyAtOnce = false;
    }
    for (int c = 0; c < mChannels; ++c)
        if (!mIn[c] || !mOut[c])
            return;
    Process(frames);
    if (mLatencyPort)
        *mLatencyPort = static_cast<float>(mLatency);
    WritePresetPath();
}

void cEq4Plugin::LogDiagnostics(const char *what, const preset::sReadResult &result)
{
    for (const preset::sDiagnostic &d : result.diagnostics) {
        const std::string line = preset::describe(d);
        if (d.severity == preset::eSeverity::kRefused)
            lv2_log_error(&mLogger, "fenwave: %s: %s\n", what, line.c_str());
        else
            lv2_log_warning(&mLogger, "fenwave: %s: %s\n", what, line.c_str());
    }
}

LV2_State_Status cEq4Plugin::Save(LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (!mMap)
        return LV2_STATE_ERR_NO_FEATURE;
    // Reads the published copy because mState belongs to the audio thread, which may be changing
    // it now.
    mPublished.Fetch(mSaved);
    const std::string text = preset::formatPreset(mSaved);
    return store(handle, mUri.state, text.c_str(), text.size() + 1, mUri.atomString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status cEq4Plugin::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (!mMap)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *data = retrieve(handle, mUri.state, &size, &type, &flags);
    if (!data)
        return LV2_STATE_SUCCESS; // a state saved with nothing of ours: the controls rule
    if (type != mUri.atomString)
        return LV2_STATE_ERR_BAD_TYPE;
    const char *text = static_cast<const char *>(data);
    // The strnlen keeps the read inside size when the stored text has no terminator.
    const preset::sReadResult read = preset::readPreset(std::string_view(text, strnlen(text, size)));
    LogDiagnostics("the saved settings", read);
    if (!read.loaded)
        return LV2_STATE_ERR_UNKNOWN;
    mRestored = read.state;
    mRestored.hasDisplay = false;
    mPublished.Fetch(mSaved); // nothing older may come out after this
    mSaved = mRestored;
    mRestorePending.store(true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}

LV2_Worker_Status cEq4Plugin::Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                   uint32_t size, const void *data)
{
    // A request holds a 4-byte serial and at least one byte of path, so 4 bytes or fewer cannot be
    // one.
    if (size <= sizeof(uint32_t))
        return LV2_WORKER_ERR_UNKNOWN;
    const char *bytes = static_cast<const char *>(data);
    sPresetResponse response;
    std::memcpy(&response.serial, bytes, sizeof response.serial);
    const std::string path(bytes + sizeof(uint32_t), strnlen(bytes + sizeof(uint32_t), size - sizeof(uint32_t)));
    preset::sReadOptions options;
    options.keepFirstFour = true;
    options.keepFirstFourOption.clear();
    const preset::sReadResult read = preset::readPresetFile(path, options);
    const std::string what = "preset " + path;
    LogDiagnostics(what.c_str(), read);
    if (read.tooManyFilters)
        lv2_log_warning(&mLogger, "fenwave: %s: more than four filters; the first four are used\n", what.c_str());
    // With no response sent, a preset that did not load leaves mState and mPresetPath as they
    // were.
    if (!read.loaded)
        return LV2_WORKER_SUCCESS;
    response.state = read.state;
    response.state.hasDisplay = false;
    return respond(handle, sizeof response, &response);
}

// Puts a loaded preset into effect. The controls' present values become the seen ones, so the
// preset holds until one moves, and mDirty makes the next Run design it.
LV2_Worker_Status cEq4Plugin::WorkResponse(uint32_t size, const void *data)
{
    if (size != sizeof(sPresetResponse))
        return LV2_WORKER_ERR_UNKNOWN;
    sPresetResponse response;
    std::memcpy(&response, data, sizeof response);
    // With requests 4 and 5 pending, the answer to 4 arrives while mSerial is 5 and is dropped.
    // The match also means that mRequestedPath still names the preset in this response.
    if (response.serial != mSerial)
        return LV2_WORKER_SUCCESS; // a newer request is on its way
    mState = response.state;
    for (uint32_t p = 0; p < kControlPortCount; ++p)
        if (mControls[p])
            mSeen[p] = *mControls[p];
    std::memcpy(mPresetPath, mRequestedPath, sizeof mPresetPath);
    mTellPath = true;
    mPublished.Publish(mState);
    mDirty = true;
    return LV2_WORKER_SUCCESS;
}

} // namespace eq4
