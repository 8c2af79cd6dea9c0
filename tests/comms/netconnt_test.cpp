// The connection table's routing of sends and look-ups that need no link.
#include <gtest/gtest.h>

#include "comms/netconnt.h"
#include "commstest.h"
#include "fwtest.h"

namespace {

class ConnectionTable : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        InstallConnectionTable();
        fwtest::cRouterTest::SetUp();
    }
    void TearDown() override
    {
        fwtest::cRouterTest::TearDown();
        SetConnectionTableHooks(nullptr);
    }
};

TEST_F(ConnectionTable, SendsToIdsWithoutALinkAreReportedByKind)
{
    struct sCase {
        uint16_t id;
        const char *report; // empty: dropped silently
    } cases[] = {
        {0, "Can't send network message - Local connection Id!"},
        {4, ""}, // serial port not in use
        {7, "No Connection for Connection Id = 7"},
        {14, "No Connection for Connection Id = 14"},
        {15, "Error - Connection Id Out of Range = 15"},
        {300, "Error - Connection Id Out of Range = 300"},
    };
    for (const sCase &c : cases) {
        for (bool retry : {true, false}) {
            Sink().Clear();
            cTarvoNetMessage m = fwtest::MakeMessage(c.id, 1, 2, 0x30, {1});
            if (retry) {
                SendToConnection(m);
            } else {
                SendToConnectionNoRetry(m);
            }
            if (*c.report) {
                EXPECT_EQ(Sink().Count(), 1u) << Sink().Describe();
                EXPECT_EQ(Sink().CountMessage(c.report), 1) << Sink().Describe();
            } else {
                EXPECT_NO_REPORTS(Sink());
            }
        }
    }
}

TEST_F(ConnectionTable, NonLocalSendsReachTheTableThroughTheSendOperations)
{
    cTarvoNetMessage m = fwtest::MakeMessage(9, 1, 2, 0x30);
    SendNetMessage(m);
    SendNetMessageNoRetry(m);
    EXPECT_EQ(Sink().CountMessage("No Connection for Connection Id = 9"), 2) << Sink().Describe();
}

TEST_F(ConnectionTable, LookUpsThatNameNoUsableUnitAreNotForwarded)
{
    // A path payload without its NUL is read only up to its length.
    cTarvoNetMessage m = fwtest::MakeMessage(0, 0, 1, M_FIND, {'C', 'O', 'M', '9', '/', 'x'});
    EXPECT_EQ(ForwardFindMessage(m), 6);
    cTarvoNetMessage noSlash = fwtest::MakeMessage(0, 0, 1, M_FIND, {'a', 'b', 0});
    EXPECT_EQ(ForwardFindMessage(noSlash), 6);
    for (const char *name : {"COM0", "COM5", "COM", "COM1x", "COM0001"}) {
        EXPECT_EQ(ResolveConnection(name), 0xFFFF) << name;
    }
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(ConnectionTable, UnitIdentityTextsAreCut)
{
    SetUnitType("Desk");
    EXPECT_STREQ(GetUnitType(), "Desk");
    SetUnitMaker(std::string(40, 'm').c_str());
    EXPECT_EQ(std::string(GetUnitMaker()), std::string(31, 'm'));
}

} // namespace
