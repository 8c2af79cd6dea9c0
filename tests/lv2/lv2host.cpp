/*
 * Drives one plugin instance through lilv from a single test thread. Load connects the port
 * buffers and opens an atom sequence in the control port; the Send methods append events to it,
 * and Run lets the plugin consume it, then starts a fresh one. Work crosses between threads in two
 * fixed queues: Schedule fills the requests during Run, DoWork empties them and Respond fills the
 * answers, which the next Run delivers. A scheduled job therefore takes effect only after Run,
 * DoWork and Run again. Saving and restoring go through callbacks that look up ports by symbol.
 */
#include "tests/lv2/lv2host.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstdarg>
#include <cstring>
#include <thread>

#include "tests/lv2/lv2test.h"
#include "tests/support/rtcounters.h"

namespace lv2test {

cHost::cHost()
{
    // Ids are indexes into mUriNames, so this empty entry makes the first mapped URI get 1.
    mUriNames.emplace_back(); // URID 0 is no URI
    mWorld = lilv_world_new();
    // The trailing slash is needed: lilv takes a bundle URI as a directory and resolves the files
    // in it against that.
    LilvNode *bundle = lilv_new_file_uri(mWorld, nullptr, (Bundle() + "/").c_str());
    lilv_world_load_bundle(mWorld, bundle);
    lilv_node_free(bundle);
}

cHost::~cHost()
{
    // The instance goes first, as the plugin description it came from belongs to the world.
    Unload();
    lilv_world_free(mWorld);
}

bool cHost::Load(const char *uri, double rateHz)
{
    // A second Load replaces the first instance; after a failed Load nothing is loaded, whatever
    // was there before.
    Unload();
    LilvNode *u = lilv_new_uri(mWorld, uri);
    // mPlugin is borrowed from the world and not freed here, unlike the URI node.
    mPlugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(mWorld), u);
    lilv_node_free(u);
    if (!mPlugin) {
        mError = std::string("no plugin ") + uri;
        return false;
    }
    mInstance = lilv_plugin_instantiate(mPlugin, rateHz, mFeatures);
    if (!mInstance) {
        mError = "the plugin did not instantiate";
        return false;
    }
    // Null when the plugin offers no worker interface; Run and DoWork both test for that.
    mWorker = static_cast<const LV2_Worker_Interface *>(lilv_instance_get_extension_data(mInstance, LV2_WORKER__interface));

    LilvNode *audio = lilv_new_uri(mWorld, LV2_CORE__AudioPort);
    LilvNode *control = lilv_new_uri(mWorld, LV2_CORE__ControlPort);
    LilvNode *input = lilv_new_uri(mWorld, LV2_CORE__InputPort);
    LilvNode *atom = lilv_new_uri(mWorld, LV2_ATOM__AtomPort);
    const uint32_t count = lilv_plugin_get_num_ports(mPlugin);
    // Sized once, before any address in it is handed out: the plugin keeps pointers to these
    // elements, so a later resize would leave it writing to freed memory.
    mControls.assign(count, 0.0f);
    std::vector<float> minimum(count), maximum(count), defaults(count);
    lilv_plugin_get_port_ranges_float(mPlugin, minimum.data(), maximum.data(), defaults.data());
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(mPlugin, i);
        mSymbols[lilv_node_as_string(lilv_port_get_symbol(mPlugin, port))] = i;
        const bool isInput = lilv_port_is_a(mPlugin, port, input);
        if (lilv_port_is_a(mPlugin, port, audio)) {
            // Full length from the start, so that any Run up to kMaxFrames fits without
            // reconnecting. Adding further map entries does not move this vector's samples.
            mAudio[i].assign(kMaxFrames, 0.0f);
            (isInput ? mInputs : mOutputs).push_back(i);
            lilv_instance_connect_port(mInstance, i, mAudio[i].data());
        } else if (lilv_port_is_a(mPlugin, port, control)) {
            // lilv reports NaN for a port without a default, and NaN is not equal to itself, so
            // such a port starts at 0.
            mControls[i] = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
            lilv_instance_connect_port(mInstance, i, &mControls[i]);
        } else if (lilv_port_is_a(mPlugin, port, atom)) {
            if (isInput) {
                mControlPort = i;
                lilv_instance_connect_port(mInstance, i, mControlBuffer);
            } else {
                mNotifyPort = i;
                lilv_instance_connect_port(mInstance, i, mNotifyBuffer);
            }
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    lilv_node_free(atom);
    // The forge takes its atom type ids from mMap, so this comes before the first sequence is
    // written.
    lv2_atom_forge_init(&mForge, &mMap);
    ResetControlPort();
    lilv_instance_activate(mInstance);
    return true;
}

// Does nothing harmful when no instance is loaded. The plugin is deactivated and freed before its
// audio buffers are, since it holds pointers to them. Pending requests and answers are dropped so
// that they cannot reach the next instance; the log and the URI ids stay.
void cHost::Unload()
{
    if (mInstance) {
        lilv_instance_deactivate(mInstance);
        lilv_instance_free(mInstance);
    }
    mInstance = nullptr;
    mPlugin = nullptr;
    mAudio.clear();
    mInputs.clear();
    mOutputs.clear();
    mSymbols.clear();
    mRequestCount = mResponseCount = 0;
}

uint32_t cHost::Index(const std::string &symbol) const
{
    const auto it = mSymbols.find(symbol);
    return it == mSymbols.end() ? 0 : it->second;
}

// Rewinds to the start of the buffer and opens an empty sequence that stays open until Run. The
// forge updates the sequence's size with each event written, so the buffer is readable at any time
// between events.
void cHost::ResetControlPort()
{
    lv2_atom_forge_set_buffer(&mForge, mControlBuffer, sizeof mControlBuffer);
    lv2_atom_forge_sequence_head(&mForge, &mSequenceFrame, 0);
}

// Appends one event at frame 0: an object with two keys, the property and its path value. Popping
// closes the object only, so several sends before one Run arrive together, in order.
void cHost::SendPresetPath(const std::string &path)
{
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&mForge, 0);
    lv2_atom_forge_object(&mForge, &object, 0, Map(LV2_PATCH__Set));
    lv2_atom_forge_key(&mForge, Map(LV2_PATCH__property));
    lv2_atom_forge_urid(&mForge, Map("https://fenwave.example.org/plugins/eq4#preset"));
    lv2_atom_forge_key(&mForge, Map(LV2_PATCH__value));
    lv2_atom_forge_path(&mForge, path.c_str(), static_cast<uint32_t>(path.size()));
    lv2_atom_forge_pop(&mForge, &object);
}

void cHost::SendGet()
{
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_frame_time(&mForge, 0);
    lv2_atom_forge_object(&mForge, &object, 0, Map(LV2_PATCH__Get));
    lv2_atom_forge_pop(&mForge, &object);
}

void cHost::Run(uint32_t frames)
{
    auto *notify = reinterpret_cast<LV2_Atom *>(mNotifyBuffer);
    // An output atom port tells the plugin its capacity this way: a Chunk whose size is the room
    // after the header, here 8192 - 8 = 8184 bytes. If the plugin writes nothing the type stays
    // Chunk, which NotifiedPath takes as no message.
    notify->size = sizeof mNotifyBuffer - sizeof(LV2_Atom);
    notify->type = Map(LV2_ATOM__Chunk);
    rtcount::tCounting = true;
    lilv_instance_run(mInstance, frames);
    // Answers follow the block, so they can change the plugin's state but not the audio just made.
    if (mWorker)
        for (int i = 0; i < mResponseCount; ++i)
            mWorker->work_response(lilv_instance_get_handle(mInstance), mResponses[i].size, mResponses[i].data);
    rtcount::tCounting = false;
    mResponseCount = 0;
    lv2_atom_forge_pop(&mForge, &mSequenceFrame);
    ResetControlPort();
}

void cHost::DoWork()
{
    if (!mWorker || mRequestCount == 0)
        return;
    // The plugin's work runs off the thread that calls Run, while the join makes DoWork
    // synchronous. As the two never overlap, the queues and their counts need no lock.
    std::thread worker([&] {
        for (int i = 0; i < mRequestCount; ++i)
            mWorker->work(lilv_instance_get_handle(mInstance), Respond, this, mRequests[i].size,
                          mRequests[i].data);
    });
    worker.join();
    mRequestCount = 0;
}

std::string cHost::NotifiedPath()
{
    const auto *sequence = reinterpret_cast<const LV2_Atom_Sequence *>(mNotifyBuffer);
    if (sequence->atom.type != Map(LV2_ATOM__Sequence))
        return "";
    LV2_ATOM_SEQUENCE_FOREACH (sequence, event) {
        const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
        // The type is tested first, because otype has meaning only in an object.
        if (event->body.type != Map(LV2_ATOM__Object) || object->body.otype != Map(LV2_PATCH__Set))
            continue;
        const LV2_Atom *value = nullptr;
        // value stays null when the object lacks the key; the final 0 ends the list of keys.
        lv2_atom_object_get(object, Map(LV2_PATCH__value), &value, 0);
        if (value && value->type == Map(LV2_ATOM__Path))
            return static_cast<const char *>(LV2_ATOM_BODY_CONST(value));
    }
    return "";
}

namespace {
LV2_State_Status StoreText(LV2_State_Handle handle, uint32_t, const void *value, size_t size, uint32_t, uint32_t)
{
    // Stops at the first null byte or at size, whichever comes first: "abc" stored with its
    // terminator as 4 bytes gives 3 characters. The key is ignored, so with several properties the
    // last one stored wins.
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), size));
    return LV2_STATE_SUCCESS;
}
} // namespace

std::string cHost::SavedText()
{
    const auto *state =
        static_cast<const LV2_State_Interface *>(lilv_instance_get_extension_data(mInstance, LV2_STATE__interface));
    std::string text;
    if (state)
        state->save(lilv_instance_get_handle(mInstance), StoreText, &text, LV2_STATE_IS_POD, mFeatures);
    return text;
}

// Called by lilv for the ports' values while saving. Null with size 0 leaves out the audio and
// atom ports and the latency, which the plugin reports rather than the user sets.
const void *cHost::PortValue(const char *symbol, void *self, uint32_t *size, uint32_t *type)
{
    cHost *host = static_cast<cHost *>(self);
    const auto it = host->mSymbols.find(symbol);
    if (it == host->mSymbols.end() || host->mAudio.count(it->second) ||
        it->second == host->mControlPort || it->second == host->mNotifyPort || std::string(symbol) == "latency") {
        *size = 0;
        return nullptr;
    }
    *size = sizeof(float);
    *type = host->Map(LV2_ATOM__Float);
    return &host->mControls[it->second];
}

// Called by lilv for each port value in a restored state. Writes to the connected control buffer,
// so the plugin sees the value at its next Run; unknown symbols and sizes other than a float's are
// skipped.
void cHost::SetPortValue(const char *symbol, void *self, const void *value, uint32_t size, uint32_t)
{
    cHost *host = static_cast<cHost *>(self);
    const auto it = host->mSymbols.find(symbol);
    if (it != host->mSymbols.end() && size == sizeof(float))
        std::memcpy(&host->mControls[it->second], value, sizeof(float));
}

std::string cHost::SaveProject()
{
    LilvState *state = lilv_state_new_from_instance(mPlugin, mInstance, &mMap, nullptr, nullptr, nullptr, nullptr,
                                                    PortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                    mFeatures);
    if (!state)
        return "";
    char *text = lilv_state_to_string(mWorld, &mMap, &mUnmap, state, "urn:fenwave:test-state", nullptr);
    std::string out = text ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return out;
}

bool cHost::RestoreProject(const std::string &turtle, bool withPorts)
{
    LilvState *state = lilv_state_new_from_string(mWorld, &mMap, turtle.c_str());
    if (!state)
        return false;
    // Without a setter lilv restores only the plugin's own state, and the controls keep their
    // present values.
    lilv_state_restore(state, mInstance, withPorts ? SetPortValue : nullptr, this, 0, mFeatures);
    lilv_state_free(state);
    return true;
}

std::vector<std::string> cHost::Log()
{
    std::lock_guard<std::mutex> hold(mLogLock);
    return mLog;
}

LV2_URID cHost::Map(const char *uri)
{
    return MapUri(this, uri);
}

// The same URI gives the same id each time; a new one takes the next index, so with 3 entries in
// mUriNames it becomes 3. Locked because the plugin may map from the worker thread too.
LV2_URID cHost::MapUri(LV2_URID_Map_Handle handle, const char *uri)
{
    cHost *host = static_cast<cHost *>(handle);
    std::lock_guard<std::mutex> hold(host->mMapLock);
    const auto it = host->mUris.find(uri);
    if (it != host->mUris.end())
        return it->second;
    const LV2_URID id = static_cast<LV2_URID>(host->mUriNames.size());
    host->mUriNames.emplace_back(uri);
    host->mUris.emplace(uri, id);
    return id;
}

const char *cHost::UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    cHost *host = static_cast<cHost *>(handle);
    std::lock_guard<std::mutex> hold(host->mMapLock);
    return urid < host->mUriNames.size() ? host->mUriNames[urid].c_str() : nullptr;
}

int cHost::LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = LogVprintf(handle, type, fmt, ap);
    va_end(ap);
    return n;
}

int cHost::LogVprintf(LV2_Log_Handle handle, LV2_URID, const char *fmt, va_list ap)
{
    char text[1024];
    // Longer messages are cut to 1023 characters, but the full length is returned: 1500 characters
    // give 1500.
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    cHost *host = static_cast<cHost *>(handle);
    std::lock_guard<std::mutex> hold(host->mLogLock);
    host->mLog.emplace_back(text);
    return n;
}

// Called by the plugin inside Run. The data is copied, as it need not outlive the call. Requests
// pile up over several Runs until DoWork; a ninth, or one above 4096 bytes, is refused.
LV2_Worker_Status cHost::Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void *data)
{
    cHost *host = static_cast<cHost *>(handle);
    if (host->mRequestCount == 8 || size > sizeof(sMessage::data))
        return LV2_WORKER_ERR_NO_SPACE;
    sMessage &m = host->mRequests[host->mRequestCount++];
    m.size = size;
    std::memcpy(m.data, data, size);
    return LV2_WORKER_SUCCESS;
}

// Called from the thread in DoWork, with the same limits as Schedule. The answers wait here until
// the next Run, which empties the queue.
LV2_Worker_Status cHost::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void *data)
{
    cHost *host = static_cast<cHost *>(handle);
    if (host->mResponseCount == 8 || size > sizeof(sMessage::data))
        return LV2_WORKER_ERR_NO_SPACE;
    sMessage &m = host->mResponses[host->mResponseCount++];
    m.size = size;
    std::memcpy(m.data, data, size);
    return LV2_WORKER_SUCCESS;
}

} // namespace lv2test
