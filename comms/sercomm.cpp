#include "comms/sercomm.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "comms/serretry.h"

static const char kUnitName[] = "sercomm";

namespace {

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

// How long to wait before retrying a device that refused bytes.
constexpr int kDeviceFullRetryMs = 5;

// Gives the line time of one byte, rounded down to whole nanoseconds. At 19200 baud this is 10
// bits / 19200 = 520833 ns, at 57600 baud 173611 ns. The rate is a divisor and must not be 0.
std::chrono::steady_clock::duration ByteTime(uint32_t rate)
{
    using namespace std::chrono;
    return duration_cast<steady_clock::duration>(nanoseconds(1000000000LL * cComPortIF::kBitsPerByte / rate));
}

// Clamps the wait to 1 to kPumpStepMs milliseconds. A time already past, or less than a
// millisecond away, gives 1, so a loop sleeping on the result cannot spin; 19 ms gives 10.
int MsUntil(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when - now).count();
    return ms < 1 ? 1 : ms > cComPortIF::kPumpStepMs ? cComPortIF::kPumpStepMs : static_cast<int>(ms);
}

const sRate *FindRate(uint32_t rate)
{
    for (const sRate &r : kRates) {
        if (r.rate == rate) return &r;
    }
    return nullptr;
}

} // namespace

cComPortIF::cComPortIF() = default;

// The receive thread must have ended by now, because it uses mReceiveBuffer without the port lock
// and Close frees that buffer.
cComPortIF::~cComPortIF()
{
    Close();
}

bool cComPortIF::Open(const char *devicePath, uint32_t bufferSize)
{
    std::lock_guard<std::mutex> lock(mPortLock);
    mOpenError = EINVAL;
    if (mFd.load() >= 0 || bufferSize == 0) return false;
    int fd = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        mOpenError = errno;
        return false;
    }
    // Every failure below keeps its reason for OpenError().
    auto fail = [&](int error) {
        mOpenError = error;
        ::close(fd);
        return false;
    };
    // No sharing: a second opener of the device is refused.
    if (::ioctl(fd, TIOCEXCL) != 0 || !::isatty(fd))
        return fail(errno ? errno : ENOTTY);
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return fail(errno);
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B19200);
    ::cfsetospeed(&settings, B19200);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
        return fail(errno);
    uint8_t *buffer = new (std::nothrow) uint8_t[bufferSize];
    if (!buffer)
        return fail(ENOMEM);
    mSettings = settings;
    mBaudRate = kDefaultBaudRate;
    mByteTime = ByteTime(kDefaultBaudRate);
    mLineFreeAt = Clock::now();
    mReceiveBuffer = buffer;
    mReceiveBufferSize = bufferSize;
    mReadFailing = false;
    mOpenError = 0;
    mDevicePath = devicePath;
    mBufferSize = bufferSize;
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
    // The requested figure is kept even where the device gets a neighbouring code: after 56000,
    // GetBaudRate returns 56000 and pacing uses it, while the device is set to B57600. An unlisted
    // rate changes nothing and still returns true if the settings can be written back.
    if (const sRate *r = FindRate(rate)) {
        ::cfsetispeed(&settings, r->code);
        ::cfsetospeed(&settings, r->code);
        mBaudRate = rate;
        mByteTime = ByteTime(rate);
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
        // Output the device has already sent (on a pseudo-terminal: handed
        // to the other side's input, which a flush would empty) is not ours
        // to discard, so the last frame written before closing, the
        // disconnect frame, still arrives.  Only output the device still
        // holds is dropped with the input.
        int held = 0;
        const bool deviceHolds = ::ioctl(fd, TIOCOUTQ, &held) != 0 || held > 0;
        ::tcflush(fd, deviceHolds ? TCIOFLUSH : TCIFLUSH);
        // Marked closed before the descriptor is released, because the system may give the same
        // number to another file at once.
        mFd.store(-1, std::memory_order_release);
        ::close(fd);
    }
    // What was still queued is discarded with the device's own output.
    mDataRetired += mData.bytes - (mStarted == &mData ? mFrontDone : 0);
    // The queues are emptied only after their remaining data bytes were added to mDataRetired.
    // With 300 bytes queued and 100 of the front block already handed over, 200 are added, so the
    // total catches up with mDataQueued and waiters do not hang.
    mControl = sQueue{};
    mData = sQueue{};
    mStarted = nullptr;
    mFrontDone = 0;
    mRoom.notify_all();
    delete[] mReceiveBuffer;
    mReceiveBuffer = nullptr;
    mReceiveBufferSize = 0;
    mBaudRate = 0;
}

// A block counts in full until its last byte is handed over. With 3000 data bytes queued, 1000
// more fit (4000) but 1200 do not (4200). An empty data queue takes a block of any size; a control
// block over 1024 bytes never fits.
bool cComPortIF::HasRoomLocked(uint32_t length, eTxClass txClass) const
{
    if (txClass == eTxClass::kControl) return mControl.bytes + length <= kControlQueueLimit;
    return mData.bytes == 0 || mData.bytes + length <= kDataQueueLimit;
}

// The retired argument holds only bytes not counted before: 0 after a complete write, since the
// pump counts as it writes, or the unsent remainder after a failure. Clearing mStarted lets the
// next pump choose between the queues again.
void cComPortIF::PopFrontLocked(sQueue &queue, uint32_t retired)
{
    const uint32_t size = static_cast<uint32_t>(queue.blocks.front().size());
    queue.bytes -= size;
    queue.blocks.pop_front();
    if (&queue == &mData) mDataRetired += retired;
    if (mStarted == &queue) mStarted = nullptr;
    mFrontDone = 0;
    mRoom.notify_all();
}

// Converts the remaining line time to bytes, rounding up so that a byte partly sent still counts
// as unsent. At 19200 baud, 1 ms left is 1.92 bytes and gives 2. The zero check covers a port that
// was never opened, where mByteTime would divide by zero.
int64_t cComPortIF::BacklogBytesLocked(Clock::time_point now) const
{
    if (mLineFreeAt <= now || mByteTime.count() <= 0) return 0;
    return (mLineFreeAt - now + mByteTime - Clock::duration(1)) / mByteTime;
}

int cComPortIF::PumpLocked(Clock::time_point now)
{
    const int fd = mFd.load();
    if (fd < 0 || mSink) return kPumpStepMs;
    // Idle time must not build up as credit. Without this, one idle second at 19200 baud would
    // allow 1040 ms of output at once, about 1996 bytes, instead of 40 ms.
    if (mLineFreeAt < now) mLineFreeAt = now;
    for (;;) {
        // A started block is finished first; otherwise control goes first.
        sQueue *queue = mStarted;
        if (!queue) queue = !mControl.blocks.empty() ? &mControl : !mData.blocks.empty() ? &mData : nullptr;
        if (!queue) return kPumpStepMs;
        const std::vector<uint8_t> &block = queue->blocks.front();
        // The line's pace: the device holds at most kLineAheadMs of line time.
        const auto room = std::chrono::milliseconds(kLineAheadMs) - (mLineFreeAt - now);
        // On an idle line at 19200 baud the budget is 40 ms / 520833 ns = 76 bytes. A longer block
        // goes out in several steps, with later pumps refilling the lead as the line drains.
        const int64_t budget = room.count() > 0 ? room / mByteTime : 0;
        if (budget <= 0) return MsUntil(mLineFreeAt - std::chrono::milliseconds(kLineAheadMs / 2), now);
        const size_t left = block.size() - mFrontDone;
        const size_t step = left < static_cast<size_t>(budget) ? left : static_cast<size_t>(budget);
        const ssize_t n = ::write(fd, block.data() + mFrontDone, step);
        if (n > 0) {
            mFrontDone += static_cast<uint32_t>(n);
            mLineFreeAt += mByteTime * n;
            if (queue == &mData) mDataRetired += static_cast<uint64_t>(n);
            if (mFrontDone == block.size()) {
                PopFrontLocked(*queue, 0);
            } else {
                // Pins this queue until its block is complete, so that a control block cannot land
                // in the middle of a data block.
                mStarted = queue;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The device's own buffer is full: the line pushes back.
            mDeviceFull.fetch_add(1, std::memory_order_relaxed);
            if (mFrontDone > 0) mStarted = queue;
            return kDeviceFullRetryMs;
        }
        // A failed write: the block is dropped (its remainder counted as
        // retired), the device's output cleared, and the failure reported by
        // the next caller that holds no lock.
        mTxError = n < 0 ? errno : EIO;
        ::tcflush(fd, TCOFLUSH);
        // Only the remainder is passed on: if 60 of 100 bytes went out before the failure, 40 are
        // retired now and the total still reaches the block's end. The loop then goes on with the
        // next block.
        PopFrontLocked(*queue, static_cast<uint32_t>(left));
    }
}

// The error is cleared before the lock is released, so only one thread reports it. Other threads
// may change the queues or close the port meanwhile, so callers must check their condition again
// afterwards.
void cComPortIF::ReportTxErrorUnlocked(PortLock &lock)
{
    if (mTxError == 0) return;
    const int error = mTxError;
    mTxError = 0;
    lock.unlock();
    REPORT("Comms TX Error (%x)", error);
    REPORT("%s", std::strerror(error));
    lock.lock();
}

bool cComPortIF::QueueOutput(const uint8_t *data, uint32_t length, eTxClass txClass, uint64_t *dataEnd)
{
    std::lock_guard<std::mutex> lock(mPortLock);
    // Queued and retired rise together here, so a later wait for this block finds it already
    // handed over.
    if (mSink) {
        // A simulated line takes every write at once.
        mBytesWritten.fetch_add(length, std::memory_order_relaxed);
        mSink->Write(data, length);
        if (txClass == eTxClass::kData) {
            mDataQueued += length;
            mDataRetired += length;
        }
        if (dataEnd) *dataEnd = mDataQueued;
        return true;
    }
    if (mFd.load() < 0) return false;
    if (length == 0) {
        // Nothing to send: done at once.
        if (dataEnd) *dataEnd = mDataQueued;
        return true;
    }
    if (!HasRoomLocked(length, txClass)) return false;
    sQueue &queue = txClass == eTxClass::kControl ? mControl : mData;
    queue.blocks.emplace_back(data, data + length);
    queue.bytes += length;
    if (txClass == eTxClass::kData) mDataQueued += length;
    if (dataEnd) *dataEnd = mDataQueued;
    mBytesWritten.fetch_add(length, std::memory_order_relaxed);
    // Pumping here saves a short block the wait for the transmit thread's next turn. A write
    // failure is only noted in mTxError, as the caller may hold locks under which a report must
    // not wait.
    PumpLocked(Clock::now());
    return true;
}

namespace {
// Counts a waiting writer for as long as it is inside a wait (port lock held
// whenever the count changes).
class cWaiterCount {
public:
    explicit cWaiterCount(int &count) : mCount(count) { ++mCount; }
    ~cWaiterCount() { --mCount; }
    cWaiterCount(const cWaiterCount &) = delete;
    cWaiterCount &operator=(const cWaiterCount &) = delete;

private:
    int &mCount;
};
} // namespace

int cComPortIF::GetWritersWaiting()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    return mWritersWaiting;
}

bool cComPortIF::WaitForRoom(uint32_t length, eTxClass txClass, int maxMs)
{
    PortLock lock(mPortLock);
    // Declared after the lock and therefore destroyed before it, so the count also goes down while
    // the lock is held.
    const cWaiterCount waiting(mWritersWaiting);
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    // Comparing with a snapshot means a wake raised while the lock is released for a report is not
    // lost, while wakes from before this call are ignored.
    const uint64_t wakes = mWakeCount;
    for (;;) {
        if (mSink) return true;
        if (mFd.load() < 0) return false;
        const auto now = Clock::now();
        const int next = PumpLocked(now);
        ReportTxErrorUnlocked(lock);
        if (HasRoomLocked(length, txClass)) return true;
        if (now >= deadline || mWakeCount != wakes) return false;
        // Sleeps no longer than the pump asks, so a waiter keeps the output moving itself and does
        // not depend on the transmit thread.
        mRoom.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(next)));
    }
}

bool cComPortIF::WaitUntilHanded(uint64_t dataEnd, int maxMs)
{
    PortLock lock(mPortLock);
    const cWaiterCount waiting(mWritersWaiting);
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    const uint64_t wakes = mWakeCount;
    for (;;) {
        if (mDataRetired >= dataEnd) return true;
        if (mFd.load() < 0) return false;
        const auto now = Clock::now();
        const int next = PumpLocked(now);
        ReportTxErrorUnlocked(lock);
        // Checked again because the pump may just have handed over the last bytes, or the port may
        // have been closed during the report.
        if (mDataRetired >= dataEnd) return true;
        if (now >= deadline || mWakeCount != wakes) return false;
        mRoom.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(next)));
    }
}

bool cComPortIF::WaitUntilSent(uint64_t dataEnd, int maxMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
    if (!WaitUntilHanded(dataEnd, maxMs)) return false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mPortLock);
            const int fd = mFd.load();
            if (fd < 0) return false;
            int held = 0;
            if (mSink || (::ioctl(fd, TIOCOUTQ, &held) == 0 && held == 0)) return true;
        }
        if (Clock::now() >= deadline) return false;
        // The device is polled with the port lock free between tries. tcdrain would wait without a
        // time limit.
        fw::SleepMs(1);
    }
}

void cComPortIF::WakeWriters()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    ++mWakeCount;
    mRoom.notify_all();
}

void cComPortIF::DiscardQueuedData()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    // Blocks are dropped from the back so that a partly sent front block survives; cutting it
    // would leave a broken frame on the line. Of three data blocks with the first one started, two
    // go. Control blocks stay.
    const bool keepFront = mStarted == &mData;
    while (mData.blocks.size() > (keepFront ? 1u : 0u)) {
        const uint32_t size = static_cast<uint32_t>(mData.blocks.back().size());
        mData.bytes -= size;
        mDataRetired += size;
        mData.blocks.pop_back();
    }
    mRoom.notify_all();
}

int cComPortIF::PumpOutput()
{
    PortLock lock(mPortLock);
    const int next = PumpLocked(Clock::now());
    ReportTxErrorUnlocked(lock);
    return next;
}

uint64_t cComPortIF::BytesOnLine()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    if (mSink) {
        const uint64_t unsent = mSink->Unsent();
        return unsent < mDataRetired ? mDataRetired - unsent : 0;
    }
    // The backlog may hold control bytes too: counting them against the
    // data stream only makes a frame count as sent a little later.
    const uint64_t backlog = static_cast<uint64_t>(BacklogBytesLocked(Clock::now()));
    // Guards the unsigned subtraction: with 10 data bytes retired and a backlog of 16 that
    // includes control bytes, the result is 0 instead of a huge number.
    return backlog < mDataRetired ? mDataRetired - backlog : 0;
}

uint32_t cComPortIF::GetOutputQueued()
{
    std::lock_guard<std::mutex> lock(mPortLock);
    // One subtraction is enough, because mFrontDone belongs to whichever single block is started.
    // Control 20 and data 300 with 76 handed over gives 244.
    return mControl.bytes + mData.bytes - mFrontDone;
}

bool cComPortIF::WriteData(const uint8_t *data, uint32_t length)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    auto msLeft = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    bool waited = false;
    uint64_t end = 0;
    // Tried again after each wait, since another writer can take the room before this one gets the
    // lock back. All the waits share one deadline.
    while (!QueueOutput(data, length, eTxClass::kData, &end)) {
        if (!IsOpen() || msLeft() == 0) return false;
        waited = true;
        WaitForRoom(length, eTxClass::kData, msLeft());
    }
    PortLock lock(mPortLock);
    const bool handed = mDataRetired >= end;
    // Read before the report below clears it.
    const bool failed = mTxError != 0;
    ReportTxErrorUnlocked(lock);
    if (handed) return !waited && !failed;
    // WaitUntilHanded takes the same non-recursive lock. The result is false even if the block is
    // handed over in time, so false alone does not mean it was lost.
    lock.unlock();
    // The block stays queued whole if the bound runs out.
    WaitUntilHanded(end, msLeft());
    return false;
}

bool cComPortIF::ReadWaiting(bool &hungUp)
{
    hungUp = false;
    int fd = mFd.load(std::memory_order_acquire);
    if (fd < 0 || !mReceiveBuffer) return false;
    ssize_t n = ::read(fd, mReceiveBuffer, mReceiveBufferSize);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        if (errno == EIO) {
            hungUp = true; // the line went away (the other end closed)
            return false;
        }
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
    if (n == 0) {
        // The device is non-blocking: nothing to read is EAGAIN, so a read
        // of 0 is the end of the line.
        hungUp = true;
        return false;
    }
    uint32_t count = static_cast<uint32_t>(n);
    mBytesRead.fetch_add(count, std::memory_order_relaxed);
    if (count >= mReceiveBufferSize / 2) Beep();
    DataReceived(mReceiveBuffer, count);
    return true;
}

void cComPortIF::HangUp()
{
    const std::string path = mDevicePath;
    Close();
    mHangUps.fetch_add(1, std::memory_order_relaxed);
    mReopenAt = Clock::now() + std::chrono::milliseconds(kReopenEveryMs);
    mHungUp.store(true, std::memory_order_release);
    REPORT("Serial line %s hung up; looking for it every %d s", path.c_str(), kReopenEveryMs / 1000);
    LineHungUp();
}

bool cComPortIF::TryReopen()
{
    if (Clock::now() < mReopenAt) return false;
    mReopenAt = Clock::now() + std::chrono::milliseconds(kReopenEveryMs);
    const std::string path = mDevicePath;
    if (!Open(path.c_str(), mBufferSize)) return false;
    mHungUp.store(false, std::memory_order_release);
    fw::DebugTrace("serial line " + path + " is back");
    LineBack();
    return true;
}

bool cComPortIF::Receive(uint32_t /*minimum*/)
{
    // Raw mode reads return at once with whatever is waiting, so the minimum
    // count of the original overlapped read has nothing left to decide.
    int fd = mFd.load(std::memory_order_acquire);
    if (fd < 0) {
        if (!mHungUp.load(std::memory_order_acquire) || !TryReopen()) return false;
        fd = mFd.load(std::memory_order_acquire);
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kReadTimeoutMs);
    if (r <= 0) return true;
    if (p.revents & (POLLERR | POLLNVAL)) mReceiveErrors.fetch_add(1, std::memory_order_relaxed);
    bool hungUp = false;
    ReadWaiting(hungUp);
    if (!hungUp && (p.revents & POLLHUP) && !(p.revents & POLLIN)) hungUp = true;
    if (hungUp) HangUp();
    return true;
}

bool cComPortIF::PollReceive()
{
    bool hungUp = false;
    const bool ok = ReadWaiting(hungUp);
    if (hungUp) HangUp();
    return ok || hungUp;
}

void cComPortIF::Beep()
{
    // The receive buffer came close to overflowing.
    mNearOverflow.fetch_add(1, std::memory_order_relaxed);
    fw::DebugTrace("\a");
}

cComPortPollRxThread::~cComPortPollRxThread()
{
    // Waiting here, not in the base class, keeps this object's Run and mLink valid until the
    // thread has left them.
    Terminate();
    WaitForExit();
}

int cComPortPollRxThread::Run()
{
    while (!ShouldTerminate()) {
        // A closed port returns at once, so the sleep sets the pace of the loop instead of poll.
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
    using Clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(500);
    auto nextTick = Clock::now();
    while (!ShouldTerminate()) {
        if (Clock::now() >= nextTick) {
            mLink->RetryTimer();
            // Counted from the end of RetryTimer, so a slow call delays the next tick and does not
            // cause a burst of catch-up ticks.
            nextTick = Clock::now() + kTick;
        }
        const int pumpMs = mLink->PumpOutput();
        const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        int waitMs = pumpMs;
        // The sleep is cut short to meet the tick: with 10 ms from the pump and 3 ms to the tick
        // it is 3 ms. A tick already due still gives 1 ms.
        if (untilTick < waitMs) waitMs = untilTick < 1 ? 1 : static_cast<int>(untilTick);
        fw::SleepMs(waitMs);
    }
    return 0;
}
