// The tick task: the thread that makes the whole system scan.
#include "control/ticktask.h"

#include "framework/regroutr.h"

cTickTaskThread::cTickTaskThread()
{
    mTickMessage.mConnectionId = 0;
    mTickMessage.mDestination = 0;
    mTickMessage.mSource = kNoObject;
    mTickMessage.mMethod = M_SCAN;
    mTickMessage.SetLength(0);
    fw::SetTickEnable(1);
}

cTickTaskThread::~cTickTaskThread()
{
    StopOnPollThread();
}

void cTickTaskThread::StartOnPollThread()
{
    SetPollTimer(this, kTickMs);
    mOnPollThread = true;
}

void cTickTaskThread::StopOnPollThread()
{
    if (!mOnPollThread)
        return;
    ClearPollTimer(this);
    mOnPollThread = false;
}

void cTickTaskThread::Tick()
{
    cRegistryRouter *router = GetRegistryRouter();
    if (fw::GetTickEnable() != 0 && router != nullptr && router->GetMessagesInUse() < kMaxInUse)
        SendNetMessage(mTickMessage);
}

// Tick thread.  Every 40 ms, while the tick-enable flag is set (an error
// report on the screen clears it) and fewer than 100 pooled messages wait for
// delivery, queues one M_SCAN for the router (Tick).
int cTickTaskThread::Run()
{
    SetLowestPriority();
    while (!ShouldTerminate()) {
        Tick();
        fw::SleepMs(kTickMs);
    }
    return 0;
}
