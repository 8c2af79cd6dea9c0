// The continuous controller, the switch object and the audio driver base.
#include "control/contctrl.h"
#include "control/switch.h"

#include <algorithm>

#include "tests/control/controltest.h"

namespace {

// A control whose value the test moves.  SetValue limits to the range;
// SetRange stores the new ends only when storesRange is set.
class cFakeRotary : public cContinuousControllerDriver {
public:
    // With storesRange false, SetRange calls leave the ends given here in place, which models
    // hardware with a fixed range.
    cFakeRotary(const char *name, uint16_t lower, uint16_t upper, bool storesRange = true)
        : cContinuousControllerDriver(name, lower, upper), mStoresRange(storesRange)
    {
    }
    // The net object calls back into the overrides of this class, so it is deleted here, while
    // they still exist. The driver base also reports an object that it still holds when its own
    // destructor runs.
    ~cFakeRotary() override { DeleteNetObject(); }

    uint8_t IsTouched() override { return touched; }
    uint16_t GetValue() override { return value; }
    void SetValue(uint16_t v) override
    {
        // Counted before limiting, so a test can tell a message that never reached the driver from
        // one that set the value it already had.
        ++setValueCalls;
        // std::clamp needs the lower end not to be above the upper one. The controller turns such
        // ranges down before they get here, as RangeMessages checks. With ends 0 and 1000, a value
        // of 5000 is stored as 1000.
        value = std::clamp(v, ControllerRangeLower.load(), ControllerRangeUpper.load());
    }
    void SetRange(uint16_t lower, uint16_t upper) override
    {
        // Storing new ends does not touch value. If the value follows a new range, that is because
        // the controller called SetValue afterwards.
        if (mStoresRange) {
            ControllerRangeLower = lower;
            ControllerRangeUpper = upper;
        }
    }

    // Tests write this directly to play a hand on the knob. Such a write skips the limits in
    // SetValue, so it can lie outside the range.
    uint16_t value = 0;
    uint8_t touched = 0;
    int setValueCalls = 0;

private:
    bool mStoresRange;
};

// A switch whose state the test moves; SetState limits to maxState.
class cFakeSwitch : public cSwitchBaseDriver {
public:
    explicit cFakeSwitch(const char *name) : cSwitchBaseDriver(name) {}
    ~cFakeSwitch() override { DeleteNetObject(); }
    uint8_t GetState() override { return state; }
    // With maxState 1, a request for 2 ends as 1. This is how a test gets a driver state that
    // differs from the state sent.
    void SetState(uint8_t s) override { state = std::min(s, maxState); }
    uint8_t state = 0;
    // The default lets every uint8_t state through unchanged.
    uint8_t maxState = 255;
};

using ContinuousControllerTest = ControlTest;

// Follows one control through learning, a value change, a change of touched alone and an idle
// scan. Received messages pile up in s1 and s2, so a count that stays at 1 means that the later
// scans sent nothing.
TEST_F(ContinuousControllerTest, FirstScanLearnsAndLaterScansInformOnlyValueChanges)
{
    cFakeRotary rotary("Rotary", 0, 1000);
    cRecordingObject s1("S1"), s2("S2");
    const cNetObject &controller = *rotary.GetController();
    Subscribe(controller, s1, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
    Subscribe(controller, s2, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
    // Only s2 also asks for touched. Its silence after touched changes shows that the scan informs
    // nobody of it, rather than that nobody had subscribed.
    Subscribe(controller, s2, M_CONTINUOUS_CONTROLLER_TOUCHED, 0x8000);
    rotary.value = 10;
    rotary.touched = 1;
    // Subscribe just queues a message. Delivering here puts both subscribers on the lists before
    // the first scan, so the silence after that scan is not due to an empty list.
    Deliver();

    Tick(); // first scan: learns 10, informs nobody
    EXPECT_TRUE(Parameters(s1).empty());
    EXPECT_EQ(rotary.GetController()->GetStoredValue(), 10);

    rotary.value = 11;
    Tick();
    for (const cRecordingObject *s : {&s1, &s2}) {
        const auto got = Parameters(*s);
        ASSERT_EQ(got.size(), 1u) << s->GetName();
        EXPECT_EQ(got[0].method, 0x8000);
        EXPECT_EQ(got[0].source, controller.GetHandle());
        // Values travel as two bytes, high byte first: 11 is 0x000B, sent as 00 0B.
        EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0x00, 0x0B}));
    }

    rotary.touched = 0; // touched alone: nobody is told
    Tick();
    Tick(); // nothing changed
    EXPECT_EQ(Parameters(s1).size(), 1u);
    EXPECT_EQ(Parameters(s2).size(), 1u);

    // ... but the new touched state was stored: a new subscriber gets it.
    s1.ClearReceived();
    // Called directly instead of by message, but the answer it sends is still queued, hence the
    // Deliver that follows. The arguments are connection, receiving handle, inform method and the
    // parameter wanted.
    rotary.GetController()->UpdateNewObject(0, s1.GetHandle(), 0x8001, M_CONTINUOUS_CONTROLLER_TOUCHED);
    Deliver();
    ASSERT_EQ(Parameters(s1).size(), 1u);
    // Touched was 1 at the first scan. The 0 here can only come from the later scan that stored it
    // without telling anyone.
    EXPECT_EQ(Parameters(s1)[0].payload, std::vector<uint8_t>{0x00});
    EXPECT_NO_REPORTS(Sink());
}

// A value set by message before the first scan (the display's knob taking
// the EQ's state) is what the first scan compares with: a control moved in
// between, while the tick is late, is informed, not taken for the start.
TEST_F(ContinuousControllerTest, AChangeAfterAValueSetBeforeTheFirstScanIsInformed)
{
    // Differs from the first test in one point: a message sets the value before any Tick, so the
    // controller already has something to compare with.
    cFakeRotary rotary("Rotary", 0, 1000);
    cRecordingObject s1("S1"), s2("S2");
    const cNetObject &controller = *rotary.GetController();
    Subscribe(controller, s1, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
    Deliver();
    // The sender is s2, because a sender gets no echo of its own value and s1 has to see this one.
    Send(controller.GetHandle(), s2.GetHandle(), M_CONTINUOUS_CONTROLLER_VALUE, Bytes(500));
    Deliver();
    ASSERT_EQ(Parameters(s1).size(), 1u); // the value as sent
    s1.ClearReceived();

    // The stored value is 500 and the control now stands at 520, so the first scan finds a
    // difference and sends 520. Had the scan merely learned its start value, the move would be
    // lost to the subscribers.
    rotary.value = 520; // moved before any scan
    Tick();
    ASSERT_EQ(Parameters(s1).size(), 1u);
    EXPECT_EQ(Parameters(s1)[0].payload, Bytes(520));
    // A second scan at 520 adds nothing, which shows that the first one stored what it sent.
    Tick();
    EXPECT_EQ(Parameters(s1).size(), 1u);
    EXPECT_NO_REPORTS(Sink());
}

// Three values are kept apart here: what was sent (5000), what the driver made of it (1000) and
// what the controller stores (1000).
TEST_F(ContinuousControllerTest, SetValueIsNotEchoedAndOthersGetTheValueAsSent)
{
    cFakeRotary rotary("Rotary", 0, 1000);
    cRecordingObject s1("S1"), s2("S2");
    const cNetObject &controller = *rotary.GetController();
    Subscribe(controller, s1, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
    Subscribe(controller, s2, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
    Deliver();
    // This scan learns the start value 0, so the later Tick is an ordinary comparing scan and not
    // a first one.
    Tick();

    Send(controller.GetHandle(), s1.GetHandle(), M_CONTINUOUS_CONTROLLER_VALUE, Bytes(5000));
    Deliver();
    EXPECT_EQ(rotary.value, 1000); // the driver limited it
    EXPECT_EQ(rotary.GetController()->GetStoredValue(), 1000);
    EXPECT_TRUE(Parameters(s1).empty());
    ASSERT_EQ(Parameters(s2).size(), 1u);
    // The other subscriber gets 5000, bytes 13 88, and no scan corrects it afterwards: stored
    // value and driver both say 1000, so no change is seen.
    EXPECT_EQ(Parameters(s2)[0].payload, Bytes(5000));

    Tick(); // the stored value is the driver's: no change seen
    EXPECT_TRUE(Parameters(s1).empty());
    EXPECT_EQ(Parameters(s2).size(), 1u);
}

// Each case sends one range message and then scans once. The message decides whether the range is
// taken and where the driver's value goes; the scan then tells the subscribers about a moved
// value.
TEST_F(ContinuousControllerTest, RangeMessages)
{
    struct Case {
        const char *what;
        uint16_t lower, upper, valueBefore;
        const char *report; // null: accepted
        // The driver's value straight after the message, before the next scan.
        uint16_t valueAfter;
    };
    // The reports print the ends in hex: 100 is 64 and 200 is C8. For accepted ranges the value is
    // pulled to the nearer end: 25 in 10 to 20 becomes 20, 25 in 30 to 40 becomes 30, and 25 in 10
    // to 40 stays.
    const Case cases[] = {
        {"equal ends", 100, 100, 50, "ControllerRangeUpper = 64, is lower than ControllerRangeLower = 64", 50},
        {"upper below lower", 200, 100, 50, "ControllerRangeUpper = 64, is lower than ControllerRangeLower = C8",
         50},
        {"value above", 10, 20, 25, nullptr, 20},
        {"value below", 30, 40, 25, nullptr, 30},
        {"value inside", 10, 40, 25, nullptr, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Controller and subscribers are built anew for each case, so neither the ends nor the
        // subscriptions of one case reach the next.
        cFakeRotary rotary("Rotary", 0, 1000);
        cRecordingObject sender("Sender"), other("Other");
        const cNetObject &controller = *rotary.GetController();
        Subscribe(controller, sender, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
        Subscribe(controller, other, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
        Subscribe(controller, sender, M_CONTINUOUS_CONTROLLER_RANGE, 0x8001);
        Subscribe(controller, other, M_CONTINUOUS_CONTROLLER_RANGE, 0x8001);
        rotary.value = c.valueBefore;
        Deliver();
        Tick();
        // The sink keeps the reports of earlier cases. The two refused ranges leave two in it, so
        // later cases must compare with a count taken now and not with zero.
        const size_t reportsBefore = Sink().Boxes().size();

        // The payload is four bytes, lower end first and each high byte first: 10 and 20 give 00
        // 0A 00 14.
        std::vector<uint8_t> payload = Bytes(c.lower);
        for (uint8_t b : Bytes(c.upper))
            payload.push_back(b);
        Send(controller.GetHandle(), sender.GetHandle(), M_CONTINUOUS_CONTROLLER_RANGE, payload);
        Deliver();
        EXPECT_EQ(rotary.value, c.valueAfter);
        EXPECT_TRUE(Parameters(sender).empty()); // never echoed
        if (c.report == nullptr) {
            EXPECT_EQ(Sink().Boxes().size(), reportsBefore);
            EXPECT_EQ(rotary.ControllerRangeLower, c.lower);
            EXPECT_EQ(rotary.ControllerRangeUpper, c.upper);
            // One message and no more: the range goes out at once, but the value that moved with
            // it is left to the next scan.
            ASSERT_EQ(Parameters(other).size(), 1u);
            EXPECT_EQ(Parameters(other)[0].method, 0x8001);
            EXPECT_EQ(Parameters(other)[0].payload, payload);
        } else {
            ASSERT_EQ(Sink().Boxes().size(), reportsBefore + 1);
            EXPECT_EQ(Sink().Boxes().back().message, c.report);
            // A refused range must leave both ends as constructed, not just one of them.
            EXPECT_EQ(rotary.ControllerRangeLower, 0);
            EXPECT_EQ(rotary.ControllerRangeUpper, 1000);
            EXPECT_TRUE(Parameters(other).empty());
        }
        // The stored value was left alone; the next scan informs of a move.
        EXPECT_EQ(rotary.GetController()->GetStoredValue(), c.valueBefore);
        // Drops the range message, so that whatever arrives next comes from the scan.
        other.ClearReceived();
        Tick();
        // In the case "value above" the controller still stores 25 while the driver holds 20, so
        // the scan sends 20. When the range did not move the value, both agree and nothing is
        // sent.
        if (c.valueAfter != c.valueBefore) {
            ASSERT_EQ(Parameters(other).size(), 1u);
            EXPECT_EQ(Parameters(other)[0].payload, Bytes(c.valueAfter));
            // The sender of the range is informed this time: a change found by a scan has no
            // sender to leave out.
            EXPECT_EQ(Parameters(sender).size(), 1u);
        } else {
            EXPECT_TRUE(Parameters(other).empty());
        }
    }
}

TEST_F(ContinuousControllerTest, UpdateNewObjectSendsEachParameter)
{
    // This driver does not store what SetRange gives it.
    cFakeRotary rotary("Rotary", 100, 900, false);
    cRecordingObject s("S", 3);
    cContinuousController &controller = *rotary.GetController();
    // 0x1234 is 4660, well above the upper end of 900, and is possible because the test writes it
    // directly. Its two different bytes also show the byte order.
    rotary.value = 0x1234;
    rotary.touched = 1;
    Tick();
    // The driver keeps its range ends, whatever the range message says.
    Send(controller.GetHandle(), s.GetHandle(), M_CONTINUOUS_CONTROLLER_RANGE, {0, 10, 0, 20});
    // No Tick may follow before the cases below. The range message may have made the driver limit
    // its value, and a scan would replace the stored 0x1234 with that.
    Deliver();

    struct Case {
        uint16_t source;
        std::vector<uint8_t> payload;
    };
    // 900 is 0x0384, hence 03 84. Had the range answer come from the message instead of the
    // driver, it would read 10 and 20.
    const Case cases[] = {
        {M_CONTINUOUS_CONTROLLER_VALUE, {0x12, 0x34}}, // the stored value, not yet rescanned
        {M_CONTINUOUS_CONTROLLER_TOUCHED, {0x01}},
        {M_CONTINUOUS_CONTROLLER_RANGE, {0x00, 100, 0x03, 0x84}}, // construction ends 100, 900
    };
    for (const Case &c : cases) {
        s.ClearReceived();
        // The last argument, updateNow, asks for the present value along with the subscription, so
        // one message is expected without any scan.
        Subscribe(controller, s, c.source, 0x8002, 255);
        Deliver();
        const auto got = Parameters(s);
        ASSERT_EQ(got.size(), 1u) << c.source;
        EXPECT_EQ(got[0].method, 0x8002);
        EXPECT_EQ(got[0].source, controller.GetHandle());
        EXPECT_EQ(got[0].payload, c.payload) << c.source;
    }
    EXPECT_NO_REPORTS(Sink());

    s.ClearReceived();
    // 0x8003 is a parameter the controller does not have, while 0x8000 is just the inform method
    // to answer with. Nothing may be sent and the call is reported.
    controller.UpdateNewObject(0, s.GetHandle(), 0x8000, 0x8003);
    Deliver();
    EXPECT_EQ(s.ReceivedCount(), 0u);
    ASSERT_EQ(Sink().Boxes().size(), 1u);
    EXPECT_EQ(Sink().Boxes()[0].message, "Method undefined at this level");
    EXPECT_EQ(Sink().Boxes()[0].unit, "contctrl");
}

// Sends one message that writes a read-only parameter and two that are a byte short. None may
// change the driver or reach a subscriber.
TEST_F(ContinuousControllerTest, TouchedIsReadOnlyAndShortMessagesAreIgnored)
{
    cFakeRotary rotary("Rotary", 0, 1000);
    cRecordingObject s1("S1"), s2("S2");
    const cNetObject &controller = *rotary.GetController();
    Subscribe(controller, s2, M_CONTINUOUS_CONTROLLER_VALUE, 0x8000);
    Subscribe(controller, s2, M_CONTINUOUS_CONTROLLER_RANGE, 0x8001);
    Subscribe(controller, s2, M_CONTINUOUS_CONTROLLER_TOUCHED, 0x8002);
    rotary.value = 7;
    Deliver();
    Tick();

    // The sender is s1 and the subscriber s2, so the missing echo to a sender cannot be what keeps
    // s2 silent.
    Send(controller.GetHandle(), s1.GetHandle(), M_CONTINUOUS_CONTROLLER_TOUCHED, {1});
    // A value needs two bytes and a range four; these carry one and three.
    Send(controller.GetHandle(), s1.GetHandle(), M_CONTINUOUS_CONTROLLER_VALUE, {0x01});
    Send(controller.GetHandle(), s1.GetHandle(), M_CONTINUOUS_CONTROLLER_RANGE, {0, 1, 0});
    Deliver();

    const auto reports = Sink().Boxes();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].message, "M_CONTINUOUS_CONTROLLER_TOUCHED - is read only");
    EXPECT_EQ(reports[1].message, "Message too short, Method = 8000, Length = 1\r\nObjectName = Rotary");
    EXPECT_EQ(reports[2].message, "Message too short, Method = 8002, Length = 3\r\nObjectName = Rotary");
    EXPECT_EQ(reports[2].unit, "contctrl");
    // Checking the value alone would miss a call that set 7 again, so the calls are counted too.
    EXPECT_EQ(rotary.setValueCalls, 0);
    EXPECT_EQ(rotary.value, 7);
    EXPECT_EQ(rotary.ControllerRangeUpper, 1000);
    EXPECT_TRUE(Parameters(s2).empty());
}

using SwitchObjectTest = ControlTest;

// The switch follows the same rules as the continuous controller: the first scan learns, later
// scans send changes, and a set state goes to everyone but its sender.
TEST_F(SwitchObjectTest, ScanInformsOncePerChangeAndSetStateIsNotEchoed)
{
    cFakeSwitch flatten("Flatten");
    cRecordingObject s1("S1"), s2("S2");
    const cSwitchObject &object = *flatten.GetSwitchObject();
    Subscribe(object, s1, M_SWITCH_STATE, 0x8000);
    Subscribe(object, s2, M_SWITCH_STATE, 0x8000);
    flatten.state = 1;
    Deliver();
    Tick(); // first scan
    EXPECT_TRUE(Parameters(s1).empty());

    // Each change gets a Tick of its own. Going to 0 and back to 1 between two scans would look
    // like no change, since a scan compares just the present state with the stored one.
    flatten.state = 0;
    Tick();
    flatten.state = 1;
    Tick();
    Tick(); // stays at 1
    for (const cRecordingObject *s : {&s1, &s2}) {
        const auto got = Parameters(*s);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].payload, std::vector<uint8_t>{0x00});
        EXPECT_EQ(got[1].payload, std::vector<uint8_t>{0x01});
        EXPECT_EQ(got[1].source, object.GetHandle());
    }

    // An on/off switch set to 2: the others get 2 as sent, the stored state
    // is the driver's, so the next scan sees no change.
    s1.ClearReceived();
    s2.ClearReceived();
    // From here the driver limits 2 to min(2, 1) = 1, the state it already has.
    flatten.maxState = 1;
    Send(object.GetHandle(), s1.GetHandle(), M_SWITCH_STATE, {2});
    Deliver();
    EXPECT_EQ(flatten.state, 1);
    EXPECT_EQ(object.GetStoredState(), 1);
    EXPECT_TRUE(Parameters(s1).empty());
    ASSERT_EQ(Parameters(s2).size(), 1u);
    EXPECT_EQ(Parameters(s2)[0].payload, std::vector<uint8_t>{0x02});
    Tick();
    EXPECT_EQ(Parameters(s2).size(), 1u);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(SwitchObjectTest, AChangeAfterAStateSetBeforeTheFirstScanIsInformed)
{
    cFakeSwitch flatten("Flatten");
    cRecordingObject s1("S1"), s2("S2");
    const cSwitchObject &object = *flatten.GetSwitchObject();
    Subscribe(object, s1, M_SWITCH_STATE, 0x8000);
    Deliver();
    // The fake is at 0 already, so this changes nothing in the driver. It does give the object a
    // known state for the first scan to compare with.
    Send(object.GetHandle(), s2.GetHandle(), M_SWITCH_STATE, {0});
    Deliver();
    // Drops the 0 that s1 received as a subscriber, leaving room for the scan's message alone.
    s1.ClearReceived();

    flatten.state = 1; // pressed before any scan
    Tick();
    ASSERT_EQ(Parameters(s1).size(), 1u);
    EXPECT_EQ(Parameters(s1)[0].payload, std::vector<uint8_t>{0x01});
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(SwitchObjectTest, UpdateNewObjectAndShortMessage)
{
    cFakeSwitch flatten("Flatten");
    cRecordingObject s("S");
    cSwitchObject &object = *flatten.GetSwitchObject();
    flatten.state = 3;
    Tick();
    // updateNow 1 brings the stored state at once, as 255 does in the controller's test.
    Subscribe(object, s, M_SWITCH_STATE, 0x8000, 1);
    Deliver();
    ASSERT_EQ(Parameters(s).size(), 1u);
    EXPECT_EQ(Parameters(s)[0].payload, std::vector<uint8_t>{0x03});

    // This direct call reports at once, while the empty message sent next is handled in Deliver.
    // That fixes the order of the two reports checked below.
    object.UpdateNewObject(0, s.GetHandle(), 0x8000, 0x8001);
    Send(object.GetHandle(), s.GetHandle(), M_SWITCH_STATE, {});
    Deliver();
    // Still the one message from the subscription: neither the unknown parameter nor the empty
    // message produced an answer.
    EXPECT_EQ(Parameters(s).size(), 1u);
    EXPECT_EQ(flatten.state, 3);
    const auto reports = Sink().Boxes();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Method undefined at this level");
    EXPECT_EQ(reports[0].unit, "switch");
    EXPECT_EQ(reports[1].message, "Message too short, Method = 8000, Length = 0\r\nObjectName = Flatten");
    EXPECT_EQ(reports[1].unit, "switch");
}

using AudioDriverTest = ControlTest;

TEST_F(AudioDriverTest, DeletingTheDriverUnregistersAndTellsTheDeleteList)
{
    cRecordingObject watcher("Watcher");
    // Kept outside the block because the object that could tell its handle is gone by the time it
    // is needed.
    uint16_t handle = 0;
    {
        cFakeSwitch flatten("Flatten");
        handle = flatten.GetSwitchObject()->GetHandle();
        ASSERT_EQ(Router().ObjectAt(handle), flatten.GetNetObject());
        // The message carries no payload; the watcher is entered on the delete list as its source.
        Send(handle, watcher.GetHandle(), M_ADD_DELETE_ITEM);
        Deliver();
    }
    // The handle is free as soon as the driver is gone, before anything is delivered. The notice
    // to the watcher is still queued and needs the Deliver below.
    EXPECT_EQ(Router().ObjectAt(handle), nullptr);
    Deliver();
    const auto deleted = watcher.ReceivedWith(M_OBJECT_DELETED);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].source, handle);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(AudioDriverTest, DriverThatStillOwnsItsObjectIsReported)
{
    // Takes a net object but does not call DeleteNetObject in a destructor, which is the mistake
    // the base class has to report.
    struct cCareless : cAudioDriver {
        explicit cCareless(cNetObject *object) { mNetObject = object; }
    };
    // The driver does not free the object, so the test keeps the pointer and deletes it at the
    // end.
    cRecordingObject *object = new cRecordingObject("Kept");
    {
        cCareless driver(object);
    }
    ASSERT_EQ(Sink().Boxes().size(), 1u);
    EXPECT_EQ(Sink().Boxes()[0].message, "ERROR - The audio object should have been destroyed by now");
    EXPECT_EQ(Sink().Boxes()[0].unit, "audiodrv");
    EXPECT_TRUE(object->IsRegistered()); // left alone
    delete object;
}

} // namespace
