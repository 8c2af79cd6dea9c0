// Switches and their drivers: hit test, drag-off cases, latching at press or
// release, posted messages, and the six drivers' state rules.
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <thread>

#include <gtest/gtest.h>

#include "widgets/combolistswtdrv.h"
#include "widgets/exclusiveswtdrv.h"
#include "tests/support/fwtest.h"
#include "widgets/latchingswitch.h"
#include "widgets/messagepostinglatchingswitch.h"
#include "widgets/messagepostingswitch.h"
#include "widgets/multipoleswtdriver.h"
#include "widgets/netlatchingswitchdrv.h"
#include "widgets/netpostinglatchingswitchdrv.h"
#include "widgets/widgetevents.h"
#include "tests/widgets/widgettest.h"
#include "widgets/winnetswitchdrv.h"
#include "widgets/winswitch.h"

using namespace wtest;

namespace {

// Every look has a colour of its own, so one pixel is enough to tell which picture a switch is
// showing.
const QRgb kUp = qRgb(10, 0, 0), kDown = qRgb(20, 0, 0);
const QRgb kOff = qRgb(0, 10, 0), kOnPressed = qRgb(0, 20, 0), kOn = qRgb(0, 30, 0),
           kOffPressed = qRgb(0, 40, 0);

// Switches get pointers to these pictures. The tests declare the pictures before the switches or
// keep them in the fixture, so the pictures are destroyed last.
struct sPictures {
    QImage up = Solid(80, 20, kUp), down = Solid(80, 20, kDown);
    QImage off = Solid(30, 16, kOff), onPressed = Solid(30, 16, kOnPressed),
           on = Solid(30, 16, kOn), offPressed = Solid(30, 16, kOffPressed);
};

// The pictures are of one colour, so any point inside them will do. The pixel comes back without
// its alpha byte, which is why the expected colours are masked with 0xFFFFFF.
QRgb Look(QWidget *w)
{
    return PixelOf(w, 3, 3);
}

class cCountingSwitch : public cSwitch {
public:
    using cSwitch::cSwitch;
    void Clicked() override { ++clicks; }
    int clicks = 0;
};

// Keeps the order of the reported states and what IsOn says while the hook runs, which shows
// whether the new state is stored before or after the call.
class cRecordingLatch : public cLatchingSwitch {
public:
    using cLatchingSwitch::cLatchingSwitch;
    void StateChanged(bool s) override
    {
        changes.push_back(s);
        stateDuringHook = IsOn();
    }
    std::vector<bool> changes;
    bool stateDuringHook = false;
};

// The picture covers 0 to 79 across and 0 to 19 down, yet 80 and 20 still count as over the
// switch. There is no such margin on the low side: -1 is off.
TEST(Switch, HitTestCountsOnePixelPastTheEdge)
{
    sPictures p;
    cSwitch s(nullptr, 0, 0, &p.up, &p.down);
    struct sCase {
        QPoint at;
        bool over;
    } cases[] = {{{0, 0}, true},   {{80, 20}, true},  {{81, 10}, false},
                 {{40, 21}, false}, {{-1, 10}, false}, {{40, -1}, false}};
    for (const sCase &c : cases)
        EXPECT_EQ(s.HitTest(c.at), c.over) << c.at.x() << "," << c.at.y();
}

TEST(Switch, MomentaryClickAndDragOff)
{
    sPictures p;
    QWidget parent;
    auto *s = new cCountingSwitch(&parent, 450, 30, &p.up, &p.down);
    parent.show();
    EXPECT_EQ(s->geometry(), QRect(450, 30, 80, 20));
    EXPECT_EQ(Look(s), kUp & 0xFFFFFFu);

    Press(s, {10, 10});
    EXPECT_TRUE(s->IsPressed());
    EXPECT_EQ(Look(s), kDown & 0xFFFFFFu);
    // 82 is beyond the extra pixel at 80, so the switch goes up while the button is still held.
    Move(s, {82, 10}); // off
    EXPECT_FALSE(s->IsPressed());
    EXPECT_EQ(Look(s), kUp & 0xFFFFFFu);
    Release(s, {82, 10});
    EXPECT_EQ(s->clicks, 0) << "released off the switch";

    Press(s, {10, 10});
    Move(s, {100, 50});
    Move(s, {80, 20}); // back on, at the edge
    EXPECT_TRUE(s->IsPressed());
    Release(s, {80, 20});
    // Leaving and coming back keeps the press alive: only where the release happens decides
    // whether it is a click.
    EXPECT_EQ(s->clicks, 1);
    EXPECT_FALSE(s->IsPressed());
    EXPECT_FALSE(s->IsTracking());
    Move(s, {10, 10}); // no button: nothing
    EXPECT_FALSE(s->IsPressed());
}

// The press shows the pressed look of the old state and changes nothing. The release toggles, but
// only over the switch, and {30, 16} is the last point that still counts for a 30 x 16 picture.
TEST(Switch, LatchingOnReleaseToggleOnlyOverTheSwitch)
{
    sPictures p;
    cRecordingLatch s(nullptr, 0, 0, &p.off, &p.onPressed, &p.on, &p.offPressed, false);
    s.show();
    Press(&s, {5, 5});
    EXPECT_FALSE(s.IsOn());
    EXPECT_EQ(Look(&s), kOffPressed & 0xFFFFFFu);
    Move(&s, {40, 5});
    EXPECT_EQ(Look(&s), kOff & 0xFFFFFFu);
    Release(&s, {40, 5});
    EXPECT_FALSE(s.IsOn());
    EXPECT_TRUE(s.changes.empty());

    Press(&s, {5, 5});
    Release(&s, {30, 16});
    EXPECT_TRUE(s.IsOn());
    EXPECT_EQ(s.changes, std::vector<bool>{true});
    EXPECT_EQ(Look(&s), kOn & 0xFFFFFFu);
}

// The state changes with the press, so dragging off to {31, 17} cannot take it back, and the
// release adds no second change.
TEST(Switch, LatchingOnPressHasToggledBeforeTheDragOff)
{
    sPictures p;
    cRecordingLatch s(nullptr, 0, 0, &p.off, &p.onPressed, &p.on, &p.offPressed, true);
    s.show();
    Press(&s, {5, 5});
    EXPECT_TRUE(s.IsOn());
    EXPECT_EQ(Look(&s), kOnPressed & 0xFFFFFFu);
    Move(&s, {31, 17});
    Release(&s, {31, 17});
    EXPECT_TRUE(s.IsOn());
    EXPECT_EQ(s.changes, std::vector<bool>{true});
    Press(&s, {5, 5});
    Release(&s, {5, 5});
    EXPECT_FALSE(s.IsOn());
    EXPECT_EQ(s.changes, (std::vector<bool>{true, false}));
}

// StateChanged gets the new state as its argument while IsOn still returns the old one, so an
// override has to use the argument.
TEST(Switch, SetStateCallsTheHookOnlyOnAChangeAndBeforeStoring)
{
    sPictures p;
    cRecordingLatch s(nullptr, 0, 0, &p.off, &p.onPressed, &p.on, &p.offPressed, false);
    s.show();
    s.SetState(false);
    EXPECT_TRUE(s.changes.empty());
    s.SetState(true);
    EXPECT_EQ(s.changes, std::vector<bool>{true});
    EXPECT_FALSE(s.stateDuringHook) << "the hook sees the old state";
    // Set on from code while the button is held: the on-pressed look.
    s.SetState(false);
    Press(&s, {5, 5});
    s.SetState(true);
    EXPECT_EQ(Look(&s), kOnPressed & 0xFFFFFFu);
    // The release toggles the state as it is at that moment, not as it was at the press: set on
    // during the hold, it goes off.
    Release(&s, {5, 5}); // latches on release: toggles back off
    EXPECT_FALSE(s.IsOn());
}

// The pressed flag is set in the calling thread and can be read at once. The picture follows when
// the GUI thread handles the posted event.
TEST(Switch, SetPressedFromAnotherThreadPostsTheRedraw)
{
    sPictures p;
    cSwitch s(nullptr, 0, 0, &p.up, &p.down);
    s.show();
    Drain();
    std::thread poll([&] { s.SetPressed(true); });
    poll.join();
    EXPECT_TRUE(s.IsPressed());
    Drain();
    EXPECT_EQ(Look(&s), kDown & 0xFFFFFFu);
}

TEST(Switch, PostingSwitchesPostExactlyOneMessagePerClickOrToggle)
{
    sPictures p;
    QWidget parent;
    QObject target;
    // The first two switches post to a separate target and the latching one to its parent, so each
    // receiver is recorded on its own.
    cEventRecorder toTarget(&target), toParent(&parent);
    auto *general = new cGeneralMessagePostingSwitch(&parent, &target, 0, 0, &p.up, &p.down,
                                                     kWmUser + 7, 11, 22);
    // This constructor takes only an id: the message is then a command with the id in wParam and 0
    // in lParam.
    auto *dialog = new cGeneralMessagePostingSwitch(&parent, &target, 1234, &p.up, &p.down);
    auto *latch = new cMessagePostingLatchingSwitch(&parent, 100, 0, &p.off, &p.onPressed, &p.on,
                                                    &p.offPressed, kWmUser + 9, false);
    Press(general, {5, 5});
    Release(general, {5, 5});
    Press(general, {5, 5});
    Move(general, {90, 5});
    Release(general, {90, 5}); // dragged off: no message
    Press(dialog, {5, 5});
    Release(dialog, {5, 5});
    Press(latch, {5, 5});
    // The click turns the latch on and posts wParam 1. The first SetState changes nothing, and the
    // second posts 0, so two messages are expected in all.
    Release(latch, {5, 5});
    latch->SetState(true); // no change: nothing
    latch->SetState(false);
    // Messages are posted, not sent, so neither recorder has them before the queue is drained.
    Drain();
    ASSERT_EQ(toTarget.messages.size(), 2u);
    EXPECT_EQ(toTarget.messages[0].message, kWmUser + 7);
    EXPECT_EQ(toTarget.messages[0].wParam, 11u);
    EXPECT_EQ(toTarget.messages[0].lParam, 22u);
    EXPECT_EQ(toTarget.messages[1].message, kWmCommand);
    EXPECT_EQ(toTarget.messages[1].wParam, 1234u);
    EXPECT_EQ(toTarget.messages[1].lParam, 0u);
    ASSERT_EQ(toParent.messages.size(), 2u);
    EXPECT_EQ(toParent.messages[0].message, kWmUser + 9);
    EXPECT_EQ(toParent.messages[0].wParam, 1u);
    EXPECT_EQ(toParent.messages[1].wParam, 0u);
    EXPECT_EQ(toParent.messages[1].lParam, 0u);
}

TEST(Switch, AccessibleStates)
{
    sPictures p;
    cSwitch momentary(nullptr, 0, 0, &p.up, &p.down);
    // No accessible name is set, so the object name serves as the name that is read out.
    momentary.setObjectName(QStringLiteral("Flatten"));
    cLatchingSwitch latch(nullptr, 0, 0, &p.off, &p.onPressed, &p.on, &p.offPressed, false);
    QAccessibleInterface *m = QAccessible::queryAccessibleInterface(&momentary);
    QAccessibleInterface *l = QAccessible::queryAccessibleInterface(&latch);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(m->role(), QAccessible::Button);
    EXPECT_EQ(m->text(QAccessible::Name), QStringLiteral("Flatten"));
    EXPECT_FALSE(m->state().pressed);
    momentary.SetPressed(true);
    EXPECT_TRUE(m->state().pressed);
    // A momentary switch reports a pressed state; a latching one is checkable, its state being the
    // check mark and also the words of its value.
    EXPECT_TRUE(l->state().checkable);
    EXPECT_FALSE(l->state().checked);
    latch.SetState(true);
    EXPECT_TRUE(l->state().checked);
    EXPECT_EQ(l->text(QAccessible::Value), QStringLiteral("on"));
}

// The drivers, with a router and delivery by hand.
class SwitchDriverTest : public fwtest::cManualRouterTest {
protected:
    void TearDown() override
    {
        // Checked after each driver test: a report in the sink fails the test even if its own
        // expectations were met.
        EXPECT_NO_REPORTS(Sink());
        fwtest::cManualRouterTest::TearDown();
    }
    // Sends M_SWITCH_STATE with state to the driver's switch object.
    void SendState(cSwitchBaseDriver &driver, uint8_t state)
    {
        // Goes through the router to the switch object instead of calling the driver. Nothing
        // moves until Deliver runs, so the state has been handled when this returns.
        SendNetMessage(fwtest::MakeMessage(0, driver.GetSwitchObject()->GetHandle(), 99,
                                           M_SWITCH_STATE, {state}));
        Deliver();
    }
    sPictures p;
};

TEST_F(SwitchDriverTest, MomentaryDriverStateIsTheHeldButton)
{
    QWidget parent;
    auto *flatten = new cWinTarvoNetSwitchDriver(&parent, "Flatten Switch", 450, 30, &p.up, &p.down);
    parent.show();
    EXPECT_EQ(flatten->objectName(), QStringLiteral("Flatten Switch"));
    EXPECT_EQ(flatten->GetState(), 0);
    Press(flatten, {1, 1});
    EXPECT_EQ(flatten->GetState(), 1);
    // The state is that of the switch, not of the mouse button: dragged off it reads 0, and back
    // on it reads 1, with the button down throughout.
    Move(flatten, {100, 1});
    EXPECT_EQ(flatten->GetState(), 0);
    Move(flatten, {1, 1});
    EXPECT_EQ(flatten->GetState(), 1);
    Release(flatten, {1, 1});
    EXPECT_EQ(flatten->GetState(), 0);
    // Any value other than 0 means pressed: 3 is stored as 1. The redraw is posted, hence the
    // Drain before the look is checked.
    SendState(*flatten, 3);
    EXPECT_TRUE(flatten->IsPressed());
    Drain();
    EXPECT_EQ(Look(flatten), kDown & 0xFFFFFFu);
    EXPECT_EQ(flatten->GetSwitchObject()->GetStoredState(), 1);
}

// The press action of a polled momentary switch holds it down until a scan
// has read it: released between two scans, the press would go unseen.
TEST_F(SwitchDriverTest, PressActionHoldsTheSwitchUntilAScanHasReadIt)
{
    QWidget parent;
    auto *flatten = new cWinTarvoNetSwitchDriver(&parent, "Flatten Switch", 450, 30, &p.up, &p.down);
    parent.show();
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(flatten);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    ASSERT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(flatten->IsPressed());
    // Twenty rounds of the event loop give a release that merely waited in the queue every chance
    // to run. The switch must still be down after them.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(flatten->IsPressed()) << "no scan has read the press yet";

    // Each call is one scan, delivered in full before it returns.
    auto scan = [this] {
        SendNetMessage(fwtest::MakeMessage(0, 0, 99, M_SCAN, {}));
        Deliver();
    };
    scan();
    EXPECT_EQ(flatten->GetSwitchObject()->GetStoredState(), 1);
    // The scan allows the release, but it happens later in the event loop, so the test waits for
    // it. The second scan then reads 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flatten->IsPressed(); }, 30000)) << "released after the scan";
    scan();
    EXPECT_EQ(flatten->GetSwitchObject()->GetStoredState(), 0);
    EXPECT_FALSE(flatten->IsTracking());

    // A switch nobody polls is pressed and released at once.
    cCountingSwitch plain(&parent, 0, 0, &p.up, &p.down);
    QAccessibleInterface *b = QAccessible::queryAccessibleInterface(&plain);
    b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(plain.clicks, 1);
    EXPECT_FALSE(plain.IsPressed());
}

// Any value but 0 is on, and GetState gives it back as 1. The posting latch reports only real
// changes: of the states 0, 5 and 1 just the 5 posts, and the click then posts 0.
TEST_F(SwitchDriverTest, LatchingDriversTakeAnyNonZeroAsOn)
{
    QWidget parent;
    cEventRecorder toParent(&parent);
    auto *latch = new cTarvoNetLatchingSwitchDrv(&parent, "Latch", 0, 0, &p.off, &p.onPressed,
                                                 &p.on, &p.offPressed, true);
    auto *posting = new cTarvoNetMessagePostingLatchingSwitchDrv(
        &parent, "Posting Latch", 40, 0, &p.off, &p.onPressed, &p.on, &p.offPressed, kWmUser + 3,
        false);
    SendState(*latch, 2);
    EXPECT_TRUE(latch->IsOn());
    EXPECT_EQ(latch->GetState(), 1);
    SendState(*latch, 0);
    EXPECT_EQ(latch->GetState(), 0);

    SendState(*posting, 0); // already off: no message
    SendState(*posting, 5);
    SendState(*posting, 1); // already on: no message
    Press(posting, {2, 2});
    Release(posting, {2, 2}); // a click toggles off and posts too
    Drain();
    ASSERT_EQ(toParent.messages.size(), 2u);
    EXPECT_EQ(toParent.messages[0].message, kWmUser + 3);
    EXPECT_EQ(toParent.messages[0].wParam, 1u);
    EXPECT_EQ(toParent.messages[1].wParam, 0u);
    EXPECT_EQ(posting->GetState(), 0);
}

TEST_F(SwitchDriverTest, ComboDriverStoresAtOnceAndSelectsOnTheGuiThread)
{
    QWidget parent;
    auto *combo = new cComboListSwtDrv(&parent, "Combo", 1, 300, 5, 5, 90, 22,
                                       cComboListSwtDrv::kStyleDropDownList, 0);
    EXPECT_EQ(combo->currentIndex(), -1) << "no items yet: the initial selection has no effect";
    combo->addItems({"a", "b", "c", "d", "e"});
    // Stands in for the thread that delivers net messages. The stored state is there at once,
    // while the list's selection waits for the GUI thread.
    std::thread poll([&] { combo->SetState(3); });
    poll.join();
    EXPECT_EQ(combo->GetState(), 3);
    EXPECT_NE(combo->currentIndex(), 3);
    Drain();
    EXPECT_EQ(combo->currentIndex(), 3);
    // Choosing an entry does not change the state by itself; TakeSelection copies the index into
    // it.
    combo->setCurrentIndex(4); // the user's choice, taken by the owning window
    EXPECT_EQ(combo->GetState(), 3);
    combo->TakeSelection();
    EXPECT_EQ(combo->GetState(), 4);
    // The list ends at index 4, but the state is a value of its own and keeps 200.
    SendState(*combo, 200); // stored unchanged, selection out of the list
    EXPECT_EQ(combo->GetState(), 200);
}

class cPoles : public cMultiPoleSwtDriver {
public:
    using cMultiPoleSwtDriver::cMultiPoleSwtDriver;
    // Done in this class's destructor, while SelectPole and the list it fills still exist.
    ~cPoles() override { DeleteNetObject(); }
    void SelectPole(uint8_t pole) override { selected.push_back(pole); }
    std::vector<uint8_t> selected;
};

// The exclusive driver takes a received state as its own. The pole driver only passes it to
// SelectPole, and as the override here just records it, GetState stays at 2.
TEST_F(SwitchDriverTest, StoredStateDrivers)
{
    cExclusiveSwtDrv exclusive("Exclusive", 4);
    EXPECT_EQ(exclusive.GetState(), 4);
    SendState(exclusive, 7);
    EXPECT_EQ(exclusive.GetState(), 7);
    EXPECT_EQ(exclusive.GetSwitchObject()->GetStoredState(), 7);

    cPoles poles("Poles", 2);
    SendState(poles, 5);
    EXPECT_EQ(poles.selected, std::vector<uint8_t>{5});
    EXPECT_EQ(poles.GetState(), 2) << "mState is the derived class's to change";
}

} // namespace

// What the Flatten switch tells its subscriber over scans, for input given
// between the scans: a click too short for any scan to see it held still
// makes exactly one report of 1 (then 0), and a click that is not one (the
// pointer left the switch before the release) makes none.
TEST_F(SwitchDriverTest, MomentaryDriverReportsAClickShorterThanAScanOnce)
{
    // Held over a scan, p makes the first scan report 1 and r makes the next report 0. In psrcsss
    // the quick click comes before any scan has seen the release, so the last three scans have to
    // give 0, 1 and 0 to keep the two clicks apart. Two clicks within one period merge into one
    // report.
    struct sCase {
        const char *what;
        const char *script; // c quick click, p press, r release, o pointer off, k Space, s scan
        std::vector<uint8_t> informed;
    } cases[] = {
        {"quick click", "css", {1, 0}},
        {"held over a scan", "psrs", {1, 0}},
        {"held over scans, then a quick click", "psrcsss", {1, 0, 1, 0}},
        {"dragged off before the release", "porss", {}},
        {"two quick clicks between two scans", "ccss", {1, 0}},
        {"quick clicks in two scan periods", "cscsss", {1, 0, 1, 0}},
        {"Space on the focused switch", "kss", {1, 0}},
    };
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget parent;
        auto *flatten = new cWinTarvoNetSwitchDriver(&parent, "Flatten Switch", 0, 0, &p.up, &p.down);
        fwtest::cRecordingObject subscriber("Flatten Watcher");
        // Subscribes the recorder to the switch's state, to be told with message 0x8123, which is
        // what the results are later picked out by.
        SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, flatten->GetSwitchObject()->GetHandle(), 0,
                                          subscriber.GetHandle(), 0x8123, M_SWITCH_STATE));
        const cTarvoNetMessage scan = fwtest::MakeMessage(0, 0, kNoObject, M_SCAN);
        SendNetMessage(scan); // the first scan only learns the state
        Deliver();
        // Runs the script a letter at a time. Only s delivers anything, so all input between two
        // of them falls into the same scan period.
        for (const char *s = c.script; *s; ++s) {
            switch (*s) {
            case 'c': Press(flatten, {5, 5}); Release(flatten, {5, 5}); break;
            case 'p': Press(flatten, {5, 5}); break;
            case 'r': Release(flatten, {5, 5}); break;
            // 200 is far outside the 80 pixel picture, and the button stays down, so the release
            // that follows is not a click.
            case 'o': Move(flatten, {200, 5}); break;
            case 'k': Key(flatten, Qt::Key_Space); KeyUp(flatten, Qt::Key_Space); break;
            case 's': SendNetMessage(scan); Deliver(); break;
            }
        }
        std::vector<uint8_t> informed;
        // The first payload byte is the reported state. The order of arrival matters as much as
        // the number of reports.
        for (const fwtest::sReceived &m : subscriber.ReceivedWith(0x8123))
            informed.push_back(m.payload.at(0));
        EXPECT_EQ(informed, c.informed);
        // The subscriber is declared after the parent and so would be destroyed before the parent
        // deletes the switch. Deleting the switch here makes it go while its subscriber still
        // exists.
        delete flatten;
    }
}
