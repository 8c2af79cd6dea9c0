#include "sercomm.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "serretry.h"

static const char kUnitName[] = "sercomm";

namespace {

// Longest a write waits for the device to take its bytes.
constexpr int kWriteWaitMs = 1000;

struct sRate {
    uint32_t rate;
    speed_t code;
};

// The rates a port accepts.  56000, 128000 and 256000 have no terminal
// speed code of their own; they select the nearest standard code.
const sRate kRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {56000, B57600},   {57600, B57600},   {115200, B115200},
    {128000, B115200}, {256000, B230400},
};

const sRate *FindRate(uint32_t rate)
{
    for (const sRate &r : kRates) {
        if (r.rate == rate) return &r;
    }
    return nullptr;
}

} // namespace

cComPortIF::cComPortIF() = default;

cComPortIF::~cComPortIF()
{
    Close();
}

bool cComPortIF::Open(const char *devicePath, uint32_t bufferSize)
{
    std::lock_guard<std::mutex> lock(mPortLock);
    if (mFd.load() >= 0 || bufferSize == 0) return false;
    int fd = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // No sharing: a second opener of the device is refused.
    if (::ioctl(fd, TIOCEXCL) != 0 || !::isatty(fd)) {
        ::close(fd);
        return false;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B19200);
    ::cfsetospeed(&settings, B19200);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        ::close(fd);
        return false;
    }
    uint8_t *buffer = new (std::nothrow) uint8_t[bufferSize];
    if (!buffer) {
        ::close(fd);
        return false;
    }
    mSettings = settings;
    mBaudRate = kDefaultBaudRate;
    mReceiveBuffer = buffer;
    mReceiveBufferSize = bufferSize;
    mReadFailing = false;
    mFd.store(fd, std::memory_order_release);
    return true;
}

bool cComPortIF::SetBaudRate(uint32_t rate)
{
    std::lock_guard<std::mutex> lock(mPortLock);
    int fd = mFd.load();
    if (fd < 0) return false;
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return false;
    if (const sRate *r = FindRate(rate)) {
        ::cfsetispeed(&settings, r->code);
        ::cfsetospeed(&settings, r->code);
        mBaudRate = rate;
    }
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    mSettings = settings;
    return true;
}

uint32_t cComPortIF::GetBaudRate()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    return mFd.load() >= 0 ? mBaudRate : 0;
}

void cComPortIF::Close()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    int fd = mFd.load();
    if (fd >= 0) {
        ::tcflush(fd, TCIOFLUSH);
        mFd.store(-1, std::memory_order_release);
        ::close(fd);
    }
    delete[] mReceiveBuffer;
    mReceiveBuffer = nullptr;
    mReceiveBufferSize = 0;
    mBaudRate = 0;
}

bool cComPortIF::WriteData(const uint8_t *data, uint32_t length)
{
    return PortWrite(data, length);
}

bool cComPortIF::PortWrite(const uint8_t *data, uint32_t length)
{
    std::lock_guard<std::mutex> lock(mPortLock);
    if (mSink) {
        mBytesWritten.fetch_add(length, std::memory_order_relaxed);
        mSink->Write(data, length);
        mLastWritten = length;
        return true;
    }
    int fd = mFd.load();
    if (fd < 0) return false;
    mBytesWritten.fetch_add(length, std::memory_order_relaxed);
    bool waited = false;
    uint32_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            int error = errno;
            REPORT("Comms TX Error (%x)", error);
            REPORT("%s", std::strerror(error));
            ::tcflush(fd, TCOFLUSH);
            mLastWritten = done;
            return false;
        }
        // The device cannot take more now: wait, within the bound.
        waited = true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    mLastWritten = done;
    return !waited && done == length;
}

bool cComPortIF::ReadWaiting()
{
    int fd = mFd.load(std::memory_order_acquire);
    if (fd < 0 || !mReceiveBuffer) return false;
    ssize_t n = ::read(fd, mReceiveBuffer, mReceiveBufferSize);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        // Report a failing device once per run of failures, not on every
        // turn of the receive loop.
        if (!mReadFailing) {
            mReadFailing = true;
            REPORT("LastError = %X", errno);
        }
        fw::SleepMs(kReadTimeoutMs);
        return false;
    }
    mReadFailing = false;
    if (n == 0) return true;
    uint32_t count = static_cast<uint32_t>(n);
    mBytesRead.fetch_add(count, std::memory_order_relaxed);
    if (count >= mReceiveBufferSize / 2) Beep();
    DataReceived(mReceiveBuffer, count);
    return true;
}

bool cComPortIF::Receive(uint32_t /*minimum*/)
{
    // Raw mode reads return at once with whatever is waiting, so the minimum
    // count of the original overlapped read has nothing left to decide.
    int fd = mFd.load(std::memory_order_acquire);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) mReceiveErrors.fetch_add(1, std::memory_order_relaxed);
    ReadWaiting();
    return true;
}

bool cComPortIF::PollReceive()
{
    return ReadWaiting();
}

void cComPortIF::Beep()
{
    // The receive buffer came close to overflowing.
    mNearOverflow.fetch_add(1, std::memory_order_relaxed);
    fw::DebugTrace("\a");
}

cComPortPollRxThread::~cComPortPollRxThread()
{
    Terminate();
    WaitForExit();
}

int cComPortPollRxThread::Run()
{
    while (!ShouldTerminate()) {
        if (!mLink->Receive(10)) fw::SleepMs(cComPortIF::kReadTimeoutMs);
    }
    return 0;
}

cComPortPollTxThread::~cComPortPollTxThread()
{
    Terminate();
    WaitForExit();
}

int cComPortPollTxThread::Run()
{
    constexpr int kTickMs = 500;
    constexpr int kStepMs = 10;
    while (!ShouldTerminate()) {
        mLink->RetryTimer();
        for (int waited = 0; waited < kTickMs && !ShouldTerminate(); waited += kStepMs) {
            fw::SleepMs(kStepMs);
        }
    }
    return 0;
}
