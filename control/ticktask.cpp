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

cTickTaskThread::~cTickTaskThread() = default;

// Tick thread.  Every 40 ms, while the tick-enable flag is set (an error
// report on the screen clears it) and fewer than 100 pooled messages wait for
// delivery, queues one M_SCAN for the router.  Touches no object; reads the
// flag and the in-use count and sends.
int cTickTaskThread::Run()
{
    SetLowestPriority();
    while (!ShouldTerminate()) {
        cRegistryRouter *router = GetRegistryRouter();
        if (fw::GetTickEnable() != 0 && router != nullptr && router->GetMessagesInUse() < kMaxInUse)
            SendNetMessage(mTickMessage);
        fw::SleepMs(kTickMs);
    }
    return 0;
}
