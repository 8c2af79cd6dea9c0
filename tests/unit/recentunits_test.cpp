// The recent units list: each row is a file's text -> the list it gives (or
// why it is refused); then the list's order and bound.
#include <gtest/gtest.h>

#include "unit/recentunits.h"

using namespace unit;

namespace {

TEST(RecentUnits, ParseTable)
{
    const std::string longest(kMaxRecentEntryBytes, 'x');
    struct {
        std::string text;
        bool ok;
        std::vector<std::string> units;
    } rows[] = {
        {"", true, {}},
        {"Studio A\n10.0.0.7:2201\nCOM1\n", true, {"Studio A", "10.0.0.7:2201", "COM1"}},
        {"last line without end", true, {"last line without end"}},
        {"dos\r\nlines\r\n", true, {"dos", "lines"}},
        {"\n\nblank\n\n", true, {"blank"}},
        {"twice\nother\ntwice\n", true, {"twice", "other"}},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", true, {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {longest + "\n", true, {longest}},
        {longest + "x\n", false, {}},
        {"a\tb\n", false, {}},
        {std::string("nul\0here\n", 9), false, {}},
        {"mid\rline\n", false, {}},
        {std::string(kMaxRecentFileBytes + 1, '\n'), false, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        std::vector<std::string> units{"left over"};
        std::string why;
        ASSERT_EQ(ParseRecentUnits(row.text, units, why), row.ok) << why;
        if (row.ok) {
            EXPECT_EQ(units, row.units);
            // What is written reads back the same.
            std::vector<std::string> again;
            EXPECT_TRUE(ParseRecentUnits(FormatRecentUnits(units), again, why));
            EXPECT_EQ(again, units);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(RecentUnits, TheChosenGoesFirstOnceAndTheOldestGoes)
{
    EXPECT_EQ(WithRecentUnit({}, "a"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(WithRecentUnit({"a", "b", "c"}, "c"), (std::vector<std::string>{"c", "a", "b"}));
    std::vector<std::string> full;
    for (size_t i = 0; i < kRecentUnitsKept; ++i) full.push_back(std::to_string(i));
    const std::vector<std::string> next = WithRecentUnit(full, "new");
    ASSERT_EQ(next.size(), kRecentUnitsKept);
    EXPECT_EQ(next.front(), "new");
    EXPECT_EQ(next.back(), std::to_string(kRecentUnitsKept - 2));
}

} // namespace
