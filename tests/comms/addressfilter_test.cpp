// Who a listening unit serves: each row is an --allow text -> whether it is
// read, and which addresses it lets in and keeps out.
#include <gtest/gtest.h>

#include "comms/addressfilter.h"

namespace {

// One table row. When ok is false only text is used, since the test moves on before it looks at
// the two address lists and canonical.
struct sRow {
    const char *text;
    bool ok;
    std::vector<const char *> allowed;
    std::vector<const char *> refused;
    const char *canonical;
};

TEST(AddressFilter, Table)
{
    const sRow rows[] = {
        {"any", true, {"0.0.0.0", "10.1.2.3", "255.255.255.255"}, {}, "any"},
        {"127.0.0.3/32", true, {"127.0.0.3"}, {"127.0.0.1", "127.0.0.2", "127.0.0.4"}, "127.0.0.3/32"},
        {"192.168.1.7", true, {"192.168.1.7"}, {"192.168.1.8"}, "192.168.1.7/32"},
        // Host bits below the prefix are masked off.
        {"192.168.1.77/24", true, {"192.168.1.0", "192.168.1.255"}, {"192.168.2.1", "192.168.0.255"},
         "192.168.1.0/24"},
        {"10.0.0.0/8,172.16.0.0/12", true, {"10.255.0.1", "172.31.255.255"}, {"11.0.0.1", "172.32.0.0"},
         "10.0.0.0/8,172.16.0.0/12"},
        {"0.0.0.0/0", true, {"1.2.3.4", "200.0.0.1"}, {}, "0.0.0.0/0"},
        {"10.0.0.1/31", true, {"10.0.0.0", "10.0.0.1"}, {"10.0.0.2"}, "10.0.0.0/31"},
        {"", false, {}, {}, ""},
        {"ANY", false, {}, {}, ""},
        {"10.0.0.0/33", false, {}, {}, ""},
        {"10.0.0.0/", false, {}, {}, ""},
        {"10.0.0.0/-1", false, {}, {}, ""},
        {"10.0.0.0/8x", false, {}, {}, ""},
        {"10.0.0", false, {}, {}, ""},
        {"10.0.0.0/8,", false, {}, {}, ""},
        {"host.example/24", false, {}, {}, ""},
        {"::1", false, {}, {}, ""},
    };
    for (const sRow &row : rows) {
        SCOPED_TRACE(row.text);
        cAddressFilter filter;
        std::string error;
        // A mismatch ends the whole test, because the checks below depend on whether the text was
        // read.
        ASSERT_EQ(cAddressFilter::Parse(row.text, filter, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_FALSE(error.empty());
            // A text that fails to parse must leave a filter that lets nobody in, not even
            // loopback.
            EXPECT_TRUE(filter.Empty());
            EXPECT_FALSE(filter.Allows("127.0.0.1"));
            continue;
        }
        for (const char *a : row.allowed) EXPECT_TRUE(filter.Allows(a)) << a;
        for (const char *a : row.refused) EXPECT_FALSE(filter.Allows(a)) << a;
        EXPECT_FALSE(filter.Allows("not an address"));
        EXPECT_EQ(filter.Text(), row.canonical);
    }
}

TEST(AddressFilter, LoopbackIsAllOf127Slash8)
{
    for (const char *a : {"127.0.0.1", "127.0.0.2", "127.255.255.254"}) EXPECT_TRUE(IsLoopbackAddress(a)) << a;
    for (const char *a : {"0.0.0.0", "128.0.0.1", "126.255.255.255", "192.168.1.5", "localhost", ""})
        EXPECT_FALSE(IsLoopbackAddress(a)) << a;
}

} // namespace
