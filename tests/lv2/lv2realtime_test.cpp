// The real-time rules of the plugin's run(): while every control keeps
// changing and presets keep arriving through the worker, run() (and the
// worker's answers, handed over on the audio thread) allocate nothing, take
// no lock and, in a child process whose audio thread traps every system
// call, make no system call; at 48 kHz and at 44.1 kHz.  The counting
// interposers and the trap are tests/support/rtcounters.h's; the host
// counts while it is inside run().
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

#include "tests/support/fwtest.h"
#include "tests/support/rtcounters.h"
#include "tests/lv2/lv2host.h"
#include "tests/lv2/lv2test.h"

namespace {

using namespace lv2test;

const char kStereo[] = "https://fenwave.example.org/plugins/eq4#stereo";
const char *const kBands[4] = {"lf", "lm", "hm", "hf"};

class RealTime : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/fenwave-lv2rt-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        mDir = folder;
        std::ofstream(mDir + "/a.txt") << "Preamp: 3 dB\nFilter 1: ON LS Fc 80 Hz Gain 12 dB\n"
                                          "Filter 2: ON PK Fc 900 Hz Gain -4 dB Q 2\n";
        std::ofstream(mDir + "/b.txt") << "Filter 3: ON NO Fc 3000 Hz Q 1\nFilter 4: ON HP Fc 9000 Hz\n";
        ASSERT_TRUE(mHost.Load(kStereo, GetParam())) << mHost.Error();
        for (int c = 0; c < 2; ++c)
            for (size_t n = 0; n < mHost.In(c).size(); ++n)
                mHost.In(c)[n] = static_cast<float>(0.3 * std::sin(0.01 * (c + 1) * n));
    }
    void TearDown() override { std::system(("rm -rf '" + mDir + "'").c_str()); }

    // One block of 256 frames after a random control change; every 64th
    // block sends a preset path, every 16th has the worker run (off the
    // audio thread).  Returns the number of changes made.
    void Block(std::mt19937 &random, long i)
    {
        const char *band = kBands[random() % 4];
        switch (random() % 7) {
        case 0: mHost.Control(std::string(band) + "_type") = static_cast<float>(random() % 7); break;
        case 1: mHost.Control(std::string(band) + "_freq") = 20.0f + static_cast<float>(random() % 19980); break;
        case 2: mHost.Control(std::string(band) + "_gain") = static_cast<float>(random() % 21) - 10.0f; break;
        case 3: mHost.Control(std::string(band) + "_q") = 0.1f * static_cast<float>(random() % 60); break;
        case 4: mHost.Control(std::string(band) + "_style") = static_cast<float>(random() % 2); break;
        case 5: mHost.Control("level") = static_cast<float>(random() % 61) - 30.0f; break;
        default: mHost.Control("enabled") = static_cast<float>(random() % 2); break;
        }
        if (i % 64 == 0)
            mHost.SendPresetPath(mDir + (i % 128 ? "/a.txt" : "/b.txt"));
        mHost.Run(256);
        if (i % 16 == 8)
            mHost.DoWork();
    }

    std::string mDir;
    cHost mHost;
};

TEST_P(RealTime, RunNeitherAllocatesNorLocks)
{
    std::mt19937 random(11);
    rtcount::gAllocations = 0;
    rtcount::gLocks = 0;
    std::string before = mHost.SavedText(), texts;
    int changes = 0;
    for (long i = 0; i < 4000; ++i) {
        Block(random, i);
        if (i % 100 == 99) {
            const std::string now = mHost.SavedText();
            changes += now != before;
            before = now;
        }
    }
    EXPECT_GE(changes, 30) << "the controls and presets did not change the codes";
    EXPECT_EQ(rtcount::gAllocations.load(), 0);
    if (rtcount::kCountsEverything) {
        EXPECT_EQ(rtcount::gLocks.load(), 0);
    }
}

// The counters see what the module does: its Save builds a string.
TEST_P(RealTime, CountersSeeTheModule)
{
    rtcount::gAllocations = 0;
    rtcount::tCounting = true;
    const std::string text = mHost.SavedText();
    rtcount::tCounting = false;
    EXPECT_GE(rtcount::gAllocations.load(), 1);
    EXPECT_FALSE(text.empty());
}

// ---- system calls ------------------------------------------------------------

TEST_P(RealTime, RunMakesNoSystemCall)
{
    if (!rtcount::kCountsEverything)
        GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
    rtcount::sTrapped *trapped = rtcount::MapTrapped();
    ASSERT_NE(trapped, nullptr);
    // Warm up: the first preset's answer applied, as in a running host.
    std::mt19937 random(5);
    for (long i = 0; i < 20; ++i)
        Block(random, i);

    // Only run() and the answers: the worker's file reading is not the
    // audio thread's, and the answers were made before.
    const auto blocks = [&] {
        for (long i = 1; i < 3000; ++i) {
            mHost.Control(std::string(kBands[i % 4]) + "_gain") = static_cast<float>(i % 21) - 10.0f;
            mHost.Control("level") = static_cast<float>(i % 13);
            if (i % 500 == 0)
                mHost.SendPresetPath(mDir + "/a.txt");
            mHost.Run(256);
            trapped->blocks.fetch_add(1);
        }
    };
    ASSERT_EQ(rtcount::RunTrapped(trapped, blocks, 60000), "");
    EXPECT_EQ(trapped->blocks.load(), 2999);
    EXPECT_EQ(trapped->count.load(), 0) << "system calls: " << rtcount::TrappedNumbers(*trapped);
    rtcount::FreeTrapped(trapped);
}

// The trap sees a system call made on the trapped thread.
TEST_P(RealTime, TrapSeesASystemCall)
{
    if (!rtcount::kCountsEverything)
        GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
    rtcount::sTrapped *trapped = rtcount::MapTrapped();
    ASSERT_NE(trapped, nullptr);
    ASSERT_EQ(rtcount::RunTrapped(trapped, [] { syscall(SYS_getppid); }, 20000), "");
    EXPECT_EQ(trapped->count.load(), 1);
    EXPECT_EQ(trapped->numbers[0].load(), SYS_getppid);
    rtcount::FreeTrapped(trapped);
}

INSTANTIATE_TEST_SUITE_P(Rates, RealTime, ::testing::Values(48000, 44100));

} // namespace
