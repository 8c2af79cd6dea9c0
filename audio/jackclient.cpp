/*
 * Runs the EQ as a JACK client that joins a server when one is there and joins again after losing
 * it. A monitor thread opens, connects and closes the client, while JACK's own threads enter
 * through the callbacks. The callbacks pass news to the monitor by setting atomic flags and waking
 * it; the monitor then does the slow work and updates the status. Join fills the ports and
 * processor before activation, because the process callback reads them without a lock.
 */
#include "audio/jackclient.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/eqaudiopath.h"
#include "audio/eqprocessor.h"
#include "audio/spectrumservice.h"

namespace audio {

namespace {

// libjack prints every failed attempt to reach a server; a client that
// polls for one keeps quiet instead.
void Quiet(const char *) {}

// A variable that is set but empty counts as unset.
std::string ServerName()
{
    const char *name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

} // namespace

class cJackClient::cMonitor : public fw::cThread {
public:
    explicit cMonitor(cJackClient &client) : mClient(client) {}
    // Waits here, while the derived object is still whole, because Run uses mClient until it
    // returns.
    ~cMonitor() override { WaitForExit(); }

protected:
    int Run() override
    {
        mClient.MonitorLoop(*this);
        return 0;
    }

private:
    cJackClient &mClient;
};

// The JACK callbacks.  OnProcess runs on JACK's process thread: no lock, no
// allocation, no system call.  OnBufferSize runs on the same thread between
// cycles; OnLatency and OnShutdown on JACK's threads outside the cycle.
struct sJackCallbacks {
    static int OnProcess(jack_nframes_t frames, void *arg)
    {
        auto &c = *static_cast<cJackClient *>(arg);
        const int channels = static_cast<int>(c.mIn.size());
        const float *in[kMaxChannels];
        float *out[kMaxChannels];
        for (int ch = 0; ch < channels; ++ch) {
            in[ch] = static_cast<const float *>(jack_port_get_buffer(c.mIn[static_cast<size_t>(ch)], frames));
            out[ch] = static_cast<float *>(jack_port_get_buffer(c.mOut[static_cast<size_t>(ch)], frames));
        }
        // A cycle that starts later than the last one ended: the server ran
        // cycles without this client.  A client woken late may read the
        // clock of the cycle after its own, and then the next cycle seems to
        // start early by as much: the skip counts once a cycle starts on
        // time, with such early starts taken off it, and the resampled path
        // is resynchronised before that cycle is processed.
        const jack_nframes_t start = jack_last_frame_time(c.mClient);
        // The first cycle after a join or a period change has no expected start to compare with.
        if (c.mNextStartKnown) {
            // The unsigned difference read as signed stays right when the frame clock wraps. With
            // 256 frames expected at 1000, a start at 1256 gives 256; if the next cycle starts at
            // 1512 it is on time and 256 frames are resynchronised. If it starts at 1256 instead,
            // the difference is -256, the sum returns to 0 and nothing is done.
            const int32_t late = static_cast<int32_t>(start - c.mNextStart);
            c.mUnconfirmedSkip += late;
            if (late == 0 && c.mUnconfirmedSkip > 0) {
                c.mProcessor->Resynchronise(c.mUnconfirmedSkip);
                c.mSkips.fetch_add(1, std::memory_order_acq_rel);
            }
            // A confirmed skip is used up; a negative sum is dropped so that it cannot hide part
            // of a later skip.
            if (late == 0 || c.mUnconfirmedSkip < 0)
                c.mUnconfirmedSkip = 0;
        }
        c.mNextStart = start + frames;
        c.mNextStartKnown = true;
        // The processor is built for kMaxBlockFrames at most, so a longer period gives silence.
        if (frames > static_cast<jack_nframes_t>(kMaxBlockFrames)) {
            for (int ch = 0; ch < channels; ++ch)
                std::fill(out[ch], out[ch] + frames, 0.0f);
        } else {
            ProcessBlock(c.mPath, *c.mProcessor, in, out, static_cast<int>(frames), c.mTap);
        }
        c.mFrames.fetch_add(frames, std::memory_order_acq_rel);
        return 0;
    }

    static int OnBufferSize(jack_nframes_t frames, void *arg)
    {
        auto &c = *static_cast<cJackClient *>(arg);
        c.mProcessor->Reset(static_cast<int>(std::min<jack_nframes_t>(frames, kMaxBlockFrames)));
        // The reset has emptied the processor's history, so a gap measured across the change would
        // mean nothing.
        c.mNextStartKnown = false;
        c.mUnconfirmedSkip = 0;
        c.mLatencyFrames.store(c.mProcessor->LatencyFrames(), std::memory_order_release);
        c.mPeriodFrames.store(static_cast<int>(frames), std::memory_order_release);
        // Set after the latency and period, so the monitor finds both new values once it sees the
        // flag.
        c.mPeriodChanged.store(true, std::memory_order_release);
        c.mWake.Set();
        return 0;
    }

    // Each output is as late as its input plus the path's latency, and each
    // input as early as its output minus it, for capture and playback alike.
    static void OnLatency(jack_latency_callback_mode_t mode, void *arg)
    {
        auto &c = *static_cast<cJackClient *>(arg);
        const jack_nframes_t added = static_cast<jack_nframes_t>(c.mLatencyFrames.load(std::memory_order_acquire));
        for (size_t ch = 0; ch < c.mIn.size(); ++ch) {
            jack_latency_range_t range;
            if (mode == JackCaptureLatency) {
                // An input range of 256 to 512 with 64 frames added makes the output's range 320
                // to 576.
                jack_port_get_latency_range(c.mIn[ch], mode, &range);
                range.min += added;
                range.max += added;
                jack_port_set_latency_range(c.mOut[ch], mode, &range);
            } else {
                jack_port_get_latency_range(c.mOut[ch], mode, &range);
                range.min += added;
                range.max += added;
                jack_port_set_latency_range(c.mIn[ch], mode, &range);
            }
        }
    }

    static void OnShutdown(jack_status_t, const char *, void *arg)
    {
        auto &c = *static_cast<cJackClient *>(arg);
        // Only the flag is set here; freeing the client is left to the monitor thread.
        c.mServerGone.store(true, std::memory_order_release);
        c.mWake.Set();
    }
};

cJackClient::cJackClient(cEqAudioPath &path, const sJackOptions &options)
    : mPath(path), mOptions(options), mServer(ServerName())
{
    mConnectWanted.store(options.connectPlayback);
    std::lock_guard<std::mutex> hold(mStatusLock);
    mStatus.server = mServer;
    mStatus.channels = std::clamp(options.channels, 1, kMaxChannels);
}

cJackClient::~cJackClient()
{
    Stop();
}

void cJackClient::Start()
{
    // A second call while the monitor exists changes nothing.
    if (mMonitor)
        return;
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    mServerGone.store(false);
    // Taken before the thread starts, so the process callback sees one fixed pointer throughout
    // the run.
    mTap = mSpectrum ? &mSpectrum->Tap() : nullptr;
    mMonitor = std::make_unique<cMonitor>(*this);
    mMonitor->Start();
}

void cJackClient::Stop()
{
    if (!mMonitor)
        return;
    // The request to end comes before the wake-up, so the monitor finds it on waking instead of
    // waiting out its interval.
    mMonitor->Terminate();
    mWake.Set();
    mMonitor->WaitForExit();
    mMonitor.reset();
    // Reported only once the monitor has ended, or its own update could replace Off.
    UpdateStatus(eAudioState::Off);
}

void cJackClient::SetSpectrum(cSpectrumService *spectrum)
{
    mSpectrum = spectrum;
    if (mSpectrum)
        mSpectrum->SetFlowing(false);
}

void cJackClient::ConnectPlayback()
{
    // mConnectWanted lasts, so later joins connect too; mConnectNow asks once for the client
    // already running.
    mConnectWanted.store(true, std::memory_order_release);
    mConnectNow.store(true, std::memory_order_release);
    mWake.Set();
}

sAudioStatus cJackClient::Status() const
{
    std::lock_guard<std::mutex> hold(mStatusLock);
    sAudioStatus s = mStatus;
    // While running, the live count is given, which may be ahead of the one last stored.
    if (s.state == eAudioState::Running)
        s.skips = Skips();
    return s;
}

// The count UpdateStatus last stored; MonitorLoop compares it with the live one to notice new
// skips.
int cJackClient::ShownSkips() const
{
    std::lock_guard<std::mutex> hold(mStatusLock);
    return mStatus.skips;
}

// Each pass handles a lost server first, then either tries to join or serves the flags set by
// other threads. The flags are taken with exchange, so a request made during the work stays set
// for the next pass.
void cJackClient::MonitorLoop(const fw::cThread &self)
{
    while (!self.ShouldTerminate()) {
        if (mClient && mServerGone.exchange(false)) {
            Leave();
            UpdateStatus(eAudioState::NoServer);
        }
        if (!mClient) {
            UpdateStatus(Join() ? eAudioState::Running : eAudioState::NoServer);
        } else {
            if (mConnectNow.exchange(false))
                ConnectOutputs();
            if (mPeriodChanged.exchange(false)) {
                // Makes JACK ask for the port latencies again through OnLatency, which reads the
                // value OnBufferSize stored.
                jack_recompute_total_latencies(mClient);
                UpdateStatus(eAudioState::Running);
            } else if (Skips() != ShownSkips()) {
                UpdateStatus(eAudioState::Running); // the skips reach the status hook
            }
        }
        // The interval sets the pace of join attempts and of the check for new skips; a wake-up
        // cuts it short.
        mWake.Wait(mOptions.reconnectIntervalMs);
    }
    Leave();
}

// Builds everything in locals first, so a failure before the members are set needs only the client
// closed. Returns false for every failure, and MonitorLoop tries again later.
bool cJackClient::Join()
{
    jack_status_t status{};
    // JackNoStartServer joins a running server only and does not launch one.
    jack_client_t *client = jack_client_open(mOptions.clientName.c_str(), JackNoStartServer, &status);
    if (!client)
        return false;
    const int channels = std::clamp(mOptions.channels, 1, kMaxChannels);
    const int rate = static_cast<int>(jack_get_sample_rate(client));
    const int period = static_cast<int>(jack_get_buffer_size(client));

    sProcessorConfig config;
    config.channels = channels;
    config.rateHz = rate;
    config.maxBlockFrames = kMaxBlockFrames;
    // Fetch gives only what is newer than the last fetch, so a processor made for a later join
    // must start from the path's present settings.
    auto processor = std::make_unique<cEqProcessor>(config, mPath.Settings());
    if (!processor->Valid()) {
        jack_client_close(client);
        return false;
    }
    processor->Reset(std::min(period, kMaxBlockFrames));
    if (mSpectrum)
        mSpectrum->SetRateHz(rate);

    std::vector<jack_port_t *> in, out;
    for (int ch = 1; ch <= channels; ++ch) {
        const std::string n = std::to_string(ch);
        in.push_back(jack_port_register(client, ("in_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        out.push_back(jack_port_register(client, ("out_" + n).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        // Closing the client also releases the ports registered so far.
        if (!in.back() || !out.back()) {
            jack_client_close(client);
            return false;
        }
    }
    mClient = client;
    mIn = std::move(in);
    mOut = std::move(out);
    mProcessor = std::move(processor);
    mLatencyFrames.store(mProcessor->LatencyFrames(), std::memory_order_release);
    mPeriodFrames.store(period, std::memory_order_release);
    mServerGone.store(false, std::memory_order_release);
    mNextStartKnown = false;
    mUnconfirmedSkip = 0;

    // JACK takes callbacks only while the client is inactive, so they are all set before
    // jack_activate.
    jack_set_process_callback(client, sJackCallbacks::OnProcess, this);
    jack_set_buffer_size_callback(client, sJackCallbacks::OnBufferSize, this);
    jack_set_latency_callback(client, sJackCallbacks::OnLatency, this);
    jack_on_info_shutdown(client, sJackCallbacks::OnShutdown, this);
    // The members are set by now, so Leave has to undo them.
    if (jack_activate(client) != 0) {
        Leave();
        return false;
    }
    ++mJoins;
    if (mSpectrum)
        mSpectrum->SetFlowing(true);
    // Ports can be connected only once the client is active.
    if (mConnectWanted.load(std::memory_order_acquire))
        ConnectOutputs();
    mConnectNow.store(false, std::memory_order_release);
    return true;
}

void cJackClient::Leave()
{
    if (!mClient)
        return;
    // After a shutdown the server is gone: closing only frees the client.
    if (!mServerGone.load(std::memory_order_acquire))
        jack_deactivate(mClient);
    jack_client_close(mClient);
    mClient = nullptr;
    if (mSpectrum)
        mSpectrum->SetFlowing(false);
    // Dropped only after the close, when no callback can still be using the ports or the
    // processor.
    mIn.clear();
    mOut.clear();
    mProcessor.reset();
}

void cJackClient::ConnectOutputs()
{
    // Physical ports that take input are the playback side of the hardware.
    const char **ports =
        jack_get_ports(mClient, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!ports)
        return;
    // Pairs in order and stops at the shorter list, which a null ends: with two outputs and one
    // playback port, only out_1 is connected.
    for (size_t ch = 0; ch < mOut.size() && ports[ch]; ++ch)
        jack_connect(mClient, jack_port_name(mOut[ch]), ports[ch]); // EEXIST when connected already
    jack_free(ports);
}

void cJackClient::UpdateStatus(eAudioState state)
{
    bool changed;
    {
        std::lock_guard<std::mutex> hold(mStatusLock);
        // Starts from the old status, so the rate, client name and other details of the last run
        // stay when the server is gone.
        sAudioStatus s = mStatus;
        s.state = state;
        s.joins = mJoins;
        if (state == eAudioState::Running && mClient) {
            s.client = jack_get_client_name(mClient);
            s.rateHz = static_cast<int>(jack_get_sample_rate(mClient));
            s.channels = static_cast<int>(mOut.size());
            s.periodFrames = mPeriodFrames.load(std::memory_order_acquire);
            s.resampling = mProcessor && mProcessor->Resampling();
            s.latencyFrames = mLatencyFrames.load(std::memory_order_acquire);
            s.skips = Skips();
        }
        changed = s.state != mStatus.state || s.rateHz != mStatus.rateHz || s.periodFrames != mStatus.periodFrames ||
                  s.latencyFrames != mStatus.latencyFrames || s.joins != mStatus.joins || s.client != mStatus.client ||
                  s.skips != mStatus.skips;
        mStatus = s;
    }
    // Called after the lock is released, so the hook can call Status, which takes the same lock.
    if (changed && mHook)
        mHook();
}

} // namespace audio
