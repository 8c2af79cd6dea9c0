// The triple buffer: a reader on another thread only ever sees whole values,
// in publication order, and at the end the newest.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "audio/triplebuffer.h"

namespace {
struct sValue {
    std::array<uint64_t, 12> words{}; // every word holds the same count
};
} // namespace

TEST(TripleBuffer, ReaderSeesWholeValuesInOrder)
{
    constexpr uint64_t kCount = 200000;
    audio::cTripleBuffer<sValue> buffer;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint64_t i = 1; i <= kCount; ++i) {
            sValue v;
            v.words.fill(i);
            buffer.Publish(v);
        }
        done.store(true, std::memory_order_release);
    });
    uint64_t last = 0, fetched = 0, torn = 0, backwards = 0;
    sValue v;
    for (;;) {
        const bool finished = done.load(std::memory_order_acquire);
        if (buffer.Fetch(v)) {
            ++fetched;
            for (uint64_t w : v.words)
                torn += w != v.words[0];
            backwards += v.words[0] <= last;
            last = v.words[0];
        }
        if (finished && !buffer.Fetch(v))
            break;
        if (finished) { // the final value was just fetched
            last = v.words[0];
            break;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_EQ(last, kCount);
    EXPECT_GT(fetched, 0u);
    EXPECT_FALSE(buffer.Fetch(v)) << "nothing new after the last value";
}
