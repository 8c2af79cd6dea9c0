// The application object: starts the message framework, shows the splash,
// loads the shared knob pictures, creates the frame and main window, runs
// the message loop and takes everything down again in a fixed order.  It
// also answers the help, About, contact and web-site commands.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "app/shell/helpviewer.h"

class QWidget;
class TSDIDecFrame;
class cSoundSplash;
class cRotaryBitmaps;
class cGreenRotaryBitmaps;
class cPresetController;
class cEditController;
class cUnitConnector;
struct sPresetStartup;
class cAudioController;
class cSpectrumController;

class TFenwaveApp : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kName = "Fenwave";
    static constexpr const char *kHelpFileName = "VeskEqHelp.hlp";
    static constexpr const char *kSplashFileName = "VeskEqsplash.bmp";
    static constexpr const char *kSoundFileName = "Tarvo.wav";

    // Starts the poll thread and the router (unless an earlier application
    // object did), computes the help file's path and sets the tick-enable
    // flag.  GUI thread, after the QApplication exists and the box sink is
    // installed.  programPath: the executable's path (empty: /proc/self/exe).
    explicit TFenwaveApp(const std::string &programPath = std::string());
    // Deletes the knob pictures, then stops the poll thread (without a time
    // limit, serving report boxes meanwhile) and destroys the router.
    ~TFenwaveApp() override;

    // The application object, or null.  GUI thread.
    static TFenwaveApp *Instance();

    // Splash and sound, knob pictures, frame with menu and main window (not
    // yet set up or shown).  GUI thread.
    void InitMainWindow();
    // InitMainWindow when not done yet, then the frame's set-up and show
    // (and, when enabled, the presets and the last state).
    void InitInstance();
    // Keep the last state and offer presets in the File menu (the program
    // does; a test chooses).  Call before InitInstance.  GUI thread.
    void EnablePresets(const sPresetStartup &startup);
    cPresetController *Presets() const { return mPresets.get(); }
    // Undo, redo and A/B (with the presets).
    cEditController *Edit() const { return mEdit.get(); }
    cUnitConnector *Connector() const { return mConnector.get(); }
    // InitInstance, the message loop until the frame closes, then the frame
    // is destroyed.  Returns the exit code.  GUI thread.
    int Run();
    // The first program picture that could not be read, or 0.
    int ResourceError() const;
    // Destroys the frame and its main window (as the end of Run does).
    void DestroyMainWindow();

    // The application's commands (help contents, help on help, About,
    // contact, web site).  True when the id is one of them.  GUI thread.
    bool Command(int id);
    // Context help for a highlighted menu item (F1 in an open menu).
    void MenuItemHelp(int menuItemId);
    // The can-close query: closes the help viewer when help was used.
    bool CanClose();
    // Begins the program's end (File > Exit's end of the loop, SIGTERM,
    // SIGINT): from here on no report opens a box (each is a line on
    // standard error, fw::BeginExit), the EQ state is saved now, and then
    // the exit hook runs.  Calls after the first do nothing.  GUI thread.
    void BeginExit();
    // Runs once the exit has begun and the state is saved (the program's
    // watchdog).  GUI thread.
    void SetExitHook(std::function<void()> hook) { mExitHook = std::move(hook); }
    bool ExitBegun() const { return mExitBegun; }

    // Reads the knob pictures again (PictureRatio() changed) into the
    // objects the knobs already show.  GUI thread.
    void ReloadPictures();
    cRotaryBitmaps *RotaryBitmaps() const { return mRotaryBitmaps.get(); }
    cGreenRotaryBitmaps *GreenRotaryBitmaps() const { return mGreenRotaryBitmaps.get(); }
    cHelpFileManager &HelpManager() { return mHelp; }
    TSDIDecFrame *MainWindow() const { return mFrame; }
    cSoundSplash *Splash() const { return mSplash.get(); }
    bool HelpUsed() const { return mHelpUsed; }
    const std::string &ProgramPath() const { return mProgramPath; }
    // The signal path, attached to the frame by InitInstance and detached by
    // DestroyMainWindow (none unless given: display only).  GUI thread.
    void SetAudio(std::unique_ptr<cAudioController> audio);
    cAudioController *Audio() const { return mAudio.get(); }
    // The sound's spectrum and meters, attached before the signal path and
    // detached after it (none unless given).  GUI thread.
    void SetSpectrum(std::unique_ptr<cSpectrumController> spectrum);
    cSpectrumController *Spectrum() const { return mSpectrum.get(); }
    // The result of the last web-site command ("" when the browser started).
    const std::string &LastWebSiteError() const { return mLastWebSiteError; }

private:
    void HelpContents();
    void HelpOnHelp();
    void About();
    void Contact();
    void WebSite();

    bool mHelpUsed = false;
    bool mPicturesLoaded = true;
    std::unique_ptr<cRotaryBitmaps> mRotaryBitmaps;
    std::unique_ptr<cGreenRotaryBitmaps> mGreenRotaryBitmaps;
    cHelpFileManager mHelp;
    std::string mProgramPath;
    std::unique_ptr<cSoundSplash> mSplash;
    TSDIDecFrame *mFrame = nullptr; // owned; deleted by DestroyMainWindow
    std::string mLastWebSiteError;
    TFenwaveApp *mPrevious = nullptr;
    std::unique_ptr<sPresetStartup> mPresetStartup;
    std::unique_ptr<cPresetController> mPresets; // deleted before the frame
    std::unique_ptr<cEditController> mEdit;      // deleted before the presets
    std::unique_ptr<cUnitConnector> mConnector;  // File > Connect to Unit...; deleted before the frame
    std::unique_ptr<cAudioController> mAudio;
    std::unique_ptr<cSpectrumController> mSpectrum;
    std::function<void()> mExitHook;
    bool mExitBegun = false;
};

// The program's entry point: the QApplication, the box sink, the application
// object, its run.  Returns the exit code.
int FenwaveMain(int argc, char **argv);
