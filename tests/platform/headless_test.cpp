// The headless box sink: each box becomes one trace line, and a report from
// another thread is written there at once (nothing waits for a GUI).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(HeadlessSink, OneLinePerBox)
{
    fw::sBox report;
    report.kind = fw::eBoxKind::ErrorReport;
    report.caption = "Error Information";
    report.message = "Message too short\r\nObjectName = Unit Eq";
    report.unit = "netobjct";
    report.line = 42;
    fw::sBox plain;
    plain.caption = "Error";
    plain.text = "Failed to connect\nto server";
    struct {
        const fw::sBox &box;
        const char *line;
    } rows[] = {
        {report, "Error Information: Message too short / ObjectName = Unit Eq"},
        {plain, "Error: Failed to connect / to server"},
    };
    for (const auto &row : rows) EXPECT_EQ(fw::BoxLine(row.box), row.line);
}

TEST(HeadlessSink, ReportsFromAnyThreadAreWrittenAtOnceWithThePrefix)
{
    std::mutex lock;
    std::vector<std::string> lines;
    fw::SetTraceSink([&](const std::string &line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    });
    fw::cHeadlessBoxSink sink("unit: ");
    fw::SetBoxSink(&sink);
    fw::SetTickEnable(1);
    // Without a GUI thread the reporting thread writes its own line and
    // goes on; the tick flag is back afterwards.
    std::thread other([] {
        const char kUnitName[] = "connthrd";
        REPORT("ERROR - Invalid Util Data Packet! - No message delimiter");
    });
    other.join();
    fw::MessageBox("Error", "Failed to connect to server", fw::kBoxOk);
    fw::SetBoxSink(nullptr);
    fw::SetTraceSink(nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "unit: Error Information: ERROR - Invalid Util Data Packet! - No message delimiter")
        << lines[0];
    EXPECT_EQ(lines[1], "unit: Error: Failed to connect to server");
    EXPECT_EQ(fw::GetTickEnable(), 1);
}

} // namespace
