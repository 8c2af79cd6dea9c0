#include "widgets/rotarybitmaps.h"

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
        mPointerFrames[static_cast<size_t>(i)] = Take(owned, 1608 + i, folder, ok);
    for (int i = 0; i < kKnobFrameCount; ++i)
        mKnobFrames[static_cast<size_t>(i)] = Take(owned, 1501 + i, folder, ok);
    mRedKnob = Take(owned, 1606, folder, ok);
    mGreenKnob = Take(owned, 1601, folder, ok);
    mCyanKnob = Take(owned, 1602, folder, ok);
    mMagentaKnob = Take(owned, 1607, folder, ok);
    mYellowKnob = Take(owned, 1605, folder, ok);
    mMask = Take(owned, 1600, folder, ok);
    mCentreScale = Take(owned, 1637, folder, ok);
    mOwned = std::move(owned);
    return ok;
}
