/*
 * Checks how a report's format and arguments become text, and what a report does with that text.
 * The formatter is called directly on a table of cases; the other tests go through REPORT and read
 * the outcome from a recording sink or a trace callback. No GUI thread is named here, so a box is
 * shown on the thread that reports. Sink, trace sink and tick flag are shared by the whole
 * process, so a test that sets one must reset it before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fwtest.h"
#include "platform/platform.h"

namespace {

// REPORT picks this constant up by name from the scope it is used in; the tests below expect its
// text back as the unit.
static const char kUnitName[] = "testunit";

// With no arguments FormatReport gets a count of 0 and perhaps a null pointer, since data() of an
// empty vector may be null.
struct sFormatCase {
    const char *fmt;
    std::vector<fw::sReportArg> args;
    const char *expected;
};

TEST(FormatReport, WsprintfPlaceholders)
{
    const std::string text = "std";
    // Values are cut to the width the format names before printing: 0x100000005 keeps its low 32
    // bits and gives 5, and %hd keeps 0xFFFF of 0x1FFFF and gives -1. A sign counts towards the
    // width, so -42 under %05d is -0042.
    const sFormatCase cases[] = {
        {"plain", {}, "plain"},
        {"%d|%d|%i", {42, -7, 0}, "42|-7|0"},
        {"%u", {-1}, "4294967295"},
        {"%x %X", {0xBEEF, 0xBEEF}, "beef BEEF"},
        {"%X", {-1}, "FFFFFFFF"}, // low 32 bits, unsigned
        {"%lx %lX %08lx", {0xAB, 0xAB, 0xAB}, "ab AB 000000ab"},
        {"%08lX", {0x1234ABCDLL}, "1234ABCD"},
        {"[%5d][%-5d][%05d][%05d]", {42, 42, 42, -42}, "[   42][42   ][00042][-0042]"},
        {"%s and %s", {"abc", text}, "abc and std"},
        {"[%6s][%-6s]", {"ab", "ab"}, "[    ab][ab    ]"},
        {"%c%c", {'o', 'k'}, "ok"},
        {"100%%", {}, "100%"},
        {"%d %d", {1}, "1 0"},               // missing argument: 0
        {"%s", {}, "(null)"},                // missing text
        {"%s", {static_cast<const char *>(nullptr)}, "(null)"},
        {"%d", {static_cast<long long>(0x100000005LL)}, "5"}, // 32-bit, as wsprintf
        {"%hd", {0x1FFFF}, "-1"},
        // 16-bit fields widen as C promotes them: unsigned stay positive,
        // signed ones show their 32-bit pattern in hexadecimal.
        {"%d %X", {uint16_t{0xFFFF}, uint16_t{0xFFFF}}, "65535 FFFF"},
        {"%d %X %x", {int16_t{-2}, int16_t{-2}, int16_t{-2}}, "-2 FFFFFFFE fffffffe"},
        {"%d %X", {uint8_t{0xFF}, int8_t{-1}}, "255 FFFFFFFF"},
        {"%.3d", {7}, "007"},
        {"tail %", {}, "tail %"},
        {"Message too big for pools %d\r\n", {5001}, "Message too big for pools 5001\r\n"},
        {"Unknown Method = %X\r\nObjectName = %s", {0x8003, "Graph Display"},
         "Unknown Method = 8003\r\nObjectName = Graph Display"},
    };
    for (const sFormatCase &c : cases) {
        EXPECT_EQ(fw::FormatReport(c.fmt, c.args.data(), static_cast<int>(c.args.size())), c.expected)
            << "format: " << c.fmt;
    }
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSink.Install();
        // Starts at 1 so that a report clearing the flag shows up as a change.
        fw::SetTickEnable(1);
    }
    void TearDown() override
    {
        mSink.Uninstall();
        fw::SetTickEnable(0);
    }
    fwtest::cRecordingSink mSink;
};

TEST_F(ReportTest, ReportBuildsTheErrorInformationBox)
{
    // REPORT records the line it stands on, so it must stay directly below this one.
    const int line = __LINE__ + 1;
    REPORT("Registry is full %d", 3);
    const auto boxes = mSink.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    const fw::sBox &box = boxes[0];
    EXPECT_EQ(box.kind, fw::eBoxKind::ErrorReport);
    EXPECT_EQ(box.caption, "Error Information");
    EXPECT_EQ(box.flags, fw::kBoxTopmost | fw::kBoxIconError);
    EXPECT_EQ(box.message, "Registry is full 3");
    EXPECT_EQ(box.unit, "testunit");
    EXPECT_EQ(box.line, line);
    EXPECT_EQ(box.text, "Registry is full 3\nFile... testunit\nLine... " + std::to_string(line));
}

TEST_F(ReportTest, TickFlagIsClearedWhileTheBoxIsUpAndRestoredAfter)
{
    std::vector<int> seen;
    mSink.SetOnShow([&](const fw::sBox &) { seen.push_back(fw::GetTickEnable()); });
    // A value other than 1 shows that the old value itself comes back, not just "on".
    fw::SetTickEnable(7);
    REPORT("one");
    EXPECT_EQ(fw::GetTickEnable(), 7);
    fw::SetTickEnable(0);
    REPORT("two");
    EXPECT_EQ(fw::GetTickEnable(), 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 0}));

    // A plain box leaves the flag alone.
    seen.clear();
    fw::SetTickEnable(1);
    fw::MessageBox("Fenwave Error", "text", fw::kBoxOk);
    EXPECT_EQ(seen, std::vector<int>{1});
    const auto boxes = mSink.Boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].kind, fw::eBoxKind::Plain);
    EXPECT_EQ(boxes[2].caption, "Fenwave Error");
    EXPECT_EQ(boxes[2].text, "text");
}

// Two reports whose boxes overlap: the second one reads the flag already at
// 0; restoring in order of leaving must still end with the flag set.
TEST_F(ReportTest, OverlappingReportsRestoreTheFlag)
{
    std::atomic<int> inside{0};
    std::atomic<bool> release{false};
    // Holds the box of "first" open until release is set, while "second" passes straight through.
    mSink.SetOnShow([&](const fw::sBox &box) {
        ++inside;
        if (box.message == "first")
            while (!release)
                fw::SleepMs(1);
    });
    std::thread first([] { REPORT("first"); });
    // The first report must have cleared the flag before the second starts, or the second could be
    // the one that reads 1.
    while (inside < 1)
        fw::SleepMs(1);
    std::thread second([] { REPORT("second"); }); // returns while "first" is up
    second.join();
    // The second report has left, but the first box is still up, so the flag must not be back yet.
    EXPECT_EQ(fw::GetTickEnable(), 0);
    release = true;
    first.join();
    EXPECT_EQ(fw::GetTickEnable(), 1);
}

// Uses no fixture, so no sink is installed.
TEST(Report, WithoutSinkGoesToTheTrace)
{
    std::vector<std::string> lines;
    fw::SetTraceSink([&](const std::string &line) { lines.push_back(line); });
    REPORT("lost %s", "name");
    // The callback refers to a local vector, so it is removed before that goes out of scope.
    fw::SetTraceSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Error Information"), std::string::npos);
    // The box text keeps its line breaks here, where the headless sink joins lines with " / ".
    EXPECT_NE(lines[0].find("lost name\nFile... testunit\nLine... "), std::string::npos);
}

} // namespace
