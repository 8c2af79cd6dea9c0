// The LV2 entry points of the bundle's two plugins (stereo and mono), each a
// thin call into cEq4Plugin.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <new>

#include "lv2/eq4entry.h"
#include "lv2/eq4plugin.h"

namespace {

using eq4::cEq4Plugin;

cEq4Plugin *Self(LV2_Handle h)
{
    return static_cast<cEq4Plugin *>(h);
}

// The channel count is a template argument, so each descriptor below has its own plain function
// pointer. Null tells the host that no instance was made, whether the rate was refused or memory
// ran out.
template <int kChannels>
LV2_Handle Instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features)
{
    try {
        return eq4::cEq4Plugin::Create(kChannels, rate, features);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void ConnectPort(LV2_Handle h, uint32_t port, void *data)
{
    Self(h)->Connect(port, data);
}

void Activate(LV2_Handle h)
{
    Self(h)->Activate();
}

void Run(LV2_Handle h, uint32_t frames)
{
    Self(h)->Run(frames);
}

// Frees the object that Create released to the host; the handle is invalid afterwards.
void Cleanup(LV2_Handle h)
{
    delete Self(h);
}

LV2_State_Status Save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature *const *)
{
    // An exception must not pass into the host's C code, so running out of memory here becomes a
    // status instead.
    try {
        return Self(h)->Save(store, handle);
    } catch (const std::bad_alloc &) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature *const *)
{
    try {
        return Self(h)->Restore(retrieve, handle);
    } catch (const std::bad_alloc &) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_Worker_Status Work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void *data)
{
    try {
        return Self(h)->Work(respond, handle, size, data);
    } catch (const std::bad_alloc &) {
        return LV2_WORKER_ERR_NO_SPACE;
    }
}

LV2_Worker_Status WorkResponse(LV2_Handle h, uint32_t size, const void *data)
{
    return Self(h)->WorkResponse(size, data);
}

const LV2_State_Interface kState = {Save, Restore};
// The null third entry is end_run, which LV2 lets a plugin leave out.
const LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};

// The host asks by URI and gets a pointer to a static table, or null for an extension the plugin
// lacks.
const void *ExtensionData(const char *uri)
{
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &kState;
    if (std::strcmp(uri, LV2_WORKER__interface) == 0)
        return &kWorker;
    return nullptr;
}

// The null between Run and Cleanup is deactivate, which LV2 lets a plugin leave out; Activate does
// the resetting.
const LV2_Descriptor kDescriptors[] = {
    {eq4::kStereoUri, Instantiate<2>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
    {eq4::kMonoUri, Instantiate<1>, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData},
};

} // namespace

namespace eq4 {

const LV2_Descriptor *Descriptor(uint32_t index)
{
    // Hosts count up from 0 until they get null, so the bound check is what ends the list.
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}

} // namespace eq4
