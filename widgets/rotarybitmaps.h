// cRotaryBitmaps: the knob pictures every rotary shares, loaded once by the
// application and kept until it ends.
//
//   mPointerFrames  29 pictures 1608..1636: 40 x 40 pointer frames
//   mKnobFrames     88 pictures 1501..1588: 51 x 56 knob frames, 0 = lowest
//   mRedKnob 1606, mGreenKnob 1601, mCyanKnob 1602, mMagentaKnob 1607,
//   mYellowKnob 1605: 40 x 40 coloured knobs
//   mMask           1600: 40 x 40, all white
//   mCentreScale    1637: 51 x 56 scale -10 to +10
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

class cRotaryBitmaps {
public:
    static constexpr int kPointerFrameCount = 29;
    static constexpr int kKnobFrameCount = 88;

    cRotaryBitmaps() = default; // every member empty
    cRotaryBitmaps(const cRotaryBitmaps &) = delete;
    cRotaryBitmaps &operator=(const cRotaryBitmaps &) = delete;

    // Loads every picture from folder.  Returns false if any cannot be read
    // (that member stays null; the caller ends start-up).  Loading again
    // (at another zoom) reads each picture into the object already there,
    // so that the pointers the rotaries hold stay valid.
    bool Load(const QString &folder = kBitmapFolder);

    std::array<const QImage *, kPointerFrameCount> mPointerFrames{};
    std::array<const QImage *, kKnobFrameCount> mKnobFrames{};
    const QImage *mRedKnob = nullptr;
    const QImage *mGreenKnob = nullptr;
    const QImage *mCyanKnob = nullptr;
    const QImage *mMagentaKnob = nullptr;
    const QImage *mYellowKnob = nullptr;
    const QImage *mMask = nullptr;
    const QImage *mCentreScale = nullptr;

private:
    std::vector<std::unique_ptr<QImage>> mOwned; // everything the pointers above show
};
