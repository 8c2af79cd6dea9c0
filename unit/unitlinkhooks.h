// The connection table as the unit installs it.  A display may look up the
// unit's objects; a look-up that arrives over a link and names another unit
// ("host/name", "COM2/name") is not forwarded from here: it is answered
// M_NOT_FOUND, so no peer can make the unit open links or ports.  Every
// other operation goes to the table (comms/netconnt.h) unchanged.
//
// Install before the poll thread starts; the router reads the hooks without
// a lock afterwards.
#pragma once

#include "framework/regroutr.h"

namespace unit {

class cUnitLinkHooks : public cConnectionTableHooks {
public:
    // table: the connection table's own hooks (not owned).
    explicit cUnitLinkHooks(cConnectionTableHooks *table) : mTable(table) {}

    void SendToConnection(const cTarvoNetMessage &message) override { mTable->SendToConnection(message); }
    void SendToConnectionNoRetry(const cTarvoNetMessage &message) override
    {
        mTable->SendToConnectionNoRetry(message);
    }
    // 6 (cannot resolve) for a request from another unit; otherwise the
    // table's forwarding.  Poll thread, registry lock held.
    int ForwardFindMessage(cTarvoNetMessage &message) override;
    void ClearConnectionTable() override { mTable->ClearConnectionTable(); }
    void CloseAllConnections() override { mTable->CloseAllConnections(); }
    void ReapConnections() override { mTable->ReapConnections(); }

private:
    cConnectionTableHooks *mTable;
};

} // namespace unit
