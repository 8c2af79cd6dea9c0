// Knobs, labels and switches driven from a real router's poll thread while
// the GUI thread runs its event loop and turns the same controls.
#include <QApplication>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "widgets/freqlabeldrv.h"
#include "tests/support/fwtest.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/netlatchingswitchdrv.h"
#include "widgets/netpostinglatchingswitchdrv.h"
#include "widgets/widgetevents.h"
#include "tests/widgets/widgettest.h"
#include "widgets/winnetrotarydrv.h"
#include "widgets/winnetswitchdrv.h"

using namespace wtest;

namespace {

// Fixture for tests that need a live router; everything it provides comes from the base class.
class ThreadedTest : public fwtest::cRouterTest {};

// Packs a 16-bit value as two data bytes, high byte first: 0x7D00 travels as 0x7D, 0x00. The order
// must match what the controllers read, or every expected value below would be byte-swapped.
cTarvoNetMessage ValueMessage(uint16_t handle, uint16_t method, uint16_t value)
{
    return fwtest::MakeMessage(0, handle, 900, method, {uint8_t(value >> 8), uint8_t(value & 0xFF)});
}

cTarvoNetMessage StateMessage(uint16_t handle, uint8_t state)
{
    return fwtest::MakeMessage(0, handle, 900, M_SWITCH_STATE, {state});
}

// Runs in three phases: both threads hammer the same controls, everything settles, then one known
// value per control is sent and checked. Results of the contended phase depend on timing, so the
// exact checks look only at the last values.
TEST_F(ThreadedTest, PollThreadSetsValuesWhileTheGuiTurnsAndPaints)
{
    sKnobPictures pics = MarkedKnob();
    const QImage up = Solid(80, 20, qRgb(10, 0, 0)), down = Solid(80, 20, qRgb(20, 0, 0));
    const QImage off = Solid(30, 16, qRgb(0, 10, 0)), onPressed = Solid(30, 16, qRgb(0, 20, 0)),
                 on = Solid(30, 16, qRgb(0, 30, 0)), offPressed = Solid(30, 16, qRgb(0, 40, 0));

    auto window = std::make_unique<QWidget>();
    window->resize(612, 432);
    // Filters the window's events and keeps every posted message for the checks at the end.
    cEventRecorder posted(window.get());

    // Built while delivery is held off, as the main window does.
    Router().MessagesPollLock();
    // The window is the parent of all six controls and deletes them, so these pointers hold only
    // until window.reset().
    auto *gain = new cWinNetRotaryGainLabelDrv(window.get(), "LFGainRotary", 1, &pics.background,
                                               &pics.mask, pics.Frames(), 88, 59, 336, 301, 1.0f,
                                               false, true, -70, 0x7600, 0x8A00, false, 1);
    auto *freq = new cWinNetRotaryFreqLabelDrv(window.get(), "LMFreqRotary", 1, &pics.background,
                                               &pics.mask, pics.Frames(), 88, 169, 260, 301, 1.0f,
                                               true, true, -70, 22610, 41314);
    auto *plain = new cWinNetRotaryDrv(window.get(), "PlainRotary", 1, &pics.background,
                                       &pics.mask, pics.Frames(), 88, 279, 260, 301, 0.0f, false,
                                       true, 10000, 20000);
    auto *flatten = new cWinTarvoNetSwitchDriver(window.get(), "Flatten Switch", 450, 30, &up, &down);
    auto *latch = new cTarvoNetLatchingSwitchDrv(window.get(), "Latch", 450, 60, &off, &onPressed,
                                                 &on, &offPressed, false);
    auto *posting = new cTarvoNetMessagePostingLatchingSwitchDrv(
        window.get(), "Posting Latch", 450, 90, &off, &onPressed, &on, &offPressed, kWmUser + 5,
        true);
    auto subscriber = std::make_unique<fwtest::cRecordingObject>("Gain Watcher");
    Router().MessagesPollUnLock();
    window->show();

    const uint16_t gainHandle = gain->GetController()->GetHandle();
    // The 0x8000 given here is the value that the last check looks for in what the subscriber
    // received.
    SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, gainHandle, 0, subscriber->GetHandle(), 0x8000,
                                      M_CONTINUOUS_CONTROLLER_VALUE));

    constexpr int kRounds = 20000;
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        const cTarvoNetMessage scan = fwtest::MakeMessage(0, 0, kNoObject, M_SCAN);
        for (int i = 0; i < kRounds; ++i) {
            // Holds the feeder back while the router is busy. The count is read once per round and
            // a round sends up to seven messages, so the backlog can pass 600 slightly but cannot
            // grow with kRounds.
            while (Router().GetMessagesInUse() > 600)
                std::this_thread::yield();
            // The offset runs from 0 to 5120, so the values cover 0x7600 to 0x8A00 inclusive, the
            // limits the gain knob was built with. As 37 and 5121 share no factor, 5121 rounds
            // visit each value once.
            SendNetMessage(ValueMessage(gainHandle, M_CONTINUOUS_CONTROLLER_VALUE,
                                        uint16_t(0x7600 + (i * 37) % 5121)));
            // Goes outside the knob's 22610 to 41314 on both sides: it starts at 20000, reaches
            // 65535 at i = 9107, and the cast wraps the next value, 65540, to 4.
            SendNetMessage(ValueMessage(freq->GetController()->GetHandle(),
                                        M_CONTINUOUS_CONTROLLER_VALUE, uint16_t(20000 + i * 5)));
            // Wraps as well: i = 5041 gives 65533 and i = 5042 gives 10, so this knob also gets
            // values beyond its 10000 to 20000.
            SendNetMessage(ValueMessage(plain->GetController()->GetHandle(),
                                        M_CONTINUOUS_CONTROLLER_VALUE, uint16_t(i * 13)));
            SendNetMessage(StateMessage(flatten->GetSwitchObject()->GetHandle(), uint8_t(i & 1)));
            // The latch gets 2 as well as 0 and 1, unlike the other two switches.
            SendNetMessage(StateMessage(latch->GetSwitchObject()->GetHandle(), uint8_t(i % 3)));
            SendNetMessage(StateMessage(posting->GetSwitchObject()->GetHandle(), uint8_t(i & 1)));
            if (i % 4 == 0)
                SendNetMessage(scan); // GetValue, IsTouched and GetState on the poll thread
        }
        // Set after the last send, so the GUI loop keeps working for the whole feed. Messages may
        // still be queued at this point.
        feeding = false;
    });

    // Meanwhile the GUI thread turns the knob, clicks the switches and paints.
    int turns = 0;
    // Both knobs stay pressed throughout the loop, which makes each Move below a drag that
    // competes with the values from the feeder.
    Press(gain, {20, 20});
    Press(plain, {20, 20});
    while (feeding) {
        QCoreApplication::processEvents();
        // Sweeps y from 17 to 23 around the press point, so the knobs are turned both ways and do
        // not run to one end.
        const int y = 20 + (turns % 7) - 3;
        Move(gain, {20, y});
        Move(plain, {20, y});
        Press(flatten, {3, 3});
        Release(flatten, {3, 3});
        Press(latch, {3, 3});
        Release(latch, {3, 3});
        // Painting is forced only on every 16th turn, so most of the time goes to input and event
        // delivery.
        if (++turns % 16 == 0) {
            (void)gain->grab();
            (void)latch->grab();
        }
    }
    // The knobs are let go before the final values are sent; a drag still in progress could change
    // them again.
    Release(gain, {20, 20});
    Release(plain, {20, 20});
    // No ASSERT may stand between the thread's start and this join: it would return from the test,
    // and destroying a joinable std::thread ends the program.
    feeder.join();
    // Queued router messages come first, then the GUI events they posted; draining first could
    // miss events that delivery has yet to post.
    ASSERT_TRUE(WaitForDelivery());
    Drain();

    // The last values, sent after the GUI let go of every control.
    SendNetMessage(ValueMessage(gainHandle, M_CONTINUOUS_CONTROLLER_VALUE, 0x7D00));
    SendNetMessage(ValueMessage(freq->GetController()->GetHandle(), M_CONTINUOUS_CONTROLLER_VALUE, 36706));
    SendNetMessage(ValueMessage(plain->GetController()->GetHandle(), M_CONTINUOUS_CONTROLLER_VALUE, 12345));
    SendNetMessage(StateMessage(flatten->GetSwitchObject()->GetHandle(), 1));
    SendNetMessage(StateMessage(latch->GetSwitchObject()->GetHandle(), 0));
    SendNetMessage(StateMessage(posting->GetSwitchObject()->GetHandle(), 1));
    ASSERT_TRUE(WaitForDelivery());
    Drain();

    EXPECT_GT(turns, 0);
    EXPECT_EQ(gain->GetValue(), 0x7D00);
    EXPECT_EQ(gain->EditBox()->text().toStdString(), "-3.0dB");
    // Maps the position to one of 88 frames with integer division: 150 gives 43, and 300 gives the
    // last frame, 87.
    EXPECT_EQ(gain->FrameIndex(), 87 * gain->Position() / 300);
    // Compares the frame the knob reports with the one it really paints, so a missed repaint shows
    // up here.
    EXPECT_EQ(ShownFrame(gain), gain->FrameIndex());
    EXPECT_EQ(freq->GetValue(), 36706);
    EXPECT_EQ(freq->EditBox()->text().toStdString(), "1000Hz");
    EXPECT_EQ(plain->GetValue(), 12345);
    EXPECT_EQ(ShownFrame(plain), 87 * plain->Position() / 300);
    EXPECT_EQ(flatten->GetState(), 1);
    // PixelOf clears the alpha byte, so the expected colour must lose it too; qRgb sets it to
    // 0xFF.
    EXPECT_EQ(PixelOf(flatten, 3, 3), qRgb(20, 0, 0) & 0xFFFFFFu);
    EXPECT_EQ(latch->GetState(), 0);
    EXPECT_EQ(PixelOf(latch, 3, 3), qRgb(0, 10, 0) & 0xFFFFFFu);
    EXPECT_EQ(posting->GetState(), 1);
    EXPECT_EQ(PixelOf(posting, 3, 3), qRgb(0, 30, 0) & 0xFFFFFFu);
    // Must be fatal, as back() on an empty vector is undefined. This switch is never clicked here,
    // so its states come from the router alone, and the last one sent was 1.
    ASSERT_FALSE(posted.messages.empty());
    EXPECT_EQ(posted.messages.back().message, kWmUser + 5);
    EXPECT_EQ(posted.messages.back().wParam, 1u);
    // The GUI's turns reached the subscriber through the scans.
    EXPECT_FALSE(subscriber->ReceivedWith(0x8000).empty());

    EXPECT_NO_REPORTS(Sink());
    // Goes before the subscriber, so the object registered with the gain knob outlives that knob.
    window.reset();
    subscriber.reset();
}

} // namespace
