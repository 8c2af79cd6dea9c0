// A small LV2 host on lilv for the tests: loads the built bundle, gives the
// plugin its features (URID map, log, worker), owns every port's buffer,
// runs it, and saves and restores its state the way a workstation does
// (lilv_state_*).  The worker's requests are run on a thread of their own
// between two Run calls and their answers handed back after the next Run,
// as hosts do.
//
// Threads: one test thread drives everything (it is the plugin's audio
// thread during Run); the log and the worker thread are guarded.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lv2test {

class cHost {
public:
    cHost();
    ~cHost();
    // Makes an instance of uri at rateHz and activates it; false (with
    // Error()) when it cannot.
    bool Load(const char *uri, double rateHz);
    void Unload();
    const std::string &Error() const { return mError; }

    // Port access by symbol.
    uint32_t Index(const std::string &symbol) const;
    float &Control(const std::string &symbol) { return mControls[Index(symbol)]; }
    int Channels() const { return static_cast<int>(mInputs.size()); }
    std::vector<float> &In(int c) { return mAudio[mInputs[static_cast<size_t>(c)]]; }
    std::vector<float> &Out(int c) { return mAudio[mOutputs[static_cast<size_t>(c)]]; }
    float Latency() const { return mControls[Index("latency")]; }

    // Runs frames (<= kMaxFrames) from the start of the audio buffers, then
    // hands back the worker's answers; the notify port is read afterwards.
    // Both are counted by the real-time test's interposers (rtcount::tCounting
    // is set meanwhile).
    static constexpr uint32_t kMaxFrames = 8192;
    void Run(uint32_t frames);
    // Runs the requests the plugin scheduled, on a worker thread; waits.
    void DoWork();
    // Puts a patch:Set of the preset path into the control port for the
    // next Run (and a patch:Get when get is true).
    void SendPresetPath(const std::string &path);
    void SendGet();
    // The path of a patch:Set the plugin wrote to its notify port in the
    // last Run ("" when none).
    std::string NotifiedPath();

    // The filter text the plugin saves (through its state interface).
    std::string SavedText();
    // A workstation's save and reload: the whole state with the ports'
    // values as Turtle, and its restore (withPorts: the port values too).
    std::string SaveProject();
    bool RestoreProject(const std::string &turtle, bool withPorts);

    std::vector<std::string> Log();
    LV2_URID Map(const char *uri);

private:
    static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char *uri);
    static const char *UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static int LogPrintf(LV2_Log_Handle handle, LV2_URID type, const char *fmt, ...);
    static int LogVprintf(LV2_Log_Handle handle, LV2_URID type, const char *fmt, va_list ap);
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void *data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void *data);
    static const void *PortValue(const char *symbol, void *self, uint32_t *size, uint32_t *type);
    static void SetPortValue(const char *symbol, void *self, const void *value, uint32_t size, uint32_t type);
    void ResetControlPort();

    LilvWorld *mWorld = nullptr;
    const LilvPlugin *mPlugin = nullptr;
    LilvInstance *mInstance = nullptr;
    std::string mError;

    std::mutex mMapLock; // guards mUris, mUriNames
    std::map<std::string, LV2_URID> mUris;
    std::vector<std::string> mUriNames;
    LV2_URID_Map mMap{this, MapUri};
    LV2_URID_Unmap mUnmap{this, UnmapUri};
    std::mutex mLogLock; // guards mLog
    std::vector<std::string> mLog;
    LV2_Log_Log mLogFeature{this, LogPrintf, LogVprintf};
    LV2_Worker_Schedule mSchedule{this, Schedule};
    LV2_Feature mFeatureMap{LV2_URID__map, &mMap};
    LV2_Feature mFeatureUnmap{LV2_URID__unmap, &mUnmap};
    LV2_Feature mFeatureLog{LV2_LOG__log, &mLogFeature};
    LV2_Feature mFeatureSchedule{LV2_WORKER__schedule, &mSchedule};
    const LV2_Feature *mFeatures[5] = {&mFeatureMap, &mFeatureUnmap, &mFeatureLog, &mFeatureSchedule, nullptr};

    // Worker messages: fixed buffers, no allocation while the plugin runs.
    struct sMessage {
        uint32_t size = 0;
        alignas(8) uint8_t data[4096];
    };
    sMessage mRequests[8];
    int mRequestCount = 0; // test thread (Run and DoWork do not overlap)
    sMessage mResponses[8];
    int mResponseCount = 0;
    const LV2_Worker_Interface *mWorker = nullptr;

    std::vector<float> mControls;                // one per port
    std::map<uint32_t, std::vector<float>> mAudio;
    std::vector<uint32_t> mInputs, mOutputs;
    std::map<std::string, uint32_t> mSymbols;
    uint32_t mControlPort = 0, mNotifyPort = 0;
    alignas(8) uint8_t mControlBuffer[8192];
    alignas(8) uint8_t mNotifyBuffer[8192];
    LV2_Atom_Forge mForge{};
    LV2_Atom_Forge_Frame mSequenceFrame{};
};

} // namespace lv2test
