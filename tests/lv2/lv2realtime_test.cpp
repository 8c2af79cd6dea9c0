// The real-time rules of the plugin's run(): while every control keeps
// changing and presets keep arriving through the worker, run() (and the
// worker's answers, handed over on the audio thread) allocate nothing, take
// no lock and, in a child process whose audio thread traps every system
// call, make no system call; at 48 kHz and at 44.1 kHz.  Allocations are
// counted by replaced operator new (and, outside the sanitizer builds, by
// replaced malloc and pthread_mutex_lock) while the host is inside run().
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include "tests/support/fwtest.h"
#include "tests/lv2/lv2host.h"
#include "tests/lv2/lv2test.h"

// The replaced operator new allocates with malloc and delete frees with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};
void CountAllocation()
{
    if (lv2test::cHost::tInRun)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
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
int pthread_mutex_lock(pthread_mutex_t *m)
{
    using Lock = int (*)(pthread_mutex_t *);
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (lv2test::cHost::tInRun)
        gLocks.fetch_add(1, std::memory_order_relaxed);
    return next(m);
}
}
constexpr bool kFullBuild = true;
#else
constexpr bool kFullBuild = false;
#endif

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
    gAllocations = 0;
    gLocks = 0;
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
    EXPECT_EQ(gAllocations.load(), 0);
    if (kFullBuild) {
        EXPECT_EQ(gLocks.load(), 0);
    }
}

// The counters see what the module does: its Save builds a string.
TEST_P(RealTime, CountersSeeTheModule)
{
    gAllocations = 0;
    cHost::tInRun = true;
    const std::string text = mHost.SavedText();
    cHost::tInRun = false;
    EXPECT_GE(gAllocations.load(), 1);
    EXPECT_FALSE(text.empty());
}

// ---- system calls ------------------------------------------------------------

// Shared with the child: the system calls its audio loop trapped.
struct sTrapped {
    std::atomic<int> count;
    std::atomic<int> numbers[16];
    std::atomic<int> blocks;
};
sTrapped *gTrapped = nullptr;

void OnSigsys(int, siginfo_t *info, void *context)
{
    const int n = gTrapped->count.fetch_add(1);
    if (n < 16)
        gTrapped->numbers[n] = info->si_syscall;
    // The call fails with ENOSYS and the loop goes on.
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// Traps every system call of this thread but those that end it and return
// from the trap.
bool TrapSystemCalls()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

TEST_P(RealTime, RunMakesNoSystemCall)
{
    if (!kFullBuild)
        GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
    void *shared = mmap(nullptr, sizeof(sTrapped), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    gTrapped = new (shared) sTrapped{};
    // Warm up: the first preset's answer applied, as in a running host.
    std::mt19937 random(5);
    for (long i = 0; i < 20; ++i)
        Block(random, i);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action {};
        action.sa_sigaction = OnSigsys;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
        if (!TrapSystemCalls())
            _exit(3);
        // Only run() and the answers: the worker's file reading is not
        // the audio thread's, and the answers were made before.
        for (long i = 1; i < 3000; ++i) {
            mHost.Control(std::string(kBands[i % 4]) + "_gain") = static_cast<float>(i % 21) - 10.0f;
            mHost.Control("level") = static_cast<float>(i % 13);
            if (i % 500 == 0)
                mHost.SendPresetPath(mDir + "/a.txt");
            mHost.Run(256);
            gTrapped->blocks.fetch_add(1);
        }
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_TRUE(fwtest::WaitForChild(child, 60000, status));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the trap could not be set";
    EXPECT_EQ(gTrapped->blocks.load(), 2999);
    std::string numbers;
    for (int i = 0; i < std::min(gTrapped->count.load(), 16); ++i)
        numbers += std::to_string(gTrapped->numbers[i].load()) + " ";
    EXPECT_EQ(gTrapped->count.load(), 0) << "system calls: " << numbers;
    munmap(shared, sizeof(sTrapped));
}

// The trap sees a system call made on the trapped thread.
TEST_P(RealTime, TrapSeesASystemCall)
{
    if (!kFullBuild)
        GTEST_SKIP() << "the sanitizers' runtime makes system calls of its own";
    void *shared = mmap(nullptr, sizeof(sTrapped), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    gTrapped = new (shared) sTrapped{};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action {};
        action.sa_sigaction = OnSigsys;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
        if (!TrapSystemCalls())
            _exit(3);
        syscall(SYS_getppid);
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_TRUE(fwtest::WaitForChild(child, 20000, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(gTrapped->count.load(), 1);
    EXPECT_EQ(gTrapped->numbers[0].load(), SYS_getppid);
    munmap(shared, sizeof(sTrapped));
}

INSTANTIATE_TEST_SUITE_P(Rates, RealTime, ::testing::Values(48000, 44100));

} // namespace
