// Helpers for the unit's tests: the real fenwave-unit as a child process
// (its log read line by line), and a display played by the test over a
// loopback socket with the TCP wire format.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/comms/commstest.h"

namespace unittest {

using commstest::Bytes;

// Sanitizer builds run the child several times slower.
#ifdef FENWAVE_UNIT_TEST_SLOW
inline constexpr int kSlowFactor = 4;
#else
inline constexpr int kSlowFactor = 1;
#endif
inline constexpr int kWaitMs = 10000 * kSlowFactor;

// A fresh folder under the test's temporary folder, removed at the end.
class cTempFolder {
public:
    cTempFolder();
    ~cTempFolder();
    const std::string &Path() const { return mPath; }
    std::string File(const std::string &name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

class cUnitProcess {
public:
    // Starts fenwave-unit with args; its standard error is collected.
    explicit cUnitProcess(const std::vector<std::string> &args);
    // Kills the child by its PID (SIGKILL) if it still runs, and reaps it.
    ~cUnitProcess();

    // Waits until a log line containing part has come (the first such line
    // at or after line index from); returns its index, or -1 on time-out.
    int WaitForLine(const std::string &part, int timeoutMs = kWaitMs, size_t from = 0);
    // Lines containing part so far.
    int CountLines(const std::string &part) const;
    std::string Log() const;
    // The port of the "listening on ADDR:PORT" line (0 if it never came).
    uint16_t WaitForPort();
    void Signal(int signal);
    // Waits for the child to end: its exit status, or -1 when it did not
    // end within timeoutMs (or ended by a signal).  Once it has ended, also
    // waits for the rest of its log, so CountLines() and Log() see all of it.
    int WaitForExit(int timeoutMs);
    pid_t Pid() const { return mPid; }

private:
    void ReadLog(int fd);

    pid_t mPid = -1;
    bool mReaped = false;
    std::thread mReader;
    mutable std::mutex mLock; // guards mLines, mEnded
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
    bool mEnded = false;
};

// One received TCP packet, cut by the test's own reading of the format.
struct sPacket {
    bool utility = false;
    uint16_t connectionId = 0, destination = 0, source = 0, method = 0;
    Bytes payload; // net message: the payload; utility: the data
};

// A display played by the test: a blocking loopback client socket.
class cDisplayPeer {
public:
    // Connects to 127.0.0.1:port; Connected() tells whether it worked.  A
    // receive buffer size other than 0 is set before connecting.
    explicit cDisplayPeer(uint16_t port, int receiveBufferBytes = 0);
    // Connects from the loopback address from to to:port.
    cDisplayPeer(const char *from, const char *to, uint16_t port);
    ~cDisplayPeer();
    bool Connected() const { return mSocket >= 0; }
    void SendMessage(uint16_t destination, uint16_t source, uint16_t method, const Bytes &payload);
    void SendRaw(const Bytes &bytes);
    // Next packet within timeoutMs; false on time-out, close or a malformed
    // stream.
    bool Read(sPacket &packet, int timeoutMs = kWaitMs);
    // Reads until the unit's "BYE"; true if it came.  Packets before it
    // are dropped.
    bool WaitForBye(int timeoutMs = kWaitMs);
    // True when the unit closed the connection within timeoutMs (data
    // before the close is dropped).
    bool WaitForClose(int timeoutMs = kWaitMs);
    // M_FIND for name from source handle: the answer (M_FOUND handle, or
    // 0xFFFF for M_NOT_FOUND); -1 when none came.
    int Find(const std::string &name, uint16_t source = 1);
    void Close();
    // Shuts the socket down both ways (a Read waiting on another thread
    // returns false); the descriptor stays until Close.  Any thread.
    void Shutdown();

private:
    int mSocket = -1;
};

// The name's bytes and its NUL.
Bytes NameBytes(const std::string &name);

} // namespace unittest
