// The JACK client: the EQ audio path as a client of the JACK server that
// JACK_DEFAULT_SERVER names (or the default one), also through PipeWire's
// JACK layer.
//
// Ports in_1..in_N and out_1..out_N (N = channels).  At 48 kHz the path adds
// no latency; at any other rate the stream is converted to 48 kHz around the
// filters and the added latency is reported to the server (port latency
// ranges) and in the status.  The client never starts a server
// (JackNoStartServer): with none there it reports "no audio server" and
// tries again every reconnect interval; when the server goes away it says so
// and rejoins the next server that comes.  A buffer-size change resets the
// path for the new period.  Ports are connected only when asked
// (ConnectPlayback, or the connect option): outputs to the physical
// playback ports.
//
// Threads: the owner thread (the GUI thread) starts, stops and asks; a
// monitor thread of the client's own opens and closes the server
// connection; JACK's process thread runs the block function (no lock, no
// allocation, no system call).  The monitor raises no reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <jack/types.h>

#include "platform/platform.h"
#include "audio/audiostatus.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace audio {

class cEqAudioPath;
class cEqProcessor;
class cSpectrumService;
class cSpectrumTap;

inline constexpr int kDefaultReconnectMs = 3000;

struct sJackOptions {
    std::string clientName = "fenwave";
    int channels = 2;                          // 1 .. kMaxChannels
    bool connectPlayback = false;              // outputs to the physical playback ports on joining
    int reconnectIntervalMs = kDefaultReconnectMs;
};

class cJackClient {
public:
    using StatusHook = std::function<void()>;

    // Nothing is opened until Start.  Owner thread.  path must outlive this.
    cJackClient(cEqAudioPath &path, const sJackOptions &options);
    // Stop().  Owner thread.
    ~cJackClient();
    cJackClient(const cJackClient &) = delete;
    cJackClient &operator=(const cJackClient &) = delete;

    // ---- owner thread -----------------------------------------------------------
    // Starts the monitor thread, which joins a server at once if one is
    // there.  Does not block.  No effect when started.
    void Start();
    // Leaves the server and ends the monitor thread: blocks until it has
    // ended (at most one server call; no lock is held while waiting).
    void Stop();
    bool Started() const { return mMonitor != nullptr; }
    // Connects the outputs to the physical playback ports now (when joined)
    // and on every later join.  Does not block: the monitor thread connects.
    void ConnectPlayback();
    // Called on the monitor thread after every status change, no lock held.
    // Must not block.  Set before Start.
    void SetStatusHook(StatusHook hook) { mHook = std::move(hook); }
    // The spectrum service the process callback feeds (its tap) and tells the
    // server's rate on every join; null for none.  Set before Start; it must
    // outlive the client's Stop.
    // The service is told the path does not run until the client joins a
    // server (and again when it leaves one), so it sleeps meanwhile.
    void SetSpectrum(cSpectrumService *spectrum);

    // ---- any thread except JACK's process thread ------------------------------
    // Takes mStatusLock briefly.
    sAudioStatus Status() const;
    // Frames processed since the start (all servers together).  Any thread.
    uint64_t ProcessedFrames() const { return mFrames.load(std::memory_order_acquire); }
    // Gaps in the stream (the server ran cycles without this client) since
    // the start, each followed by a resynchronisation of the resampled path
    // in the first cycle that started on time after it.  Any thread.
    int Skips() const { return mSkips.load(std::memory_order_acquire); }

private:
    class cMonitor;
    friend class cMonitor;

    // ---- monitor thread ---------------------------------------------------------
    void MonitorLoop(const fw::cThread &self);
    bool Join();
    void Leave();
    void ConnectOutputs();
    void UpdateStatus(eAudioState state);
    int ShownSkips() const; // the skips in mStatus (takes mStatusLock)

    // ---- JACK's threads: the callbacks (jackclient.cpp) ------------------------
    friend struct sJackCallbacks;

    cEqAudioPath &mPath;
    const sJackOptions mOptions;
    StatusHook mHook;
    cSpectrumService *mSpectrum = nullptr; // set before Start
    cSpectrumTap *mTap = nullptr;          // the spectrum's tap; set before Start
    std::unique_ptr<cMonitor> mMonitor;   // owner thread
    fw::cEvent mWake;                     // wakes the monitor thread

    // Monitor thread only while it runs (its joins and leaves); the process
    // and buffer-size callbacks use them between activate and deactivate.
    jack_client_t *mClient = nullptr;
    std::vector<jack_port_t *> mIn, mOut;
    std::unique_ptr<cEqProcessor> mProcessor;
    std::string mServer;
    int mJoins = 0;

    std::atomic<bool> mServerGone{false};     // set by JACK's shutdown callback
    std::atomic<bool> mConnectWanted{false};  // connect on every join
    std::atomic<bool> mConnectNow{false};     // connect at the monitor's next wake
    std::atomic<bool> mPeriodChanged{false};  // latency to recompute
    std::atomic<int> mLatencyFrames{0};       // the path's added latency
    std::atomic<int> mPeriodFrames{0};
    std::atomic<uint64_t> mFrames{0};
    std::atomic<int> mSkips{0};               // cycles skipped, counted by the process callback
    // JACK's process thread only (set by the monitor thread before activate):
    // the frame time at which the next cycle starts when none is skipped,
    // and frames skipped that no cycle on time has confirmed yet.
    jack_nframes_t mNextStart = 0;
    bool mNextStartKnown = false;
    int32_t mUnconfirmedSkip = 0;

    mutable std::mutex mStatusLock; // guards mStatus
    sAudioStatus mStatus;
};

} // namespace audio
