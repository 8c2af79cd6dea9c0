// Pseudo-terminal lines for tests and benchmarks: a pair in raw mode whose
// slave a link opens by path, and a relay that joins two masters at the
// real pace of a 57600-baud line.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace ptyline {

// A pseudo-terminal pair; the master is raw and non-blocking, the slave is
// raw too when asked (a link that opens it sets the line itself).  Throws
// std::runtime_error when no pair can be made.
class cPtyPair {
public:
    explicit cPtyPair(bool rawSlave = false);
    ~cPtyPair();
    cPtyPair(const cPtyPair &) = delete;
    cPtyPair &operator=(const cPtyPair &) = delete;
    int Master() const { return mMaster; }
    int Slave() const { return mSlave; }
    const std::string &SlavePath() const { return mSlavePath; }

private:
    int mMaster = -1;
    int mSlave = -1; // kept open so the master never sees a hang-up
    std::string mSlavePath;
};

// Moves bytes between two (non-blocking) masters at the pace of a line of
// 57600 baud (5760 bytes a second each way), holding nothing more, so a side
// that does not read pushes back on the writer as a real line does: a byte
// is read from one side only when the line could have sent it.  A turn of
// the relay that comes late makes up for the line time it missed, up to
// kCatchUp bytes (a loaded machine slows the relay, not the line).  The
// direction from a to b can be held: b then reads nothing.  With
// dropPercent set, each run of bytes that starts at a frame start byte 0xAA
// (up to the next one) is dropped with that chance, each way, from a fixed
// seed: a lossy line for the retry protocol (the line time is spent all the
// same).
class cPacedRelay {
public:
    static constexpr double kBytesPerSecond = 57600.0 / 10;
    static constexpr double kCatchUp = 256;

    cPacedRelay(int a, int b);
    ~cPacedRelay();
    cPacedRelay(const cPacedRelay &) = delete;
    cPacedRelay &operator=(const cPacedRelay &) = delete;
    std::atomic<bool> holdAToB{false};
    std::atomic<int> dropPercent{0};

private:
    void Run();
    int mA, mB;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace ptyline
