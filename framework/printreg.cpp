// The registry printout, written to the debug trace.
#include <cstdio>

#include "framework/netobjct.h"
#include "framework/regroutr.h"

// Traces every occupied registry slot while holding the recursive registry lock, which the poll
// thread already holds when a message asks for the printout.
void cRegistryRouter::PrintRegistry()
{
    LockRegistry();
    fw::DebugTrace("-------------------Registry Printout--------------------");
    for (int i = 0; i < kRegistrySize; ++i) {
        if (const cNetObject *object = mRegistry[i]) {
            char line[128];
            // Handles are slot index plus one, 0 being the router: slot 9 prints as A. Overlong
            // names are cut to fit the buffer.
            std::snprintf(line, sizeof line, "Handle = %X, ObjectPath = %s", i + 1, object->GetName());
            fw::DebugTrace(line);
        }
    }
    fw::DebugTrace("------------------------ End ---------------------------");
    mRegistryLock.unlock();
}
