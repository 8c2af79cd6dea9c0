// The real-time rules of the audio callback: while the poll thread keeps
// changing the EQ through real messages, the block function (with the
// spectrum tap, read by its analysis thread) allocates nothing and takes no
// lock (at 48 kHz, and at 44.1 kHz through the rate adapter, resynchronised
// after gaps now and then).  Allocations are counted by replaced operator new (and, outside
// the sanitizer builds, by replaced malloc and pthread_mutex_lock, which the
// sanitizers keep for themselves) on the audio thread only.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "audio/eqaudiopath.h"
#include "audio/eqprocessor.h"
#include "tests/audio/audiotest.h"
#include "audio/spectrumservice.h"
#include "eq/peqdriver.h"
#include "eq/veskparameq.h"
#include "tests/support/fwtest.h"

// The replaced operator new allocates with malloc and delete frees with
// free; g++ cannot see that they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tOnAudioThread = false;
std::atomic<long> gAudioAllocations{0};
std::atomic<long> gAudioLocks{0};

void CountAllocation()
{
    if (tOnAudioThread)
        gAudioAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void *operator new(std::size_t size)
{
    CountAllocation();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    CountAllocation();
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t size)
{
    CountAllocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    CountAllocation();
    return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size)
{
    CountAllocation();
    return __libc_realloc(p, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    CountAllocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
int pthread_mutex_lock(pthread_mutex_t *m)
{
    using Lock = int (*)(pthread_mutex_t *);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (tOnAudioThread)
        gAudioLocks.fetch_add(1, std::memory_order_relaxed);
    return next(m);
}
}
constexpr bool kCountsMallocAndLocks = true;
#else
constexpr bool kCountsMallocAndLocks = false;
#endif

namespace {

using namespace audio;

class RealTime : public fwtest::cRouterTest, public ::testing::WithParamInterface<int> {};

// Sends band and level changes to the EQ object through the router, each
// after the previous one has reached the path, until stop is set.
void ChangeAllTheTime(cVeskParametricEQ &eq, cEqAudioPath &path, std::atomic<bool> &stop,
                      std::atomic<long> &sent)
{
    std::mt19937 random(7);
    for (long i = 0; !stop.load(std::memory_order_acquire); ++i) {
        const uint64_t before = path.Publications();
        cTarvoNetMessage m;
        m.mDestination = eq.GetHandle();
        if (i % 5 == 4) {
            m.mMethod = M_EQ_LEVEL;
            m.SetLength(2);
            m.SetShort(static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048), 0);
        } else {
            const sEqSettings s = audiotest::RandomSettings(random);
            sEqBand band;
            std::copy(s.stored[i % 4].begin(), s.stored[i % 4].end(), band.coefficients);
            m.mMethod = M_EQ_BAND_SET;
            m.SetLength(kBandSetLength);
            m.SetUChar(static_cast<uint8_t>(i % 4), 0);
            WriteBandRecord(m, 1, band);
        }
        SendNetMessage(m);
        if (!fwtest::WaitUntil([&] { return path.Publications() > before || stop.load(); }, 10000))
            return;
        sent.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST_P(RealTime, BlockFunctionNeitherAllocatesNorLocks)
{
    const int rateHz = GetParam();
    cParametricEQDriver driver("Dummy Eq Driver", 4, 0, 0, 0, 0);
    cEqAudioPath path;
    InstallEqAudioPath(driver, &path);

    sProcessorConfig config;
    config.channels = 2;
    config.rateHz = rateHz;
    config.maxBlockFrames = 256;
    cEqProcessor processor(config, path.Settings());
    ASSERT_TRUE(processor.Valid());
    processor.Reset(256);
    // The tap is written every block, and read by a running analysis thread.
    cSpectrumService spectrum;
    spectrum.SetRateHz(rateHz);
    spectrum.SetWanted(true, true);
    spectrum.Start();

    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread changer(ChangeAllTheTime, std::ref(*driver.GetEQ()), std::ref(path), std::ref(stop), std::ref(sent));

    constexpr long kChangesWanted = 300;
    long blocks = 0, changesSeen = 0;
    std::thread audio([&] {
        std::vector<float> a(256), b(256), oa(256), ob(256);
        for (int n = 0; n < 256; ++n)
            a[n] = b[n] = static_cast<float>(0.5 * std::sin(0.05 * n));
        const float *in[2] = {a.data(), b.data()};
        float *out[2] = {oa.data(), ob.data()};
        uint64_t seen = path.Publications();
        // Bounded: at most a minute of blocks, done when enough changes came in.
        for (long i = 0; i < 2000000 && changesSeen < kChangesWanted; ++i) {
            const uint64_t now = path.Publications();
            tOnAudioThread = true;
            if (i % 100 == 99)
                processor.Resynchronise(3 * 256); // as after a gap of three cycles
            ProcessBlock(path, processor, in, out, 256, &spectrum.Tap());
            tOnAudioThread = false;
            changesSeen += now != seen;
            seen = now;
            ++blocks;
        }
    });
    audio.join();
    stop.store(true, std::memory_order_release);
    changer.join();

    EXPECT_GE(changesSeen, kChangesWanted) << "the poll thread's changes did not reach the audio thread";
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(spectrum.Tap().WrittenFrames(), static_cast<uint64_t>(blocks) * 256) << "the tap was not written";
    EXPECT_TRUE(fwtest::WaitUntil([&] { return spectrum.Published() > 0; }, 20000)) << "the tap was not read";
    spectrum.Stop();
    EXPECT_EQ(gAudioAllocations.load(), 0) << "allocations on the audio thread in " << blocks << " blocks";
    if (kCountsMallocAndLocks) {
        EXPECT_EQ(gAudioLocks.load(), 0) << "mutex locks on the audio thread";
    }
    InstallEqAudioPath(driver, nullptr);
    EXPECT_NO_REPORTS(Sink());
}

INSTANTIATE_TEST_SUITE_P(Rates, RealTime, ::testing::Values(48000, 44100));

// The counters see what they are meant to see: an allocation and a lock on
// the audio thread are counted.
TEST(RealTimeCounters, CountAnAllocationAndALock)
{
    const long allocations = gAudioAllocations.load(), locks = gAudioLocks.load();
    std::thread t([] {
        std::mutex m;
        tOnAudioThread = true;
        auto *p = new std::vector<int>(10);
        m.lock();
        m.unlock();
        tOnAudioThread = false;
        delete p;
    });
    t.join();
    EXPECT_GT(gAudioAllocations.load(), allocations);
    if (kCountsMallocAndLocks) {
        EXPECT_GT(gAudioLocks.load(), locks);
    }
    gAudioAllocations.store(allocations);
    gAudioLocks.store(locks);
}

} // namespace
