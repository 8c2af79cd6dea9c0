/*
 * Checks how a network object publishes parameter changes and keeps its inform and delete lists. A
 * subscriber is entered in the owner's inform list for one parameter, and the owner answers with
 * M_ADD_DELETE_ITEM so that the subscriber records the owner in its delete list. When the
 * subscriber unregisters, that record lets it send M_OBJECT_DELETED, and the owner drops the
 * entries. Requests handed straight to EntrypointMessage act at once, while messages to local
 * objects wait in the router until Deliver runs. Messages for other connections land in the
 * recording table without that wait.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fwtest.h"

namespace {

using fwtest::cRecordingObject;
using fwtest::MakeInform;
using fwtest::MakeMessage;

// Deterministic: the test thread delivers.
class NetObjectTest : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        cManualRouterTest::SetUp();
        mLinks.Install();
    }
    void TearDown() override
    {
        mLinks.Uninstall();
        cManualRouterTest::TearDown();
    }
    // Subscribes (connection, handle) to parameter n of owner with method.
    void Subscribe(cNetObject &owner, uint16_t connection, uint16_t handle, uint16_t method, uint16_t n,
                   uint8_t noRetry = 0, uint8_t updateNow = 0)
    {
        // Connection, handle and method say where and under which number the subscriber wants its
        // updates; n is counted from zero and sent as kParameterBase + n. Calling
        // EntrypointMessage directly puts an accepted entry in the list before this returns.
        cTarvoNetMessage m = MakeInform(M_ADD_INFORM, owner.GetHandle(), connection, handle, method,
                                        kParameterBase + n, noRetry, updateNow);
        owner.EntrypointMessage(m);
    }
    static int ListLength(const sInformListItem *item)
    {
        int n = 0;
        for (; item; item = item->next)
            ++n;
        return n;
    }
    fwtest::cRecordingConnectionTable mLinks;
};

TEST_F(NetObjectTest, AddInformTwiceAddsOneEntryAndOneDeleteItem)
{
    cRecordingObject owner("owner", 3), sub("sub");
    Subscribe(owner, 0, sub.GetHandle(), 0x8001, 2);
    Subscribe(owner, 0, sub.GetHandle(), 0x8001, 2);
    Deliver();
    const sInformListItem *item = owner.InformList(2);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->next, nullptr);
    EXPECT_EQ(item->handle, sub.GetHandle());
    EXPECT_EQ(item->method, 0x8001);
    EXPECT_EQ(owner.InformList(0), nullptr);

    const auto deleteItems = sub.ReceivedWith(M_ADD_DELETE_ITEM);
    ASSERT_EQ(deleteItems.size(), 1u);
    EXPECT_EQ(deleteItems[0].source, owner.GetHandle());
    EXPECT_TRUE(deleteItems[0].payload.empty());
    ASSERT_NE(sub.DeleteList(), nullptr);
    EXPECT_EQ(sub.DeleteList()->handle, owner.GetHandle());
    EXPECT_EQ(sub.DeleteList()->next, nullptr);

    // A second M_ADD_DELETE_ITEM from the same object is not recorded twice.
    cTarvoNetMessage again = MakeMessage(0, sub.GetHandle(), owner.GetHandle(), M_ADD_DELETE_ITEM);
    sub.EntrypointMessage(again);
    EXPECT_EQ(sub.DeleteList()->next, nullptr);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(NetObjectTest, InformSkipsTheChangerAndGoesNewestFirst)
{
    cRecordingObject owner("owner", 1), a("a"), b("b"), c("c");
    std::vector<std::string> order;
    // Only methods from kParameterBase up are noted, which leaves out the M_ADD_DELETE_ITEM that
    // subscribing also brings. With a base of 0x8000, method 0x8007 arriving at b is noted as b7.
    for (cRecordingObject *o : {&a, &b, &c})
        o->SetOnMessage([&order, o](cTarvoNetMessage &m) {
            if (m.mMethod >= kParameterBase)
                order.push_back(o->GetName() + std::to_string(m.mMethod - kParameterBase));
        });
    Subscribe(owner, 0, a.GetHandle(), 0x8005, 0);
    Subscribe(owner, 0, b.GetHandle(), 0x8006, 0);
    Subscribe(owner, 0, b.GetHandle(), 0x8007, 0); // same subscriber, another method
    Subscribe(owner, 0, c.GetHandle(), 0x8008, 0);
    Deliver();

    // A change that came from a: every subscriber but a.
    cTarvoNetMessage change = MakeMessage(0, owner.GetHandle(), a.GetHandle(), kParameterBase, {0x12, 0x34});
    owner.Inform(change);
    Deliver();
    // Entries were added as a5, b6, b7, c8. Walking from the newest gives c8, b7, b6, and a5 is
    // left out because connection 0 and the handle of a match the sender of the change. b appears
    // twice since each method is an entry of its own.
    EXPECT_EQ(order, (std::vector<std::string>{"c8", "b7", "b6"}));
    const auto got = b.ReceivedWith(0x8007);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, owner.GetHandle());
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0x12, 0x34}));

    // A change the owner noticed itself (0xFFFF addresses) reaches all.
    order.clear();
    change.mConnectionId = kNoObject;
    change.mSource = kNoObject;
    owner.Inform(change);
    Deliver();
    EXPECT_EQ(order.size(), 4u);

    // Not a parameter of the owner: nothing is sent.
    order.clear();
    // The owner has one parameter, so kParameterBase + 1 lies past its end, and 10 lies below the
    // base.
    change.mMethod = kParameterBase + 1;
    owner.Inform(change);
    change.mMethod = 10;
    owner.Inform(change);
    Deliver();
    EXPECT_TRUE(order.empty());
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(NetObjectTest, LinkSubscribersGetTheirSendFormAndListsDropByKeyOrConnection)
{
    cRecordingObject owner("owner", 2);
    // No object has handle 7 here, so local messages to it are dropped at delivery without a
    // report. The four calls put (0, 7) and (5, 7) on parameter 0, and (0, 7) and (5, 9) on
    // parameter 1.
    Subscribe(owner, 0, 7, 0x8001, 0);
    Subscribe(owner, 0, 7, 0x8001, 1);
    Subscribe(owner, 5, 7, 0x8002, 0, /*noRetry=*/1);
    Subscribe(owner, 5, 9, 0x8003, 1);
    // The M_ADD_DELETE_ITEM of the link subscribers went to the links.
    auto sent = mLinks.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message.connectionId, 5);
    EXPECT_EQ(sent[0].message.method, M_ADD_DELETE_ITEM);
    EXPECT_FALSE(sent[0].noRetry);

    cTarvoNetMessage change = MakeMessage(kNoObject, kNoObject, kNoObject, kParameterBase, {1});
    // Parameter 0 has one subscriber on a link, so one message joins the two already sent. It
    // carries the subscriber's method 0x8002 in place of the parameter number, and the noRetry
    // flag given at subscription picks the no-retry send.
    owner.Inform(change);
    sent = mLinks.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[2].noRetry);
    EXPECT_EQ(sent[2].message.destination, 7);
    EXPECT_EQ(sent[2].message.method, 0x8002);

    // Also give owner delete-list entries on both connections.
    for (uint16_t conn : {0, 5}) {
        cTarvoNetMessage item = MakeMessage(conn, owner.GetHandle(), 7, M_ADD_DELETE_ITEM);
        owner.EntrypointMessage(item);
    }

    // (0, 7) deleted: its entries go from every list; (5, 7) stays.
    cTarvoNetMessage deleted = MakeMessage(0, owner.GetHandle(), 7, M_OBJECT_DELETED);
    owner.EntrypointMessage(deleted);
    // (0, 7) leaves the lists of both parameters. What stays is (5, 7) on parameter 0 and (5, 9)
    // on parameter 1: the same handle on another connection is another subscriber.
    ASSERT_EQ(ListLength(owner.InformList(0)), 1);
    EXPECT_EQ(owner.InformList(0)->connectionId, 5);
    ASSERT_EQ(ListLength(owner.InformList(1)), 1);
    EXPECT_EQ(owner.InformList(1)->handle, 9);
    ASSERT_NE(owner.DeleteList(), nullptr);
    EXPECT_EQ(owner.DeleteList()->connectionId, 5);
    EXPECT_EQ(owner.DeleteList()->next, nullptr);

    // Connection 5 ends: everything on it goes, whatever the handle.
    GetRegistryRouter()->ConnectionFinished(5);
    EXPECT_EQ(owner.InformList(0), nullptr);
    EXPECT_EQ(owner.InformList(1), nullptr);
    EXPECT_EQ(owner.DeleteList(), nullptr);
    Deliver();
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(NetObjectTest, RemoveInformTakesOnlyTheMatchingEntry)
{
    cRecordingObject owner("owner", 1);
    Subscribe(owner, 0, 7, 0x8001, 0);
    Subscribe(owner, 0, 7, 0x8002, 0);
    // Both entries share connection, handle and parameter and differ in the method alone, so the
    // method has to be part of the match.
    cTarvoNetMessage remove = MakeInform(M_REMOVE_INFORM, owner.GetHandle(), 0, 7, 0x8001, kParameterBase);
    owner.EntrypointMessage(remove);
    ASSERT_EQ(ListLength(owner.InformList(0)), 1);
    EXPECT_EQ(owner.InformList(0)->method, 0x8002);
    owner.EntrypointMessage(remove); // nothing left to match
    EXPECT_EQ(ListLength(owner.InformList(0)), 1);
    Deliver();
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(NetObjectTest, UpdateNowSendsTheCurrentValueOrReportsInTheBase)
{
    cRecordingObject owner("owner", 2), sub("sub");
    owner.SetValue(1, 0xABCD);
    // updateNow asks for the present value along with the subscription, so the message comes with
    // no call to Inform. 0xABCD travels high byte first.
    Subscribe(owner, 0, sub.GetHandle(), 0x8004, 1, 0, /*updateNow=*/1);
    Deliver();
    const auto got = sub.ReceivedWith(0x8004);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0xAB, 0xCD}));

    // A bare cNetObject has no override that could supply a value. The base reports the parameter
    // as hex 8000, which is kParameterBase + 0.
    cNetObject plain("plain", 1, 0);
    Subscribe(plain, 0, sub.GetHandle(), 0x8004, 0, 0, 1);
    EXPECT_EQ(Sink().CountMessage("Object Name = plain\r\nSourceMethod = 8000\r\n"
                                  "UpdateNewObject needs overloading to enable sync-up"),
              1)
        << Sink().Describe();
    // A cNetObject destroyed while still registered is reported, so the plain object has to leave
    // the registry by hand.
    plain.Unregister();
    Deliver();
}

TEST_F(NetObjectTest, BadRequestsAreReportedAndChangeNothing)
{
    cRecordingObject none("no params"), owner("owner", 2);
    cNetObject plain("plain", 0, 0);
    // Each case pairs a request with the one report it must cause. 0x7FFF - 0x8000 gives -1, so
    // the range check has to hold at the low end as well. The nine-byte add stops after one flag
    // byte, and the seven-byte remove halfway through the parameter number.
    struct {
        cNetObject *target;
        cTarvoNetMessage message;
        const char *report;
    } cases[] = {
        {&none, MakeInform(M_ADD_INFORM, 0, 0, 3, 0x8000, kParameterBase),
         "Add Parameter out of range\n\rObject Name = no params\n\rParameter Number = 0"},
        {&owner, MakeInform(M_ADD_INFORM, 0, 0, 3, 0x8000, kParameterBase + 2),
         "Add Parameter out of range\n\rObject Name = owner\n\rParameter Number = 2"},
        {&owner, MakeInform(M_ADD_INFORM, 0, 0, 3, 0x8000, 0x7FFF),
         "Add Parameter out of range\n\rObject Name = owner\n\rParameter Number = -1"},
        {&owner, MakeInform(M_REMOVE_INFORM, 0, 0, 3, 0x8000, kParameterBase + 2), "Remove Parameter out of range"},
        {&plain, MakeMessage(0, 0, 3, 0x1234), "Unknown Method = 1234\r\nObjectName = plain"},
        // Short payloads (a message from another unit): reported, ignored.
        {&owner, MakeMessage(0, 0, 3, M_ADD_INFORM, {0, 0, 0, 3, 0x80, 0, 0x80, 0, 0}),
         "Message too short, Method = 6, Length = 9\r\nObjectName = owner"},
        {&owner, MakeMessage(0, 0, 3, M_REMOVE_INFORM, {0, 0, 0, 3, 0x80, 0, 0x80}),
         "Message too short, Method = 7, Length = 7\r\nObjectName = owner"},
    };
    for (auto &c : cases) {
        Sink().Clear();
        c.target->EntrypointMessage(c.message);
        EXPECT_EQ(Sink().CountMessage(c.report), 1) << c.report << "\n" << Sink().Describe();
        EXPECT_EQ(Sink().Count(), 1u) << Sink().Describe();
    }
    plain.Unregister();
    EXPECT_EQ(owner.InformList(0), nullptr);
    EXPECT_EQ(owner.InformList(1), nullptr);
    Deliver();
    EXPECT_EQ(GetRegistryRouter()->GetMessagesInUse(), 0); // nothing was sent
}

TEST_F(NetObjectTest, DestroyingASubscriberClearsItFromThePublisher)
{
    cRecordingObject owner("owner", 1);
    auto sub = std::make_unique<cRecordingObject>("sub");
    Subscribe(owner, 0, sub->GetHandle(), 0x8001, 0);
    Deliver(); // sub records owner in its delete list
    ASSERT_NE(sub->DeleteList(), nullptr);
    const uint16_t subHandle = sub->GetHandle();
    sub.reset(); // Unregister tells owner
    Deliver();
    EXPECT_EQ(owner.InformList(0), nullptr);
    const auto deleted = owner.ReceivedWith(M_OBJECT_DELETED);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].source, subHandle);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(NetObjectTest, NamesOfSixtyFourOrMoreAreReportedAndCut)
{
    const std::string ok(63, 'a');
    // 65 characters: the first 63 are kept and the final cd is cut. The object is still
    // registered, under the shortened name.
    const std::string tooLong = std::string(63, 'b') + "cd";
    cRecordingObject first(ok.c_str());
    EXPECT_EQ(first.GetName(), ok);
    EXPECT_NO_REPORTS(Sink());
    cRecordingObject second(tooLong.c_str());
    EXPECT_EQ(Sink().CountMessage("ObjectName length too long"), 1);
    EXPECT_EQ(std::string(second.GetName()), std::string(63, 'b'));
    EXPECT_TRUE(second.IsRegistered());
    EXPECT_EQ(GetRegistryRouter()->ObjectAt(second.GetHandle()), &second);
}

// Has no destructor that calls Unregister, so the base destructor finds it still registered. The
// last argument asks for scans, which is what lets the M_SCAN below test for a left-over entry.
class cForgetfulObject : public cNetObject {
public:
    cForgetfulObject() : cNetObject("forgetful", 1, 1) {}
};

TEST_F(NetObjectTest, DestroyedWithoutUnregisterIsReportedAndLeavesTheRegistry)
{
    auto object = std::make_unique<cForgetfulObject>();
    const uint16_t handle = object->GetHandle();
    object.reset();
    EXPECT_EQ(Sink().CountMessage("This object (forgetful) should have been unregistered by now"), 1);
    EXPECT_EQ(GetRegistryRouter()->ObjectAt(handle), nullptr);
    // The scan must not reach it either.
    SendNetMessage(MakeMessage(0, 0, kNoObject, M_SCAN));
    Deliver();
    EXPECT_EQ(Sink().Count(), 1u) << Sink().Describe();
}

} // namespace
