// cGreenRotaryBitmaps: the knob frames with a green pointer, pictures 31000
// to 31087 (51 x 56, frame 0 lowest).  mPointerFrames is never set.
//
// Threads: loaded on the GUI thread before any rotary uses it; read-only
// afterwards.
#pragma once

#include <QImage>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "widgets/bitmapresource.h"

class cGreenRotaryBitmaps {
public:
    static constexpr int kKnobFrameCount = 88;

    cGreenRotaryBitmaps() = default;
    cGreenRotaryBitmaps(const cGreenRotaryBitmaps &) = delete;
    cGreenRotaryBitmaps &operator=(const cGreenRotaryBitmaps &) = delete;

    // Loads the 88 frames from folder.  Returns false if any cannot be read.
    // Loading again reads each frame into the object already there.
    bool Load(const QString &folder = kBitmapFolder);

    const QImage *const *mPointerFrames = nullptr; // always empty
    std::array<const QImage *, kKnobFrameCount> mKnobFrames{};

private:
    std::vector<std::unique_ptr<QImage>> mOwned;
};
