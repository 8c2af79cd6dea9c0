// The real fenwave-unit as a child process, answering displays played by
// the test over loopback (a port the system picks at run time).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "eq/eqpreset.h"
#include "eq/veskparameq.h"
#include "framework/netmessg.h"
#include "tests/unit/unitproc.h"

using namespace unittest;

namespace {

// The unit ends within a few seconds of a signal; the bound leaves room for a
// sanitizer build on a busy machine.
constexpr int kExitMs = kWaitMs;

// Find gives this value when the unit answers M_NOT_FOUND and -1 when no answer comes, so a
// comparison with it also proves that the unit replied.
constexpr uint16_t kNotFound = 0xFFFF;

Bytes Level(int16_t level)
{
    // High byte first. The cast to unsigned comes before the shift so that a negative level is not
    // shifted as a signed number: -16 is 0xFFF0 and goes out as FF F0.
    return {static_cast<uint8_t>(static_cast<uint16_t>(level) >> 8), static_cast<uint8_t>(level & 0xFF)};
}

// M_ADD_INFORM for the EQ's level, informed with M_EQ_LEVEL to handle.
Bytes LevelSubscription(uint16_t handle)
{
    // Only bytes 2 and 3 vary: the handle, high byte first, so handle 3 gives 00 03. The informs
    // come back with that handle as their destination.
    return {0, 0, static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle), 0x80, 0x02, 0x80, 0x02, 0, 0};
}

class UnitProcess : public ::testing::Test {
protected:
    // The folder a --state file names must exist: only the default is made.
    void SetUp() override { std::filesystem::create_directories(mFolder.File("state")); }
    void StartUnit(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--no-audio", "--listen", "127.0.0.1:0", "--state", StatePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        mUnit = std::make_unique<cUnitProcess>(args);
        mPort = mUnit->WaitForPort();
        ASSERT_NE(mPort, 0) << mUnit->Log();
    }
    std::string StatePath() const { return mFolder.File("state/unit.txt"); }
    std::unique_ptr<cDisplayPeer> Connect()
    {
        auto peer = std::make_unique<cDisplayPeer>(mPort);
        EXPECT_TRUE(peer->Connected());
        return peer;
    }
    // Receives M_EQ_LEVEL informs until one carries level; true if it came.
    static bool WaitForLevel(cDisplayPeer &peer, int16_t level)
    {
        sPacket packet;
        while (peer.Read(packet)) {
            if (!packet.utility && packet.method == M_EQ_LEVEL && packet.payload == Level(level)) return true;
        }
        return false;
    }

    // Declared before mUnit and so destroyed after it: the child is killed and reaped before its
    // folder is removed.
    cTempFolder mFolder;
    std::unique_ptr<cUnitProcess> mUnit;
    uint16_t mPort = 0;
};

TEST_F(UnitProcess, TenDisplaysServedTheEleventhRefusedAndLogged)
{
    StartUnit();
    std::vector<std::unique_ptr<cDisplayPeer>> peers;
    for (int i = 0; i < 10; ++i) {
        // Waiting for the log line before the next connect ties peers[i] to connection 5 + i. The
        // slot check further down needs this: peers[3] is connection 8.
        peers.push_back(Connect());
        // Accepted in order: connection ids 5 to 14.
        ASSERT_GE(mUnit->WaitForLine("as connection " + std::to_string(5 + i)), 0) << mUnit->Log();
    }
    cDisplayPeer eleventh(mPort);
    // The refusal comes after the TCP connect, so the display sees a working connection that is
    // then closed.
    ASSERT_TRUE(eleventh.Connected());
    EXPECT_TRUE(eleventh.WaitForClose());
    EXPECT_GE(mUnit->WaitForLine("refused connection from 127.0.0.1"), 0) << mUnit->Log();
    EXPECT_GE(mUnit->WaitForLine("Error - No space for connection"), 0) << mUnit->Log();

    int eqHandle = -1;
    for (auto &peer : peers) {
        const int handle = peer->Find("Unit Eq");
        ASSERT_GT(handle, 0);
        ASSERT_NE(handle, kNotFound);
        if (eqHandle < 0) eqHandle = handle;
        EXPECT_EQ(handle, eqHandle);
    }

    // A display that leaves frees its slot for the next one.
    peers[3].reset();
    // The slot must be free before the next display connects, or that one would be refused like
    // the eleventh.
    EXPECT_GE(mUnit->WaitForLine("connection 8 gone"), 0) << mUnit->Log();
    const int accepted = mUnit->CountLines("display connected");
    cDisplayPeer next(mPort);
    // peers[3] has already logged "as connection 8", hence the start index. The look-up and the
    // count that follow show on their own that a new display was accepted.
    ASSERT_GE(mUnit->WaitForLine("as connection 8", kWaitMs, 11), 0) << mUnit->Log();
    EXPECT_EQ(next.Find("Unit Eq"), eqHandle);
    EXPECT_EQ(mUnit->CountLines("display connected"), accepted + 1);
}

TEST_F(UnitProcess, FindForNamesTheUnitDoesNotHoldIsAnsweredNotFound)
{
    StartUnit();
    auto peer = Connect();
    EXPECT_EQ(peer->Find("No Such Object", 7), kNotFound);
    EXPECT_EQ(peer->Find("Unit", 7), kNotFound);
    // A path through the unit to another unit is not followed.
    EXPECT_EQ(peer->Find("127.0.0.1/Unit Eq", 7), kNotFound);
    EXPECT_EQ(peer->Find("COM2/Unit Eq", 7), kNotFound);
    const int handle = peer->Find("Unit Eq", 7);
    EXPECT_GT(handle, 0);
    EXPECT_NE(handle, kNotFound);
    // The unit writes the line as it accepts; the test's reader may be behind.
    ASSERT_GE(mUnit->WaitForLine("display connected"), 0) << mUnit->Log();
    EXPECT_EQ(mUnit->CountLines("display connected"), 1) << mUnit->Log();
    EXPECT_EQ(mUnit->CountLines("Couldn't Initialise COM Port"), 0) << mUnit->Log();
}

TEST_F(UnitProcess, GarbageClientIsDroppedWhileOthersReceiveEveryMessage)
{
    StartUnit();
    auto changer = Connect();
    const int eq = changer->Find("Unit Eq", 1);
    ASSERT_GT(eq, 0);
    // Connections are numbered in the order they are made: the changer is 5 and the watchers 6 and
    // 7, which makes the garbage client 8 in the log checks.
    std::unique_ptr<cDisplayPeer> watchers[2] = {Connect(), Connect()};
    for (auto &w : watchers) {
        w->SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM, LevelSubscription(2));
        // The subscription is in once a look-up behind it is answered.
        ASSERT_EQ(w->Find("Unit Eq", 3), eq);
    }
    auto garbage = Connect();
    ASSERT_GE(mUnit->WaitForLine("as connection 8"), 0) << mUnit->Log();

    constexpr int kChanges = 40;
    for (int i = 1; i <= kChanges; ++i) {
        // The levels run from -16 to -640 and none repeats, so a lost, doubled or reordered
        // message shows up as a wrong payload at a known change.
        changer->SendMessage(static_cast<uint16_t>(eq), 1, M_EQ_LEVEL, Level(static_cast<int16_t>(-16 * i)));
        // Sent after change 20 of 40, so the watchers have messages due both before and after the
        // bad bytes.
        if (i == kChanges / 2) garbage->SendRaw({'h', 'e', 'l', 'l', 'o', 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x55});
    }
    EXPECT_TRUE(garbage->WaitForBye());
    EXPECT_TRUE(garbage->WaitForClose());
    EXPECT_GE(mUnit->WaitForLine("connection 8 gone"), 0) << mUnit->Log();

    for (auto &w : watchers) {
        for (int i = 1; i <= kChanges; ++i) {
            sPacket packet;
            ASSERT_TRUE(w->Read(packet)) << "change " << i;
            EXPECT_EQ(packet.method, M_EQ_LEVEL);
            EXPECT_EQ(packet.destination, 2);
            EXPECT_EQ(packet.payload, Level(static_cast<int16_t>(-16 * i))) << "change " << i;
        }
    }
    // The others' links are still up.
    EXPECT_EQ(changer->Find("Unit Eq", 1), eq);
}

TEST_F(UnitProcess, ADisplayThatNeverReadsIsDroppedAndTheOthersGetEveryMessage)
{
    StartUnit();
    auto changer = Connect();
    const int eq = changer->Find("Unit Eq", 1);
    ASSERT_GT(eq, 0);
    // The stalled display takes little into its socket and reads nothing
    // once subscribed to the band records and the level.
    auto stalled = std::make_unique<cDisplayPeer>(mPort, 4096);
    ASSERT_TRUE(stalled->Connected());
    ASSERT_EQ(stalled->Find("Unit Eq", 2), eq);
    stalled->SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM,
                         {0, 0, 0, 2, 0x80, 0x01, 0x80, 0x01, 0, 0});
    stalled->SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM, LevelSubscription(2));
    auto watcher = Connect();
    watcher->SendMessage(static_cast<uint16_t>(eq), 3, M_ADD_INFORM, LevelSubscription(3));
    ASSERT_EQ(watcher->Find("Unit Eq", 4), eq);
    ASSERT_GE(mUnit->WaitForLine("as connection 7"), 0) << mUnit->Log();

    // Each flatten publishes every band (about 130 bytes) and the level.
    constexpr int kFlattens = 3000;
    // At about 130 bytes each, the band records alone come to some 390,000 bytes for the stalled
    // display, against the 4096-byte receive buffer it asked for.
    for (int i = 0; i < kFlattens; ++i) changer->SendMessage(static_cast<uint16_t>(eq), 1, M_EQ_FLATTEN, {});
    int levels = 0;
    sPacket packet;
    // The count is tested first, so the loop ends at the last expected level without waiting for a
    // packet that will not come.
    while (levels < kFlattens && watcher->Read(packet)) {
        if (!packet.utility && packet.method == M_EQ_LEVEL && packet.destination == 3) ++levels;
    }
    EXPECT_EQ(levels, kFlattens) << mUnit->Log();
    EXPECT_GE(mUnit->WaitForLine("connection 6 gone"), 0) << mUnit->Log();
    EXPECT_EQ(changer->Find("Unit Eq", 1), eq);
}

// A display that subscribes and never reads, reconnecting each time it is
// dropped, while another changes the level every 20 ms (with bursts of
// flattens that fill the hog's socket): a reading display gets every change
// promptly, and the hog is dropped and logged, again and again.
TEST_F(UnitProcess, AHogThatNeverReadsDelaysNoOtherDisplay)
{
    using Clock = std::chrono::steady_clock;
    StartUnit();
    auto changer = Connect();
    const int eq = changer->Find("Unit Eq", 1);
    ASSERT_GT(eq, 0);
    auto watcher = Connect();
    watcher->SendMessage(static_cast<uint16_t>(eq), 3, M_ADD_INFORM, LevelSubscription(3));
    ASSERT_EQ(watcher->Find("Unit Eq", 4), eq);
    auto subscribeHog = [&] {
        auto hog = std::make_unique<cDisplayPeer>(mPort, 4096);
        if (hog->Find("Unit Eq", 2) != eq) return hog;
        hog->SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM, {0, 0, 0, 2, 0x80, 0x01, 0x80, 0x01, 0, 0});
        hog->SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM, LevelSubscription(2));
        return hog;
    };
    std::unique_ptr<cDisplayPeer> hog = subscribeHog();

    // Each change's level is its own (from 1/256 dB up), so its inform is
    // known when it arrives.
    constexpr int kChanges = 400;
    std::mutex lock;
    std::vector<Clock::time_point> sentAt(kChanges);
    std::vector<double> latencyMs;
    std::atomic<int> received{0};
    std::thread reading([&] {
        std::vector<bool> seen(kChanges, false);
        sPacket packet;
        while (received < kChanges && watcher->Read(packet)) {
            if (packet.utility || packet.method != M_EQ_LEVEL || packet.payload.size() != 2) continue;
            const int level = static_cast<int16_t>((packet.payload[0] << 8) | packet.payload[1]);
            const int k = level - 1;
            if (k < 0 || k >= kChanges || seen[k]) continue;
            seen[k] = true;
            std::lock_guard<std::mutex> guard(lock);
            latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt[k]).count());
            ++received;
        }
    });
    int hogs = 1;
    const auto start = Clock::now();
    for (int k = 0; k < kChanges; ++k) {
        {
            std::lock_guard<std::mutex> guard(lock);
            sentAt[k] = Clock::now();
        }
        changer->SendMessage(static_cast<uint16_t>(eq), 1, M_EQ_LEVEL, Level(static_cast<int16_t>(k + 1)));
        if (k % 12 == 0) {
            for (int f = 0; f < 100; ++f) changer->SendMessage(static_cast<uint16_t>(eq), 1, M_EQ_FLATTEN, {});
        }
        // A hog that was dropped comes back at once.
        if (mUnit->CountLines("read nothing") >= hogs) {
            hog = subscribeHog();
            ++hogs;
        }
        // The changer's pace (the load), not a wait for another thread.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (k + 1)));
    }
    reading.join();
    std::vector<double> sorted;
    {
        std::lock_guard<std::mutex> guard(lock);
        sorted = latencyMs;
    }
    ASSERT_EQ(static_cast<int>(sorted.size()), kChanges) << mUnit->Log();
    std::sort(sorted.begin(), sorted.end());
    const double p99 = sorted[sorted.size() * 99 / 100];
    std::printf("level informs to the reading display: p50 %.2f ms, p99 %.2f ms, longest %.2f ms; hog dropped %d times\n",
                sorted[sorted.size() / 2], p99, sorted.back(), mUnit->CountLines("read nothing"));
    RecordProperty("inform_p99_ms", std::to_string(p99));
    EXPECT_LT(p99, 1000.0 * kSlowFactor) << "the hog held the other display back";
    EXPECT_GE(mUnit->CountLines("read nothing"), 1) << mUnit->Log();
    EXPECT_EQ(changer->Find("Unit Eq", 1), eq);
}

TEST_F(UnitProcess, SigtermWithThreeDisplaysSaysByeSavesTheStateAndExitsZero)
{
    // A saved state with a boosted band: restored at start, kept by the save.
    preset::sEqState seeded = preset::flatState();
    seeded.bands[1].gain = 6 * 256;
    {
        cUnitProcess first({"--no-audio", "--listen", "127.0.0.1:0", "--state", StatePath()});
        ASSERT_GE(first.WaitForLine("listening on"), 0) << first.Log();
        first.Signal(SIGTERM);
        ASSERT_EQ(first.WaitForExit(kExitMs), 0) << first.Log();
    }
    ASSERT_TRUE(preset::writeFileAtomically(StatePath(), preset::formatPreset(seeded)).ok);

    StartUnit();
    ASSERT_GE(mUnit->WaitForLine("state: restored from"), 0) << mUnit->Log();
    std::unique_ptr<cDisplayPeer> displays[3] = {Connect(), Connect(), Connect()};
    const int eq = displays[0]->Find("Unit Eq", 1);
    ASSERT_GT(eq, 0);
    displays[1]->SendMessage(static_cast<uint16_t>(eq), 2, M_ADD_INFORM, LevelSubscription(2));
    ASSERT_EQ(displays[1]->Find("Unit Eq", 3), eq);
    ASSERT_EQ(displays[2]->Find("Unit Eq", 3), eq);
    displays[0]->SendMessage(static_cast<uint16_t>(eq), 1, M_EQ_LEVEL, Level(-3 * 256));
    // The EQ took the change; the stop comes before the delayed save would.
    ASSERT_TRUE(WaitForLevel(*displays[1], -3 * 256));

    mUnit->Signal(SIGTERM);
    for (auto &d : displays) {
        EXPECT_TRUE(d->WaitForBye());
        d->SendRaw(commstest::TcpUtility({'B', 'Y', 'E'}));
    }
    EXPECT_EQ(mUnit->WaitForExit(kExitMs), 0) << mUnit->Log();
    for (auto &d : displays) EXPECT_TRUE(d->WaitForClose());

    preset::sEqState expected = seeded;
    expected.level = -3 * 256;
    const preset::sReadResult saved = preset::readPresetFile(StatePath());
    ASSERT_TRUE(saved.loaded);
    EXPECT_EQ(saved.state, expected);
    EXPECT_GE(mUnit->WaitForLine("SIGTERM received"), 0);
}

TEST_F(UnitProcess, UnreadableStateIsKeptAsideAndNotOverwritten)
{
    ASSERT_TRUE(preset::writeFileAtomically(mFolder.File("unit.txt"), std::string("\0\0junk", 6)).ok);
    mUnit = std::make_unique<cUnitProcess>(
        std::vector<std::string>{"--no-audio", "--listen", "127.0.0.1:0", "--state", mFolder.File("unit.txt")});
    ASSERT_GE(mUnit->WaitForLine("starting flat"), 0) << mUnit->Log();
    mUnit->Signal(SIGINT);
    EXPECT_EQ(mUnit->WaitForExit(kExitMs), 0) << mUnit->Log();
    int aside = 0;
    for (const auto &entry : std::filesystem::directory_iterator(mFolder.Path())) {
        if (entry.path().filename().string().rfind("unit.txt.broken-", 0) == 0) {
            ++aside;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), std::string("\0\0junk", 6));
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(mUnit->CountLines("SIGINT received"), 1);
}

TEST_F(UnitProcess, OnlyAllowedAddressesAreServed)
{
    cUnitProcess unit({"--no-audio", "--listen", "127.0.0.2:0", "--allow", "127.0.0.3/32", "--state", StatePath()});
    const uint16_t port = unit.WaitForPort();
    ASSERT_NE(port, 0) << unit.Log();
    EXPECT_GE(unit.WaitForLine("listening on 127.0.0.2:" + std::to_string(port) + " for displays from 127.0.0.3/32"),
              0)
        << unit.Log();

    // From 127.0.0.1: closed before anything is read, logged with the address.
    cDisplayPeer stranger("127.0.0.1", "127.0.0.2", port);
    ASSERT_TRUE(stranger.Connected());
    stranger.SendMessage(0, 7, M_FIND, {'U', 'n', 'i', 't', ' ', 'E', 'q', 0});
    EXPECT_TRUE(stranger.WaitForClose());
    EXPECT_GE(unit.WaitForLine("refused connection from 127.0.0.1:"), 0) << unit.Log();
    EXPECT_EQ(unit.CountLines("display connected"), 0) << unit.Log();

    // From 127.0.0.3: served.
    cDisplayPeer allowed("127.0.0.3", "127.0.0.2", port);
    ASSERT_TRUE(allowed.Connected());
    const int handle = allowed.Find("Unit Eq", 7);
    EXPECT_GT(handle, 0);
    EXPECT_NE(handle, kNotFound);
    EXPECT_GE(unit.WaitForLine("display connected from 127.0.0.3:"), 0) << unit.Log();
}

TEST_F(UnitProcess, ListeningBeyondLoopbackNeedsAnAllowList)
{
    cUnitProcess open({"--no-audio", "--listen", "0.0.0.0:0", "--state", StatePath()});
    EXPECT_EQ(open.WaitForExit(kWaitMs), 1);
    EXPECT_GE(open.WaitForLine("cannot start: listening on 0.0.0.0 (not loopback) needs --allow"), 0) << open.Log();

    cUnitProcess any({"--no-audio", "--listen", "0.0.0.0:0", "--allow", "any", "--state", StatePath()});
    ASSERT_NE(any.WaitForPort(), 0) << any.Log();
    EXPECT_GE(any.WaitForLine("for displays from any address (--allow any)"), 0) << any.Log();
}

TEST_F(UnitProcess, CommandLineFaultsAndHelp)
{
    cUnitProcess bad({"--listen", "127.0.0.1:99999"});
    EXPECT_EQ(bad.WaitForExit(kWaitMs), 2);
    EXPECT_GE(bad.WaitForLine("bad --listen value"), 0);
    EXPECT_GE(bad.WaitForLine("Try 'fenwave-unit --help'"), 0) << bad.Log();
    cUnitProcess unknown({"--fast"});
    EXPECT_EQ(unknown.WaitForExit(kWaitMs), 2);
    EXPECT_GE(unknown.WaitForLine("unknown option \"--fast\""), 0) << unknown.Log();
    cUnitProcess help({"--help"});
    EXPECT_EQ(help.WaitForExit(kWaitMs), 0);
    EXPECT_GE(help.WaitForLine("Usage: fenwave-unit [OPTION]..."), 0) << help.Log();
    cUnitProcess shortHelp({"-h"});
    EXPECT_EQ(shortHelp.WaitForExit(kWaitMs), 0);
    EXPECT_GE(shortHelp.WaitForLine("--version"), 0) << shortHelp.Log();
    cUnitProcess version({"--version"});
    EXPECT_EQ(version.WaitForExit(kWaitMs), 0);
    EXPECT_GE(version.WaitForLine("fenwave-unit " FENWAVE_VERSION), 0) << version.Log();
    // A state file in a folder that does not exist is an error, not a
    // folder made silently.
    const std::string missing = mFolder.File("no/such/folder/unit.txt");
    cUnitProcess noFolder({"--no-audio", "--listen", "127.0.0.1:0", "--state", missing});
    EXPECT_EQ(noFolder.WaitForExit(kWaitMs), 1);
    EXPECT_GE(noFolder.WaitForLine("cannot start: the folder of --state " + missing + " does not exist"), 0)
        << noFolder.Log();
    EXPECT_FALSE(std::filesystem::exists(mFolder.File("no")));
    // A port already taken: the unit does not start.
    StartUnit();
    cUnitProcess second({"--no-audio", "--listen", "127.0.0.1:" + std::to_string(mPort), "--state",
                         mFolder.File("other.txt")});
    EXPECT_EQ(second.WaitForExit(kWaitMs), 1);
    EXPECT_GE(second.WaitForLine("cannot start: cannot listen on 127.0.0.1:"), 0) << second.Log();
}

// Two units whose EQs inform each other, joined by a link the test relays
// packet by packet: each EQ is subscribed to the other's level and band
// changes with the other EQ as the subscriber, so a change on one unit is
// set on the other, which informs its own displays; it is never informed
// back to the EQ that made it, so the echo ends there.  A display on each
// unit makes a burst of changes at once (the level on one, a band on the
// other): every change reaches the other unit's display in order, and the
// link between the units stays up (no "BYE", no reconnection, nobody gone).
class cPacketRelay {
public:
    cPacketRelay(cDisplayPeer &a, cDisplayPeer &b) : mA(a), mB(b)
    {
        mThreads[0] = std::thread([this] { Pass(mA, mB, 0); });
        mThreads[1] = std::thread([this] { Pass(mB, mA, 1); });
    }
    ~cPacketRelay() { Stop(); }
    // Ends the relay: both sockets are shut, so each unit sees its link end.
    void Stop()
    {
        mStopping.store(true);
        mA.Shutdown();
        mB.Shutdown();
        for (std::thread &t : mThreads)
            if (t.joinable()) t.join();
    }
    // Packets passed from a to b (0) and from b to a (1).
    int Passed(int way) const { return mPassed[way].load(); }
    int Utility(int way) const { return mUtility[way].load(); }
    // A side closed or sent something that is not a packet before Stop.
    bool Broken() const { return mBroken.load(); }

private:
    void Pass(cDisplayPeer &from, cDisplayPeer &to, int way)
    {
        sPacket p;
        while (from.Read(p)) {
            if (p.utility) {
                mUtility[way].fetch_add(1);
                Bytes bytes{0xE0, static_cast<uint8_t>(p.payload.size() >> 8), static_cast<uint8_t>(p.payload.size())};
                bytes.insert(bytes.end(), p.payload.begin(), p.payload.end());
                bytes.push_back(0xE7);
                to.SendRaw(bytes);
            } else {
                to.SendRaw(commstest::TcpPacket(p.connectionId, p.destination, p.source, p.method, p.payload));
            }
            mPassed[way].fetch_add(1);
        }
        if (!mStopping.load()) mBroken.store(true);
    }

    cDisplayPeer &mA;
    cDisplayPeer &mB;
    std::thread mThreads[2];
    std::atomic<int> mPassed[2] = {0, 0};
    std::atomic<int> mUtility[2] = {0, 0};
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mBroken{false};
};

// M_ADD_INFORM of the EQ's parameter for subscriber handle, informed with
// the same method; updateNow sends the present value at once.
Bytes Subscription(uint16_t handle, uint16_t parameter, bool updateNow = false)
{
    return {0, 0, static_cast<uint8_t>(handle >> 8), static_cast<uint8_t>(handle),
            static_cast<uint8_t>(parameter >> 8), static_cast<uint8_t>(parameter),
            static_cast<uint8_t>(parameter >> 8), static_cast<uint8_t>(parameter), 0, static_cast<uint8_t>(updateNow)};
}

TEST(UnitEcho, TwoUnitsInformingEachOtherKeepTheirLinkThroughABurstOfChanges)
{
    cTempFolder folder;
    auto start = [&](const char *state) {
        return std::make_unique<cUnitProcess>(
            std::vector<std::string>{"--no-audio", "--listen", "127.0.0.1:0", "--state", folder.File(state)});
    };
    std::unique_ptr<cUnitProcess> units[2] = {start("a.txt"), start("b.txt")};
    uint16_t ports[2];
    for (int u = 0; u < 2; ++u) {
        ports[u] = units[u]->WaitForPort();
        ASSERT_NE(ports[u], 0) << units[u]->Log();
    }
    // The link between the units (one connection to each) and a display on each.
    cDisplayPeer link[2] = {cDisplayPeer(ports[0]), cDisplayPeer(ports[1])};
    cDisplayPeer display[2] = {cDisplayPeer(ports[0]), cDisplayPeer(ports[1])};
    int eq[2];
    for (int u = 0; u < 2; ++u) {
        ASSERT_TRUE(link[u].Connected() && display[u].Connected());
        eq[u] = link[u].Find("Unit Eq", 1);
        ASSERT_GT(eq[u], 0);
        ASSERT_NE(eq[u], kNotFound);
        ASSERT_EQ(display[u].Find("Unit Eq", 9), eq[u]);
    }
    const auto handle = [&](int u) { return static_cast<uint16_t>(eq[u]); };
    // Each EQ informs the other EQ of its level and band changes.
    for (int u = 0; u < 2; ++u) {
        for (uint16_t parameter : {uint16_t{M_EQ_LEVEL}, uint16_t{M_EQ_BAND_SET}})
            link[u].SendMessage(handle(u), handle(1 - u), M_ADD_INFORM, Subscription(handle(1 - u), parameter));
        // In once a look-up behind them is answered.
        ASSERT_EQ(link[u].Find("Unit Eq", 1), eq[u]);
    }
    // Display 0 sees the band changes made on unit 1 (through unit 0's EQ);
    // display 1 sees the level changes made on unit 0, and reads a band
    // record of its unit to change.
    display[0].SendMessage(handle(0), 2, M_ADD_INFORM, Subscription(2, M_EQ_BAND_SET));
    display[1].SendMessage(handle(1), 2, M_ADD_INFORM, Subscription(2, M_EQ_LEVEL));
    display[1].SendMessage(handle(1), 3, M_ADD_INFORM, Subscription(3, M_EQ_ALL_BANDS, true));
    Bytes bands;
    for (sPacket p; bands.empty() && display[1].Read(p);)
        if (!p.utility && p.method == M_EQ_ALL_BANDS && p.destination == 3) bands = p.payload;
    ASSERT_GE(bands.size(), 4 * 28u + 1);
    for (int u = 0; u < 2; ++u) ASSERT_EQ(display[u].Find("Unit Eq", 9), eq[u]);

    cPacketRelay relay(link[0], link[1]);
    constexpr int kChanges = 1000;
    constexpr uint8_t kBand = 3;
    // Band 3's record with its gain (offset 20) set to g.
    auto bandSet = [&](int16_t g) {
        Bytes p{kBand};
        p.insert(p.end(), bands.begin() + 28 * kBand, bands.begin() + 28 * (kBand + 1));
        p[1 + 20] = static_cast<uint8_t>(static_cast<uint16_t>(g) >> 8);
        p[1 + 21] = static_cast<uint8_t>(g);
        return p;
    };
    std::thread levels([&] {
        for (int i = 1; i <= kChanges; ++i)
            display[0].SendMessage(handle(0), 9, M_EQ_LEVEL, Level(static_cast<int16_t>(-8 * i)));
    });
    for (int i = 1; i <= kChanges; ++i)
        display[1].SendMessage(handle(1), 9, M_EQ_BAND_SET, bandSet(static_cast<int16_t>(i)));
    levels.join();

    // Every change arrives at the other unit's display, in order.
    std::thread seeLevels([&] {
        int seen = 0;
        for (sPacket p; seen < kChanges && display[1].Read(p);) {
            if (p.utility || p.method != M_EQ_LEVEL || p.destination != 2) continue;
            ++seen;
            EXPECT_EQ(p.payload, Level(static_cast<int16_t>(-8 * seen))) << "level change " << seen;
        }
        EXPECT_EQ(seen, kChanges);
    });
    int seen = 0;
    for (sPacket p; seen < kChanges && display[0].Read(p);) {
        if (p.utility || p.method != M_EQ_BAND_SET || p.destination != 2) continue;
        ++seen;
        EXPECT_EQ(p.payload, bandSet(static_cast<int16_t>(seen))) << "band change " << seen;
    }
    EXPECT_EQ(seen, kChanges);
    seeLevels.join();

    // The link carried both bursts and is still up.
    EXPECT_FALSE(relay.Broken());
    for (int way = 0; way < 2; ++way) {
        EXPECT_GE(relay.Passed(way), kChanges) << "way " << way;
        EXPECT_EQ(relay.Utility(way), 0) << "way " << way; // no "BYE"
    }
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(units[u]->CountLines("display connected"), 2) << units[u]->Log();
        EXPECT_EQ(units[u]->CountLines(" gone"), 0) << units[u]->Log();
    }
    // Each unit still answers over the relayed link: a level set on one
    // reaches the other's display.
    display[0].SendMessage(handle(0), 9, M_EQ_LEVEL, Level(256));
    bool arrived = false;
    for (sPacket p; !arrived && display[1].Read(p);)
        arrived = !p.utility && p.method == M_EQ_LEVEL && p.destination == 2 && p.payload == Level(256);
    EXPECT_TRUE(arrived);
    relay.Stop();
}

} // namespace
