// The Edit menu: undo and redo of the user's steps on the EQ, and the A/B
// comparison of two settings.
//
// A step is one user action: the changes of the EQ's state that follow each
// other with less than kQuietMs between them while they touch the same
// parameter (a drag from press to release, a burst of wheel notches or arrow
// keys, a typed value), or everything a named action changes (Flatten, an
// opened preset, a marker drag, a band's type).  The quiet time counts from
// the last change of the step's own input: a step stays open while a knob it
// turns is ahead of the EQ, or a state it set is not all back, however long
// a busy machine takes to deliver that (the values, not the time, tell that
// the step's input is still on its way).  Undo and redo set a whole state
// through the preset controller's keeper, the EQ's own whole-state
// path, so the knobs, boxes, graph, audio and a unit follow as they follow a
// preset.  On a display of a unit the history is that of the unit's EQ; a
// change that no input here made (another display's) ends the redo branch.
//
// A/B: the EQ holds one of two settings; "Compare A/B" swaps the EQ's
// setting with the one kept aside (through the same whole-state path, so
// the engine's crossfade makes it click-free); the copies set one from the
// other.  Each is a step.
//
// Threads: GUI thread only.  The EQ's changes arrive from the preset
// controller's EqChanged signal (queued from the poll thread there).
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

#include "eq/edithistory.h"

class QAction;
class QMenu;
class TSDIDecFrame;
class cPresetController;

class cEditController : public QObject {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 500;
    // A display of a unit takes a change for its own within this time of
    // the user's input to its frame (or while a step of its own is open).
    static constexpr int kOwnInputMs = 1500;

    // Adds the Edit menu before View and follows the EQ once the preset
    // controller has applied the start-up state.  GUI thread.
    cEditController(TSDIDecFrame &frame, cPresetController &presets);
    ~cEditController() override;

    // CM_UNDO, CM_REDO, CM_COMPARE_AB, CM_COPY_A_TO_B, CM_COPY_B_TO_A.
    bool Command(int id);
    // The changes that follow (until kQuietMs without one) are one step
    // named name; a step in progress ends first.
    void BeginAction(const QString &name);

    // Null until the start-up state is applied.
    const edit::cEditHistory *History() const { return mHistory.get(); }
    // 0: the EQ holds A, 1: B.
    int ActiveSlot() const { return mSlot; }
    const preset::sEqState &OtherSetting() const { return mOther; }
    // A step is being gathered (its changes are not yet in the history).
    bool StepOpen() const { return mStepOpen; }
    QMenu *Menu() const { return mMenu; }
    // The user gave input to the frame within kOwnInputMs.
    bool RecentInput() const { return mLastInput.elapsed() < kOwnInputMs; }
    QLabel *SlotLabel() const { return mSlotLabel; }

signals:
    // The history or the active setting changed.
    void Changed();

protected:
    // Notes the time of the user's input to this frame (a display of a unit
    // tells its own changes from another display's by it).
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void OnStarted();
    void OnEqChanged();
    // The quiet time is over: the step ends unless its input is still on
    // its way to the EQ (InputOnItsWay).
    void OnQuiet();
    // What the step in progress, or the action begun, sent the EQ has not
    // all come back: the state it set is not all echoed, a change waits in
    // the queue, or a knob the step turns is ahead of the EQ.
    bool InputOnItsWay() const;
    void CloseStep();
    edit::sSnapshot Snapshot(const preset::sEqState &eq) const;
    // Sets snapshot: the A/B part here, the EQ through the whole-state path.
    bool Apply(const edit::sSnapshot &snapshot);
    void Undo();
    void Redo();
    // A/B operations: each sets the EQ to eq with other aside and slot
    // active, and is recorded as a step named name.
    void SetSettings(const QString &name, const preset::sEqState &eq, const preset::sEqState &other, int slot);
    void UpdateMenu();
    bool OwnInput() const;
    void NoteInput(bool newAction);

    TSDIDecFrame &mFrame;
    cPresetController &mPresets;
    std::unique_ptr<edit::cEditHistory> mHistory;
    QTimer mQuiet;
    bool mStepOpen = false;
    QString mStepName;             // the action's name; empty: named from what changed
    QString mPendingName;          // BeginAction's name until its first change
    uint32_t mStepBits = 0;        // the parameters the open step has changed (Differences' bits)
    preset::sEqState mLastSeen;    // the EQ's state at the last change seen
    std::optional<preset::sEqState> mApplying; // set here, not all echoed yet
    preset::sEqState mOther;       // the setting aside
    int mSlot = 0;
    QElapsedTimer mLastInput;
    Qt::MouseButtons mHeld;        // held in this frame, as its mouse events say
    QMenu *mMenu = nullptr;
    QAction *mUndo = nullptr;
    QAction *mRedo = nullptr;
    QAction *mCompare = nullptr;
    QPointer<QLabel> mSlotLabel;
};
