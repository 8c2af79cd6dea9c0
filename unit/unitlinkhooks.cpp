/*
 * Answers look-ups that came over a link as unresolvable and forwards local ones.
 */
#include "unit/unitlinkhooks.h"

namespace unit {

namespace {
constexpr int kUnresolved = 6;
}

int cUnitLinkHooks::ForwardFindMessage(cTarvoNetMessage &message)
{
    if (message.mConnectionId != 0) return kUnresolved;
    return mTable->ForwardFindMessage(message);
}

} // namespace unit
