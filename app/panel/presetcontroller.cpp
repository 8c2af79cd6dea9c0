/*
 * Carries the EQ's settings between the running EQ, the state file and preset files. The keeper
 * reports from the poll thread, and its notices are queued to the GUI thread: the first link
 * notice restores the start state, and later changes start a delayed save and refresh the title.
 * Nothing is saved until the restore has finished. Opening a preset reads it within the knobs'
 * limits, hands it to the keeper and treats it as the current state until the EQ has echoed it.
 * The file also keeps the display, the zoom and a second setting, where slot 0 means the EQ holds
 * A and slot 1 that it holds B.
 */
#include "app/panel/presetcontroller.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "eq/eqslots.h"
#include "eq/eqstatekeeper.h"
#include "eq/eqzoomline.h"
#include "lv2/pipewireconfig.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "platform/platform.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/menutables.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/sdidecframe.h"
#include "app/panel/spectrumcontroller.h"

namespace {

constexpr const char kLocalEqName[] = "Dummy Eq Driver";
constexpr const char kKeepButton[] = "Keep the first four";
constexpr size_t kDiagnosticsShown = 15;
constexpr const char kPresetFilter[] = "Presets (*.txt);;All files (*)";

// The limit is tested on reaching the sixteenth item, so 15 diagnostics are listed in full without
// a tail, while 17 give 15 lines and "... and 2 more".
std::string Listed(const std::vector<preset::sDiagnostic> &diagnostics)
{
    std::string text;
    size_t shown = 0;
    for (const preset::sDiagnostic &d : diagnostics) {
        if (shown++ == kDiagnosticsShown) {
            text += "... and " + std::to_string(diagnostics.size() - kDiagnosticsShown) + " more\n";
            break;
        }
        text += preset::describe(d) + "\n";
    }
    return text;
}

} // namespace

cPresetController::cPresetController(TSDIDecFrame &frame, sPresetStartup startup)
    : QObject(&frame), mFrame(frame), mStartup(std::move(startup))
{
    const QString folder = !mStartup.settingsFolder.empty()
                               ? QString::fromStdString(mStartup.settingsFolder)
                               : QFileInfo(QString::fromStdString(mStartup.statePath)).absolutePath();
    mSettings = std::make_unique<QSettings>(folder + "/presets.conf", QSettings::IniFormat);

    mSaveTimer.setSingleShot(true);
    mSaveTimer.setInterval(mStartup.saveDelayMs);
    connect(&mSaveTimer, &QTimer::timeout, this, [this] { SaveNow(false); });
    // Closing forces the write, so a change still waiting for the timer is not lost.
    connect(&mFrame, &TSDIDecFrame::Closed, this, [this] { SaveNow(true); });
    if (TFenwaveWindow *window = mFrame.Client())
        connect(window, &TFenwaveWindow::DisplayChanged, this, &cPresetController::ScheduleSave);
    connect(&mFrame, &TSDIDecFrame::ZoomChanged, this, &cPresetController::ScheduleSave);
    if (cSpectrumController *spectrum = cSpectrumController::Instance())
        connect(spectrum, &cSpectrumController::Changed, this, &cPresetController::ScheduleSave);
    InstallMenu();
    // Kept before a preset's name is put in front, so that UpdateTitle builds each title from the
    // bare one.
    mBaseTitle = mFrame.windowTitle();

    cEqStateKeeper::sHooks hooks;
    // Poll thread: post to the GUI thread only.
    hooks.changed = [this] { QMetaObject::invokeMethod(this, &cPresetController::OnChanged, Qt::QueuedConnection); };
    hooks.linked = [this] { QMetaObject::invokeMethod(this, &cPresetController::Restore, Qt::QueuedConnection); };
    // The window's EQ: its own, or the unit's by path.
    const TFenwaveWindow *window = mFrame.Client();
    const std::string eqName = window && !window->EqPath().empty() ? window->EqPath() : kLocalEqName;
    // Made last, because its hooks may be called from the poll thread once it exists. The calls
    // they post wait for the event loop, so Restore cannot run inside this constructor.
    mKeeper = std::make_unique<cEqStateKeeper>(kKeeperName, eqName.c_str(), std::move(hooks));
}

cPresetController::~cPresetController()
{
    // The hooks capture this object, so the keeper goes first, while the other members still
    // exist.
    mKeeper.reset();
}

// The limits come from the knobs' ranges at the time of the call. A band without a knob, or a
// missing window, leaves the default limits in place. Gain ranges are kept in offset binary and
// converted here, while frequency ranges are used as they stand.
preset::sReadOptions cPresetController::ReadOptions(bool keepFirstFour, const std::string &optionName) const
{
    preset::sReadOptions options;
    options.keepFirstFour = keepFirstFour;
    options.keepFirstFourOption = optionName;
    // The knobs span less than the EQ: a value outside a knob is clamped
    // (and said so) here rather than moved silently by the knob.  A knob
    // keeps its span when its band becomes a shelf, so its span is the
    // band's frequency range whatever the type.
    if (TFenwaveWindow *window = mFrame.Client()) {
        for (int b = 0; b < preset::kBandCount; ++b) {
            if (const auto *f = window->FreqRotary(b)) {
                options.limits[b].frequency = {f->ControllerRangeLower.load(), f->ControllerRangeUpper.load()};
                options.limits[b].frequencyForEveryType = true;
            }
            if (const auto *g = window->GainRotary(b))
                options.limits[b].gain = {peq::fromOffsetBinary(g->ControllerRangeLower.load()),
                                          peq::fromOffsetBinary(g->ControllerRangeUpper.load())};
        }
    }
    return options;
}

// A preset given at the start comes before the state file; with neither, nothing is applied.
// mRestored is set only near the end, so the change signals set off by the steps in between cannot
// schedule a save of a half-restored state.
void cPresetController::Restore()
{
    // A later link notice must not put the start state back over what the user has changed since.
    if (mRestored)
        return;
    std::optional<preset::sEqState> start;
    bool fromStateFile = !mStartup.flat && !mStartup.statePath.empty();
    int zoom = 100; // the window's, kept with the state
    bool stateFileHolds = false; // the state started with is what the state file holds
    if (!mStartup.presetPath.empty()) {
        const preset::sReadResult r = preset::readPresetFile(
            mStartup.presetPath, ReadOptions(mStartup.keepFirstFour, preset::kKeepFirstFourOption));
        if (r.loaded) {
            start = r.state;
            fromStateFile = false;
            if (!r.diagnostics.empty())
                Show("Some lines of the preset " + mStartup.presetPath + " were not used as written:\n" +
                         Listed(r.diagnostics),
                     false);
        } else {
            Show("The preset " + mStartup.presetPath + " was not loaded; the last state is used.\n" +
                     Listed(r.diagnostics),
                 true);
        }
    }
    if (fromStateFile) {
        const preset::sLoadResult r = preset::loadStateOrKeepAside(mStartup.statePath, ReadOptions(false, ""));
        switch (r.outcome) {
        case preset::eLoadOutcome::kLoaded: {
            start = r.state;
            stateFileHolds = true;
            // The file is read once more as plain text, because the zoom line and slot B are
            // parsed apart from the state returned above.
            std::ifstream in(mStartup.statePath, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            zoom = preset::readZoomLine(text.str());
            const preset::sSlotB slot = preset::readSlotB(text.str(), ReadOptions(false, ""));
            if (slot.present) {
                mRestoredOther = slot.state;
                if (slot.active) {
                    // The EQ holds B; A is the preset part.
                    mRestoredOther = r.state;
                    mRestoredOther->hasDisplay = false;
                    mRestoredOther->display = {};
                    start = slot.state;
                    // The display lines stand with the preset part, A, even when B is active. They
                    // are moved to B here because only the state being started is passed to
                    // ApplyDisplay.
                    start->hasDisplay = r.state.hasDisplay;
                    start->display = r.state.display;
                    mRestoredSlot = 1;
                }
                mOther = mRestoredOther;
                mActiveSlot = mRestoredSlot;
            }
            break;
        }
        case preset::eLoadOutcome::kMissing:
            stateFileHolds = true; // nothing, and the EQ starts flat
            break;
        case preset::eLoadOutcome::kKeptAside:
            // stateFileHolds stays false here, so the save scheduled at the end writes the state
            // file anew.
            Show(r.message, true);
            break;
        case preset::eLoadOutcome::kKeepAsideFailed:
            // Blocks every save from here on, the forced one at closing included, so that the file
            // that could not be kept aside is not overwritten.
            mSaveBlocked = true;
            Show(r.message, true);
            break;
        }
    } else if (!mStartup.statePath.empty()) {
        // Started from a preset or flat: the EQ's state is not the file's,
        // the window's zoom still is.
        std::ifstream in(mStartup.statePath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        zoom = preset::readZoomLine(text.str());
    }
    if (start) {
        ApplyState(*start);
        if (start->hasDisplay)
            ApplyDisplay(start->display);
    }
    // Must come before StateText is taken below, since that text reads the zoom back from the
    // frame.
    mFrame.SetZoom(zoom);
    // What the state file holds needs no writing: a start from it (or from
    // no file, flat) writes nothing until something changes.
    if (stateFileHolds)
        mLastSaved = StateText();
    mRestored = true;
    emit StartStateApplied();
    ScheduleSave();
}

// Passes the state to the keeper and holds it as in flight, so that CurrentState gives what was
// asked for while the EQ's answers are still coming. When this returns false, mInFlight is left as
// it was.
bool cPresetController::ApplyState(const preset::sEqState &state)
{
    if (!EqUnavailable().empty() || !mKeeper || !mKeeper->Apply(state))
        return false;
    mInFlight = state;
    return true;
}

// An empty string means the EQ can take a state; otherwise the text is the reason, worded to fit
// into a message. The remote link is asked first because its reason names the unit and the link's
// state.
std::string cPresetController::EqUnavailable() const
{
    if (const cRemoteDisplay *remote = cRemoteDisplay::Instance();
        remote && remote->State() != cRemoteEqLink::eState::kLinked)
        return "the Fenwave unit " + remote->Unit() + " is not linked (" +
               cRemoteEqLink::StateText(remote->State()) + ")";
    if (!mKeeper || !mKeeper->Linked())
        return "the EQ has not answered yet";
    return std::string();
}

// A stored resolution of 3 picks the low one, and any other value the high one.
void cPresetController::ApplyDisplay(const preset::sDisplay &display)
{
    TFenwaveWindow *window = mFrame.Client();
    if (!window)
        return;
    // The window's own commands, as a click on its buttons gives them.
    mFrame.DispatchCommand(display.resolution == 3 ? CM_LOW_RESOLUTION : CM_HIGH_RESOLUTION);
    // Stored values are brought into range before the casts: the show keeps its low two bits, so 7
    // becomes 3, and a speed above 2 becomes 1.
    if (cSpectrumController *spectrum = cSpectrumController::Instance())
        spectrum->RestoreShow(static_cast<spectrum::eShow>(display.spectrum & 3),
                              static_cast<audio::eSpectrumSpeed>(display.spectrumSpeed < 3 ? display.spectrumSpeed : 1));
    // An example above 3 counts as none.
    const int want = display.example <= 3 ? display.example : 0;
    // An example's command toggles it, so sending it for the example already shown would switch
    // that off. With example 2 shown and none wanted, CM_EXAMPLE1 + 1 is sent to turn it off.
    if (window->ActiveExample() != want) {
        if (want == 0)
            mFrame.DispatchCommand(CM_EXAMPLE1 + window->ActiveExample() - 1); // toggles it off
        else
            mFrame.DispatchCommand(CM_EXAMPLE1 + want - 1);
    }
}

// The notice comes through the queue, so the keeper may already be ahead of the change that posted
// it. The steps below read the state as it is now.
void cPresetController::OnChanged()
{
    // Once the EQ has answered every message of the applied state, its
    // state is the keeper's, with whatever changed after it (a knob turned
    // before this notice was handled).
    if (mInFlight && mKeeper && mKeeper->Echoed())
        mInFlight.reset();
    ScheduleSave();
    if (!mCurrentPreset.isEmpty())
        UpdateTitle();
    emit EqChanged();
}

void cPresetController::ScheduleSave()
{
    // A running timer is not started again. During a long knob drag saves therefore keep coming at
    // the set delay instead of being put off until the knob rests. The text is built when the
    // timer fires, so it includes the changes made meanwhile.
    if (!mRestored || mSaveBlocked || mStartup.statePath.empty() || mSaveTimer.isActive())
        return;
    mSaveTimer.start();
}

preset::sEqState cPresetController::CurrentState() const
{
    // A state in flight goes before the keeper's, which may not yet have all of it. Without a
    // keeper the flat state is used.
    preset::sEqState state = mInFlight ? *mInFlight : (mKeeper ? mKeeper->State() : preset::flatState());
    // The display is included each time; callers that want the EQ's settings alone clear it again.
    state.hasDisplay = true;
    state.display = {};
    if (TFenwaveWindow *window = mFrame.Client()) {
        if (window->Graph())
            state.display.resolution = window->Graph()->getResolution();
        state.display.example = static_cast<uint8_t>(window->ActiveExample());
    }
    if (const cSpectrumController *spectrum = cSpectrumController::Instance()) {
        state.display.spectrum = static_cast<uint8_t>(spectrum->Show());
        state.display.spectrumSpeed = static_cast<uint8_t>(spectrum->Speed());
    }
    return state;
}

// other is the setting the EQ does not hold: B when activeSlot is 0, A when it is 1. Its display
// is dropped, because EqStateText takes the display from the current state.
void cPresetController::SetOtherSetting(const preset::sEqState &other, int activeSlot)
{
    mOther = other;
    mOther->hasDisplay = false;
    mOther->display = {};
    mActiveSlot = activeSlot;
    ScheduleSave();
}

std::string cPresetController::StateText() const
{
    return EqStateText() + preset::formatZoomLine(mFrame.Zoom());
}

// A is written first and B after it, whichever of them the EQ holds, so the preset part of the
// file is A in both cases.
std::string cPresetController::EqStateText() const
{
    const preset::sEqState now = CurrentState();
    if (!mOther)
        return preset::formatPreset(now);
    preset::sEqState eq = now;
    eq.hasDisplay = false;
    eq.display = {};
    // While A is active, a B equal to it is left out. The display must be cleared from eq before
    // this comparison, since mOther carries none and would otherwise differ.
    if (mActiveSlot == 0)
        return *mOther == eq ? preset::formatPreset(now) : preset::formatPreset(now) + preset::formatSlotB(*mOther, false);
    // A (aside) is the preset part, with the display's lines; B is the EQ's.
    preset::sEqState a = *mOther;
    a.hasDisplay = true;
    a.display = now.display;
    return preset::formatPreset(a) + preset::formatSlotB(eq, true);
}

// force skips only the comparison with the last text written. A blocked save, a missing path or an
// unfinished restore still stops it.
void cPresetController::SaveNow(bool force)
{
    // Stopping the timer drops a pending save that this one replaces, and lets the next change
    // start the delay again.
    mSaveTimer.stop();
    if (!mRestored || mSaveBlocked || mStartup.statePath.empty())
        return;
    const std::string text = StateText();
    if (!force && text == mLastSaved)
        return;
    std::error_code ignored;
    // An error here is ignored because the write below then fails and reports its own message.
    std::filesystem::create_directories(std::filesystem::path(mStartup.statePath).parent_path(), ignored);
    const preset::sWriteResult r = preset::writeFileAtomically(mStartup.statePath, text);
    if (!r.ok) {
        // The same message is shown only once in a row, or each save during a lasting failure
        // would open another box. mLastSaved is not updated, so the next change or the closing
        // tries again.
        if (r.message != mLastSaveError) {
            mLastSaveError = r.message;
            Show("The EQ state could not be saved: " + r.message + ".", true);
        }
        return;
    }
    mLastSaveError.clear();
    mLastSaved = text;
    emit Saved();
}

// Returns true only once the EQ has taken the preset. The recent list, the current preset and the
// title are touched after that point, so a refused or cancelled file leaves them alone.
bool cPresetController::OpenPreset(const QString &path)
{
    const std::string file = path.toStdString();
    preset::sReadResult r = preset::readPresetFile(file, ReadOptions(false, std::string("\"") + kKeepButton + "\""));
    // The question is worth asking only when the surplus of filters is the sole refusal. With a
    // second one, keeping four filters would still not make the file load.
    const bool onlyTooMany =
        !r.loaded && r.tooManyFilters &&
        std::count_if(r.diagnostics.begin(), r.diagnostics.end(),
                      [](const preset::sDiagnostic &d) { return d.severity == preset::eSeverity::kRefused; }) == 1;
    if (onlyTooMany) {
        QString kept;
        for (int i = 0; i < preset::kBandCount; ++i)
            kept += QString::fromStdString(r.filters[static_cast<size_t>(i)].text) + "\n";
        QMessageBox ask(QMessageBox::Question, kCaption,
                        QString("%1 has %2 filters and the EQ has 4 bands.\n\nKeep these four and leave out the "
                                "rest?\n\n%3")
                            .arg(QFileInfo(path).fileName())
                            .arg(r.filters.size())
                            .arg(kept),
                        QMessageBox::NoButton, &mFrame);
        ask.setObjectName("KeepFirstFourBox");
        QPushButton *keep = ask.addButton(kKeepButton, QMessageBox::AcceptRole);
        ask.addButton(QMessageBox::Cancel);
        ask.setDefaultButton(keep);
        ask.exec();
        if (ask.clickedButton() != keep)
            return false;
        // The file is read again with the first four kept, and this result replaces the refused
        // one for all that follows.
        r = preset::readPresetFile(file, ReadOptions(true, kKeepButton));
    }
    if (!r.loaded) {
        Show("The preset " + file + " was not loaded; the EQ is unchanged.\n" + Listed(r.diagnostics), true);
        return false;
    }
    // The reason is taken once and used for both the signal and the message.
    const std::string unavailable = EqUnavailable();
    if (unavailable.empty())
        emit PresetOpening();
    // A known reason ends the test before ApplyState is called. PresetOpening has gone out by then
    // if the EQ is ready, so its receivers can still read the setting that is about to be
    // replaced.
    if (const std::string why = unavailable; !why.empty() || !ApplyState(r.state)) {
        Show("The preset " + file + " was not loaded: " + (why.empty() ? "the EQ did not take it" : why) +
                 "; the EQ is unchanged.",
             true);
        return false;
    }
    if (r.state.hasDisplay)
        ApplyDisplay(r.state.display);
    AddRecent(path);
    SetCurrentPreset(path, r.state);
    // Lines past the fourth filter were agreed to; the rest is worth saying.
    std::vector<preset::sDiagnostic> notes;
    for (const preset::sDiagnostic &d : r.diagnostics) {
        bool extra = false;
        // With six filters, indices 4 and 5 are the surplus, and a diagnostic on either line is
        // not shown. With four or fewer the loop does not run, and every diagnostic stays.
        for (size_t i = preset::kBandCount; i < r.filters.size(); ++i)
            extra = extra || r.filters[i].line == d.line;
        if (!extra)
            notes.push_back(d);
    }
    if (!notes.empty())
        Show("Some lines of the preset " + file + " were not used as written:\n" + Listed(notes), false);
    return true;
}

// Writes the current state, including one still in flight, and makes the file the current preset,
// so the title loses its mark.
bool cPresetController::SavePresetAs(const QString &path)
{
    preset::sEqState state = CurrentState();
    state.hasDisplay = false; // a preset is the EQ's settings only
    const preset::sWriteResult r = preset::writeFileAtomically(path.toStdString(), preset::formatPreset(state));
    if (!r.ok) {
        Show("The preset was not saved: " + r.message + ".", true);
        return false;
    }
    AddRecent(path);
    SetCurrentPreset(path, state);
    return true;
}

// An empty error string means success. The export changes neither the current preset nor the
// recent list.
bool cPresetController::ExportForSystemAudio(const QString &path)
{
    const std::string error = eq4::ExportPipeWireConfig(CurrentState(), path.toStdString());
    if (!error.empty()) {
        Show("The configuration for system audio was not written: " + error + ".", true);
        return false;
    }
    return true;
}

void cPresetController::SetCurrentPreset(const QString &path, const preset::sEqState &state)
{
    mCurrentPreset = QFileInfo(path).absoluteFilePath();
    mPresetState = state;
    // Cleared to match the comparison in PresetModified, which strips the display from the current
    // state too.
    mPresetState.hasDisplay = false;
    mPresetState.display = {};
    UpdateTitle();
}

// Compares settings rather than noting edits, so turning a knob back to the preset's value clears
// the mark. Changing the resolution or the example does not set it.
bool cPresetController::PresetModified() const
{
    if (mCurrentPreset.isEmpty())
        return false;
    preset::sEqState now = CurrentState();
    now.hasDisplay = false;
    now.display = {};
    return !(now == mPresetState);
}

void cPresetController::UpdateTitle()
{
    // A display of a unit names the unit in its title; the preset goes before it.
    QString base = mBaseTitle;
    if (const cRemoteDisplay *remote = cRemoteDisplay::Instance())
        base = remote->Title();
    if (mCurrentPreset.isEmpty()) {
        mFrame.setWindowTitle(base);
        return;
    }
    // Only the last suffix is cut: "a.b.txt", once changed, gives "a.b * - " and the base title.
    mFrame.setWindowTitle(QFileInfo(mCurrentPreset).completeBaseName() + (PresetModified() ? " *" : "") + " - " +
                          base);
}

// False leaves the id for the caller to handle. True means only that the command was recognised,
// even when the dialog was cancelled or the save failed.
bool cPresetController::Command(int id)
{
    switch (id) {
    case CM_OPEN_PRESET: OpenPresetDialog(); return true;
    case CM_SAVE_PRESET:
        if (mCurrentPreset.isEmpty())
            SavePresetDialog();
        else
            SavePresetAs(mCurrentPreset);
        return true;
    case CM_SAVE_PRESET_AS: SavePresetDialog(); return true;
    default: return false;
    }
}

QStringList cPresetController::RecentPresets() const
{
    return mSettings->value("recent").toStringList();
}

QString cPresetController::PresetFolder() const
{
    return mSettings->value("folder").toString();
}

void cPresetController::AddRecent(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList recent = RecentPresets();
    // Removed before it is put in front, so a preset used again moves up instead of appearing
    // twice. This relies on the absolute form, as two relative spellings would not compare equal.
    recent.removeAll(absolute);
    recent.prepend(absolute);
    while (recent.size() > kRecentCount)
        recent.removeLast();
    mSettings->setValue("recent", recent);
    mSettings->setValue("folder", QFileInfo(absolute).absolutePath());
    // Written out at once, so the list does not wait for QSettings to save it later.
    mSettings->sync();
    RebuildRecentMenu();
}

void cPresetController::InstallMenu()
{
    QMenu *file = nullptr;
    for (QAction *top : mFrame.menuBar()->actions())
        if (top->menu() && top->menu()->objectName() == "File")
            file = top->menu();
    if (!file)
        return;
    // Each new item is inserted before the item that was first, so they stand at the top in the
    // order of the calls below. In an empty menu first is null, and Qt then appends.
    QAction *first = file->actions().isEmpty() ? nullptr : file->actions().first();
    // The items show their keys; the frame's accelerator table carries them out.
    auto add = [&](const char *text, const char *name, int id) {
        const QString key = QKeySequence(AcceleratorKey(id)).toString(QKeySequence::NativeText);
        auto *a = new QAction(QString::fromLatin1(text) + QLatin1Char('\t') + key, file);
        a->setObjectName(name);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { Command(id); });
        file->insertAction(first, a);
    };
    add("&Open Preset...", "OpenPreset", CM_OPEN_PRESET);
    add("&Save Preset", "SavePreset", CM_SAVE_PRESET);
    add("Save Preset &As...", "SavePresetAs", CM_SAVE_PRESET_AS);
    auto *exportAudio = new QAction("&Export for System Audio...", file);
    exportAudio->setObjectName("ExportSystemAudio");
    connect(exportAudio, &QAction::triggered, this, &cPresetController::ExportDialog);
    file->insertAction(first, exportAudio);
    mRecentMenu = new QMenu("&Recent Presets", file);
    mRecentMenu->setObjectName("RecentPresets");
    file->insertMenu(first, mRecentMenu);
    file->insertSeparator(first);
    RebuildRecentMenu();
}

void cPresetController::RebuildRecentMenu()
{
    if (!mRecentMenu)
        return;
    mRecentMenu->clear();
    const QStringList recent = RecentPresets();
    // The disabled line keeps the submenu from opening empty.
    if (recent.isEmpty()) {
        mRecentMenu->addAction("(none)")->setEnabled(false);
        return;
    }
    for (int i = 0; i < recent.size(); ++i) {
        const QString path = recent[i];
        // An ampersand of the name is shown, not taken for a mnemonic.
        const QString name = QFileInfo(path).fileName().replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The place in the list is the mnemonic, so the newest preset is reached with 1. The name
        // goes in last, so a percent sequence in it is not taken for a place marker.
        QAction *a = mRecentMenu->addAction(QString("&%1 %2").arg(i + 1).arg(name));
        a->setToolTip(path);
        a->setData(path);
        connect(a, &QAction::triggered, this, [this, path] { OpenPreset(path); });
    }
}

void cPresetController::OpenPresetDialog()
{
    QFileDialog dialog(&mFrame, "Open Preset", PresetFolder(), kPresetFilter);
    dialog.setObjectName("OpenPresetDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenPreset(dialog.selectedFiles().first());
}

void cPresetController::SavePresetDialog()
{
    QFileDialog dialog(&mFrame, "Save Preset As", PresetFolder(), kPresetFilter);
    dialog.setObjectName("SavePresetDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without a suffix gets .txt, which the filter for opening presets shows.
    dialog.setDefaultSuffix("txt");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SavePresetAs(dialog.selectedFiles().first());
}

void cPresetController::ExportDialog()
{
    // PipeWire's own folder for filter-chain drop-ins, when there is one.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // The variable counts only when it holds an absolute path; unset, empty or relative, it gives
    // way to .config in the home folder.
    const QString base = config && config[0] == '/' ? QString::fromLocal8Bit(config) : QDir::homePath() + "/.config";
    const QString dropIns = base + "/pipewire/filter-chain.conf.d";
    // The folder is not created here; when it does not exist, the dialog starts in the folder of
    // the last preset used.
    QFileDialog dialog(&mFrame, "Export for System Audio", QFileInfo(dropIns).isDir() ? dropIns : PresetFolder(),
                       "PipeWire configuration (*.conf);;All files (*)");
    dialog.setObjectName("ExportSystemAudioDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("conf");
    dialog.selectFile("fenwave-eq.conf");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ExportForSystemAudio(dialog.selectedFiles().first());
}

void cPresetController::Show(const std::string &text, bool warning)
{
    fw::MessageBox(kCaption, text, warning ? fw::kBoxIconWarning : fw::kBoxIconInformation);
}
