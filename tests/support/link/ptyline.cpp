#include "tests/support/link/ptyline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace ptyline {

namespace {

void MakeRaw(int fd)
{
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

struct sDirection {
    int from, to;
    std::vector<uint8_t> pending;
    double credit = 0; // bytes the line could have sent by now
    std::mt19937 random{1};
    bool dropping = false; // the run since the last 0xAA is being dropped
};

// Removes the dropped runs from a block just read.
void DropFrames(sDirection &d, int percent)
{
    if (percent <= 0) return;
    std::vector<uint8_t> kept;
    for (uint8_t byte : d.pending) {
        if (byte == 0xAA) d.dropping = static_cast<int>(d.random() % 100) < percent;
        if (!d.dropping) kept.push_back(byte);
    }
    d.pending.swap(kept);
}

void Move(sDirection &d, bool hold, double elapsedS, int dropPercent)
{
    d.credit = std::min(cPacedRelay::kCatchUp, d.credit + elapsedS * cPacedRelay::kBytesPerSecond);
    if (!hold && d.pending.empty() && d.credit >= 1) {
        uint8_t buf[256];
        const ssize_t n = ::read(d.from, buf, std::min(sizeof buf, static_cast<size_t>(d.credit)));
        if (n > 0) {
            d.pending.assign(buf, buf + n);
            d.credit -= static_cast<double>(n);
            DropFrames(d, dropPercent);
        }
    }
    if (!d.pending.empty()) {
        const ssize_t n = ::write(d.to, d.pending.data(), d.pending.size());
        if (n > 0) d.pending.erase(d.pending.begin(), d.pending.begin() + n);
    }
}

} // namespace

cPtyPair::cPtyPair(bool rawSlave)
{
    char name[128];
    if (::openpty(&mMaster, &mSlave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    mSlavePath = name;
    // A child the test starts must not keep the master open: the line
    // would never hang up when the test closes it.
    ::fcntl(mMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(mSlave, F_SETFD, FD_CLOEXEC);
    MakeRaw(mMaster);
    if (rawSlave) MakeRaw(mSlave);
    ::fcntl(mMaster, F_SETFL, ::fcntl(mMaster, F_GETFL) | O_NONBLOCK);
}

cPtyPair::~cPtyPair()
{
    ::close(mSlave);
    ::close(mMaster);
}

// mThread is declared last, so both flags are initialised before Run starts.
cPacedRelay::cPacedRelay(int a, int b) : mA(a), mB(b), mThread([this] { Run(); }) {}

cPacedRelay::~cPacedRelay()
{
    mStop = true;
    mThread.join();
}

void cPacedRelay::Run()
{
    using Clock = std::chrono::steady_clock;
    sDirection ab{mA, mB, {}}, ba{mB, mA, {}};
    ba.random.seed(2);
    auto last = Clock::now();
    while (!mStop) {
        // A bounded pause paces the loop (about 1 ms a turn); it is the
        // line's clock, not a wait for another thread.
        ::poll(nullptr, 0, 1);
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - last).count();
        last = now;
        const int drop = dropPercent.load();
        Move(ab, holdAToB.load(), elapsed, drop);
        Move(ba, false, elapsed, drop);
    }
}

} // namespace ptyline
