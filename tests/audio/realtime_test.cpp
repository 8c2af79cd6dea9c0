// The real-time rules of the audio callback: while the poll thread keeps
// changing the EQ through real messages, the block function (with the
// spectrum tap, read by its analysis thread) allocates nothing and takes no
// lock (at 48 kHz, and at 44.1 kHz through the rate adapter, resynchronised
// after gaps now and then), and in a child whose only thread traps every
// system call it makes none.  The counting interposers and the trap are
// tests/support/rtcounters.h's; they count on the audio thread only.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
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
#include "tests/support/rtcounters.h"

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

// A stereo processor of 256-frame blocks at rateHz for path, reset.
std::unique_ptr<cEqProcessor> MakeProcessor(const cEqAudioPath &path, int rateHz)
{
    sProcessorConfig config;
    config.channels = 2;
    config.rateHz = rateHz;
    config.maxBlockFrames = 256;
    auto processor = std::make_unique<cEqProcessor>(config, path.Settings());
    processor->Reset(256);
    return processor;
}

// A 256-frame stereo block of a sine, and room for its output.
struct sBlock {
    std::vector<float> a = Sine(), b = Sine(), oa = std::vector<float>(256), ob = std::vector<float>(256);
    const float *in[2] = {a.data(), b.data()};
    float *out[2] = {oa.data(), ob.data()};
    static std::vector<float> Sine()
    {
        std::vector<float> v(256);
        for (int n = 0; n < 256; ++n)
            v[static_cast<size_t>(n)] = static_cast<float>(0.5 * std::sin(0.05 * n));
        return v;
    }
};

TEST_P(RealTime, BlockFunctionNeitherAllocatesNorLocks)
{
    const int rateHz = GetParam();
    cParametricEQDriver driver("Dummy Eq Driver", 4, 0, 0, 0, 0);
    cEqAudioPath path;
    InstallEqAudioPath(driver, &path);
    const std::unique_ptr<cEqProcessor> processor = MakeProcessor(path, rateHz);
    ASSERT_TRUE(processor->Valid());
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
        sBlock block;
        uint64_t seen = path.Publications();
        // Bounded: at most a minute of blocks, done when enough changes came in.
        for (long i = 0; i < 2000000 && changesSeen < kChangesWanted; ++i) {
            const uint64_t now = path.Publications();
            rtcount::tCounting = true;
            if (i % 100 == 99)
                processor->Resynchronise(3 * 256); // as after a gap of three cycles
            ProcessBlock(path, *processor, block.in, block.out, 256, &spectrum.Tap());
            rtcount::tCounting = false;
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
    EXPECT_EQ(rtcount::gAllocations.load(), 0) << "allocations on the audio thread in " << blocks << " blocks";
    if (rtcount::kCountsEverything) {
        EXPECT_EQ(rtcount::gLocks.load(), 0) << "mutex locks on the audio thread";
    }
    InstallEqAudioPath(driver, nullptr);
    EXPECT_NO_REPORTS(Sink());
}

INSTANTIATE_TEST_SUITE_P(Rates, RealTime, ::testing::Values(48000, 44100));

// The block function with the tap, in a child process whose thread traps
// every system call: 3000 blocks at each rate, a reader's skips between
// them (the reader's own calls are not the audio thread's), none trapped.
TEST(RealTimeCalls, BlockFunctionMakesNoSystemCall)
{
    if (!rtcount::kCountsEverything)
        GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
    for (const int rateHz : {48000, 44100}) {
        SCOPED_TRACE(rateHz);
        cEqAudioPath path;
        const std::unique_ptr<cEqProcessor> processor = MakeProcessor(path, rateHz);
        ASSERT_TRUE(processor->Valid());
        cSpectrumTap tap;
        sBlock block;
        rtcount::sTrapped *trapped = rtcount::MapTrapped();
        ASSERT_NE(trapped, nullptr);

        const auto blocks = [&] {
            for (int i = 0; i < 3000; ++i) {
                if (i % 100 == 99)
                    processor->Resynchronise(3 * 256);
                ProcessBlock(path, *processor, block.in, block.out, 256, &tap);
                tap.SkipFrames(256);
                trapped->blocks.fetch_add(1);
            }
        };
        ASSERT_EQ(rtcount::RunTrapped(trapped, blocks, 60000), "");
        EXPECT_EQ(trapped->blocks.load(), 3000);
        EXPECT_EQ(trapped->count.load(), 0) << "system calls: " << rtcount::TrappedNumbers(*trapped);
        rtcount::FreeTrapped(trapped);
    }
}

// The counters see what they are meant to see: an allocation and a lock on
// the audio thread are counted.
TEST(RealTimeCounters, CountAnAllocationAndALock)
{
    const long allocations = rtcount::gAllocations.load(), locks = rtcount::gLocks.load();
    std::thread t([] {
        std::mutex m;
        rtcount::tCounting = true;
        auto *p = new std::vector<int>(10);
        m.lock();
        m.unlock();
        rtcount::tCounting = false;
        delete p;
    });
    t.join();
    EXPECT_GT(rtcount::gAllocations.load(), allocations);
    if (rtcount::kCountsEverything) {
        EXPECT_GT(rtcount::gLocks.load(), locks);
    }
    rtcount::gAllocations.store(allocations);
    rtcount::gLocks.store(locks);
}

} // namespace
