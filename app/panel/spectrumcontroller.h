// The display's view of the sound: the spectrum analyser's thread (the
// audio controller's JACK client feeds its tap), the graph's spectrum, the
// input and output meters in the footer strip of the panel, and the View
// menu's "Spectrum" (Off, Input, Output, Both) and "Spectrum Speed" (Fast,
// Medium, Slow) choices.
//
// Pictures are wanted only while the window is shown and not minimised (the
// spectrum only while View > Spectrum is not Off); each published picture
// posts one call to the GUI thread (never more than one waiting), which
// takes the newest picture and hands it to the graph and the meters.
//
// With --unit there is no analysis here: the pictures come from the unit's
// EQ object, to a receiver (eq/spectrumreceiver.h) subscribed to them only
// while the spectrum is wanted (the link is added, and removed again,
// through the system builder, which the remote link replays after a
// reconnection); when none has come for kRemoteQuietMs (the link is down)
// nothing of the last is drawn.
//
// GUI thread only, except the service's hook.
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "audio/spectrumanalyser.h"
#include "eq/spectrumframe.h"

class QAction;
class QActionGroup;
class QMenu;
class TSDIDecFrame;
class cLevelMeters;
class cSpectrumReceiver;
namespace audio {
class cSpectrumService;
} // namespace audio

struct sSpectrumOptions {
    spectrum::eShow show = spectrum::kDefaultShow;
    bool showGiven = false; // --spectrum was given: the state file's choice is not taken
    audio::eSpectrumSpeed speed = audio::eSpectrumSpeed::Medium;
    int channels = 2;       // the signal path's channels
};

class cSpectrumController : public QObject {
    Q_OBJECT
public:
    explicit cSpectrumController(const sSpectrumOptions &options);
    // Detach().
    ~cSpectrumController() override;
    // The one controller of the program, or null.  GUI thread.
    static cSpectrumController *Instance();

    // Adds the menus and the meters, starts the analysis thread.  After the
    // frame's window is set up, before the audio controller attaches.
    void Attach(TSDIDecFrame *frame);
    // Stops the analysis thread and removes the parts.  After the audio
    // controller has detached (nothing writes the tap then).
    void Detach();

    // The service whose tap the signal path writes (null before Attach).
    audio::cSpectrumService *Service() const { return mService.get(); }

    // View > Spectrum and View > Spectrum Speed.
    void SetShow(spectrum::eShow show);
    spectrum::eShow Show() const { return mShow; }
    void SetSpeed(audio::eSpectrumSpeed speed);
    audio::eSpectrumSpeed Speed() const { return mSpeed; }
    // The state file's choice: taken unless --spectrum was given.
    void RestoreShow(spectrum::eShow show, audio::eSpectrumSpeed speed);


    // For tests: the parts.
    QMenu *ShowMenu() const { return mShowMenu; }
    QMenu *SpeedMenu() const { return mSpeedMenu; }
    cLevelMeters *InputMeters() const { return mInMeters; }
    cLevelMeters *OutputMeters() const { return mOutMeters; }
    cSpectrumReceiver *Receiver() const { return mReceiver.get(); }

signals:
    // The choice of View > Spectrum or its speed changed (to be saved).
    void Changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Take();          // the newest picture to the graph and the meters
    void Give(const spectrum::sFrame &frame);
    void UpdateWants();
    void UpdateChecks();
    void SubscribeRemote(bool on); // the receiver's link with the unit's EQ

    sSpectrumOptions mOptions;
    spectrum::eShow mShow;
    audio::eSpectrumSpeed mSpeed;
    TSDIDecFrame *mFrame = nullptr;
    std::unique_ptr<audio::cSpectrumService> mService;
    std::atomic<bool> mTakePosted{false}; // set by the hook, cleared on the GUI thread
    std::unique_ptr<cSpectrumReceiver> mReceiver; // with --unit
    bool mRemoteWanted = false;
    // With --unit: no picture for kRemoteQuietMs (the link dropped) and
    // nothing is drawn from the last one.
    static constexpr int kRemoteQuietMs = 2000;
    QTimer mRemoteQuiet;
    QMenu *mShowMenu = nullptr;  // owned by the View menu
    QMenu *mSpeedMenu = nullptr;
    QActionGroup *mShowGroup = nullptr;
    QActionGroup *mSpeedGroup = nullptr;
    cLevelMeters *mInMeters = nullptr;  // owned by the window
    cLevelMeters *mOutMeters = nullptr;
};
