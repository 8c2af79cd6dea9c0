#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fwtest.h"

namespace {

using fwtest::cRecordingObject;
using fwtest::MakeMessage;

// Delivery runs on its own thread here: take the poll lock to hold it off, and wait for delivery
// before checking results.
class RouterTest : public fwtest::cRouterTest {};
// Nothing is delivered until the test calls Deliver() or PollMessages(), so the state between
// sending and delivery can be checked without a race.
class ManualRouterTest : public fwtest::cManualRouterTest {};

TEST_F(RouterTest, PollThreadDeliversLocalMessagesInOrder)
{
    cRecordingObject a("A"), b("B");
    // MakeMessage takes connection id, destination, source, method and payload. The single payload
    // byte is the send index, which is how the loop below proves the order.
    for (uint8_t i = 0; i < 50; ++i)
        SendNetMessage(MakeMessage(0, b.GetHandle(), a.GetHandle(), 100, {i}));
    ASSERT_TRUE(WaitForDelivery());
    const auto got = b.Received();
    // Must be an ASSERT: the loop below indexes got[0] to got[49] and would read past the end if
    // messages were missing.
    ASSERT_EQ(got.size(), 50u);
    for (uint8_t i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i].payload, std::vector<uint8_t>{i});
        EXPECT_EQ(got[i].source, a.GetHandle());
        EXPECT_EQ(got[i].method, 100);
    }
    EXPECT_EQ(a.ReceivedCount(), 0u);
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
    EXPECT_NO_REPORTS(Sink());
}

// Handles count up from 1, and a freed one is passed over while higher slots are still unused.
// With 1 freed and 2 live, the third object gets 3 and slot 1 stays empty, which leaves two slots
// occupied.
TEST_F(ManualRouterTest, HandlesRiseAndAFreedHandleWaitsForTheWrap)
{
    auto first = std::make_unique<cRecordingObject>("first");
    cRecordingObject second("second");
    EXPECT_EQ(first->GetHandle(), 1);
    EXPECT_EQ(second.GetHandle(), 2);
    first.reset();
    cRecordingObject third("third");
    EXPECT_EQ(third.GetHandle(), 3);
    EXPECT_EQ(Router().ObjectAt(1), nullptr);
    EXPECT_EQ(Router().ObjectAt(3), &third);
    EXPECT_EQ(Router().FreeSlots(), cRegistryRouter::kRegistrySize - 2);
    EXPECT_NO_REPORTS(Sink());
}

// Fills the table so that the only slots on offer are those the test frees itself, which makes the
// order of reuse visible.
TEST_F(ManualRouterTest, FullTableRefusesAndAFreedSlotIsTakenNext)
{
    std::vector<std::unique_ptr<cRecordingObject>> objects;
    for (int i = 0; i < cRegistryRouter::kRegistrySize; ++i)
        objects.push_back(std::make_unique<cRecordingObject>(("o" + std::to_string(i)).c_str()));
    // Handles are 1-based, so the object at index i holds handle i + 1 and the last one holds
    // kRegistrySize itself.
    EXPECT_EQ(objects.back()->GetHandle(), cRegistryRouter::kRegistrySize);
    EXPECT_EQ(Router().FreeSlots(), 0);
    ASSERT_NO_REPORTS(Sink());

    {
        cRecordingObject extra("extra");
        EXPECT_EQ(Sink().CountMessage("Registry is full"), 1);
        // Handle 0 means that no slot was assigned; the object still exists and must be
        // destroyable.
        EXPECT_EQ(extra.GetHandle(), 0);
    } // unregistering an object that never got a slot changes nothing
    EXPECT_EQ(Router().FreeSlots(), 0);

    objects[16].reset(); // handle 17
    cRecordingObject again("again");
    EXPECT_EQ(again.GetHandle(), 17);
    EXPECT_EQ(Router().ObjectAt(17), &again);
    // The table is full again, because "again" took 17. Handle 100 is freed first and handle 6
    // second, so a search for the lowest free slot would give 6 where 100 is expected.
    objects[99].reset();
    objects[5].reset();
    EXPECT_EQ(Router().FreeSlots(), 2);
    cRecordingObject next("next");
    EXPECT_EQ(next.GetHandle(), 100); // the table was full: the slot freed first, not the lowest
    // The one report is the refusal of "extra"; its destruction and the later reuse of slots add
    // none.
    EXPECT_EQ(Sink().Count(), 1u) << Sink().Describe();
}

TEST_F(ManualRouterTest, FindAnswersFoundOrNotFoundToTheRequester)
{
    cRecordingObject builder("Global System Builder"), asker("asker");
    cRecordingObject dup1("dup");
    cRecordingObject dup2("dup");
    // A duplicate name is reported, yet the second object is still registered. The report is
    // cleared so that the closing check covers only the lookups.
    EXPECT_EQ(Sink().CountMessage("ERROR! Net object name is not unique, dup"), 1);
    Sink().Clear();

    // Each row is a raw request and the reply it must produce. The payloads are bytes rather than
    // strings so that a missing NUL, text after the NUL and an empty request can be expressed.
    struct {
        std::vector<uint8_t> payload; // raw M_FIND payload
        uint16_t method;
        uint16_t handle;
    } cases[] = {
        {{'G', 'l', 'o', 'b', 'a', 'l', ' ', 'S', 'y', 's', 't', 'e', 'm', ' ', 'B', 'u', 'i', 'l', 'd', 'e', 'r', 0},
         M_FOUND, builder.GetHandle()},
        {{'d', 'u', 'p', 0}, M_FOUND, dup1.GetHandle()}, // the lower slot
        {{'d', 'u', 0}, M_NOT_FOUND, 0},
        {{'n', 'o', 'b', 'o', 'd', 'y', 0}, M_NOT_FOUND, 0},
        {{'d', 'u', 'p'}, M_FOUND, dup1.GetHandle()},             // no NUL: mLength bytes
        {{'d', 'u', 'p', 0, 'x', 'y'}, M_FOUND, dup1.GetHandle()}, // text ends at its NUL
        {{}, M_NOT_FOUND, 0},
        {{'u', 'n', 'i', 't', '/', 'x', 0}, M_NOT_FOUND, 0}, // no connection table: cannot resolve
    };
    for (const auto &c : cases) {
        asker.ClearReceived();
        cTarvoNetMessage find;
        // Destination 0 addresses the router itself, which is also why the replies carry source 0.
        find.mDestination = 0;
        find.mSource = asker.GetHandle();
        find.mMethod = M_FIND;
        find.SetLength(static_cast<uint16_t>(c.payload.size()));
        // An empty vector may return a null data(), and memcpy must not be given a null pointer
        // even for zero bytes.
        if (!c.payload.empty())
            std::memcpy(find.mData, c.payload.data(), c.payload.size());
        SendNetMessage(find);
        Deliver();
        const auto got = asker.Received();
        const std::string name(c.payload.begin(), c.payload.end());
        // Exactly one reply per request; the log was cleared at the top of the loop, so replies to
        // earlier rows do not count.
        ASSERT_EQ(got.size(), 1u) << name;
        EXPECT_EQ(got[0].method, c.method) << name;
        EXPECT_EQ(got[0].source, 0) << name;
        EXPECT_EQ(got[0].connectionId, 0) << name;
        // A found handle comes back as two bytes, high byte first: dup1 holds handle 3, so its
        // payload is {0, 3}. A not-found reply has no payload, and the handle column is not looked
        // at.
        if (c.method == M_FOUND)
            EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{uint8_t(c.handle >> 8), uint8_t(c.handle)})) << name;
        else
            EXPECT_TRUE(got[0].payload.empty()) << name;
    }
    EXPECT_NO_REPORTS(Sink());
}

// A name with a slash is a path for the connection table, and the table's result decides whether
// the asker hears from the router. The second half checks that a reply follows the connection id
// of its request.
TEST_F(ManualRouterTest, PathsGoToTheConnectionTableAndRepliesToLinksGoThere)
{
    fwtest::cRecordingConnectionTable links;
    links.Install();
    cRecordingObject asker("asker"), target("target");

    cTarvoNetMessage find;
    find.mSource = asker.GetHandle();
    find.mMethod = M_FIND;
    // Eight characters plus the NUL.
    find.SetLength(9);
    find.SetString("COM1/eq1", 0);
    SendNetMessage(find); // forwarded (result 0): nothing comes back here
    Deliver();
    ASSERT_EQ(links.Forwarded().size(), 1u);
    EXPECT_EQ(asker.ReceivedCount(), 0u);

    // Any result other than 0 would do for a failure only if the router treats it so; 6 is the one
    // tried here, and the router then answers the asker itself.
    links.SetForwardResult(6); // the unit cannot be resolved
    SendNetMessage(find);
    Deliver();
    ASSERT_EQ(asker.ReceivedCount(), 1u);
    EXPECT_EQ(asker.Received()[0].method, M_NOT_FOUND);

    // A request that came over connection 3 is answered over connection 3.
    find.mConnectionId = 0;
    find.SetLength(7);
    find.SetString("target", 0);
    // The asker is now handle 44 at the far end of the link; no local object has that handle, so
    // the reply can only be seen in the table's sent list.
    find.mSource = 44;
    cTarvoNetMessage fromLink = find;
    fromLink.mConnectionId = 3; // as the link code queues it
    // Queued directly, because SendNetMessage would take connection id 3 as a message to send out
    // over that link.
    Router().QueueMessage(fromLink);
    Deliver();
    const auto sent = links.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.connectionId, 3);
    EXPECT_EQ(sent[0].message.destination, 44);
    EXPECT_EQ(sent[0].message.method, M_FOUND);
    EXPECT_EQ(sent[0].message.payload, (std::vector<uint8_t>{0, uint8_t(target.GetHandle())}));
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(ManualRouterTest, ScanReachesScannedObjectsInOrderAndOtherMethodsAreReported)
{
    std::vector<std::string> order;
    // Records its name on each scan. The list is held by reference, so it is declared before the
    // objects and outlives them.
    struct cScanned : cRecordingObject {
        cScanned(const char *n, std::vector<std::string> &o) : cRecordingObject(n, 0, 1), order(o) {}
        void Scan() override { order.push_back(GetName()); }
        std::vector<std::string> &order;
    };
    cScanned s1("s1", order);
    cRecordingObject quiet("quiet");
    // Held by pointer so that it can be unregistered between the two scans, leaving a gap that the
    // second scan must step over.
    auto s2 = std::make_unique<cScanned>("s2", order);
    cScanned s3("s3", order);
    SendNetMessage(MakeMessage(0, 0, kNoObject, M_SCAN));
    Deliver();
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "s2", "s3"}));
    s2.reset();
    order.clear();
    SendNetMessage(MakeMessage(0, 0, kNoObject, M_SCAN));
    Deliver();
    EXPECT_EQ(order, (std::vector<std::string>{"s1", "s3"}));
    EXPECT_NO_REPORTS(Sink());

    // Destination 0 again, but with a method the router does not handle: it is reported, not
    // ignored.
    SendNetMessage(MakeMessage(0, 0, 1, 42));
    Deliver();
    EXPECT_EQ(Sink().CountMessage("Reg EntrypointMessage unknown method 42"), 1) << Sink().Describe();
    EXPECT_EQ(Sink().Boxes()[0].unit, "regroutr");
}

TEST_F(ManualRouterTest, PrintRegistryWritesTheTrace)
{
    cRecordingObject a("alpha"), b("beta");
    std::vector<std::string> lines;
    // The sink captures the local vector by reference, so it has to be replaced before the test
    // returns, or a later trace line would write to a dead object.
    fw::SetTraceSink([&](const std::string &line) { lines.push_back(line); });
    SendNetMessage(MakeMessage(0, 0, 1, M_PRINT_REGISTRY));
    Deliver();
    fw::SetTraceSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "-------------------Registry Printout--------------------",
                         "Handle = 1, ObjectPath = alpha",
                         "Handle = 2, ObjectPath = beta",
                         "------------------------ End ---------------------------",
                     }));
}

// Covers a handle whose object left after queuing, a handle nobody holds, and kNoObject. Dropping
// a message must still give its pool entry back, hence the two counts at the end.
TEST_F(ManualRouterTest, MessagesToAbsentHandlesAreDroppedSilently)
{
    auto gone = std::make_unique<cRecordingObject>("gone");
    SendNetMessage(MakeMessage(0, gone->GetHandle(), 0, 100)); // queued, then the object goes
    gone.reset();
    SendNetMessage(MakeMessage(0, 4001, 0, 100));
    SendNetMessage(MakeMessage(0, kNoObject, 0, 100));
    Deliver();
    EXPECT_EQ(Router().GetMessagesInUse(), 0);
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
    EXPECT_NO_REPORTS(Sink());
}

// A nonzero connection id sends a message towards the connection table, and none is installed.
// Both send functions must report the id, and neither may leave a pool entry in use.
TEST_F(ManualRouterTest, LinkSendsWithoutAConnectionTableAreReported)
{
    SendNetMessage(MakeMessage(5, 1, 1, 100));
    SendNetMessageNoRetry(MakeMessage(14, 1, 1, 100));
    EXPECT_EQ(Sink().CountMessage("Error - Connection Id Out of Range = 5"), 1) << Sink().Describe();
    EXPECT_EQ(Sink().CountMessage("Error - Connection Id Out of Range = 14"), 1);
    EXPECT_EQ(Sink().Boxes()[0].unit, "netconnt");
    EXPECT_EQ(Router().GetMessagesInUse(), 0);
}

TEST_F(ManualRouterTest, PoolsFullIsReportedAndTheMessageLost)
{
    cRecordingObject sink("sink");
    const cTarvoNetMessage small = MakeMessage(0, sink.GetHandle(), 0, 100,
                                               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    // One send more than the small pool holds, so only the last is lost. The report gives the
    // length in hex: 16 bytes appear as 10.
    for (int i = 0; i < cTarvoNetMessagePool::kSmallCount + 1; ++i)
        SendNetMessage(small);
    EXPECT_EQ(Sink().CountMessage("Message Pools Full, Message->GetLength() = 10"), 1) << Sink().Describe();
    cTarvoNetMessage huge = small;
    // Too long for either pool, which yields two reports: one with the length in decimal, 5001,
    // and one in hex, 1389.
    huge.SetLength(5001);
    SendNetMessage(huge);
    EXPECT_EQ(Sink().CountMessage("Message too big for pools 5001\r\n"), 1);
    EXPECT_EQ(Sink().CountMessage("Message Pools Full, Message->GetLength() = 1389"), 1);
    cTarvoNetMessage large = small;
    large.SetLength(300); // the large pool is still free
    SendNetMessage(large);
    // All small entries plus the one large message; the lost small one and the huge one hold
    // nothing.
    EXPECT_EQ(Router().GetMessagesInUse(), cTarvoNetMessagePool::kSmallCount + 1);
    Deliver();
    EXPECT_EQ(sink.ReceivedCount(), cTarvoNetMessagePool::kSmallCount + 1u);
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
    EXPECT_EQ(Sink().Count(), 3u);
}

// Delivered entries wait on their pool's returned stack until a sender finds
// the free list empty: they count as free meanwhile, and a whole pool's worth
// can be taken again before the pool counts as full.
TEST_F(ManualRouterTest, DeliveredEntriesAreFreeAndTakenAgainBeforeThePoolIsFull)
{
    // One row per pool. The lengths show up in hex in the report, so 300 becomes 12C.
    struct {
        uint16_t length;
        int count;
        const char *full;
    } cases[] = {{16, cTarvoNetMessagePool::kSmallCount, "Message Pools Full, Message->GetLength() = 10"},
                 {300, cTarvoNetMessagePool::kLargeCount, "Message Pools Full, Message->GetLength() = 12C"}};
    for (const auto &c : cases) {
        cRecordingObject sink("sink");
        cTarvoNetMessage m = MakeMessage(0, sink.GetHandle(), 0, 100);
        m.SetLength(c.length);
        for (int i = 0; i < c.count; ++i)
            SendNetMessage(m);
        // Uses up the whole pool and gives it back, so the second round has to draw on returned
        // entries.
        Deliver();
        EXPECT_EQ(Router().GetMessagesInUse(), 0) << c.length;
        EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount) << c.length;
        for (int i = 0; i < c.count; ++i)
            SendNetMessage(m);
        EXPECT_EQ(Sink().Count(), 0u) << c.length << Sink().Describe();
        EXPECT_EQ(Router().GetMessagesInUse(), c.count) << c.length;
        // Each pool counts its own: the other pool has none in use.
        const int pool = cTarvoNetMessagePool::PoolIndexFor(c.length);
        EXPECT_EQ(Router().GetMessagesInUse(pool), c.count) << c.length;
        EXPECT_EQ(Router().GetMessagesInUse(1 - pool), 0) << c.length;
        EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount - c.count) << c.length;
        SendNetMessage(m); // neither the free list nor the returned stack holds one
        EXPECT_EQ(Sink().CountMessage(c.full), 1) << c.length << Sink().Describe();
        Deliver();
        // Two full rounds arrive; the one extra message was reported and lost. The object is new
        // for each row, so its count starts at zero.
        EXPECT_EQ(sink.ReceivedCount(), 2u * c.count) << c.length;
        EXPECT_EQ(Router().GetMessagesInUse(), 0) << c.length;
        EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount) << c.length;
        Sink().Clear();
    }
}

// The poll thread gives entries back without the pool lock while senders
// take them: the in-use count a third thread reads must stay within 0..1550
// (two counters read at different moments can differ by far more) and the
// free count too.
// With the pools run dry the senders take returned stacks as fast as the
// poll thread fills them, and messages that find none are reported lost.
TEST_F(RouterTest, InUseAndFreeCountsStayInRangeWhileSendingAndDelivering)
{
    struct {
        int senders;
        int messagesEach;
        bool waitForRoom; // keep at most 1000 in use, so nothing is lost
    } cases[] = {{1, 20000, true}, {3, 6000, true}, {3, 6000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.senders << " sender(s), wait for room " << c.waitForRoom);
        cRecordingObject target("target");
        std::atomic<bool> sending{true};
        // Written only by the watcher thread and read after it is joined, so plain ints are
        // enough.
        int maxInUse = 0, minFree = cTarvoNetMessagePool::kTotalCount, maxFree = 0;
        std::thread watcher([&] {
            while (sending.load()) {
                maxInUse = std::max<int>(maxInUse, Router().GetMessagesInUse());
                const int free = Router().FreePoolMessages();
                minFree = std::min(minFree, free);
                maxFree = std::max(maxFree, free);
            }
        });
        const cTarvoNetMessage m = MakeMessage(0, target.GetHandle(), 0, 100, {1, 2, 3, 4});
        std::vector<std::thread> senders;
        for (int s = 0; s < c.senders; ++s)
            senders.emplace_back([&] {
                for (int i = 0; i < c.messagesEach; ++i) {
                    // Check and send are separate steps, so the limit is soft: three senders that
                    // all see 1000 can bring it to 1003.
                    while (c.waitForRoom && Router().GetMessagesInUse() > 1000)
                        std::this_thread::yield();
                    SendNetMessage(m);
                }
            });
        for (auto &t : senders)
            t.join();
        // The watcher keeps sampling until the queue has drained, so the counts are also checked
        // while entries are only being returned.
        ASSERT_TRUE(WaitForDelivery(60000));
        sending = false;
        watcher.join();
        const size_t lost = static_cast<size_t>(Sink().CountMessage("Message Pools Full, Message->GetLength() = 4"));
        // Each message is either received or reported lost. With three senders of 6000, the two
        // figures must add up to 18000.
        EXPECT_EQ(target.ReceivedCount() + lost, size_t(c.senders) * size_t(c.messagesEach));
        if (c.waitForRoom) {
            EXPECT_EQ(lost, 0u);
        }
        EXPECT_EQ(Sink().Count(), lost) << Sink().Describe(5);
        EXPECT_LE(maxInUse, cTarvoNetMessagePool::kTotalCount);
        EXPECT_GE(minFree, 0);
        EXPECT_LE(maxFree, cTarvoNetMessagePool::kTotalCount);
        EXPECT_EQ(Router().GetMessagesInUse(), 0);
        EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
        Sink().Clear();
    }
}

// Delivery by hand can be bounded: objects that keep sending to each other
// never leave the ring empty, and a bounded poll still returns.  Whatever it
// delivered is given back before it returns.
TEST_F(ManualRouterTest, BoundedPollReturnsAfterItsLimitAndGivesBackWhatItDelivered)
{
    cRecordingObject a("a"), b("b");
    // Each object answers a message by sending one to the other, so a delivery uses up one message
    // and queues one.
    a.SetOnMessage([&](cTarvoNetMessage &m) { SendNetMessage(MakeMessage(0, b.GetHandle(), a.GetHandle(), m.mMethod)); });
    b.SetOnMessage([&](cTarvoNetMessage &m) { SendNetMessage(MakeMessage(0, a.GetHandle(), b.GetHandle(), m.mMethod)); });
    SendNetMessage(MakeMessage(0, a.GetHandle(), 0, 100));
    SendNetMessage(MakeMessage(0, b.GetHandle(), 0, 100));
    for (int limit : {1, 7, 100, 3000}) {
        // The ring never runs empty, so the poll stops at its limit and returns exactly that
        // number.
        EXPECT_EQ(Router().PollMessages(limit), limit);
        EXPECT_EQ(Router().GetMessagesInUse(), 2) << limit; // the two that keep going
        EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount - 2) << limit;
    }
    EXPECT_EQ(a.ReceivedCount() + b.ReceivedCount(), 1u + 7u + 100u + 3000u);
    // Without handlers the deliveries queue nothing new, so the two messages still under way are
    // the last: the next poll returns 2 and the one after it 0.
    a.SetOnMessage({});
    b.SetOnMessage({});
    EXPECT_EQ(Router().PollMessages(10), 2);
    EXPECT_EQ(Router().PollMessages(10), 0);
    EXPECT_EQ(Router().GetMessagesInUse(), 0);
    EXPECT_NO_REPORTS(Sink());
}

// A short payload travels in the ring slot, a longer one in a pool entry:
// one thread's messages keep their order and their bytes across both.
TEST_F(ManualRouterTest, ShortAndLongPayloadsOfOneThreadKeepTheirOrderAndBytes)
{
    cRecordingObject sink("sink");
    const uint16_t lengths[] = {0, 1, cRegistryRouter::kInlinePayload, cRegistryRouter::kInlinePayload + 1, 4,
                                cTarvoNetMessagePool::kSmallBlock, cTarvoNetMessagePool::kSmallBlock + 1, 2,
                                cTarvoNetMessagePool::kLargeBlock, 0};
    uint16_t method = 100;
    for (uint16_t length : lengths) {
        cTarvoNetMessage m = MakeMessage(0, sink.GetHandle(), 33, method++);
        m.SetLength(length);
        for (uint16_t i = 0; i < length; ++i)
            m.SetUChar(static_cast<uint8_t>(i * 7 + length), i);
        SendNetMessage(m);
    }
    EXPECT_EQ(Router().GetMessagesInUse(0), 8);
    EXPECT_EQ(Router().GetMessagesInUse(1), 2);
    Deliver();
    const auto got = sink.Received();
    ASSERT_EQ(got.size(), std::size(lengths));
    for (size_t n = 0; n < got.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "length " << lengths[n]);
        EXPECT_EQ(got[n].method, 100 + n);
        EXPECT_EQ(got[n].source, 33);
        ASSERT_EQ(got[n].payload.size(), lengths[n]);
        for (uint16_t i = 0; i < lengths[n]; ++i)
            ASSERT_EQ(got[n].payload[i], static_cast<uint8_t>(i * 7 + lengths[n])) << "byte " << i;
    }
    EXPECT_EQ(Router().GetMessagesInUse(), 0);
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
    EXPECT_NO_REPORTS(Sink());
}

// A thread takes a ring on its first send and hands it back when it ends,
// messages still queued in it included: the next thread that takes it sends
// behind them.  Many more threads than rings come and go without ever
// needing the shared ring.
TEST_F(ManualRouterTest, ThreadsThatEndHandTheirRingsBackWithWhatTheyQueued)
{
    cRecordingObject sink("sink");
    constexpr int kThreads = 3 * cRegistryRouter::kSenderRings;
    constexpr uint8_t kEach = 3;
    for (int t = 0; t < kThreads; ++t) {
        int heldWhileSending = -1;
        std::thread sender([&] {
            for (uint8_t i = 0; i < kEach; ++i)
                SendNetMessage(MakeMessage(0, sink.GetHandle(), 0, 100, {static_cast<uint8_t>(t), i}));
            heldWhileSending = Router().RingsHeld();
        });
        sender.join();
        EXPECT_EQ(heldWhileSending, 1) << "thread " << t;
        EXPECT_EQ(Router().RingsHeld(), 0) << "thread " << t;
        if (t % 4 == 3)
            Deliver(); // some rings are emptied between owners, some are not
    }
    Deliver();
    const auto got = sink.Received();
    ASSERT_EQ(got.size(), size_t(kThreads) * kEach);
    for (size_t n = 0; n < got.size(); ++n)
        EXPECT_EQ(got[n].payload, (std::vector<uint8_t>{uint8_t(n / kEach), uint8_t(n % kEach)})) << n;
    EXPECT_EQ(Router().GetMessagesInUse(), 0);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(ManualRouterTest, PollUnlockBelowZeroGoesNegativeWithoutAReport)
{
    // The count is signed and is not held at zero, so an unlock without a lock shows as -1.
    Router().MessagesPollUnLock();
    EXPECT_EQ(Router().PollLockCount(), -1);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(RouterTest, PollLockNestsAndHoldsOffDelivery)
{
    cRecordingObject target("target");
    Router().MessagesPollLock();
    Router().MessagesPollLock();
    EXPECT_EQ(Router().PollLockCount(), 2);
    cRecordingObject late("registered while held"); // the holder may register
    SendNetMessage(MakeMessage(0, target.GetHandle(), 0, 100));
    // Gives the poll thread time to deliver wrongly; without the pause the zero count could merely
    // mean that it had not run yet.
    fw::SleepMs(30);
    EXPECT_EQ(target.ReceivedCount(), 0u);
    Router().MessagesPollUnLock();
    fw::SleepMs(30);
    EXPECT_EQ(target.ReceivedCount(), 0u) << "one unlock of two must keep delivery held";
    Router().MessagesPollUnLock();
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_EQ(target.ReceivedCount(), 1u);
    EXPECT_EQ(Router().PollLockCount(), 0);
    EXPECT_NO_REPORTS(Sink());
}

// Pool exhaustion with a live poll thread held off by the poll lock: a clean
// report on the sending thread, nothing stuck, everything else delivered.
TEST_F(RouterTest, PoolExhaustionIsACleanReportNeverADeadlock)
{
    cRecordingObject target("target");
    // With delivery held off no entry can come back, so exactly the ten sends beyond the pool's
    // size fail.
    Router().MessagesPollLock();
    for (int i = 0; i < cTarvoNetMessagePool::kSmallCount + 10; ++i)
        SendNetMessage(MakeMessage(0, target.GetHandle(), 0, 100, {1}));
    EXPECT_EQ(Sink().CountMessage("Message Pools Full, Message->GetLength() = 1"), 10);
    Router().MessagesPollUnLock();
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_EQ(target.ReceivedCount(), size_t{cTarvoNetMessagePool::kSmallCount});
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
}

// More threads sending at once than there are rings: the first take rings
// of their own, the rest share one under its lock.  Every message arrives
// once, each thread's in the order it sent them, and the rings are handed
// back when the threads end.
TEST_F(RouterTest, MoreSendersAtOnceThanRingsLoseNothingAndKeepEachThreadsOrder)
{
    cRecordingObject sink("sink");
    constexpr int kSenders = cRegistryRouter::kSenderRings + 8;
    constexpr uint32_t kEach = 400;
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            cTarvoNetMessage m = MakeMessage(0, sink.GetHandle(), 0, 100);
            m.SetLength(5);
            m.SetUChar(static_cast<uint8_t>(s), 0);
            m.SetULong(0, 1);
            SendNetMessage(m); // every sender holds its ring (or the shared one) from here
            started.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            for (uint32_t i = 1; i < kEach; ++i) {
                while (Router().GetMessagesInUse() > 1000)
                    std::this_thread::yield();
                m.SetULong(i, 1);
                SendNetMessage(m);
            }
        });
    ASSERT_TRUE(fwtest::WaitUntil([&] { return started.load() == kSenders; }));
    EXPECT_EQ(Router().RingsHeld(), cRegistryRouter::kSenderRings);
    go = true;
    for (auto &t : senders)
        t.join();
    ASSERT_TRUE(WaitForDelivery(60000));
    EXPECT_EQ(Router().RingsHeld(), 0);

    std::vector<uint32_t> next(kSenders, 0);
    size_t outOfOrder = 0;
    for (const auto &r : sink.Received()) {
        ASSERT_EQ(r.payload.size(), 5u);
        const int s = r.payload[0];
        const uint32_t i = uint32_t(r.payload[1]) << 24 | uint32_t(r.payload[2]) << 16 | uint32_t(r.payload[3]) << 8 |
                           r.payload[4];
        ASSERT_LT(s, kSenders);
        if (i != next[s])
            ++outOfOrder;
        next[s] = i + 1;
    }
    EXPECT_EQ(outOfOrder, 0u);
    for (int s = 0; s < kSenders; ++s)
        EXPECT_EQ(next[s], kEach) << "sender " << s;
    EXPECT_EQ(sink.ReceivedCount(), size_t(kSenders) * kEach);
    EXPECT_NO_REPORTS(Sink());
}

// An object that sends to itself for ever keeps the poll thread delivering
// without a break; others must still get the registry lock.
class cPingObject : public cNetObject {
public:
    cPingObject() : cNetObject("ping", 0, 0) {}
    // Unregisters while the object is still whole. By the time the base destructor runs, the
    // override and the atomics below are gone, and a delivery must not reach them.
    ~cPingObject() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        // Relaxed order is enough: the counter and the flag publish no other data.
        count.fetch_add(1, std::memory_order_relaxed);
        if (running.load(std::memory_order_relaxed))
            SendNetMessage(m);
    }
    std::atomic<bool> running{true};
    std::atomic<long> count{0};
};

TEST_F(RouterTest, RegistryLockIsNotStarvedByAFlood)
{
    cPingObject ping;
    // Each of these 64 messages is sent again on delivery, so the queue stays busy until running
    // is cleared.
    for (int i = 0; i < 64; ++i)
        SendNetMessage(MakeMessage(0, ping.GetHandle(), ping.GetHandle(), 100));
    // Waits until the flood is well under way, since a lock taken before it would prove nothing.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return ping.count > 10000; }));

    Router().MessagesPollLock();
    // Read after the lock is taken, so any later rise would be a delivery made while it was held.
    const long held = ping.count;
    fw::SleepMs(20);
    EXPECT_EQ(ping.count, held) << "no delivery while the poll lock is held";
    cRecordingObject during("registered during the flood");
    Router().MessagesPollUnLock();

    // A thread taking the lock directly waits at most a few deliveries.
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) {
            std::lock_guard<fw::cRecursiveLock> guard(Router().RegistryLock());
            EXPECT_NE(Router().ObjectAt(ping.GetHandle()), nullptr);
        }
    });
    other.join();
    // Delivery goes on once the lock is let go (the other thread may well
    // have had all its turns before the poll thread woke up).
    EXPECT_TRUE(fwtest::WaitUntil([&] { return ping.count > held; })) << ping.count;

    // Has to come before the wait: while the object keeps sending, the queue never drains. The
    // messages under way are then delivered once more and die out.
    ping.running = false;
    ASSERT_TRUE(WaitForDelivery());
    EXPECT_NO_REPORTS(Sink());
}

// A link that has written a request asks the poll thread to stay awake for
// the answer: it does not block until the time asked for has passed, serves
// what comes meanwhile, and still ends at once when asked to.
TEST_F(RouterTest, AskedToStayAwakeThePollThreadDoesNotSleepAndStillEnds)
{
    if (fw::CpusToRunOn() < 2) GTEST_SKIP() << "one CPU: the poll thread never stays awake";
    std::atomic<bool> asked{false};
    {
        cRecordingObject a("A"), b("B");
        b.SetOnMessage([&](cTarvoNetMessage &m) {
            if (m.mMethod != 100) return;
            cSyscallPollThread::StayAwakeFor(int64_t{600} * 1000 * 1000 * 1000); // ten minutes
            asked.store(true);
        });
        SendNetMessage(MakeMessage(0, b.GetHandle(), a.GetHandle(), 100));
        ASSERT_TRUE(fwtest::WaitUntil([&] { return asked.load(); }));
        // Well past the few microseconds it looks before sleeping otherwise.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        bool slept = false;
        while (std::chrono::steady_clock::now() < until)
            slept = slept || Router().PollThreadAsleep();
        EXPECT_FALSE(slept);
        SendNetMessage(MakeMessage(0, b.GetHandle(), a.GetHandle(), 101));
        EXPECT_TRUE(fwtest::WaitUntil([&] { return b.ReceivedWith(101).size() == 1; }));
    }
    // Ends now, not ten minutes from now (the test's time limit would end it
    // first).
    mPollThread.reset();
}

TEST(RouterLifetime, CreateClearsAndDestroyClosesTheConnectionTable)
{
    fwtest::cRecordingConnectionTable links;
    // Installed before the poll thread object exists, because creating that object is what clears
    // the table.
    links.Install();
    {
        cSyscallPollThread poll;
        EXPECT_EQ(links.Clears(), 1);
        ASSERT_TRUE(poll.Start());
        // Stopping the thread does not close the table; that happens only when the object is
        // destroyed at the end of the block.
        poll.Terminate();
        poll.WaitForExit();
        EXPECT_EQ(links.Closes(), 0);
    }
    EXPECT_EQ(links.Closes(), 1);
    EXPECT_EQ(GetRegistryRouter(), nullptr);
}

} // namespace

namespace {

// Without a router nothing may dereference it: sends and new objects are
// reported instead.
TEST(NoRouter, SendsAndNewObjectsAreReported)
{
    // The test means nothing if an earlier one left a router behind, so it stops here in that
    // case.
    ASSERT_EQ(GetRegistryRouter(), nullptr);
    fwtest::cRecordingSink sink;
    sink.Install();
    // Different method numbers tell the reports of the two send functions apart; they are printed
    // in hex.
    SendNetMessage(fwtest::MakeMessage(0, 1, 2, 0x8001));
    SendNetMessageNoRetry(fwtest::MakeMessage(0, 1, 2, 0x8002));
    {
        fwtest::cRecordingObject orphan("orphan");
        EXPECT_EQ(orphan.GetHandle(), 0);
    }
    EXPECT_EQ(sink.CountMessage("No registry router, Message Method = 8001"), 1) << sink.Describe();
    EXPECT_EQ(sink.CountMessage("No registry router, Message Method = 8002"), 1);
    EXPECT_EQ(sink.CountMessage("No registry router\r\nObjectName = orphan"), 1);
    // The orphan is already destroyed here, so a total of three also shows that unregistering
    // without a router reports nothing.
    EXPECT_EQ(sink.Count(), 3u);
}

} // namespace
