/*
 * Logs each ended link, then lets the base class handle it.
 */
#include "unit/unitlinkmonitor.h"

namespace unit {

cUnitLinkMonitor::cUnitLinkMonitor(const char *name, LogHook log) : cNetObject(name, 0, 0), mLog(std::move(log)) {}

cUnitLinkMonitor::~cUnitLinkMonitor()
{
    // Unregisters while mLog, which ConnectionFinished uses, still exists.
    Unregister();
}

void cUnitLinkMonitor::ConnectionFinished(uint16_t connectionId)
{
    if (mLog) mLog("connection " + std::to_string(connectionId) + " gone");
    cNetObject::ConnectionFinished(connectionId);
}

} // namespace unit
