// The display program's signal path: the EQ audio path installed in the
// main window's EQ driver, the JACK client that runs it, the "Audio" menu
// (after View: "Process Audio", checked while the path runs, and "Connect to
// Playback") and the audio state in the panel's footer strip, always in
// view and whole: server, rate, channels, resampling, or "no audio server"
// (at the strip's left end; a longer state covers the strip's own text, up
// to the A/B setting at its right end).
// Assistive technology finds it as a status bar named "Audio state".
//
// No box is ever shown: without a server the state says so and the client
// keeps looking for one.
#pragma once

#include <QObject>

#include <memory>

#include "audio/audiooptions.h"

class QAction;
class QLabel;
class QMenu;
class TSDIDecFrame;
namespace audio {
class cEqAudioPath;
class cJackClient;
class cSpectrumService;
} // namespace audio

class cAudioController : public QObject {
    Q_OBJECT
public:
    explicit cAudioController(const sAudioOptions &options);
    // Detach().  GUI thread.
    ~cAudioController() override;

    // The spectrum service whose tap the signal path feeds (null: none).
    // GUI thread, before Attach; it must outlive Detach.
    void SetSpectrum(audio::cSpectrumService *spectrum) { mSpectrum = spectrum; }
    // Installs the path in the frame's EQ driver, adds the menu and the
    // state, and starts the path unless the options say --no-audio.  GUI
    // thread, after the frame's menu is assigned and its window is set up.
    void Attach(TSDIDecFrame *frame);
    // Stops the path (waits for the client's monitor thread) and removes it
    // from the driver.  GUI thread, before the frame is destroyed.
    void Detach();

    // The "Audio" menu's commands.  GUI thread.
    void SetProcessing(bool on);
    void ConnectToPlayback();

    // For tests: the parts shown.  GUI thread.
    QMenu *Menu() const { return mMenu; }
    QAction *ProcessAction() const { return mProcess; }
    QAction *ConnectAction() const { return mConnect; }
    QLabel *StateLabel() const { return mState; }
    audio::cJackClient *Client() const { return mClient.get(); }

private:
    // Shows the client's status.  GUI thread (posted from the client's hook).
    void ShowStatus();

    sAudioOptions mOptions;
    TSDIDecFrame *mFrame = nullptr;
    std::unique_ptr<audio::cEqAudioPath> mPath;
    std::unique_ptr<audio::cJackClient> mClient;
    audio::cSpectrumService *mSpectrum = nullptr;
    QMenu *mMenu = nullptr;      // owned by the menu bar
    QAction *mProcess = nullptr;
    QAction *mConnect = nullptr;
    QLabel *mState = nullptr;    // in the panel's footer strip
};
