// The seek object and the system builder's link machine.
#include "control/sysbuild.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/control/controltest.h"

namespace {

// Counts the hook calls and can write them to a log shared with the recording objects, so their
// order relative to the link messages can be checked. The counters are atomic because, with a
// running poll thread, the hooks and the checks are on different threads.
class cTestBuilder : public cSystemBuilder {
public:
    explicit cTestBuilder(std::vector<std::string> *log = nullptr)
        : cSystemBuilder("Global System Builder", 0, 0), mLog(log)
    {
    }
    void LinkingStarted() override
    {
        ++started;
        if (mLog != nullptr)
            mLog->push_back("started");
    }
    void LinkingFinished() override
    {
        ++finished;
        // Taken inside the hook, since a value read after Deliver could not show that the count
        // was already 0 when the hook ran.
        pendingAtFinish = Pending();
        if (mLog != nullptr)
            mLog->push_back("finished");
    }
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // Starts at -1, which is no possible count, so a hook that never ran is not mistaken for one
    // that saw 0.
    std::atomic<int> pendingAtFinish{-1};

private:
    // Not owned and not locked. The log must outlive the builder, and it is used just where one
    // thread delivers.
    std::vector<std::string> *mLog;
};

struct sSeekAnswer {
    std::string name;
    uint16_t connectionId;
    uint16_t handle;
};

// Keeps every answer of the seek object in order, with the name copied into a string so that it
// stays valid after the call.
class cTestSeeker : public cSeekObject {
public:
    cTestSeeker() : cSeekObject("Seeker", 0, 0) {}
    // Unregisters while SeekResult and answers still exist, so that no late answer reaches a
    // half-destroyed object.
    ~cTestSeeker() override { Unregister(); }
    void SeekResult(const char *name, uint16_t connectionId, uint16_t handle) override
    {
        answers.push_back({name, connectionId, handle});
    }
    std::vector<sSeekAnswer> answers;
};

// Fills in the four fields each link needs. Flags, handler and context keep the values the struct
// starts with, and tests set them afterwards. A name too long for its field is cut to the field
// size less one.
sParameterLinkingItem Link(const char *owner, uint16_t sourceMethod, const char *subscriber,
                           uint16_t informMethod)
{
    sParameterLinkingItem item;
    std::strncpy(item.ownerName, owner, sizeof item.ownerName - 1);
    std::strncpy(item.subscriberName, subscriber, sizeof item.subscriberName - 1);
    item.sourceMethod = sourceMethod;
    item.informMethod = informMethod;
    return item;
}

// Reads a high-byte-first number: bytes 00 42 give 0x42. Using at() makes a payload that is too
// short throw and fail the test instead of being read past its end.
uint16_t U16(const std::vector<uint8_t> &p, size_t offset)
{
    return static_cast<uint16_t>(p.at(offset) << 8 | p.at(offset + 1));
}

// The hook calls and the link messages (M_ADD_INFORM, M_REMOVE_INFORM) of a log.
std::vector<std::string> LinkEvents(const std::vector<std::string> &log)
{
    std::vector<std::string> out;
    // Entries look like "Owner A:6". The colon in the pattern matters: a method code such as 16
    // ends in "6" but not in ":6", so it is not taken for a link message.
    for (const std::string &e : log)
        if (e == "started" || e == "finished" || e.ends_with(":6") || e.ends_with(":7"))
            out.push_back(e);
    return out;
}

using SystemBuilderTest = ControlTest;

// Queues three links before anything is delivered, then checks the order of events, the content of
// each message and the lists the owners end up with.
TEST_F(SystemBuilderTest, ThreeLinksStartOnceGoInOrderAndFinishOnce)
{
    std::vector<std::string> log; // one thread delivers: no lock needed
    cRecordingObject a("Owner A", 2), b("Sub B", 1), c("Owner C", 1), d("Sub D", 1);
    // Each lambda copies o, because the loop variable changes, and refers to the one log that the
    // builder also writes to.
    for (cRecordingObject *o : {&a, &b, &c, &d})
        o->SetOnMessage([&log, o](cTarvoNetMessage &m) {
            log.push_back(std::string(o->GetName()) + ":" + std::to_string(m.mMethod));
        });
    cTestBuilder builder(&log);

    sParameterLinkingItem first = Link("Owner A", 0x8000, "Sub B", 0x8000);
    // noRetry is set on the first link and updateNow on the second. Each flag thus shows up in one
    // message and not in the other, so swapped bytes would be noticed.
    first.noRetry = 1;
    sParameterLinkingItem second = Link("Owner C", 0x8000, "Sub D", 0x8000);
    second.updateNow = 255;
    builder.AddParameterLink(first);
    builder.AddParameterLink(second);
    builder.AddParameterLink(Link("Owner A", 0x8001, "Sub D", 0x8000));

    // All three links count as pending, though just the first is being worked on; the others wait
    // until it is done.
    EXPECT_EQ(builder.Pending(), 3);
    EXPECT_EQ(builder.State(), 1); // seeking the first owner
    Deliver();

    // LinkingFinished runs as soon as the third link message is sent, before
    // its delivery.
    EXPECT_EQ(LinkEvents(log), (std::vector<std::string>{"started", "Owner A:6", "Owner C:6", "finished",
                                                         "Owner A:6"}));
    EXPECT_EQ(builder.pendingAtFinish, 0);
    EXPECT_EQ(builder.Pending(), 0);
    EXPECT_EQ(builder.State(), 0);
    EXPECT_NO_REPORTS(Sink());

    const auto aInforms = a.ReceivedWith(M_ADD_INFORM);
    ASSERT_EQ(aInforms.size(), 2u);
    // Payload layout of a link message: subscriber's connection in bytes 0 and 1, its handle in 2
    // and 3, inform method in 4 and 5, source method in 6 and 7, noRetry in 8, updateNow in 9.
    const sReceived &m = aInforms[0];
    EXPECT_EQ(m.connectionId, 0);
    EXPECT_EQ(m.source, builder.GetHandle());
    ASSERT_EQ(m.payload.size(), 10u);
    EXPECT_EQ(U16(m.payload, 0), 0);
    EXPECT_EQ(U16(m.payload, 2), b.GetHandle());
    EXPECT_EQ(U16(m.payload, 4), 0x8000);
    EXPECT_EQ(U16(m.payload, 6), 0x8000);
    EXPECT_EQ(m.payload[8], 1);
    EXPECT_EQ(m.payload[9], 0);
    // The second message to Owner A is the third link added: parameter 0x8001, subscriber Sub D.
    EXPECT_EQ(U16(aInforms[1].payload, 2), d.GetHandle());
    EXPECT_EQ(U16(aInforms[1].payload, 6), 0x8001);
    ASSERT_EQ(c.ReceivedWith(M_ADD_INFORM).size(), 1u);
    EXPECT_EQ(c.ReceivedWith(M_ADD_INFORM)[0].payload[9], 255);

    // The owners acted on the messages: the subscribers are on the lists.
    ASSERT_NE(a.InformList(0), nullptr);
    EXPECT_EQ(a.InformList(0)->handle, b.GetHandle());
    EXPECT_EQ(a.InformList(0)->noRetry, 1);
    // The list index is the parameter code less 0x8000, so the link on 0x8001 is found in list 1.
    ASSERT_NE(a.InformList(1), nullptr);
    EXPECT_EQ(a.InformList(1)->handle, d.GetHandle());
    ASSERT_NE(c.InformList(0), nullptr);
    EXPECT_EQ(c.InformList(0)->handle, d.GetHandle());
}

TEST_F(SystemBuilderTest, RemoveFlagSendsRemoveInformAndANewBatchStartsAgain)
{
    cRecordingObject a("Owner A", 1), b("Sub B", 1);
    cTestBuilder builder;

    // A batch of one link. Once it is finished the builder is idle, so the next link opens a new
    // batch with its own started and finished calls.
    builder.AddParameterLink(Link("Owner A", 0x8000, "Sub B", 0x8000));
    Deliver();
    ASSERT_NE(a.InformList(0), nullptr);
    EXPECT_EQ(builder.started, 1);
    EXPECT_EQ(builder.finished, 1);

    // The same names and methods as the link just made, because these are what tell the owner
    // which entry to take off.
    sParameterLinkingItem remove = Link("Owner A", 0x8000, "Sub B", 0x8000);
    remove.remove = 1;
    builder.AddParameterLink(remove);
    Deliver();

    const auto removes = a.ReceivedWith(M_REMOVE_INFORM);
    ASSERT_EQ(removes.size(), 1u);
    // A remove message has the same ten-byte layout as an add message; the method code is the
    // difference.
    ASSERT_EQ(removes[0].payload.size(), 10u);
    EXPECT_EQ(U16(removes[0].payload, 2), b.GetHandle());
    EXPECT_EQ(U16(removes[0].payload, 4), 0x8000);
    EXPECT_EQ(U16(removes[0].payload, 6), 0x8000);
    // Still the one from the first batch: the remove flag replaces the add message and does not
    // come on top of it.
    EXPECT_EQ(a.ReceivedWith(M_ADD_INFORM).size(), 1u);
    EXPECT_EQ(a.InformList(0), nullptr);
    EXPECT_EQ(builder.started, 2);
    EXPECT_EQ(builder.finished, 2);
    EXPECT_EQ(builder.Pending(), 0);
}

TEST_F(SystemBuilderTest, NameNotFoundWithoutHandlerIsReportedAndSoughtAgain)
{
    cRecordingObject b("Sub B", 1);
    cTestBuilder builder;
    std::unique_ptr<cRecordingObject> late;
    // The object appears after the third report; until then every answer is
    // M_NOT_FOUND and the builder must ask again.
    Sink().SetOnShow([&](const fw::sBox &box) {
        // The count includes the report being shown, so the owner is created during the third one
        // and the fourth look-up finds it. Each failed look-up queues the next within the same
        // Deliver, which would not return if the name never appeared.
        if (box.message == "Can't find = Late Owner" && Sink().CountMessage(box.message) == 3)
            late = std::make_unique<cRecordingObject>("Late Owner", 1);
    });

    builder.AddParameterLink(Link("Late Owner", 0x8000, "Sub B", 0x8000));
    Deliver();

    EXPECT_EQ(Sink().CountMessage("Can't find = Late Owner"), 3);
    // No other report may be mixed in, so the total is checked as well as the count of this
    // message.
    EXPECT_EQ(Sink().Boxes().size(), 3u);
    EXPECT_EQ(Sink().Boxes().at(0).unit, "sysbuild");
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(late->ReceivedWith(M_ADD_INFORM).size(), 1u);
    EXPECT_EQ(U16(late->ReceivedWith(M_ADD_INFORM)[0].payload, 2), b.GetHandle());
    EXPECT_EQ(builder.Pending(), 0);
    EXPECT_EQ(builder.State(), 0);
    EXPECT_EQ(builder.finished, 1);
    // The hook refers to locals of this test and must be gone before they are.
    Sink().SetOnShow(nullptr);
}

// The handler is a plain function with no test object to write to, so it records into this shared
// vector.
std::vector<sParameterLinkingItem> gHandled;
void RecordNotFound(sParameterLinkingItem *item)
{
    // Copies the whole item, so the checks do not depend on how long the builder keeps the
    // original.
    gHandled.push_back(*item);
}

// The first link fails on its owner, the second on its subscriber after its owner was found, and
// the third is good. With a handler set, a failed link is dropped without a report and not sought
// again.
TEST_F(SystemBuilderTest, NotFoundHandlerDropsTheLinkAndTheNextOneGoesOn)
{
    // The vector outlives a single run of the test, so entries of an earlier run are cleared
    // first.
    gHandled.clear();
    cRecordingObject a("Owner A", 1), c("Owner C", 1), d("Sub D", 1);
    cTestBuilder builder;

    sParameterLinkingItem noOwner = Link("Nobody", 0x8000, "Sub D", 0x8000);
    noOwner.notFoundHandler = RecordNotFound;
    // The contexts 11 and 22 differ so that each recorded item can be matched to its link,
    // whichever name was missing.
    noOwner.handlerContext = 11;
    sParameterLinkingItem noSubscriber = Link("Owner A", 0x8000, "Nobody Either", 0x8000);
    noSubscriber.notFoundHandler = RecordNotFound;
    noSubscriber.handlerContext = 22;
    builder.AddParameterLink(noOwner);
    builder.AddParameterLink(noSubscriber);
    builder.AddParameterLink(Link("Owner C", 0x8000, "Sub D", 0x8000));
    Deliver();

    ASSERT_EQ(gHandled.size(), 2u);
    EXPECT_STREQ(gHandled[0].ownerName, "Nobody");
    EXPECT_EQ(gHandled[0].handlerContext, 11u);
    EXPECT_STREQ(gHandled[1].subscriberName, "Nobody Either");
    EXPECT_EQ(gHandled[1].handlerContext, 22u);
    EXPECT_NO_REPORTS(Sink());
    EXPECT_EQ(a.ReceivedCount(), 0u); // nothing sent to the owner of a dropped link
    EXPECT_EQ(c.ReceivedWith(M_ADD_INFORM).size(), 1u);
    // Dropping a link does not end the batch: the three links share one start and one finish, even
    // though two were never made.
    EXPECT_EQ(builder.started, 1);
    EXPECT_EQ(builder.finished, 1);
    EXPECT_EQ(builder.State(), 0);
    // Dropped links were never sent, so they stay counted.
    EXPECT_EQ(builder.Pending(), 2);
}

TEST_F(SystemBuilderTest, SecondSeekWhileOneIsOutstandingReturnsOneAndSendsNothing)
{
    cRecordingObject target("Target", 0);
    cTestSeeker seeker;

    EXPECT_EQ(seeker.Seek("Target"), 0);
    // The one message in use is the look-up itself, queued and not yet delivered. A refused second
    // Seek must leave this number alone.
    EXPECT_EQ(Router().GetMessagesInUse(), 1);
    EXPECT_EQ(seeker.Seek("Other"), 1);
    EXPECT_EQ(Router().GetMessagesInUse(), 1);
    Deliver();
    ASSERT_EQ(seeker.answers.size(), 1u);
    // The answer belongs to the first name; the refused call did not overwrite it.
    EXPECT_EQ(seeker.answers[0].name, "Target");
    EXPECT_EQ(seeker.answers[0].connectionId, 0);
    EXPECT_EQ(seeker.answers[0].handle, target.GetHandle());

    // Once an answer has arrived the object is free to seek again, so this returns 0.
    EXPECT_EQ(seeker.Seek("Missing"), 0);
    Deliver();
    ASSERT_EQ(seeker.answers.size(), 2u);
    EXPECT_EQ(seeker.answers[1].name, "Missing");
    // A failed look-up also ends in SeekResult, with kNoObject for both connection and handle, so
    // a caller has to check for that value.
    EXPECT_EQ(seeker.answers[1].connectionId, kNoObject);
    EXPECT_EQ(seeker.answers[1].handle, kNoObject);
}

TEST_F(SystemBuilderTest, AnswersWhileNotSeekingAreIgnored)
{
    cTestBuilder builder;
    cTestSeeker seeker;
    // Both kinds of seek object are tried with both answers. The M_FOUND carries handle 5, a
    // complete payload, so it is not turned away for its length.
    for (uint16_t to : {builder.GetHandle(), seeker.GetHandle()}) {
        Send(to, 0, M_FOUND, {0x00, 0x05});
        Send(to, 0, M_NOT_FOUND);
    }
    Deliver();
    EXPECT_NO_REPORTS(Sink());
    EXPECT_TRUE(seeker.answers.empty());
    EXPECT_EQ(builder.State(), 0);
}

TEST_F(SystemBuilderTest, AnAnswerWhileTheMachineIsIdleIsAnActionError)
{
    cRecordingObject target("Target", 0);
    cTestBuilder builder;
    // The look-up is genuine and its answer is accepted, but the link machine is in state 0 and
    // has no link to use it for. That is reported, and the machine stays as it was.
    EXPECT_EQ(builder.Seek("Target"), 0); // a look-up that no link asked for
    Deliver();
    EXPECT_EQ(Sink().CountMessage("ACTION_ERROR"), 1);
    EXPECT_EQ(builder.State(), 0);
    EXPECT_EQ(builder.Pending(), 0);
}

TEST_F(SystemBuilderTest, ShortFoundIsReportedAndTheLookUpStaysOpen)
{
    cRecordingObject target("Target", 0);
    cTestSeeker seeker;
    seeker.Seek("Target");
    // Order in the queue: the look-up, then this short answer. The router's real answer is queued
    // while the look-up is being delivered, so it lands behind both.
    Send(seeker.GetHandle(), 0, M_FOUND, {0x00}); // arrives before the router's answer
    Deliver();

    ASSERT_EQ(Sink().Boxes().size(), 1u);
    EXPECT_EQ(Sink().Boxes()[0].message, "Message too short, Method = 2, Length = 1\r\nObjectName = Seeker");
    EXPECT_EQ(Sink().Boxes()[0].unit, "sysbuild");
    // Exactly one answer, with the real handle: the one-byte message neither produced a result nor
    // closed the look-up.
    ASSERT_EQ(seeker.answers.size(), 1u);
    EXPECT_EQ(seeker.answers[0].handle, target.GetHandle());
}

// Names of another unit: every M_FIND goes to the connection table, where the
// test sees the name sought and answers by hand, as a link would (with that
// link's connection id).  This walks every reachable cell of the link machine.
class SystemBuilderRemoteTest : public ControlTest {
protected:
    // The base sets up the router first and the link table goes in on top; TearDown takes them
    // away in the reverse order.
    void SetUp() override
    {
        ControlTest::SetUp();
        mLinks.Install();
    }
    void TearDown() override
    {
        mLinks.Uninstall();
        ControlTest::TearDown();
    }
    // An answer from a link: queued as the connection code queues it.
    void Answer(const cNetObject &to, uint16_t connectionId, uint16_t method,
                const std::vector<uint8_t> &payload = {})
    {
        // The connection id tells the builder which link the answer came from. It needs this later
        // to address the owner and to name the subscriber.
        cTarvoNetMessage m = fwtest::MakeMessage(connectionId, to.GetHandle(), 0, method);
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        // Put into the router's queue for local delivery. A message the builder sends to
        // connection 5 goes out through mLinks instead.
        Router().QueueMessage(m);
        Deliver();
    }
    // The names sought so far, oldest first.
    std::vector<std::string> Sought() const
    {
        std::vector<std::string> out;
        // Reads each payload as a C string, which relies on the name being sent with its closing
        // zero.
        for (const sReceived &r : mLinks.Forwarded())
            out.emplace_back(reinterpret_cast<const char *>(r.payload.data()));
        return out;
    }
    fwtest::cRecordingConnectionTable mLinks;
};

// Takes one link through the machine by hand. State 1 seeks the owner, state 2 the subscriber, and
// 0 is idle; each seeking state gets a failure first and a success after it.
TEST_F(SystemBuilderRemoteTest, EveryStateAndAnswerInTurn)
{
    cTestBuilder builder;
    sParameterLinkingItem item = Link("Unit/Owner", 0x8003, "Unit/Sub", 0x8001);
    // Both flags are set to different values, so their places in the link message can be told
    // apart.
    item.noRetry = 1;
    item.updateNow = 255;
    builder.AddParameterLink(item);
    Deliver();
    EXPECT_EQ(Sought(), (std::vector<std::string>{"Unit/Owner"}));
    EXPECT_EQ(builder.State(), 1);

    struct Step {
        const char *what;
        uint16_t connectionId, method;
        std::vector<uint8_t> payload;
        int stateAfter;
        const char *soughtNext; // null: nothing sought
        const char *report;     // null: none
    };
    // The owner is answered from connection 5 with handle 0x21 and the subscriber from connection
    // 6 with handle 0x42. Different numbers throughout show if the machine mixes the two up. A
    // failure repeats the same look-up and leaves the state as it is.
    const Step steps[] = {
        {"owner not found: sought again", 5, M_NOT_FOUND, {}, 1, "Unit/Owner", "Can't find = Unit/Owner"},
        {"owner found: the subscriber next", 5, M_FOUND, {0x00, 0x21}, 2, "Unit/Sub", nullptr},
        {"subscriber not found: the subscriber again", 6, M_NOT_FOUND, {}, 2, "Unit/Sub",
         "Can't find = Unit/Sub"},
        {"subscriber found: the link is sent", 6, M_FOUND, {0x00, 0x42}, 0, nullptr, nullptr},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Counts are taken before the answer, so each step is judged by what it adds alone.
        const size_t sought = Sought().size();
        const size_t reports = Sink().Count();
        Answer(builder, step.connectionId, step.method, step.payload);
        EXPECT_EQ(builder.State(), step.stateAfter);
        const std::vector<std::string> now = Sought();
        if (step.soughtNext == nullptr) {
            EXPECT_EQ(now.size(), sought);
        } else {
            ASSERT_EQ(now.size(), sought + 1);
            EXPECT_EQ(now.back(), step.soughtNext);
        }
        if (step.report == nullptr) {
            EXPECT_EQ(Sink().Count(), reports) << Sink().Describe();
        } else {
            ASSERT_EQ(Sink().Count(), reports + 1);
            EXPECT_EQ(Sink().Boxes().back().message, step.report);
        }
    }

    // The link message goes to the owner where it was found, and names the
    // subscriber where it was found.
    const auto sent = mLinks.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const sReceived &link = sent[0].message;
    // The noRetry of the item is meant for the informs and travels in the payload. The link
    // message itself is sent with retries.
    EXPECT_FALSE(sent[0].noRetry);
    EXPECT_EQ(link.connectionId, 5);
    EXPECT_EQ(link.destination, 0x21);
    EXPECT_EQ(link.source, builder.GetHandle());
    EXPECT_EQ(link.method, M_ADD_INFORM);
    // Read in pairs: subscriber's connection 6, its handle 0x42, inform method 0x8001, source
    // method 0x8003, then the flags 1 and 255.
    EXPECT_EQ(link.payload, (std::vector<uint8_t>{0x00, 0x06, 0x00, 0x42, 0x80, 0x01, 0x80, 0x03, 1, 255}));
    EXPECT_EQ(builder.Pending(), 0);
    EXPECT_EQ(builder.started, 1);
    EXPECT_EQ(builder.finished, 1);

    // Idle: answers nobody waits for are ignored; one that a stray look-up
    // waits for is an action error and the machine stays idle.
    Answer(builder, 5, M_FOUND, {0x00, 0x07});
    Answer(builder, 5, M_NOT_FOUND);
    // The two reports are the failed look-ups from the steps above; the two idle answers added
    // none.
    EXPECT_EQ(Sink().Count(), 2u);
    EXPECT_EQ(builder.Seek("Unit/Stray"), 0);
    Answer(builder, 5, M_NOT_FOUND);
    const auto boxes = Sink().Boxes();
    ASSERT_EQ(boxes.size(), 4u);
    // A failed stray look-up is reported twice over, once for the name and once for the action
    // that state 0 does not allow.
    EXPECT_EQ(boxes[2].message, "Can't find = Unit/Stray");
    EXPECT_EQ(boxes[3].message, "ACTION_ERROR");
    EXPECT_EQ(builder.State(), 0);
    EXPECT_EQ(mLinks.Sent().size(), 1u);
}

// With a running poll thread: links added from two threads at once are all
// made, and the batches start and finish in pairs.
TEST(SystemBuilderThreads, LinksAddedFromTwoThreadsAreAllMade)
{
    // Done without the fixture, since its test thread delivers by hand and here a real poll thread
    // has to do it.
    fwtest::cRecordingSink sink;
    sink.Install();
    auto poll = std::make_unique<cSyscallPollThread>();
    ASSERT_TRUE(poll->Start());
    {
        constexpr int kOwners = 16;
        std::vector<std::unique_ptr<cRecordingObject>> owners;
        for (int i = 0; i < kOwners; ++i)
            owners.push_back(std::make_unique<cRecordingObject>(("Owner " + std::to_string(i)).c_str(), 2));
        cRecordingObject subscriber("Subscriber", 2);
        cTestBuilder builder;

        // Run by both threads over the same owners, each with its own parameter. That makes 16
        // times 2, or 32 links, none of which is the same as another.
        auto add = [&](uint16_t parameter) {
            for (int i = 0; i < kOwners; ++i)
                builder.AddParameterLink(Link(owners[i]->GetName(), parameter, "Subscriber", parameter));
        };
        std::thread other(add, uint16_t(0x8001));
        add(0x8000);
        other.join();

        // The result is not checked here because the two lines below show which of the conditions
        // failed if the time runs out.
        WaitUntil([&] { return builder.Pending() == 0 && builder.State() == 0; }, kPatientMs);
        EXPECT_EQ(builder.Pending(), 0);
        EXPECT_EQ(builder.State(), 0);
        // How many batches there are depends on how often the builder runs out of links between
        // two additions. All that is certain is at least one, and a finish for every start.
        EXPECT_GE(builder.started, 1);
        EXPECT_EQ(builder.started, builder.finished);
        {
            // The poll thread is still running and handles the messages that change these lists,
            // so they are read under the registry lock.
            std::lock_guard<fw::cRecursiveLock> hold(GetRegistryRouter()->RegistryLock());
            for (const auto &owner : owners)
                for (uint16_t p : {0, 1}) {
                    const sInformListItem *entry = owner->InformList(p);
                    ASSERT_NE(entry, nullptr) << owner->GetName() << " parameter " << p;
                    EXPECT_EQ(entry->handle, subscriber.GetHandle());
                    // No second entry: a link sent twice would show up here.
                    EXPECT_EQ(entry->next, nullptr);
                }
        }
        EXPECT_NO_REPORTS(sink);
    }
    // The block above has ended, so builder and objects are destroyed while the poll thread still
    // runs; it is stopped after them.
    poll->Terminate();
    poll->WaitForExit();
    poll.reset();
    // Taken out last, because until the poll thread is gone it could still report.
    sink.Uninstall();
}

// The GUI thread asks the builder for its state while the poll thread holds
// the builder lock inside a report: the GUI thread serves the report instead
// of waiting for the lock.
TEST(SystemBuilderThreads, GuiThreadServesReportsWhileWaitingForTheBuilder)
{
    fwtest::cRecordingSink sink;
    sink.Install();
    // Makes the test thread the one that serves reports. A report raised on the poll thread then
    // waits until this thread serves it, which the whole test builds on.
    fw::SetGuiThread();
    auto poll = std::make_unique<cSyscallPollThread>();
    ASSERT_TRUE(poll->Start());
    {
        cRecordingObject subscriber("Subscriber", 1);
        cTestBuilder builder;
        // The missing owner is created on the poll thread, between two of the
        // builder's look-ups, when this object receives a message.
        std::unique_ptr<cRecordingObject> late;
        cRecordingObject trigger("Trigger");
        // Runs on the poll thread when the trigger's message is delivered, so the owner appears
        // between two look-ups and not in the middle of one.
        trigger.SetOnMessage([&late](cTarvoNetMessage &) { late = std::make_unique<cRecordingObject>("Late Owner", 1); });
        builder.AddParameterLink(Link("Late Owner", 0x8000, "Subscriber", 0x8000));

        // The poll thread is now blocked in "Can't find", holding the lock.
        EXPECT_TRUE(WaitUntil([] { return fw::PendingBoxCount() > 0; }, kPatientMs));
        // This call needs the lock that the poll thread holds inside its report. It returns
        // because the waiting GUI thread serves that report; simply blocking would leave each
        // thread waiting for the other.
        EXPECT_EQ(builder.State(), 1);
        // At least one, not exactly one: the builder seeks again after each report and may fail
        // several times before the owner exists.
        EXPECT_GE(sink.CountMessage("Can't find = Late Owner"), 1);

        // The message waits in the queue until the poll thread gets out of its report.
        SendNetMessage(fwtest::MakeMessage(0, trigger.GetHandle(), kNoObject, 0x10));

        EXPECT_TRUE(WaitUntil([&] {
            // Serving has to be part of the polling. Another failed look-up may block the poll
            // thread in a new report at any moment, and the pending count would then stay at 1
            // until the time runs out.
            fw::ServePendingBoxes();
            return builder.Pending() == 0;
        }, kPatientMs));
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(late->ReceivedWith(M_ADD_INFORM).size(), 1u);
        // Serves what may still be waiting before the objects in this block are destroyed.
        fw::ServePendingBoxes();
    }
    poll->Terminate();
    // A plain wait could hang if the poll thread were stuck in a report that this thread has to
    // serve, so the wait serves reports as well.
    poll->WaitForExitServingReports();
    poll.reset();
    // Done after the poll thread has ended, so no report of its own is left depending on a GUI
    // thread.
    fw::ClearGuiThread();
    sink.Uninstall();
}

} // namespace
