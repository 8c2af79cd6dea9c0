// A single-writer, single-reader hand-off of whole values without locks.
//
// Three slots: the writer owns one, the reader owns one, the third is the
// "middle" slot that changes hands through one atomic exchange.  The writer
// fills its slot and swaps it into the middle (marking it fresh); the
// reader, when the middle is fresh, swaps its slot for the middle.  The
// reader always sees the newest whole value published before its fetch and
// never a half-written one; the writer never waits for the reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace audio {

template <class T>
class cTripleBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "the hand-off copies plain values");

public:
    explicit cTripleBuffer(const T &initial = T())
    {
        for (auto &slot : mSlots)
            slot = initial;
    }
    cTripleBuffer(const cTripleBuffer &) = delete;
    cTripleBuffer &operator=(const cTripleBuffer &) = delete;

    // ---- writer thread (one thread at a time; the poll thread) -------------
    // Publishes value.  Never blocks, no allocation.
    void Publish(const T &value)
    {
        mSlots[mWriteSlot] = value;
        const uint8_t previous = mMiddle.exchange(static_cast<uint8_t>(mWriteSlot | kFresh), std::memory_order_acq_rel);
        mWriteSlot = previous & kSlotMask;
    }

    // ---- reader thread (one thread at a time; the audio thread) -----------
    // No lock, no allocation, no system call.
    // When a value newer than the last fetched one was published, copies it
    // to out and returns true; otherwise returns false and leaves out alone.
    bool Fetch(T &out)
    {
        if (!(mMiddle.load(std::memory_order_acquire) & kFresh))
            return false;
        const uint8_t previous = mMiddle.exchange(mReadSlot, std::memory_order_acq_rel);
        mReadSlot = previous & kSlotMask;
        out = mSlots[mReadSlot];
        return true;
    }

private:
    static constexpr uint8_t kSlotMask = 3;
    static constexpr uint8_t kFresh = 4;

    T mSlots[3];
    uint8_t mWriteSlot = 0;            // writer thread only
    uint8_t mReadSlot = 1;             // reader thread only
    std::atomic<uint8_t> mMiddle{2};   // slot index | kFresh; the only shared field
};

} // namespace audio
