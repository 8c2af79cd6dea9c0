// Found by name: the real fenwave-unit announces itself to a real Avahi
// daemon of the test's own (tests/unit/privateavahi.h), and the display's
// browser finds it, resolves its port and reaches its EQ there.  Where the
// namespaces cannot be made, every test here skips and says why.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comms/unitbrowser.h"
#include "tests/support/fwtest.h"
#include "tests/unit/privateavahi.h"
#include "tests/unit/unitproc.h"

using namespace unittest;

namespace {

// Find returns an int, so this value would pass a check for a handle above 0 and has to be ruled
// out separately.
constexpr uint16_t kNotFound = 0xFFFF;

// What a live browser reported, for the test to wait on.
class cBrowseRecord {
public:
    // The hooks keep a pointer to this record, so it must outlive the browser: the tests declare
    // the record first, and it is destroyed last.
    cUnitBrowser::sHooks Hooks()
    {
        cUnitBrowser::sHooks hooks;
        hooks.found = [this](const sUnitService &unit) {
            std::lock_guard<std::mutex> hold(mLock);
            mFound.push_back(unit);
        };
        hooks.lost = [this](const std::string &name) {
            std::lock_guard<std::mutex> hold(mLock);
            mLost.push_back(name);
        };
        hooks.daemon = [this](bool available) {
            std::lock_guard<std::mutex> hold(mLock);
            mDaemon.push_back(available);
        };
        return hooks;
    }
    // The last report of a name wins, so a unit announced again gives its newest address and port.
    // A later loss does not remove the entry. The result is read from unit itself, which must
    // therefore come in without that name.
    bool Found(const std::string &name, sUnitService &unit) const
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const sUnitService &u : mFound)
            if (u.name == name) unit = u;
        return unit.name == name;
    }
    // The lock is taken afresh for each look, inside Found, so that the hooks can add reports
    // between two looks.
    bool WaitFound(const std::string &name, sUnitService &unit) const
    {
        return fwtest::WaitUntil([&] { return Found(name, unit); }, kWaitMs);
    }
    // Counts every loss since the record was made; nothing clears the list.
    int LostCount(const std::string &name) const
    {
        std::lock_guard<std::mutex> hold(mLock);
        int n = 0;
        for (const std::string &l : mLost) n += l == name;
        return n;
    }
    std::vector<bool> Daemon() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mDaemon;
    }

private:
    mutable std::mutex mLock; // guards everything below
    std::vector<sUnitService> mFound;
    std::vector<std::string> mLost;
    std::vector<bool> mDaemon;
};

// Each test starts its own daemon and units. The units are locals of the test body, so they are
// gone before the fixture's daemon and folder are destroyed.
class FoundByName : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running. main tried to enter the namespaces;
        // here the failure becomes the reason shown for each test.
        if (!InPrivateNetwork()) GTEST_SKIP() << "no private network namespace: " << PrivateNetworkProblem();
    }
    std::unique_ptr<cUnitProcess> StartUnit(const std::string &name, const std::string &stateName)
    {
        // Port 0 lets the system choose, so two units can run side by side; they need different
        // state names to keep their files apart.
        std::vector<std::string> args{"--no-audio", "--listen", "127.0.0.1:0", "--state", mFolder.File(stateName)};
        if (!name.empty()) args.insert(args.end(), {"--name", name});
        auto unit = std::make_unique<cUnitProcess>(args);
        // EXPECT, since ASSERT cannot be used in a function that returns a value; the caller gets
        // the unit even when no port came.
        EXPECT_NE(unit->WaitForPort(), 0) << unit->Log();
        return unit;
    }

    cTempFolder mFolder;
    cPrivateAvahi mAvahi;
};

TEST_F(FoundByName, TheBrowserFindsTheUnitResolvesItsPortAndReachesItsEq)
{
    ASSERT_TRUE(mAvahi.Start()) << mAvahi.Log();
    auto unit = StartUnit("Studio A", "a.txt");
    const uint16_t port = unit->WaitForPort();
    // Waiting for the announcement before the browser starts means that the name is already there
    // to be found.
    ASSERT_GE(unit->WaitForLine("announce: announced as \"Studio A\" (_fenwave._tcp, port " + std::to_string(port)),
              0)
        << unit->Log() << mAvahi.Log();

    cBrowseRecord record;
    cUnitBrowser browser(record.Hooks());
    std::string error;
    ASSERT_TRUE(browser.Start(error)) << error;
    sUnitService found;
    ASSERT_TRUE(record.WaitFound("Studio A", found)) << mAvahi.Log();
    EXPECT_EQ(found.address, "127.0.0.1");
    EXPECT_EQ(found.port, port);
    // The daemon was up before the browser started, so a single true is the whole history.
    EXPECT_EQ(record.Daemon(), std::vector<bool>{true});

    // By name, as --unit NAME looks it up: case aside, bounded.
    sUnitService byName;
    EXPECT_EQ(cUnitBrowser::FindByName("studio a", kWaitMs, byName), cUnitBrowser::eFind::kFound);
    EXPECT_EQ(byName, found);
    // With a daemon running, an unknown name must give kNotAnnounced, not the kNoDaemon expected
    // when only the bus is up.
    EXPECT_EQ(cUnitBrowser::FindByName("Studio B", kWaitMs, byName), cUnitBrowser::eFind::kNotAnnounced);

    // What was found is the unit: its EQ answers on that address and port.
    cDisplayPeer display(found.port);
    ASSERT_TRUE(display.Connected());
    const int handle = display.Find("Unit Eq");
    EXPECT_GT(handle, 0);
    EXPECT_NE(handle, kNotFound);
    display.Close();

    // A unit that stops withdraws its name.
    unit->Signal(SIGTERM);
    EXPECT_EQ(unit->WaitForExit(kWaitMs), 0);
    // The loss reaches the record through a hook, perhaps after the process has ended, so it is
    // waited for rather than checked once.
    EXPECT_TRUE(fwtest::WaitUntil([&] { return record.LostCount("Studio A") == 1; }, kWaitMs));
    browser.Stop();
}

TEST_F(FoundByName, ATakenNameGivesTheAlternativeTheDaemonOffers)
{
    ASSERT_TRUE(mAvahi.Start()) << mAvahi.Log();
    auto first = StartUnit("Studio A", "a.txt");
    // The first unit must hold the name before the second starts, or either could end up with the
    // alternative.
    ASSERT_GE(first->WaitForLine("announced as \"Studio A\""), 0) << first->Log();
    auto second = StartUnit("Studio A", "b.txt");
    ASSERT_GE(second->WaitForLine("the name \"Studio A\" is taken"), 0) << second->Log();
    ASSERT_GE(second->WaitForLine("announced as \"Studio A #2\""), 0) << second->Log();

    cBrowseRecord record;
    cUnitBrowser browser(record.Hooks());
    std::string error;
    ASSERT_TRUE(browser.Start(error)) << error;
    sUnitService a, b;
    ASSERT_TRUE(record.WaitFound("Studio A", a));
    ASSERT_TRUE(record.WaitFound("Studio A #2", b));
    // The ports tie each name to its process: the plain name must lead to the first unit and the
    // #2 name to the second.
    EXPECT_EQ(a.port, first->WaitForPort());
    EXPECT_EQ(b.port, second->WaitForPort());
    EXPECT_NE(a.port, b.port);
}

TEST_F(FoundByName, WithoutADaemonTheUnitSaysSoOnceServesAndAnnouncesWhenOneComes)
{
    // The bus runs, the daemon does not (a desktop whose daemon is off).
    ASSERT_TRUE(mAvahi.StartBus()) << mAvahi.Log();
    sUnitService unused;
    EXPECT_EQ(cUnitBrowser::FindByName("Studio A", kWaitMs, unused), cUnitBrowser::eFind::kNoDaemon);

    cBrowseRecord record;
    cUnitBrowser browser(record.Hooks());
    std::string error;
    // Started while no daemon runs, so that the record's history begins with false.
    ASSERT_TRUE(browser.Start(error)) << error;

    auto unit = StartUnit("Studio A", "a.txt");
    ASSERT_GE(unit->WaitForLine("announce: no Avahi daemon"), 0) << unit->Log();
    cDisplayPeer display(unit->WaitForPort());
    ASSERT_TRUE(display.Connected());
    // The unit must serve its EQ to a display that knows the port, announced or not.
    EXPECT_NE(display.Find("Unit Eq"), -1);

    ASSERT_TRUE(mAvahi.Start()) << mAvahi.Log();
    ASSERT_GE(unit->WaitForLine("announced as \"Studio A\""), 0) << unit->Log() << mAvahi.Log();
    sUnitService found;
    ASSERT_TRUE(record.WaitFound("Studio A", found)) << mAvahi.Log();
    EXPECT_EQ(found.port, unit->WaitForPort());

    // The daemon goes and comes back: the name goes and comes back.
    const int announced = unit->CountLines("announced as");
    mAvahi.StopDaemon();
    EXPECT_TRUE(fwtest::WaitUntil([&] { return record.LostCount("Studio A") == 1; }, kWaitMs));
    ASSERT_TRUE(mAvahi.Start()) << mAvahi.Log();
    EXPECT_TRUE(fwtest::WaitUntil([&] { return unit->CountLines("announced as") == announced + 1; }, kWaitMs))
        << unit->Log();
    EXPECT_TRUE(fwtest::WaitUntil(
        [&] {
            // The four reports are no daemon at the start, the first Start, StopDaemon and the
            // second Start. The whole list is compared, so a repeated report would fail the test
            // too.
            std::vector<bool> said = record.Daemon();
            return said == std::vector<bool>{false, true, false, true};
        },
        kWaitMs));
    // Checked last, when the daemon has been missing twice: the second absence must not have added
    // another line.
    EXPECT_EQ(unit->CountLines("no Avahi daemon"), 1) << unit->Log();
}

} // namespace

int main(int argc, char **argv)
{
    // The namespaces first, while the process has one thread; listing the
    // tests needs none.
    bool listing = false;
    // A prefix match, so --gtest_list_tests=1 counts too. The arguments are read here because
    // InitGoogleTest removes the flags it knows.
    for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
    if (!listing) {
        std::string why;
        // Failure is only reported: the run goes on and SetUp skips the tests.
        if (!EnterPrivateNetwork(why)) std::fprintf(stderr, "dnssd test: no private network namespace: %s\n", why.c_str());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
