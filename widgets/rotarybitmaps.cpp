#include "widgets/rotarybitmaps.h"

#include "resources/pictures.h"

static_assert(cRotaryBitmaps::kKnobFrameCount == kPicGainPointerFrameCount);
static_assert(cRotaryBitmaps::kPointerFrameCount == kPicSmallPointerFrameCount);

namespace {

const QImage *Take(std::vector<std::unique_ptr<QImage>> &owned, int id, const QString &folder,
                   bool &ok)
{
    std::unique_ptr<QImage> picture = LoadBitmapResource(id, folder);
    if (!picture) {
        ok = false;
        return nullptr;
    }
    owned.push_back(std::move(picture));
    return owned.back().get();
}

} // namespace

bool cRotaryBitmaps::Load(const QString &folder)
{
    std::vector<std::unique_ptr<QImage>> owned;
    bool ok = true;
    for (int i = 0; i < kPointerFrameCount; ++i)
        mPointerFrames[static_cast<size_t>(i)] = Take(owned, kPicSmallPointerFrame + i, folder, ok);
    for (int i = 0; i < kKnobFrameCount; ++i)
        mKnobFrames[static_cast<size_t>(i)] = Take(owned, kPicGainPointerFrame + i, folder, ok);
    mRedKnob = Take(owned, kPicSmallKnobRed, folder, ok);
    mGreenKnob = Take(owned, kPicSmallKnobGreen, folder, ok);
    mCyanKnob = Take(owned, kPicSmallKnobCyan, folder, ok);
    mMagentaKnob = Take(owned, kPicSmallKnobMagenta, folder, ok);
    mYellowKnob = Take(owned, kPicSmallKnobYellow, folder, ok);
    mMask = Take(owned, kPicKnobMask, folder, ok);
    mCentreScale = Take(owned, kPicCentreScale, folder, ok);
    mOwned = std::move(owned);
    return ok;
}
