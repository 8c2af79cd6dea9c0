// Counting interposers for the real-time tests.  A test that links
// fenwave_rtcounters has operator new (every form) and, outside the
// sanitizer builds, malloc, calloc, realloc, aligned_alloc, posix_memalign
// and pthread_mutex_lock replaced by versions that count the calls a thread
// makes while its rtcount::tCounting is set.  The sanitizers keep malloc and
// the mutex calls for themselves: there only operator new is counted.
//
// The system-call trap: in a forked child, TrapSystemCalls makes every
// system call of the calling thread (but those that end it or return from
// the trap) fail with ENOSYS and be noted in a sTrapped shared with the
// parent.  The sanitizers' runtime makes system calls of its own, so the
// trap is for the normal build only (kCountsEverything).
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace rtcount {

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCountsEverything = true;
#else
inline constexpr bool kCountsEverything = false;
#endif

// Set on a thread while what it does must keep the real-time rules.  It
// lives in fenwave_testsupport, so that a test host can set it without
// bringing in the interposers.
extern thread_local bool tCounting;
// Allocations and mutex locks made while tCounting was set (any thread).
extern std::atomic<long> gAllocations;
extern std::atomic<long> gLocks;

// The system calls a trapped thread made: shared with the parent.
struct sTrapped {
    std::atomic<int> count;
    std::atomic<int> numbers[16]; // the first ones' numbers
    std::atomic<int> blocks;      // for the child's own progress count
};

// A zeroed sTrapped in memory shared with children forked after it; null
// when it cannot be mapped.  FreeTrapped unmaps it.
sTrapped *MapTrapped();
void FreeTrapped(sTrapped *trapped);
// In the child: installs the SIGSYS handler noting calls in trapped and the
// filter trapping the calling thread's calls.  False when the filter cannot
// be set.
bool TrapSystemCalls(sTrapped *trapped);
// Runs body in a forked child whose only thread traps every system call
// (noted in trapped), and waits for the child, at most timeoutMs.  Empty
// when body ran to its end; else what went wrong (the trap could not be
// set, the child died or did not end in time).  Calls made by body are
// trapped->count, whatever it returns.
std::string RunTrapped(sTrapped *trapped, const std::function<void()> &body, int timeoutMs);
// "231 202 " : the numbers noted, for failure messages.
const char *TrappedNumbers(const sTrapped &trapped);

} // namespace rtcount
