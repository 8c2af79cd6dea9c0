#include "tests/unit/privateavahi.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/fwtest.h"

namespace unittest {

namespace {

bool gInside = false;
std::string gProblem = "EnterPrivateNetwork was not called";

bool WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string Failed(const std::string &step)
{
    return step + ": " + std::strerror(errno);
}

bool Connectable(const char *path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Forks and execs argv with standard output and error to logPath.
pid_t Spawn(const std::vector<std::string> &args, const std::string &logPath)
{
    std::vector<std::string> all = args;
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void End(pid_t &pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    fwtest::WaitForChild(pid, 10000, status); // kills after the bound
    pid = -1;
}

bool EnterNamespaces(std::string &why);

} // namespace

bool EnterPrivateNetwork(std::string &why)
{
    const bool entered = EnterNamespaces(why);
    gInside = entered;
    gProblem = entered ? std::string() : why;
    return entered;
}

namespace {

bool EnterNamespaces(std::string &why)
{
    // Root, not a user namespace of our own: the daemon gives its runtime
    // folder to its own user, whom a user namespace that maps only ours
    // does not know, and so it would not start.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = Failed("unshare(network, mount)") + " (the test needs root: avahi-daemon does not start in a user "
                                                  "namespace that maps only the caller)";
        return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = Failed("making the mounts private");
        return false;
    }
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        why = Failed("mounting a tmpfs on /run");
        return false;
    }
    ::mkdir("/run/dbus", 0755);
    ::mkdir("/run/avahi-daemon", 0755);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP | IFF_MULTICAST, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (!up) {
        why = Failed("bringing lo up with multicast");
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", (std::string("unix:path=") + kPrivateBusPath).c_str(), 1);
    return true;
}

} // namespace

bool InPrivateNetwork()
{
    return gInside;
}

const std::string &PrivateNetworkProblem()
{
    return gProblem;
}

cPrivateAvahi::~cPrivateAvahi()
{
    Stop();
}

bool cPrivateAvahi::StartBus()
{
    if (mBus > 0) return true;
    if (mFolder.empty()) {
        char pattern[] = "/run/fenwave-avahi-XXXXXX";
        if (!::mkdtemp(pattern)) {
            mProblem = Failed("mkdtemp");
            return false;
        }
        mFolder = pattern;
    }
    // Anyone may talk; only the daemon's name is owned.
    const std::string busConfig = mFolder + "/bus.conf";
    WriteText(busConfig, std::string("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                     "<busconfig>\n"
                                     "  <type>system</type>\n"
                                     "  <listen>unix:path=") +
                             kPrivateBusPath +
                             "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow user=\"*\"/>\n"
                             "    <allow own=\"org.freedesktop.Avahi\"/>\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n");
    ::unlink(kPrivateBusPath);
    mBus = Spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + busConfig}, mFolder + "/bus.log");
    if (!fwtest::WaitUntil([] { return Connectable(kPrivateBusPath); }, kStartMs)) {
        mProblem = "the private D-Bus did not start: " + ReadAll(mFolder + "/bus.log");
        End(mBus);
        return false;
    }
    return true;
}

bool cPrivateAvahi::Start()
{
    if (!StartBus()) return false;
    if (mDaemon > 0) return true;
    const std::string config = mFolder + "/avahi-daemon.conf";
    WriteText(config, "[server]\n"
                      "use-ipv4=yes\n"
                      "use-ipv6=no\n"
                      "allow-interfaces=lo\n"
                      "enable-dbus=yes\n"
                      "[publish]\n"
                      "publish-workstation=no\n"
                      "publish-hinfo=no\n");
    mDaemonLog = mFolder + "/avahi-daemon.log";
    ::unlink("/run/avahi-daemon/pid");
    mDaemon = Spawn({"avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", config}, mDaemonLog);
    auto ready = [this] {
        int status = 0;
        if (::waitpid(mDaemon, &status, WNOHANG) == mDaemon) {
            mDaemon = -1; // ended: no point waiting
            return true;
        }
        return ReadAll(mDaemonLog).find("Server startup complete") != std::string::npos;
    };
    if (!fwtest::WaitUntil(ready, kStartMs) || mDaemon < 0) {
        mProblem = "avahi-daemon did not start";
        End(mDaemon);
        return false;
    }
    return true;
}

void cPrivateAvahi::StopDaemon()
{
    End(mDaemon);
}

void cPrivateAvahi::Stop()
{
    End(mDaemon);
    End(mBus);
    if (!mFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
        mFolder.clear();
    }
}

std::string cPrivateAvahi::Log() const
{
    std::string text = mProblem;
    if (!mDaemonLog.empty()) text += "\navahi-daemon:\n" + ReadAll(mDaemonLog);
    return text;
}

} // namespace unittest
