/*
 * Runs the real unit as a child process and speaks its TCP packet format as a client, so that
 * tests can check it from outside. The child's output goes through a pipe to one reader thread,
 * which cuts it into lines under a mutex and wakes the calls that wait for a line or for the end.
 * A test takes the port from the log, connects a display peer to it, then sends packets and reads
 * the answers against a deadline. Teardown ends the child before joining the reader, because the
 * reader stops only when the pipe does.
 */
#include "tests/unit/unitproc.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/netmessg.h"
#include "tests/support/link/loopback.h"

namespace unittest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: a deadline that has passed gives 0.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads exactly n bytes before the deadline; false on time-out or close.
bool ReadExactly(int s, uint8_t *out, size_t n, Clock::time_point deadline)
{
    return loopback::ReadBefore(s, out, n, deadline) == n;
}

// Most significant byte first: 0x01 0x2C gives 300.
uint16_t Be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

cTempFolder::cTempFolder()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fenwave-unit-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy. If
    // it fails, mPath stays empty and the destructor removes nothing.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) mPath = buffer.data();
}

cTempFolder::~cTempFolder()
{
    std::error_code ec;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ec);
}

cUnitProcess::cUnitProcess(const std::vector<std::string> &args)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program that is run; the dup2
    // copies do not inherit the flag and stay open as its output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::vector<std::string> all{FENWAVE_UNIT_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // Built before the fork, so the child only has to call dup2 and execv. The pointers refer into
    // the strings of all, which must not change from here on.
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    mPid = ::fork();
    if (mPid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO); // --help and --version: the log holds them too
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has given up its write end by now; while it held one, the reader would never see
    // the end of the pipe.
    const int fd = pipeFds[0];
    mReader = std::thread([this, fd] { ReadLog(fd); });
}

cUnitProcess::~cUnitProcess()
{
    // Once reaped, the PID may belong to another process, so it must not be signalled again.
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        int status = 0;
        ::waitpid(mPid, &status, 0);
    }
    // Joined only after the kill: a child still running would hold the pipe open and the join
    // would block.
    if (mReader.joinable()) mReader.join();
}

// Runs on the reader thread. A read may end in the middle of a line, so the unfinished rest stays
// in partial until its newline comes.
void cUnitProcess::ReadLog(int fd)
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        partial.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mLock);
            mLines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
            mChanged.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mLock);
    // A last line without a newline is kept as well. It is stored under the same lock as mEnded,
    // so whoever sees mEnded sees the whole log.
    if (!partial.empty()) mLines.push_back(partial);
    mEnded = true;
    mChanged.notify_all();
}

int cUnitProcess::WaitForLine(const std::string &part, int timeoutMs, size_t from)
{
    std::unique_lock<std::mutex> lock(mLock);
    int found = -1;
    // Called with mLock held, and searches again from the same index at each wake. The end of the
    // log also stops the wait, so a child that dies early gives -1 without using up the time-out.
    auto ready = [&] {
        for (size_t i = from; i < mLines.size(); ++i) {
            if (mLines[i].find(part) != std::string::npos) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return mEnded;
    };
    mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    return found;
}

int cUnitProcess::CountLines(const std::string &part) const
{
    std::lock_guard<std::mutex> lock(mLock);
    int count = 0;
    for (const std::string &line : mLines) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

std::string cUnitProcess::Log() const
{
    std::lock_guard<std::mutex> lock(mLock);
    std::string out;
    for (const std::string &line : mLines) out += line + "\n";
    return out;
}

uint16_t cUnitProcess::WaitForPort()
{
    const int index = WaitForLine("listening on ");
    if (index < 0) return 0;
    // WaitForLine has released the lock, but the index still holds because lines are only ever
    // appended.
    std::lock_guard<std::mutex> lock(mLock);
    const std::string &line = mLines[static_cast<size_t>(index)];
    const size_t at = line.find("listening on ");
    const size_t colon = line.find(':', at + 13);
    return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
}

void cUnitProcess::Signal(int signal)
{
    if (mPid > 0 && !mReaped) ::kill(mPid, signal);
}

// Reports the exit status once; after the child has been reaped, a further call returns -1.
int cUnitProcess::WaitForExit(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (mPid > 0 && !mReaped) {
        int status = 0;
        const pid_t r = ::waitpid(mPid, &status, WNOHANG);
        if (r == mPid) {
            mReaped = true;
            // The child's last lines may still be in the pipe: wait for the
            // reader to reach its end, so what the caller reads next is whole.
            std::unique_lock<std::mutex> lock(mLock);
            // The log gets at least kWaitMs from now, even when the child ended just before the
            // caller's deadline.
            mChanged.wait_until(lock, std::max(deadline, Clock::now() + std::chrono::milliseconds(kWaitMs)),
                                [this] { return mEnded; });
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline) return -1;
        // Polled: a child's end has no descriptor to wait on here.
        ::usleep(2000);
    }
    return -1;
}

Bytes NameBytes(const std::string &name)
{
    Bytes out(name.begin(), name.end());
    out.push_back(0);
    return out;
}

cDisplayPeer::cDisplayPeer(uint16_t port, int receiveBufferBytes) : mSocket(loopback::Connect(port, receiveBufferBytes)) {}

cDisplayPeer::cDisplayPeer(const char *from, const char *to, uint16_t port)
    : mSocket(loopback::ConnectBetween(from, to, port))
{
}

cDisplayPeer::~cDisplayPeer()
{
    Close();
}

void cDisplayPeer::Close()
{
    if (mSocket >= 0) ::close(mSocket);
    // Makes a second Close, such as the destructor's, do nothing instead of closing a number that
    // may have been reused.
    mSocket = -1;
}

void cDisplayPeer::Shutdown()
{
    if (mSocket >= 0) ::shutdown(mSocket, SHUT_RDWR);
}

void cDisplayPeer::SendRaw(const Bytes &bytes)
{
    loopback::WriteAll(mSocket, bytes.data(), bytes.size());
}

void cDisplayPeer::SendMessage(uint16_t destination, uint16_t source, uint16_t method, const Bytes &payload)
{
    SendRaw(commstest::TcpPacket(0, destination, source, method, payload));
}

// One deadline covers the whole packet. 0xE0 opens a utility packet: two length bytes, data, 0xE7.
// 0xF0 opens a net message: ten header bytes, the last two being the payload length, then the
// payload and 0xF7.
bool cDisplayPeer::Read(sPacket &packet, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t start = 0;
    if (!ReadExactly(mSocket, &start, 1, deadline)) return false;
    // Clears what an earlier call left, as callers reuse one sPacket.
    packet = sPacket{};
    if (start == 0xE0) {
        uint8_t length[2];
        if (!ReadExactly(mSocket, length, 2, deadline)) return false;
        packet.utility = true;
        packet.payload.resize(Be16(length));
        uint8_t end = 0;
        if (!ReadExactly(mSocket, packet.payload.data(), packet.payload.size(), deadline) ||
            !ReadExactly(mSocket, &end, 1, deadline))
            return false;
        return end == 0xE7;
    }
    if (start != 0xF0) return false;
    uint8_t header[10];
    if (!ReadExactly(mSocket, header, sizeof header, deadline)) return false;
    packet.connectionId = Be16(header);
    packet.destination = Be16(header + 2);
    packet.source = Be16(header + 4);
    packet.method = Be16(header + 6);
    packet.payload.resize(Be16(header + 8));
    uint8_t end = 0;
    if (!ReadExactly(mSocket, packet.payload.data(), packet.payload.size(), deadline) ||
        !ReadExactly(mSocket, &end, 1, deadline))
        return false;
    return end == 0xF7;
}

bool cDisplayPeer::WaitForBye(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sPacket packet;
    // The remaining time is worked out anew for each packet, so other traffic does not extend the
    // wait.
    while (Read(packet, MsLeft(deadline))) {
        if (packet.utility && packet.payload == Bytes{'B', 'Y', 'E'}) return true;
    }
    return false;
}

bool cDisplayPeer::WaitForClose(int timeoutMs)
{
    return commstest::cLoopbackPeer::WaitForClose(mSocket, timeoutMs);
}

int cDisplayPeer::Find(const std::string &name, uint16_t source)
{
    SendMessage(0, source, M_FIND, NameBytes(name));
    sPacket packet;
    while (Read(packet)) {
        // The answer comes addressed to the asking handle; packets for other handles that arrive
        // meanwhile are dropped.
        if (packet.utility || packet.destination != source) continue;
        if (packet.method == M_NOT_FOUND) return 0xFFFF;
        if (packet.method == M_FOUND && packet.payload.size() >= 2) return Be16(packet.payload.data());
    }
    return -1;
}

} // namespace unittest
