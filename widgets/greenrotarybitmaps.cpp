#include "widgets/greenrotarybitmaps.h"

#include "resources/pictures.h"

static_assert(cGreenRotaryBitmaps::kKnobFrameCount == kPicAccentPointerFrameCount);

bool cGreenRotaryBitmaps::Load(const QString &folder)
{
    // A second load reads each frame into the picture already there, so
    // that the knobs showing them keep the same objects.
    mOwned.resize(kKnobFrameCount);
    bool ok = true;
    for (int i = 0; i < kKnobFrameCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        std::unique_ptr<QImage> picture = LoadBitmapResource(kPicAccentPointerFrame + i, folder);
        if (!picture) {
            ok = false;
            mKnobFrames[at] = nullptr;
            continue;
        }
        if (mOwned[at])
            *mOwned[at] = std::move(*picture);
        else
            mOwned[at] = std::move(picture);
        mKnobFrames[at] = mOwned[at].get();
    }
    return ok;
}
