#include "app/shell/fenwaveapp.h"

#include <QApplication>
#include <QIcon>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio/audiooptions.h"
#include "comms/netconnt.h"
#include "framework/regroutr.h"
#include "platform/platform.h"
#include "widgets/greenrotarybitmaps.h"
#include "widgets/rotarybitmaps.h"
#include "app/shell/aboutdlg.h"
#include "app/desktop/atspiguard.h"
#include "app/panel/audiocontroller.h"
#include "app/shell/commandline.h"
#include "app/shell/contactdlg.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/menutables.h"
#include "app/shell/zoomaccessible.h"
#include "app/panel/editcontroller.h"
#include "app/panel/presetcontroller.h"
#include "app/desktop/programpath.h"
#include "app/desktop/qtboxsink.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/sdidecframe.h"
#include "app/desktop/signalexit.h"
#include "app/shell/soundsplash.h"
#include "app/shell/unitconnector.h"
#include "app/desktop/testdrive.h"
#include "app/shell/website.h"
#include "app/panel/spectrumcontroller.h"

namespace {

// The one poll thread of the process; created by the first application
// object.  GUI thread only.
cSyscallPollThread *gPollThread = nullptr;
TFenwaveApp *gApp = nullptr; // GUI thread only

const char kErrorCaption[] = "Fenwave Error";

} // namespace

TFenwaveApp::TFenwaveApp(const std::string &programPath)
    : mRotaryBitmaps(std::make_unique<cRotaryBitmaps>()),
      mGreenRotaryBitmaps(std::make_unique<cGreenRotaryBitmaps>()), mHelp(kHelpFileName),
      mProgramPath(programPath.empty() ? ProgramFilePath() : programPath)
{
    mPrevious = gApp;
    gApp = this;
    // Before the splash or any window is read by assistive technology.
    InstallZoomAccessibility();
    if (!gPollThread) {
        // The socket library needs no start-up here.  The connection table
        // takes the router's link hooks before the poll thread exists, so a
        // path that names another unit reaches it.
        InstallConnectionTable();
        gPollThread = new cSyscallPollThread();
        gPollThread->Start();
        if (!GetRegistryRouter())
            fw::MessageBox(kErrorCaption, "Failed to create registry router", fw::kBoxIconError);
    }
    if (mProgramPath.rfind('/') != std::string::npos)
        mHelp.SetHelpFile(ProgramFolderFile(mProgramPath, kHelpFileName));
    fw::SetTickEnable(1);
}

TFenwaveApp::~TFenwaveApp()
{
    DestroyMainWindow();
    mSplash.reset();
    mRotaryBitmaps.reset();
    mGreenRotaryBitmaps.reset();
    if (gPollThread) {
        MessagesWaitingEvent().Set();
        gPollThread->Terminate();
        gPollThread->WaitForExitServingReports();
        delete gPollThread; // destroys the router
        gPollThread = nullptr;
    }
    DestroyHelpViewer();
    if (gApp == this)
        gApp = mPrevious;
}

TFenwaveApp *TFenwaveApp::Instance() { return gApp; }

void TFenwaveApp::InitMainWindow()
{
    if (mFrame)
        return;
    const std::string splashPath = ProgramFolderFile(mProgramPath, kSplashFileName);
    const std::string soundPath = ProgramFolderFile(mProgramPath, kSoundFileName);
    const QImage picture = cSoundSplash::ReadPicture(QString::fromStdString(splashPath));
    if (picture.isNull()) {
        fw::MessageBox("Vesk Series Fenwave Error",
                       "Unable to locate splash screen bitmap file - VeskEqsplash.bmp. \n"
                       " Please reinstall the application or contact customer sevices.",
                       fw::kBoxIconWarning);
    } else {
        mSplash = std::make_unique<cSoundSplash>(picture, 400, 300,
                                                 cSoundSplash::kFitToPicture | cSoundSplash::kCaptureMouse,
                                                 3000, QString::fromStdString(soundPath));
        mSplash->Setup();
        mSplash->repaint();
    }

    mPicturesLoaded = mRotaryBitmaps->Load();
    mPicturesLoaded = mGreenRotaryBitmaps->Load() && mPicturesLoaded;

    // The frame is shown in its normal, fixed size whatever show state the
    // desktop asked for.
    const cRemoteDisplay *remote = cRemoteDisplay::Instance();
    mFrame = new TSDIDecFrame(nullptr, remote ? remote->Title() : QString::fromLatin1(kName), nullptr, false);
    mFrame->setWindowIcon(QIcon(":/icons/fenwave.png"));
    mFrame->AssignMenu();
}

void TFenwaveApp::InitInstance()
{
    InitMainWindow();
    mFrame->SetupWindow();
    if (mSpectrum)
        mSpectrum->Attach(mFrame);
    if (mPresetStartup && !mPresets)
        mPresets = std::make_unique<cPresetController>(*mFrame, *mPresetStartup);
    if (mPresets && !mEdit)
        mEdit = std::make_unique<cEditController>(*mFrame, *mPresets);
    if (!mConnector)
        mConnector = std::make_unique<cUnitConnector>(
            *mFrame, std::filesystem::path(StateFilePath()).parent_path().string(), mProgramPath);
    if (mAudio) {
        mAudio->SetSpectrum(mSpectrum ? mSpectrum->Service() : nullptr);
        mAudio->Attach(mFrame);
    }
    mFrame->showNormal();
    if (mSplash && mSplash->isVisible())
        mSplash->raise();
}

int TFenwaveApp::Run()
{
    InitInstance();
    if (const int missing = ResourceError()) {
        // A picture that belongs to the program is missing: the build is
        // incomplete and start-up ends here.
        char text[96];
        std::snprintf(text, sizeof text, "Failed to load bitmap resource %d", missing);
        fw::MessageBox(kErrorCaption, text, fw::kBoxIconError);
        DestroyMainWindow();
        return 1;
    }
    QEventLoop loop;
    connect(mFrame, &TSDIDecFrame::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    const int result = loop.exec();
    BeginExit();
    DestroyMainWindow();
    return result;
}

void TFenwaveApp::BeginExit()
{
    if (mExitBegun)
        return;
    mExitBegun = true;
    fw::BeginExit("fenwave: ");
    if (mPresets)
        mPresets->SaveNow(true);
    if (mExitHook)
        mExitHook();
}

int TFenwaveApp::ResourceError() const
{
    if (!mPicturesLoaded)
        return 1501; // the first knob frame
    if (mFrame && mFrame->Client())
        return mFrame->Client()->ResourceError();
    return 0;
}

void TFenwaveApp::EnablePresets(const sPresetStartup &startup)
{
    mPresetStartup = std::make_unique<sPresetStartup>(startup);
}

void TFenwaveApp::SetAudio(std::unique_ptr<cAudioController> audio)
{
    mAudio = std::move(audio);
}

void TFenwaveApp::SetSpectrum(std::unique_ptr<cSpectrumController> spectrum)
{
    mSpectrum = std::move(spectrum);
}

void TFenwaveApp::DestroyMainWindow()
{
    mConnector.reset();
    mEdit.reset();
    mPresets.reset();
    if (mAudio)
        mAudio->Detach();
    if (mSpectrum)
        mSpectrum->Detach();
    delete mFrame;
    mFrame = nullptr;
}

void TFenwaveApp::ReloadPictures()
{
    mPicturesLoaded = mRotaryBitmaps->Load();
    mPicturesLoaded = mGreenRotaryBitmaps->Load() && mPicturesLoaded;
}

bool TFenwaveApp::Command(int id)
{
    switch (id) {
    case CM_HELP_CONTENTS: HelpContents(); return true;
    case CM_HELP_ON_HELP: HelpOnHelp(); return true;
    case CM_ABOUT: About(); return true;
    case CM_CONTACT: Contact(); return true;
    case CM_WEB_SITE: WebSite(); return true;
    default:
        if (mConnector && mConnector->Command(id))
            return true;
        if (mEdit && mEdit->Command(id))
            return true;
        return mPresets && mPresets->Command(id);
    }
}

void TFenwaveApp::HelpContents()
{
    mHelpUsed = HelpCall(mHelp.GetHelpFile(), kHelpIndex, 0);
}

void TFenwaveApp::HelpOnHelp()
{
    mHelpUsed = HelpCall(std::string(), kHelpOnHelp, 0);
}

void TFenwaveApp::MenuItemHelp(int menuItemId)
{
    int context = 0;
    if (mHelp.FindMenuItemContext(menuItemId, context))
        mHelp.ActivateHelp(context); // context help does not count as help used
}

bool TFenwaveApp::CanClose()
{
    if (mHelpUsed)
        HelpCall(kHelpFileName, kHelpQuit, 0);
    return true;
}

void TFenwaveApp::About()
{
    TFenwaveAboutDlg dialog(mFrame);
    dialog.exec();
}

void TFenwaveApp::Contact()
{
    if (!mFrame)
        return;
    cContactDlg dialog(mFrame);
    dialog.exec();
}

void TFenwaveApp::WebSite()
{
    const std::string address = WebSiteAddress();
    mLastWebSiteError = VisitWebSite(mProgramPath, address);
    if (!mLastWebSiteError.empty())
        fw::MessageBox(kErrorCaption, BrowserFailureText(mLastWebSiteError, address), fw::kBoxIconError);
}

int FenwaveMain(int argc, char **argv)
{
    sCommandLine line = ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (line.help) {
        std::fputs(kUsageText, stdout);
        std::fputs(AudioOptionsHelp(), stdout);
        std::fputs(kUsageNotes, stdout);
        return 0;
    }
    if (line.version && line.error.empty()) {
        std::fputs("fenwave " FENWAVE_VERSION "\n", stdout);
        return 0;
    }
    sAudioOptions audio;
    std::string audioError;
    if (line.error.empty() && !ParseAudioOptions(argc, argv, audio, audioError))
        line.error = audioError;
    if (!line.error.empty()) {
        std::fprintf(stderr, "fenwave: %s\nTry 'fenwave --help'.\n", line.error.c_str());
        return 2;
    }
    if (!line.exportPipeWire.empty())
        return RunPipeWireExport(line, stderr);
    // --unit takes an announced name (looked up, bounded) or HOST[:PORT].
    const bool remoteMode = !line.unit.empty();
    sUnitTarget target;
    if (std::string error; remoteMode && !ResolveUnitTarget(line.unit, kUnitFindMs, target, error)) {
        std::fprintf(stderr, "fenwave: %s\n", error.c_str());
        return 2;
    }
    if (target.announced)
        std::fprintf(stderr, "fenwave: the unit \"%s\" is at %s:%u\n", target.label.c_str(), target.host.c_str(),
                     static_cast<unsigned>(*target.port));
    QApplication application(argc, argv);
    // Qt has taken its own options; anything else left is not an option here.
    std::vector<std::string> left;
    for (const QString &a : QCoreApplication::arguments())
        left.push_back(a.toStdString());
    if (const sCommandLine rest = ParseCommandLine(left); !rest.rest.empty()) {
        std::fprintf(stderr, "fenwave: unknown argument %s\nTry 'fenwave --help'.\n", rest.rest.front().c_str());
        return 2;
    }
    QApplication::setApplicationName(TFenwaveApp::kName);
    QGuiApplication::setDesktopFileName("org.example.Fenwave");
    fw::SetGuiThread();
    cQtBoxSink sink;
    fw::SetBoxSink(&sink);
    cAtSpiGuard accessibilityGuard;
    int result = 0;
    {
        // Outlives the application object: its end (the links, the poll
        // thread) is what the watchdog bounds.
        cExitWatchdog watchdog(cExitWatchdog::kExitLimitMs);
        // Before the application object: the window is assembled for the unit.
        std::unique_ptr<cRemoteDisplay> remote;
        if (remoteMode)
            remote = std::make_unique<cRemoteDisplay>(target.host, target.port, target.label);
        TFenwaveApp app;
        // The unit keeps its own state; a display of a unit saves none, and
        // its presets open onto the unit's EQ.
        sPresetStartup startup;
        if (remote) {
            startup.settingsFolder = std::filesystem::path(StateFilePath()).parent_path().string();
        } else {
            startup.statePath = StateFilePath();
            startup.presetPath = line.presetPath;
            startup.keepFirstFour = line.keepFirstFour;
            startup.flat = line.flat;
        }
        app.EnablePresets(startup);
        // SIGTERM and SIGINT begin the exit (no box from here on, the state
        // saved), close open dialogs and end as File > Exit does.  Once the
        // exit has begun the program ends within kExitLimitMs whatever its
        // links do, and a second signal ends it at once.
        app.SetExitHook([&watchdog] { watchdog.Start(); });
        cSignalExit ending([&app](int) {
            app.BeginExit();
            for (int i = 0; i < 16 && QApplication::activeModalWidget(); ++i)
                QApplication::activeModalWidget()->close();
            if (TSDIDecFrame *frame = app.MainWindow())
                frame->DispatchCommand(CM_EXIT);
        });
        sSpectrumOptions spectrumOptions;
        spectrumOptions.showGiven = spectrum::ReadShow(line.spectrum.c_str(), spectrumOptions.show);
        spectrumOptions.channels = audio.jack.channels;
        app.SetSpectrum(std::make_unique<cSpectrumController>(spectrumOptions));
        app.SetAudio(std::make_unique<cAudioController>(audio));
        // A test that runs the program may drive it (testdrive.h).
        cTestDrive drive;
        result = app.Run();
    }
    if (const int reports = fw::ExitReportCount())
        std::fprintf(stderr, "fenwave: %d report%s during the exit\n", reports, reports == 1 ? "" : "s");
    fw::SetBoxSink(nullptr);
    return result;
}
