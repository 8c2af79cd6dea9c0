// Thread class on std::thread with a terminate-requested flag.
#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>

namespace fw {

namespace {

// Best effort: the idle scheduling class, else the weakest nice value.
void LowerPriority(pthread_t thread, bool isSelf)
{
    sched_param param{};
    param.sched_priority = 0;
    if (pthread_setschedparam(thread, SCHED_IDLE, &param) == 0)
        return;
    if (isSelf)
        (void)setpriority(PRIO_PROCESS, 0, 19);
}

// The cThread whose Run() the calling thread is executing, if any.
thread_local const cThread *tCurrent = nullptr;

} // namespace

cThread::~cThread()
{
    // The derived part is gone by now; a thread still running would use it.
    // Joining is the least harmful choice for an owner that forgot to wait.
    if (mThread.joinable())
        mThread.join();
}

bool cThread::Start()
{
    if (mThread.joinable())
        return false;
    mTerminate.store(false, std::memory_order_release);
    mEnded.store(false, std::memory_order_release);
    mThread = std::thread([this] {
        tCurrent = this;
        if (mLowPriority.load(std::memory_order_acquire))
            LowerPriority(pthread_self(), true);
        Run();
        mEnded.store(true, std::memory_order_release);
    });
    return true;
}

void cThread::Terminate()
{
    mTerminate.store(true, std::memory_order_release);
}

void cThread::WaitForExit()
{
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void cThread::WaitForExitServingReports()
{
    if (!mThread.joinable() || mThread.get_id() == std::this_thread::get_id())
        return;
    WaitServingBoxes([this] { return HasEnded(); });
    mThread.join();
}

void cThread::SetLowestPriority()
{
    mLowPriority.store(true, std::memory_order_release);
    if (tCurrent == this)
        LowerPriority(pthread_self(), true);
    else if (mThread.joinable())
        LowerPriority(mThread.native_handle(), false);
}

void SleepMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    else
        std::this_thread::yield();
}

int CpusToRunOn()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

} // namespace fw
