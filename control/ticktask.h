// The tick task: every 40 ms sends M_SCAN to the router while the tick-enable
// flag is set and fewer than 100 pooled messages are in use.
#pragma once

#include "framework/netmessg.h"
#include "platform/platform.h"

class cTickTaskThread : public fw::cThread {
public:
    static constexpr int kTickMs = 40;
    static constexpr int kMaxInUse = 100;

    // Builds the tick message and sets the tick-enable flag to 1; does not
    // start the thread.  Owner thread.
    cTickTaskThread();
    ~cTickTaskThread() override; // owner must have waited for the thread

protected:
    // The tick loop, at the lowest priority.  Tick thread.
    int Run() override;

private:
    cTarvoNetMessage mTickMessage; // tick thread only once started
};
