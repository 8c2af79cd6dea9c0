// The tick task: every 40 ms sends M_SCAN to the router while the tick-enable
// flag is set and fewer than 100 pooled messages are in use.
#pragma once

#include "framework/netmessg.h"
#include "framework/regroutr.h"
#include "platform/platform.h"

// Runs either on a thread of its own (Start) or as the poll thread's timer
// (StartOnPollThread), the program's way: the poll thread then waits for the
// tick's deadline itself, so an idle program wakes once per tick, not twice
// (the tick thread and then the poll thread for the tick's message).  The
// rules are the same either way (Tick).
class cTickTaskThread : public fw::cThread, private cPollTimer {
public:
    static constexpr int kTickMs = 40;
    static constexpr int kMaxInUse = 100;

    // Builds the tick message and sets the tick-enable flag to 1; does not
    // start the thread.  Owner thread.
    cTickTaskThread();
    // The owner must have waited for the thread; a tick still on the poll
    // thread is taken off it here.
    ~cTickTaskThread() override;

    // Makes the poll thread send the tick every kTickMs, first kTickMs from
    // now; the thread of its own is not started.  Owner thread, once.
    void StartOnPollThread();
    // Takes the tick off the poll thread; returns once the poll thread is
    // not inside a tick (the GUI thread serves boxes meanwhile).  Owner
    // thread; nothing when the tick is not there.
    void StopOnPollThread();

    // One tick: sends the tick message if the tick-enable flag is set, a
    // router exists and it has fewer than kMaxInUse messages in use.  Tick
    // thread or poll thread, never both (the tick message is theirs); reads
    // the flag and the in-use count, touches no object.
    void Tick();

protected:
    // The tick loop, at the lowest priority.  Tick thread.
    int Run() override;

private:
    void OnPollTimer() override { Tick(); }

    cTarvoNetMessage mTickMessage; // the thread that ticks (see Tick)
    bool mOnPollThread = false;    // owner thread only
};
