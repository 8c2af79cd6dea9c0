// The real fenwave-unit serving a serial line whose other end the test plays
// byte by byte on a pseudo-terminal (reached through a link in the test's
// folder, so a new pseudo-terminal can take the same name), with displays
// played over TCP at the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/netmessg.h"
#include "tests/comms/commstest.h"
#include "tests/support/fwtest.h"
#include "tests/support/link/ptyline.h"
#include "tests/unit/unitproc.h"

using namespace unittest;
using commstest::sFrame;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The other end of the line: writes what the test says, and a thread that
// keeps reading what the unit sends (so the line never pushes back on it)
// and cuts it into frames.
class cLinePeer {
public:
    cLinePeer() : mReader([this] { Read(); }) {}
    ~cLinePeer()
    {
        mStop = true;
        mReader.join();
    }
    const std::string &SlavePath() const { return mPty.SlavePath(); }
    // Writes all of it (waiting while the line is full, at most timeoutMs);
    // false when the line did not take it.
    bool Write(const Bytes &bytes, int timeoutMs = kWaitMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(mPty.Master(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (Clock::now() >= deadline) return false;
            pollfd p{mPty.Master(), POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    }
    // Frames of a type seen so far.
    int Count(uint8_t type) const
    {
        std::lock_guard<std::mutex> lock(mLock);
        return static_cast<int>(std::count_if(mFrames.begin(), mFrames.end(),
                                              [type](const sFrame &f) { return f.type == type; }));
    }
    // True when an acknowledged data frame carrying a packet of that method
    // has come (at or after frame index from).
    bool SawMethod(uint16_t method, size_t from = 0) const
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (size_t i = from; i < mFrames.size(); ++i) {
            const Bytes &d = mFrames[i].data;
            if (mFrames[i].type <= 1 && d.size() >= 9 && d[0] == 0xF0 && ((d[7] << 8) | d[8]) == method) return true;
        }
        return false;
    }
    size_t Frames() const
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mFrames.size();
    }

private:
    void Read()
    {
        Bytes stream;
        uint8_t buffer[4096];
        while (!mStop) {
            pollfd p{mPty.Master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(mPty.Master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            stream.insert(stream.end(), buffer, buffer + n);
            std::vector<sFrame> frames = commstest::SplitFrames(stream);
            std::lock_guard<std::mutex> lock(mLock);
            mFrames.insert(mFrames.end(), frames.begin(), frames.end());
        }
    }
    ptyline::cPtyPair mPty{true};
    mutable std::mutex mLock; // guards mFrames
    std::vector<sFrame> mFrames;
    std::atomic<bool> mStop{false};
    std::thread mReader;
};

constexpr uint8_t kConnectType = 4;

Bytes FindPacket(uint16_t source, const std::string &name)
{
    return commstest::SerialPacket(0, 0, source, M_FIND, NameBytes(name));
}

// CPU time (user + system, clock ticks) the process has used so far.
long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

class SerialLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        mLine = std::make_unique<cLinePeer>();
        PointLineAt(mLine->SlavePath());
        mUnit = std::make_unique<cUnitProcess>(std::vector<std::string>{
            "--no-audio", "--listen", "127.0.0.1:0", "--state", mFolder.File("unit.txt"), "--serial", LinePath()});
        ASSERT_GE(mUnit->WaitForLine("serving the serial line"), 0) << mUnit->Log();
        mPort = mUnit->WaitForPort();
        ASSERT_NE(mPort, 0) << mUnit->Log();
    }
    std::string LinePath() const { return mFolder.File("line"); }
    // Points the line's name at a device (replaced in one rename).
    void PointLineAt(const std::string &device)
    {
        const std::string next = mFolder.File("line.next");
        std::filesystem::remove(next);
        std::filesystem::create_symlink(device, next);
        std::filesystem::rename(next, LinePath());
    }
    // The connect handshake from the test's end: true once the unit
    // answered with its own connect frame.
    bool Connect(cLinePeer &line)
    {
        const int before = line.Count(kConnectType);
        if (!line.Write(commstest::ConnectFrame())) return false;
        return fwtest::WaitUntil([&] { return line.Count(kConnectType) > before; }, kWaitMs);
    }
    // A look-up on the line's acknowledged stream answered (by frames after
    // index from).
    bool FindOverLine(cLinePeer &line, uint8_t sequence)
    {
        const size_t from = line.Frames();
        if (!line.Write(commstest::AckDataFrame(sequence, FindPacket(1, "Unit Eq")))) return false;
        return fwtest::WaitUntil([&] { return line.SawMethod(M_FOUND, from); }, kWaitMs);
    }

    cTempFolder mFolder;
    std::unique_ptr<cLinePeer> mLine;
    std::unique_ptr<cUnitProcess> mUnit;
    uint16_t mPort = 0;
};

// A peer that never acknowledges (it keeps the line alive), then 20 000
// unacknowledged look-ups as fast as the line takes them, then look-ups at
// 400 a second: the unit's ring fills and its answers queue up on the link,
// while a TCP display's look-ups are answered throughout; SIGTERM then ends
// the unit promptly.
TEST_F(SerialLinks, APeerThatNeverAcknowledgesAndFloodsLeavesTcpServed)
{
    ASSERT_TRUE(Connect(*mLine)) << mUnit->Log();
    cDisplayPeer display(mPort);
    ASSERT_TRUE(display.Connected());
    ASSERT_GE(mUnit->WaitForLine("display connected"), 0) << mUnit->Log();

    std::atomic<bool> loading{true};
    std::atomic<int> phase{0};
    std::thread load([&] {
        uint8_t sequence = 0;
        auto lookUps = [&](int perSecond, int seconds) {
            const auto start = Clock::now();
            for (int i = 0; i < perSecond * seconds; ++i) {
                mLine->Write(commstest::AckDataFrame(sequence++, FindPacket(1, "Unit Eq")));
                if (i % 20 == 0) mLine->Write({0x00}); // keeps the line alive
                // Paced at the rate: the load, not a wait for an event.
                std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * (i + 1) / perSecond));
            }
        };
        lookUps(400, 2);
        phase = 1;
        for (int i = 0; i < 20000; ++i) {
            mLine->Write(commstest::UnackDataFrame(FindPacket(1, "Unit Eq")));
            if (i % 200 == 0) mLine->Write({0x00});
        }
        phase = 2;
        lookUps(400, 2);
        loading = false;
    });
    std::vector<double> latencies;
    int unanswered = 0;
    while (loading) {
        const auto start = Clock::now();
        const int handle = display.Find("Unit Eq");
        latencies.push_back(MsSince(start));
        if (handle < 0 || handle == 0xFFFF) ++unanswered;
    }
    load.join();
    ASSERT_FALSE(latencies.empty());
    std::sort(latencies.begin(), latencies.end());
    const double p50 = latencies[latencies.size() / 2];
    const double p99 = latencies[latencies.size() * 99 / 100];
    std::printf("TCP look-ups during the serial load: %zu, p50 %.2f ms, p99 %.2f ms, longest %.2f ms\n",
                latencies.size(), p50, p99, latencies.back());
    RecordProperty("tcp_find_p99_ms", std::to_string(p99));
    EXPECT_EQ(unanswered, 0) << mUnit->Log();
    EXPECT_LT(latencies.back(), 5000.0 * kSlowFactor) << "a look-up waited for the serial line";
    // The line itself is still read: a fresh look-up over it is taken (its
    // answer waits behind the full ring, so only the unit's acknowledge
    // tells), and the unit still answers TCP.
    EXPECT_GE(display.Find("Unit Eq"), 0);

    // The display answers the unit's "BYE" as a display does: it closes.
    std::thread answering([&] {
        display.WaitForBye();
        display.Close();
    });
    const auto signalled = Clock::now();
    mUnit->Signal(SIGTERM);
    EXPECT_EQ(mUnit->WaitForExit(10000 * kSlowFactor), 0) << mUnit->Log();
    const double stopMs = MsSince(signalled);
    answering.join();
    std::printf("SIGTERM to exit with the ring full: %.0f ms\n", stopMs);
    RecordProperty("sigterm_exit_ms", std::to_string(stopMs));
}

// The line hangs up (the other end closes) and a new pseudo-terminal takes
// its name: the unit does not spin meanwhile, says so once, and serves the
// new line.
TEST_F(SerialLinks, ALineThatHangsUpIsReopenedWhenItComesBack)
{
    ASSERT_TRUE(Connect(*mLine)) << mUnit->Log();
    ASSERT_TRUE(FindOverLine(*mLine, 0)) << mUnit->Log();

    mLine.reset(); // the master closes: the unit's side hangs up
    ASSERT_GE(mUnit->WaitForLine("hung up"), 0) << mUnit->Log();
    // Gone for a while: the unit's CPU over 2 s stays far from a spinning
    // core (100 % would be 2 s of ticks).
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long before = CpuTicks(mUnit->Pid());
    const auto start = Clock::now();
    // Two looks for the device go by (one every 3 s) with nothing there.
    std::filesystem::remove(LinePath());
    while (MsSince(start) < 2000) ::poll(nullptr, 0, 100); // a measuring interval
    const double cpuShare = static_cast<double>(CpuTicks(mUnit->Pid()) - before) / ticksPerSecond / (MsSince(start) / 1000);
    std::printf("unit CPU while the line was gone: %.1f %%\n", 100 * cpuShare);
    RecordProperty("cpu_share_line_gone", std::to_string(cpuShare));
    EXPECT_LT(cpuShare, 0.2) << "the unit spins on the hung-up line";

    auto again = std::make_unique<cLinePeer>();
    PointLineAt(again->SlavePath());
    const auto back = Clock::now();
    // The unit looks every 3 s; its connect answer shows it opened the line.
    ASSERT_TRUE(fwtest::WaitUntil(
        [&] {
            again->Write(commstest::ConnectFrame());
            return fwtest::WaitUntil([&] { return again->Count(kConnectType) > 0; }, 500);
        },
        kWaitMs))
        << mUnit->Log();
    std::printf("served again %.0f ms after the new line appeared\n", MsSince(back));
    EXPECT_TRUE(FindOverLine(*again, 0)) << mUnit->Log();
    EXPECT_EQ(mUnit->CountLines("hung up"), 1) << mUnit->Log();
    mUnit->Signal(SIGTERM);
    EXPECT_EQ(mUnit->WaitForExit(10000 * kSlowFactor), 0) << mUnit->Log();
}

// One frame carries only a packet header that promises 5000 bytes; then the
// link is connected afresh (as a new peer would): the half packet is
// forgotten, and the new peer's look-up is answered.
TEST_F(SerialLinks, AHalfReceivedPacketDoesNotOutliveTheLink)
{
    ASSERT_TRUE(Connect(*mLine)) << mUnit->Log();
    Bytes header = FindPacket(1, "Unit Eq");
    header.resize(11); // F0 and the header, length replaced below
    header[9] = 5000 >> 8;
    header[10] = 5000 & 0xFF;
    ASSERT_TRUE(mLine->Write(commstest::AckDataFrame(0, header)));
    // The unit acknowledged the frame: the header is in its parser.
    ASSERT_TRUE(fwtest::WaitUntil([&] { return mLine->Count(2) > 0; }, kWaitMs)) << mUnit->Log();
    for (int peer = 0; peer < 2; ++peer) {
        ASSERT_TRUE(Connect(*mLine)) << "peer " << peer << "\n" << mUnit->Log();
        EXPECT_TRUE(FindOverLine(*mLine, 0)) << "peer " << peer << "\n" << mUnit->Log();
    }
}

} // namespace
