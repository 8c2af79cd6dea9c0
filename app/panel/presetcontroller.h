// The display's lasting settings: the last state (with the window's zoom)
// restored at start-up and saved shortly after each change and at exit, and the File menu's presets
// ("Open Preset...", "Save Preset As...", the recent presets).
//
// A display of a unit (--unit) keeps no last state: the unit keeps its own.
// Its presets open onto and save from the unit's EQ (the keeper is linked to
// the EQ's path on the unit); while the unit is not linked a preset is not
// opened, and the display says so.
//
// The EQ's state is followed and set through a cEqStateKeeper linked to the
// EQ object, so a restored or opened preset travels the same messages as the
// EQ's own publications (the EQ, the intermediate, the knobs, their boxes and
// the graph take it alike).  The display's part (resolution, example curve)
// is read from the window and set through the window's own commands.
//
// Threads: everything here runs on the GUI thread.  The keeper's hooks run
// on the poll thread and only post to this object.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "eq/eqpreset.h"

class QMenu;
class QSettings;
class TSDIDecFrame;
class cEqStateKeeper;

struct sPresetStartup {
    std::string statePath;      // the saved state, e.g. ~/.config/fenwave/last.txt (empty: none kept)
    std::string settingsFolder; // where presets.conf lives (empty: the state file's folder)
    std::string presetPath;     // start with this preset instead (empty: none)
    bool keepFirstFour = false; // the preset may have more filters; keep the first four
    bool flat = false;          // start flat
    int saveDelayMs = 500;      // a change is saved this long after it
};

class cPresetController : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentCount = 5;
    static constexpr const char *kKeeperName = "Preset Keeper";
    static constexpr const char *kCaption = "Fenwave";

    // Adds the preset items to the frame's File menu and links the keeper to
    // the EQ object (after the window's own links, so that when the EQ's
    // state reaches the keeper every control is linked).  The start-up state
    // is applied then.  GUI thread, after the frame's set-up.
    cPresetController(TSDIDecFrame &frame, sPresetStartup startup);
    // Destroys the keeper first (no hook runs after that).  GUI thread.
    ~cPresetController() override;

    // The start-up state has been applied (and saving has begun).
    bool Restored() const { return mRestored; }
    // Writes the current state to the state file now (nothing before the
    // start-up state is applied, or when an unreadable state file could not
    // be kept aside).  Unless forced (at exit), text that was written last
    // time is not written again.  A failure is shown once per distinct error.
    void SaveNow(bool force = false);
    // Opens a preset as the menu does (asks whether to keep the first four
    // of more filters; shows what could not be used).  True when loaded.
    bool OpenPreset(const QString &path);
    // Writes the EQ's state as a preset.  True when written.
    bool SavePresetAs(const QString &path);
    // Writes the PipeWire configuration with the EQ's state as the plugin's
    // controls (File > Export for System Audio...).  True when written.
    bool ExportForSystemAudio(const QString &path);
    QStringList RecentPresets() const;
    QString PresetFolder() const;
    cEqStateKeeper *Keeper() const { return mKeeper.get(); }
    // The state that would be saved now: the EQ's, with the display's part.
    preset::sEqState CurrentState() const;
    // Sets the EQ's whole state (the edit history's undo and redo).  False
    // when the EQ cannot take a state now.
    bool ApplyEq(const preset::sEqState &state) { return ApplyState(state); }
    // CM_OPEN_PRESET (the dialog), CM_SAVE_PRESET (to the preset last opened
    // or saved; the dialog the first time), CM_SAVE_PRESET_AS.
    bool Command(int id);
    // The preset last opened or saved (empty: none), and whether the EQ
    // differs from it.  The title shows both.
    QString CurrentPreset() const { return mCurrentPreset; }
    // The A/B setting that is not in the EQ and which one the EQ holds (0 A,
    // 1 B): kept in the state file after A's preset (eqslots.h).
    void SetOtherSetting(const preset::sEqState &other, int activeSlot);
    // What the state file gave at start-up for them (none: no B lines).
    const std::optional<preset::sEqState> &RestoredOther() const { return mRestoredOther; }
    int RestoredSlot() const { return mRestoredSlot; }
    bool PresetModified() const;

signals:
    void StartStateApplied();
    void Saved();
    // The EQ's state changed (GUI thread, after the keeper's notice).
    void EqChanged();
    // A preset is about to be applied to the EQ.
    void PresetOpening();

private:
    void Restore();
    void ScheduleSave();
    void OnChanged();
    bool ApplyState(const preset::sEqState &state);
    // Empty when the EQ can take a state now, else why not.
    std::string EqUnavailable() const;
    void ApplyDisplay(const preset::sDisplay &display);
    preset::sReadOptions ReadOptions(bool keepFirstFour, const std::string &optionName) const;
    void InstallMenu();
    void RebuildRecentMenu();
    void AddRecent(const QString &path);
    void OpenPresetDialog();
    void SavePresetDialog();
    void ExportDialog();
    void Show(const std::string &text, bool warning);
    void SetCurrentPreset(const QString &path, const preset::sEqState &state);
    // The state file's text: the current state, with the other A/B setting,
    // and the window's zoom.
    std::string StateText() const;
    std::string EqStateText() const;
    void UpdateTitle();

    TSDIDecFrame &mFrame;
    sPresetStartup mStartup;
    std::unique_ptr<cEqStateKeeper> mKeeper;
    std::unique_ptr<QSettings> mSettings; // the preset folder and the recent list
    QTimer mSaveTimer;
    QMenu *mRecentMenu = nullptr;
    bool mRestored = false;
    bool mSaveBlocked = false;            // an unreadable state file stayed in place
    std::optional<preset::sEqState> mInFlight; // applied, not yet all echoed by the EQ (keeper Echoed())
    std::string mLastSaved;               // text the state file holds: last written, or read at start
    std::string mLastSaveError;           // shown once
    QString mBaseTitle;                   // the frame's title without a preset
    QString mCurrentPreset;               // last opened or saved
    preset::sEqState mPresetState;        // what it holds (display fields unset)
    std::optional<preset::sEqState> mOther; // the A/B setting aside, once there is one
    int mActiveSlot = 0;
    std::optional<preset::sEqState> mRestoredOther;
    int mRestoredSlot = 0;
};
