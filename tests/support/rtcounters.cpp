/*
 * Counts the allocations and mutex locks of threads that have tCounting set, and runs code in a
 * forked child where system calls are refused and noted. The replaced operator new and C
 * allocation functions add to gAllocations and pass the request on; the mutex wrapper does the
 * same with gLocks. RunTrapped forks, has TrapSystemCalls set handler and filter in the child, and
 * judges the run by the exit status, while the noted calls come back through the sTrapped block,
 * which has to be mapped before the fork.
 */
#include "tests/support/rtcounters.h"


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

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tests/support/fwtest.h"

// The replaced operator new allocates with malloc and delete frees with
// free; g++ cannot see that they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace rtcount {

std::atomic<long> gAllocations{0};
std::atomic<long> gLocks{0};

namespace {

void CountAllocation()
{
    if (tCounting)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}

sTrapped *gTrapped = nullptr;

// Runs on the trapped thread in place of the refused call. It touches only atomics and the saved
// registers: a system call made here would be trapped while SIGSYS is blocked, which kills the
// child.
void OnSigsys(int, siginfo_t *info, void *context)
{
    // Each call gets its own slot; the 17th gets n = 16 and is counted, but its number is not
    // kept.
    const int n = gTrapped->count.fetch_add(1);
    if (n < 16)
        gTrapped->numbers[n] = info->si_syscall;
    // The call fails with ENOSYS and the thread goes on.
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

} // namespace

sTrapped *MapTrapped()
{
    // With a private mapping the child would write to its own copy and the parent would go on
    // reading zeros.
    void *shared = mmap(nullptr, sizeof(sTrapped), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return shared == MAP_FAILED ? nullptr : new (shared) sTrapped{};
}

void FreeTrapped(sTrapped *trapped)
{
    if (trapped)
        munmap(trapped, sizeof(sTrapped));
}

bool TrapSystemCalls(sTrapped *trapped)
{
    // The pointer and the handler come before the filter: sigaction is a system call itself and
    // would be trapped once the filter is on.
    gTrapped = trapped;
    struct sigaction action {};
    action.sa_sigaction = OnSigsys;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &action, nullptr);
    // A jump counts from the next instruction: at index 1 a match skips 3, to index 5 (allow), and
    // so do 2 from index 2 and 1 from index 3. No match falls through to the trap at index 4.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The kernel takes a filter from an unprivileged process only once no_new_privs is set.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

std::string RunTrapped(sTrapped *trapped, const std::function<void()> &body, int timeoutMs)
{
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        if (!TrapSystemCalls(trapped))
            syscall(SYS_exit_group, 3);
        body();
        // Ends the child directly: exit() would run exit handlers and flush stdio, and their
        // system calls would be counted as the body's.
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    if (!fwtest::WaitForChild(child, timeoutMs, status))
        return "the child did not end in time";
    if (!WIFEXITED(status))
        return "the child ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) == 3)
        return "the trap could not be set";
    return WEXITSTATUS(status) == 0 ? "" : "the child exited with " + std::to_string(WEXITSTATUS(status));
}

const char *TrappedNumbers(const sTrapped &trapped)
{
    // One buffer for all callers: the next call overwrites the text returned before.
    static char text[16 * 8];
    size_t at = 0;
    text[0] = '\0';
    for (int i = 0; i < std::min(trapped.count.load(), 16); ++i)
        at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%d ", trapped.numbers[i].load()));
    return text;
}

} // namespace rtcount

void *operator new(std::size_t size)
{
    // Outside the sanitizer builds the malloc below counts as well, so one new adds 2 to
    // gAllocations.
    rtcount::CountAllocation();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    rtcount::CountAllocation();
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
extern "C" {
// glibc's own entry points: reaching the allocator through them needs no dlsym lookup, which may
// itself allocate and come back here.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t size)
{
    rtcount::CountAllocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size)
{
    rtcount::CountAllocation();
    return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size)
{
    rtcount::CountAllocation();
    return __libc_realloc(p, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    rtcount::CountAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    rtcount::CountAllocation();
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : ENOMEM;
}
int pthread_mutex_lock(pthread_mutex_t *m)
{
    using Lock = int (*)(pthread_mutex_t *);
    // The next definition in library search order is the real lock; calling the function by name
    // would recurse.
    static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (rtcount::tCounting)
        rtcount::gLocks.fetch_add(1, std::memory_order_relaxed);
    return next(m);
}
}
#endif
