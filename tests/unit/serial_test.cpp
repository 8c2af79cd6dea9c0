// A display and the real fenwave-unit joined by a serial line: two
// pseudo-terminals with the test relaying bytes between their masters, so
// each program sees a line of its own.  Both ends of the connect handshake
// and the switch to 57600 baud run in the programs themselves; the test only
// carries bytes.  The display's EQ assembly (builder, intermediate, remote
// link to "COM1/Unit Eq") runs in this process.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "comms/connthrd.h"
#include "comms/netconnt.h"
#include "eq/eqpreset.h"
#include "tests/unit/displayeq.h"
#include "tests/support/fwtest.h"
#include "tests/unit/unitproc.h"

using namespace unittest;
using unit::cRemoteEqLink;

namespace {

constexpr int kLinkWaitMs = kWaitMs + 2 * cRemoteEqLink::kRetryMs;

// Two pseudo-terminals whose masters the relay thread joins.
class cSerialRelay {
public:
    cSerialRelay()
    {
        for (sEnd &end : mEnds) {
            char name[128] = {};
            if (::openpty(&end.master, &end.slave, name, nullptr, nullptr) != 0) return;
            end.path = name;
            // Raw, so the line discipline passes every byte unchanged.
            termios t{};
            ::tcgetattr(end.slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(end.slave, TCSANOW, &t);
        }
        mThread = std::thread([this] { Relay(); });
    }
    ~cSerialRelay()
    {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        for (sEnd &end : mEnds) {
            if (end.master >= 0) ::close(end.master);
            if (end.slave >= 0) ::close(end.slave);
        }
    }
    const std::string &Path(int end) const { return mEnds[end].path; }
    uint64_t Carried() const { return mCarried.load(); }

private:
    struct sEnd {
        int master = -1;
        int slave = -1; // kept open so a master never sees a hang-up
        std::string path;
    };
    void Relay()
    {
        uint8_t buffer[4096];
        while (!mStop) {
            pollfd fds[2] = {{mEnds[0].master, POLLIN, 0}, {mEnds[1].master, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(mEnds[i].master, buffer, sizeof buffer);
                if (n <= 0) continue;
                ssize_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(mEnds[1 - i].master, buffer + done, static_cast<size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
                mCarried += static_cast<uint64_t>(n);
            }
        }
    }
    sEnd mEnds[2];
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mCarried{0};
};

class SerialUnit : public fwtest::cRouterTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(mRelay.Path(0).empty());
        ::setenv("FENWAVE_COM1", mRelay.Path(1).c_str(), 1);
        InstallConnectionTable();
        SetConnectFailureBox(false);
        preset::sEqState seeded = preset::flatState();
        seeded.bands[0].gain = -5 * 256;
        ASSERT_TRUE(preset::writeFileAtomically(mFolder.File("unit.txt"), preset::formatPreset(seeded)).ok);
        mUnit = std::make_unique<cUnitProcess>(std::vector<std::string>{"--no-audio", "--listen", "127.0.0.1:0",
                                                                        "--state", mFolder.File("unit.txt"),
                                                                        "--serial", mRelay.Path(0)});
        ASSERT_GE(mUnit->WaitForLine("serving the serial line"), 0) << mUnit->Log();
        ASSERT_GE(mUnit->WaitForLine("listening on"), 0) << mUnit->Log();
        cRouterTest::SetUp();
        mEq = std::make_unique<sDisplayEq>("COM1", nullptr);
    }
    void TearDown() override
    {
        mEq.reset();
        cRouterTest::TearDown(); // closes the serial link (disconnect frame)
        mUnit.reset();
        SetConnectFailureBox(true);
        ::unsetenv("FENWAVE_COM1");
    }
    int16_t Gain(uint8_t band) { return mEq->Band(band).gain; }

    cSerialRelay mRelay;
    cTempFolder mFolder;
    std::unique_ptr<cUnitProcess> mUnit;
    std::unique_ptr<sDisplayEq> mEq;
};

TEST_F(SerialUnit, LinkComesUpFromBothEndsAndAChangeCrossesIt)
{
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mEq->link->State() == cRemoteEqLink::eState::kLinked; }, kLinkWaitMs))
        << mUnit->Log() << Sink().Describe(5);
    // Both ends switched to the link rate in the handshake.
    EXPECT_EQ(GetSerialLinkBaudRate(1), 57600u);
    // The unit's state came over the line.
    EXPECT_TRUE(fwtest::WaitUntil([&] { return Gain(0) == -5 * 256; }, kWaitMs));

    // A control's change crosses the line to the unit's EQ, which saves it.
    mEq->SendGain(3, 3 * 256);
    EXPECT_TRUE(fwtest::WaitUntil(
        [&] {
            const preset::sReadResult saved = preset::readPresetFile(mFolder.File("unit.txt"));
            return saved.loaded && saved.state.bands[3].gain == 3 * 256 && saved.state.bands[0].gain == -5 * 256;
        },
        kWaitMs))
        << mUnit->Log();
    EXPECT_GT(mRelay.Carried(), 0u);
    EXPECT_EQ(Sink().Count(), 0u) << Sink().Describe(5);
}

} // namespace
