// A net object of the unit that logs every link that ends.  Its handlers
// run on the link's thread (ConnectionFinished) under the registry lock;
// the log hook must not block for long.
#pragma once

#include <functional>
#include <string>

#include "framework/netobjct.h"

namespace unit {

class cUnitLinkMonitor : public cNetObject {
public:
    using LogHook = std::function<void(const std::string &line)>;

    // Registers under name.  Owner thread.
    cUnitLinkMonitor(const char *name, LogHook log);
    ~cUnitLinkMonitor() override;

    // Logs "connection N gone" and drops the lists' entries on it.  Link
    // thread, registry lock held.
    void ConnectionFinished(uint16_t connectionId) override;

private:
    LogHook mLog;
};

} // namespace unit
