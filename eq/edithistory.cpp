#include "edithistory.h"

namespace edit {

cEditHistory::cEditHistory(const sSnapshot &start, size_t limit) : mLimit(limit > 0 ? limit : 1)
{
    mStates.push_back(start);
}

bool cEditHistory::Record(const std::string &name, const sSnapshot &after)
{
    if (after == mStates[mCursor])
        return false;
    mStates.resize(mCursor + 1);
    mNames.resize(mCursor);
    mStates.push_back(after);
    mNames.push_back(name);
    ++mCursor;
    while (mNames.size() > mLimit) {
        mStates.pop_front();
        mNames.pop_front();
        --mCursor;
    }
    return true;
}

void cEditHistory::Rebase(const sSnapshot &now)
{
    mStates.resize(mCursor + 1);
    mNames.resize(mCursor);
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
