// cmake --install into a folder of the test's own: the unit's program, its
// user unit naming the installed program, a manual page for each program
// (clean under groff's warnings), the display's AppStream metainfo (valid
// for appstreamcli) and its scalable icon.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/unit/unitproc.h"

namespace {

// Runs a command line through the shell (the test's own fixed commands);
// its exit status, with its output appended to output.
int RunCommand(const std::string &command, std::string &output)
{
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Install, AddsTheUnitItsUserUnitManPagesMetainfoAndScalableIcon)
{
    unittest::cTempFolder prefix;
    std::string output;
    ASSERT_EQ(RunCommand("'" FENWAVE_CMAKE_COMMAND "' --install '" FENWAVE_BINARY_DIR "' --prefix '" + prefix.Path() + "'",
                  output),
              0)
        << output;
    namespace fs = std::filesystem;
    const std::string root = prefix.Path();
    const fs::path program = root + "/bin/fenwave-unit";
    ASSERT_TRUE(fs::exists(program)) << output;
    EXPECT_TRUE(fs::exists(root + "/bin/fenwave-process")) << output;
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

    const std::string service = ReadAll(root + "/lib/systemd/user/fenwave-unit.service");
    EXPECT_NE(service.find("\nExecStart=" + program.string() + "\n"), std::string::npos) << service;
    EXPECT_NE(service.find("[Install]"), std::string::npos);
    // The service is hardened: systemd's own offline review rates its
    // exposure at 2.5 or lower (of 10).
    if (RunCommand("command -v systemd-analyze", output) == 0) {
        unittest::cTempFolder runtime;
        fs::permissions(runtime.Path(), fs::perms::owner_all);
        std::string review;
        EXPECT_EQ(RunCommand("XDG_RUNTIME_DIR='" + runtime.Path() +
                                 "' systemd-analyze security --offline=true --user --threshold=25 '" + root +
                                 "/lib/systemd/user/fenwave-unit.service'",
                             review),
                  0)
            << review;
    }

    for (const char *page : {"fenwave", "fenwave-unit", "fenwave-process"}) {
        const std::string path = root + "/share/man/man1/" + page + ".1";
        ASSERT_TRUE(fs::exists(path)) << path;
        std::string warnings;
        EXPECT_EQ(RunCommand("groff -man -ww -z '" + path + "'", warnings), 0);
        EXPECT_EQ(warnings, "") << page;
    }
    // Every option of --help is in the unit's manual page.
    const std::string manual = ReadAll(root + "/share/man/man1/fenwave-unit.1");
    for (const char *option : {"listen", "allow", "name", "state", "serial", "no\\-audio", "audio\\-client", "channels", "connect"})
        EXPECT_NE(manual.find(std::string("\\-\\-") + option), std::string::npos) << option;

    const std::string metainfo = root + "/share/metainfo/org.example.Fenwave.metainfo.xml";
    std::string validation;
    EXPECT_EQ(RunCommand("appstreamcli validate --no-net '" + metainfo + "'", validation), 0) << validation;
    EXPECT_TRUE(fs::exists(root + "/share/icons/hicolor/scalable/apps/org.example.Fenwave.svg"));
}

} // namespace
