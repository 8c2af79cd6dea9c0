/*
 * Loads the shared knob pictures into numbered slots and hands out plain pointers to them. Load
 * makes its Take calls in a fixed order, and each call uses the next slot, so a second Load finds
 * every picture's earlier object again. A failed picture clears the result but does not stop the
 * rest from loading.
 */
#include "widgets/rotarybitmaps.h"

#include <algorithm>

#include "resources/pictures.h"

static_assert(cRotaryBitmaps::kKnobFrameCount == kPicGainPointerFrameCount);
static_assert(cRotaryBitmaps::kPointerFrameCount == kPicSmallPointerFrameCount);

namespace {

// Loads picture id into slot index of owned: into the picture already there
// (so that whoever shows it keeps the same object), or a new one.
const QImage *Take(std::vector<std::unique_ptr<QImage>> &owned, size_t &index, int id, const QString &folder,
                   bool &ok)
{
    std::unique_ptr<QImage> picture = LoadBitmapResource(id, folder);
    // The slot is used up even when the picture fails, so later pictures keep their numbers.
    const size_t at = index++;
    if (!picture) {
        ok = false;
        return nullptr;
    }
    if (at < owned.size() && owned[at]) {
        *owned[at] = std::move(*picture);
    } else {
        // Growth can skip a failed slot, which stays null until a later load fills it. Moving the
        // unique_ptrs leaves the images where they are, so pointers already handed out stay valid.
        owned.resize(std::max(owned.size(), at + 1));
        owned[at] = std::move(picture);
    }
    return owned[at].get();
}

} // namespace

bool cRotaryBitmaps::Load(const QString &folder)
{
    // Pointer frames take slots 0 to 28, knob frames 29 to 116, and the seven single pictures 117
    // to 123.
    size_t index = 0;
    bool ok = true;
    for (int i = 0; i < kPointerFrameCount; ++i)
        mPointerFrames[static_cast<size_t>(i)] = Take(mOwned, index, kPicSmallPointerFrame + i, folder, ok);
    for (int i = 0; i < kKnobFrameCount; ++i)
        mKnobFrames[static_cast<size_t>(i)] = Take(mOwned, index, kPicGainPointerFrame + i, folder, ok);
    mRedKnob = Take(mOwned, index, kPicSmallKnobRed, folder, ok);
    mGreenKnob = Take(mOwned, index, kPicSmallKnobGreen, folder, ok);
    mCyanKnob = Take(mOwned, index, kPicSmallKnobCyan, folder, ok);
    mMagentaKnob = Take(mOwned, index, kPicSmallKnobMagenta, folder, ok);
    mYellowKnob = Take(mOwned, index, kPicSmallKnobYellow, folder, ok);
    mMask = Take(mOwned, index, kPicKnobMask, folder, ok);
    mCentreScale = Take(mOwned, index, kPicCentreScale, folder, ok);
    return ok;
}
