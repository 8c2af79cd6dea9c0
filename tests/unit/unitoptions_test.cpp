// The unit's command line: each row is arguments -> the options (or the
// fault) they give.
#include <gtest/gtest.h>

#include "comms/unitannouncer.h"
#include "unit/unitoptions.h"

using unit::ParseUnitOptions;

namespace {

// One command line and what parsing it must give. In a row with ok false only the refusal and a
// non-empty error are checked, so the other four values there are fillers.
struct sRow {
    std::vector<std::string> args;
    bool ok;
    std::string address;
    int port; // -1: unset (the service port)
    bool audio;
    int channels;
};

// Covers defaults, limits and refusals in one table. Port 65535 and 8 channels are accepted, while
// 65536, 0 channels and 9 channels are refused. An option that lacks its value is refused too.
TEST(UnitOptions, Table)
{
    const sRow rows[] = {
        {{}, true, "127.0.0.1", -1, true, 2},
        {{"--listen", "0.0.0.0:2200"}, true, "0.0.0.0", 2200, true, 2},
        {{"--listen", "192.168.1.5"}, true, "192.168.1.5", -1, true, 2},
        {{"--listen", ":0"}, true, "127.0.0.1", 0, true, 2},
        {{"--listen", "host:65535", "--no-audio"}, true, "host", 65535, false, 2},
        {{"--channels", "8"}, true, "127.0.0.1", -1, true, 8},
        {{"--listen", "host:65536"}, false, "", 0, true, 0},
        {{"--listen", "host:x1"}, false, "", 0, true, 0},
        {{"--listen", "host:"}, false, "", 0, true, 0},
        {{"--listen"}, false, "", 0, true, 0},
        {{"--channels", "0"}, false, "", 0, true, 0},
        {{"--channels", "9"}, false, "", 0, true, 0},
        {{"--bogus"}, false, "", 0, true, 0},
        {{"--audio-client"}, false, "", 0, true, 0},
        {{"--audio-client", ""}, false, "", 0, true, 0},
    };
    for (const sRow &row : rows) {
        std::string joined;
        for (const std::string &a : row.args) joined += a + " ";
        // Puts the row's arguments into each failure message, since the checks below have the same
        // source line for every row.
        SCOPED_TRACE(joined);
        const unit::sParseResult r = ParseUnitOptions(row.args);
        // An ASSERT leaves the whole test, so a wrong verdict also keeps the later rows from
        // running; the EXPECTs below let them go on.
        ASSERT_EQ(r.ok, row.ok) << r.error;
        if (!row.ok) {
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        EXPECT_EQ(r.options.listenAddress, row.address);
        EXPECT_EQ(r.options.listenPort.has_value() ? *r.options.listenPort : -1, row.port);
        EXPECT_EQ(r.options.audio.enabled, row.audio);
        EXPECT_EQ(r.options.audio.jack.channels, row.channels);
    }
}

// Options that the table leaves out. Asking for help still counts as a successful parse, and the
// options given before it keep their values.
TEST(UnitOptions, ValuesAndHelp)
{
    const unit::sParseResult r = ParseUnitOptions(
        {"--state", "/s/u.txt", "--serial", "/dev/ttyUSB0", "--audio-client", "eq", "--connect", "--help"});
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.help);
    EXPECT_EQ(r.options.statePath, "/s/u.txt");
    EXPECT_EQ(r.options.serialDevice, "/dev/ttyUSB0");
    EXPECT_EQ(r.options.audio.jack.clientName, "eq");
    EXPECT_TRUE(r.options.audio.jack.connectPlayback);
    EXPECT_EQ(ParseUnitOptions({}).options.audio.jack.clientName, "fenwave-unit");
    // The usage text must mention each option in this list; a new option has to be added here by
    // hand to be covered.
    for (const char *option :
         {"--listen", "--allow", "--name", "--state", "--serial", "--no-audio", "--audio-client", "--channels", "--connect", "--help"})
        EXPECT_NE(unit::UsageText().find(option), std::string::npos) << option;
}

// The name's limit is tested from both sides: exactly kMaxServiceNameBytes passes, one byte more
// is refused. Letters outside ASCII are accepted, a tab or an empty name is not, and without the
// option the name stays empty.
TEST(UnitOptions, ServiceName)
{
    const std::string longest(kMaxServiceNameBytes, 'n');
    struct {
        std::vector<std::string> args;
        bool ok;
        std::string name;
    } rows[] = {
        {{}, true, ""},
        {{"--name", "Studio A"}, true, "Studio A"},
        {{"--name", "Ton\xc3\xa9 #2"}, true, "Ton\xc3\xa9 #2"},
        {{"--name", longest}, true, longest},
        {{"--name", longest + "n"}, false, ""},
        {{"--name", ""}, false, ""},
        {{"--name", "tab\there"}, false, ""},
        {{"--name"}, false, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.empty() ? std::string("(none)") : row.args.back());
        const unit::sParseResult r = ParseUnitOptions(row.args);
        ASSERT_EQ(r.ok, row.ok) << r.error;
        if (row.ok) EXPECT_EQ(r.options.serviceName, row.name);
        else EXPECT_FALSE(r.error.empty());
    }
}

// The default name is built from the host name, with a fixed wording when that is empty, and must
// itself pass IsValidServiceName.
TEST(UnitOptions, DefaultServiceNameFitsOneLabel)
{
    EXPECT_EQ(DefaultUnitServiceName("studio"), "Fenwave unit on studio");
    EXPECT_EQ(DefaultUnitServiceName(""), "Fenwave unit on this machine");
    // A long host name is cut to one DNS label, never inside a character:
    // "Fenwave unit on " is 16 bytes, so 47 bytes of the host fit; the
    // two-byte letter that would straddle the limit goes whole.
    const std::string host = std::string(46, 'h') + "\xc3\xa9" + "tail";
    // 46 letters and the two-byte one make 48 bytes, one more than the 47 that fit, so the cut
    // falls back to 46 and the name has 62 bytes.
    const std::string name = DefaultUnitServiceName(host);
    EXPECT_EQ(name, "Fenwave unit on " + std::string(46, 'h'));
    EXPECT_TRUE(IsValidServiceName(name));
    // With one-byte letters the cut can use all the room: 16 + 47 = 63 bytes.
    EXPECT_EQ(DefaultUnitServiceName(std::string(80, 'h')).size(), kMaxServiceNameBytes);
}

// allowGiven separates a missing option from a given one. A prefix of 40 is refused because an
// IPv4 address has only 32 bits.
TEST(UnitOptions, AllowList)
{
    struct {
        std::vector<std::string> args;
        bool ok, given;
        const char *text;
    } rows[] = {
        {{}, true, false, ""},
        {{"--allow", "any"}, true, true, "any"},
        {{"--allow", "127.0.0.3/32,10.0.0.0/8"}, true, true, "127.0.0.3/32,10.0.0.0/8"},
        {{"--allow"}, false, false, ""},
        {{"--allow", "10.0.0.0/40"}, false, false, ""},
        {{"--allow", ""}, false, false, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.back());
        const unit::sParseResult r = ParseUnitOptions(row.args);
        ASSERT_EQ(r.ok, row.ok) << r.error;
        if (!row.ok) {
            // Stricter than the other tables: the message must name the option at fault.
            EXPECT_NE(r.error.find("--allow"), std::string::npos) << r.error;
            continue;
        }
        EXPECT_EQ(r.options.allowGiven, row.given);
        // The list's text is compared only when the option was given; what it holds by default is
        // not pinned here.
        if (row.given) {
            EXPECT_EQ(r.options.allow.Text(), row.text);
        }
    }
}

// The two environment values are passed as arguments, nullptr meaning unset, so the test need not
// change its own environment. XDG_CONFIG_HOME wins over the home folder, an empty one counts as
// unset, and with neither the path is a bare file name.
TEST(UnitOptions, DefaultStatePath)
{
    struct {
        const char *xdg, *home, *expected;
    } rows[] = {
        {"/x/cfg", "/home/a", "/x/cfg/fenwave/unit.txt"},
        {nullptr, "/home/a", "/home/a/.config/fenwave/unit.txt"},
        {"", "/home/a", "/home/a/.config/fenwave/unit.txt"},
        // A relative XDG_CONFIG_HOME is not valid and is skipped.
        {"rel", "/home/a", "/home/a/.config/fenwave/unit.txt"},
        {nullptr, nullptr, "unit.txt"},
    };
    for (const auto &row : rows) EXPECT_EQ(unit::DefaultStatePath(row.xdg, row.home), row.expected);
}

} // namespace
