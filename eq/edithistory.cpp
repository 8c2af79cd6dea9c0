/*
 * Keeps a linear undo history of whole snapshots, with a cursor on the current one. Between calls
 * there is one more state than names: name i labels the step from state i to i + 1. Recording a
 * change or rebasing cuts off the states after the cursor.
 */
#include "eq/edithistory.h"

namespace edit {

cEditHistory::cEditHistory(const sSnapshot &start, size_t limit) : mLimit(limit > 0 ? limit : 1)
{
    mStates.push_back(start);
}

bool cEditHistory::Record(const std::string &name, const sSnapshot &after)
{
    // Returns before the cut below, so an edit that changes nothing leaves redo intact.
    if (after == mStates[mCursor])
        return false;
    mStates.resize(mCursor + 1);
    mNames.resize(mCursor);
    mStates.push_back(after);
    mNames.push_back(name);
    ++mCursor;
    // With limit 2, a third step gives 4 states, 3 names and cursor 3; this trims them to 3, 2 and
    // 2.
    while (mNames.size() > mLimit) {
        mStates.pop_front();
        mNames.pop_front();
        --mCursor;
    }
    return true;
}

namespace {

// Sets in to each value of the EQ that differs between from and to.
void Carry(const preset::sEqState &from, const preset::sEqState &to, preset::sEqState &in)
{
    for (size_t b = 0; b < from.bands.size(); ++b) {
        const preset::sBand &x = from.bands[b], &y = to.bands[b];
        preset::sBand &z = in.bands[b];
        if (x.gain != y.gain) z.gain = y.gain;
        if (x.frequency != y.frequency) z.frequency = y.frequency;
        if (x.q != y.q) z.q = y.q;
        if (x.type != y.type) z.type = y.type;
        if (x.style != y.style) z.style = y.style;
    }
    if (from.level != to.level) in.level = to.level;
    if (from.bypass != to.bypass) in.bypass = to.bypass;
}

} // namespace

void cEditHistory::Rebase(const sSnapshot &now)
{
    mStates.resize(mCursor + 1);
    mNames.resize(mCursor);
    const preset::sEqState was = mStates[mCursor].eq;
    // Undo then keeps the new values: if gain went from 0 to 3, an earlier state with gain 5 gets
    // 3, but its other EQ values stay.
    for (size_t i = 0; i < mCursor; ++i)
        Carry(was, now.eq, mStates[i].eq);
    mStates[mCursor] = now;
}

const sSnapshot *cEditHistory::Undo()
{
    if (!CanUndo())
        return nullptr;
    --mCursor;
    return &mStates[mCursor];
}

const sSnapshot *cEditHistory::Redo()
{
    if (!CanRedo())
        return nullptr;
    ++mCursor;
    return &mStates[mCursor];
}

} // namespace edit
