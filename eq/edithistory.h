// The edit history of a display: the EQ's whole state (with the two A/B
// settings) before and after each user step, so that a step can be undone
// and redone by setting a whole state.  It only keeps states; whoever drives
// it decides where a step begins and ends, and sets the states it returns.
//
// Threads: none of its own and no lock; one owner thread uses it.  Pure
// apart from its own storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "eq/eqpreset.h"

namespace edit {

// What one step changes: the EQ's state, the setting that is not in the EQ
// (A/B) and which of the two the EQ holds.
struct sSnapshot {
    preset::sEqState eq;    // the EQ's state (display fields unset)
    preset::sEqState other; // the A/B setting the EQ does not hold now
    uint8_t slot = 0;       // 0: the EQ holds A, 1: B
    bool operator==(const sSnapshot &) const = default;
};

class cEditHistory {
public:
    static constexpr size_t kDefaultLimit = 200;

    // start is the state before the first step; at most limit steps (at
    // least 1) are kept, the oldest going first.
    explicit cEditHistory(const sSnapshot &start, size_t limit = kDefaultLimit);

    // A finished step named name (the menu says "Undo <name>") that left the
    // state after.  Ends the redo branch.  A step that changed nothing (after
    // equals the current state) is not kept: false.
    bool Record(const std::string &name, const sSnapshot &after);
    // The state became now by a change that is no step of this history (a
    // change another display made): the redo branch ends and now is the
    // current state.  The steps before stay, and each value the change set
    // (a band's gain, frequency, Q, type or style, the level, bypass) is
    // set in the states before it too, so undoing a step here keeps it.
    void Rebase(const sSnapshot &now);

    // One step back (forward): the state to set, or null when there is none.
    const sSnapshot *Undo();
    const sSnapshot *Redo();

    bool CanUndo() const { return mCursor > 0; }
    bool CanRedo() const { return mCursor + 1 < mStates.size(); }
    // The name of the step Undo (Redo) would take; empty when there is none.
    std::string UndoName() const { return CanUndo() ? mNames[mCursor - 1] : std::string(); }
    std::string RedoName() const { return CanRedo() ? mNames[mCursor] : std::string(); }
    size_t UndoCount() const { return mCursor; }
    size_t RedoCount() const { return mStates.size() - 1 - mCursor; }
    const sSnapshot &Current() const { return mStates[mCursor]; }

private:
    size_t mLimit;
    std::deque<sSnapshot> mStates; // mStates[i + 1] is what step i left
    std::deque<std::string> mNames; // mNames[i] names step i
    size_t mCursor = 0;             // index of the current state
};

} // namespace edit
