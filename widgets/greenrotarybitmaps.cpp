#include "widgets/greenrotarybitmaps.h"

#include "resources/pictures.h"

static_assert(cGreenRotaryBitmaps::kKnobFrameCount == kPicAccentPointerFrameCount);

bool cGreenRotaryBitmaps::Load(const QString &folder)
{
    std::vector<std::unique_ptr<QImage>> owned;
    bool ok = true;
    for (int i = 0; i < kKnobFrameCount; ++i) {
        std::unique_ptr<QImage> picture = LoadBitmapResource(kPicAccentPointerFrame + i, folder);
        if (!picture) {
            ok = false;
            mKnobFrames[static_cast<size_t>(i)] = nullptr;
            continue;
        }
        mKnobFrames[static_cast<size_t>(i)] = picture.get();
        owned.push_back(std::move(picture));
    }
    mOwned = std::move(owned);
    return ok;
}
