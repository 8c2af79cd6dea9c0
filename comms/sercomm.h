// The serial port: the lowest layer of a serial link.  A POSIX terminal
// device in raw mode, 8 data bits, no parity, 1 stop bit, no flow control,
// written in blocks and read with a 100 ms wait for the first byte.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include <termios.h>

#include "platform/platform.h"

class cComPortIF {
public:
    // The byte sink seam: when one is installed, every port write goes to
    // it instead of the device (a simulated line in tests, a discarding sink
    // for fuzzing).  Install before the link threads start.
    class cByteSink {
    public:
        virtual ~cByteSink() = default;
        // Called under the port lock, one write at a time.
        virtual void Write(const uint8_t *data, uint32_t length) = 0;
        // Bytes written to the sink that have not left the line yet (a slow
        // simulated line).  Called under the port lock.
        virtual uint64_t Unsent() { return 0; }
    };

    // The queue a block waits in.  Acknowledges go before data: at the next
    // block boundary a control block is handed to the device ahead of every
    // data block still waiting (a block once started is finished first).
    enum class eTxClass { kControl, kData };

    static constexpr int kReadTimeoutMs = 100;
    static constexpr uint32_t kDefaultBaudRate = 19200;
    // Bits on the line per byte: start, 8 data, stop.
    static constexpr uint32_t kBitsPerByte = 10;
    // The output queue: control blocks up to 1 KB, data blocks up to 4 KB
    // (a larger block is taken when the data queue is empty).
    static constexpr uint32_t kControlQueueLimit = 1024;
    static constexpr uint32_t kDataQueueLimit = 4096;
    // The device is given at most this much line time ahead of the line, so
    // a control block queued now waits behind at most that much.
    static constexpr int kLineAheadMs = 40;
    // Longest the plain WriteData waits for its block to reach the device.
    static constexpr int kWriteWaitMs = 1000;
    // Longest gap between pumps the output needs (the transmit thread's step).
    static constexpr int kPumpStepMs = 10;
    // A device that hung up is looked for again this often.
    static constexpr int kReopenEveryMs = 3000;

    cComPortIF();
    virtual ~cComPortIF();
    cComPortIF(const cComPortIF &) = delete;
    cComPortIF &operator=(const cComPortIF &) = delete;

    // Opens the device at 19200 baud 8N1 without flow control, exclusively,
    // with a receive buffer of bufferSize bytes.  Returns false (without a
    // report) when the device cannot be opened or set up.  Owner thread,
    // before the link threads start.
    bool Open(const char *devicePath, uint32_t bufferSize);
    // The errno value of the last Open that failed (0 after one that
    // succeeded).  Owner thread.
    int OpenError() const { return mOpenError; }
    // Sets one of the listed standard rates; any other rate writes the
    // settings back unchanged.  The output is paced at the new rate from now
    // on.  Takes the port lock.  Any thread.
    bool SetBaudRate(uint32_t rate);
    // The rate the port is set to; 0 while closed.  Takes the port lock.
    uint32_t GetBaudRate();
    // Discards pending input and the output not yet sent (the output queue,
    // and what the device still holds), closes the device and frees the
    // buffer; writers waiting for room return.  Takes
    // the port lock.  Call only once the receive thread has stopped (or from
    // it).
    void Close();
    bool IsOpen() const { return mFd.load(std::memory_order_acquire) >= 0; }
    void SetByteSink(cByteSink *sink) { mSink = sink; }

    // --- The output path.  Every write goes through the output queue, which
    // hands bytes to the device without ever waiting inside the port lock:
    // the device is non-blocking, and bytes are given to it at the line's
    // rate (kBitsPerByte bits a byte at the baud rate), kLineAheadMs ahead
    // at most.  The port lock is therefore held only for short steps, and
    // only the caller that chose to wait ever waits.

    // Queues the whole block, or nothing when its queue has no room or the
    // port is closed (returns false; an empty block is done at once).  Hands what it may to the device at
    // once.  *dataEnd (may be null) receives the data stream position just
    // after the block (data blocks; BytesOnLine counts in the same units).
    // Never blocks: any thread, under any lock of the layers above.
    bool QueueOutput(const uint8_t *data, uint32_t length, eTxClass txClass, uint64_t *dataEnd);
    // Waits at most maxMs (moving the output on meanwhile) until a block of
    // length bytes would find room in its queue.  Returns whether it would;
    // false also when the port is closed or the wait was cut short by
    // WakeWriters.  Blocks: call without any lock that the receive or timer
    // thread takes.
    bool WaitForRoom(uint32_t length, eTxClass txClass, int maxMs);
    // Waits at most maxMs until the data stream has been handed to the
    // device up to dataEnd.  Same rules as WaitForRoom.
    bool WaitUntilHanded(uint64_t dataEnd, int maxMs);
    // As WaitUntilHanded, and then until the device has sent all it holds
    // (its own output queue is empty), within the same maxMs.  Same rules.
    bool WaitUntilSent(uint64_t dataEnd, int maxMs);
    // Releases writers waiting in WaitForRoom / WaitUntilHanded.  Any thread.
    void WakeWriters();
    // Hands queued bytes to the device as far as the line's pace and the
    // device allow, and shows a write failure's report.  Returns the
    // milliseconds (1 to kPumpStepMs) after which it should run again.
    // Transmit thread (and any thread holding no lock).
    int PumpOutput();
    // Data bytes (stream positions as QueueOutput gives) estimated to have
    // left the line: handed to the device, less what the line has not had
    // time to send yet.  Takes the port lock.  Any thread.
    uint64_t BytesOnLine();
    // Bytes waiting in the output queue, not yet handed to the device.
    uint32_t GetOutputQueued();
    // Writers inside WaitForRoom / WaitUntilHanded right now.
    int GetWritersWaiting();

    // Writes a block: queues it (waiting for room) and waits until it has
    // been handed to the device, at most kWriteWaitMs in all.  Returns true
    // when that happened without waiting; false when the port is closed, the
    // write had to wait, or the bound ran out (the block then stays queued
    // and goes out later, whole).  A write failure is reported.  Any thread
    // holding no lock of the layers above.
    virtual bool WriteData(const uint8_t *data, uint32_t length);
    // Reads what is waiting without waiting and hands it to DataReceived.
    // Receive thread only.  Returns whether the read succeeded.
    virtual bool PollReceive();
    // Waits up to 100 ms for the first byte, reads what is waiting and hands
    // it to DataReceived.  Receive thread only; takes no lock.  Returns false
    // only when the port is closed.  A device that hangs up (POLLHUP with
    // nothing left to read, a read of 0 or EIO: a USB adapter pulled out,
    // the other end of a pseudo-terminal closed) is closed, reported once
    // and handed to LineHungUp; while it is closed, each call after
    // kReopenEveryMs tries to open the same path again (LineBack on
    // success), so a line that comes back is served again.
    virtual bool Receive(uint32_t minimum);
    // True while the device is closed after a hang-up.  Any thread.
    bool IsHungUp() const { return mHungUp.load(std::memory_order_acquire); }
    uint32_t GetHangUps() const { return mHangUps.load(std::memory_order_relaxed); }
    // Every block read.  Receive thread.
    virtual void DataReceived(const uint8_t *data, uint32_t length) = 0;

    // Counters (any thread).
    uint32_t GetBytesWritten() const { return mBytesWritten.load(); }
    uint32_t GetBytesRead() const { return mBytesRead.load(); }
    uint32_t GetReceiveErrors() const { return mReceiveErrors.load(); }
    // Reads that filled half the receive buffer or more (each also sounds
    // the beep on the debug trace).
    uint32_t GetNearOverflowCount() const { return mNearOverflow.load(); }
    // Times the device refused bytes because its own buffer was full (the
    // line pushed back).
    uint32_t GetDeviceFullCount() const { return mDeviceFull.load(); }

protected:
    // The device hung up and was closed / was opened again.  Receive
    // thread, no lock held.
    virtual void LineHungUp() {}
    virtual void LineBack() {}
    // Drops the data blocks not yet started (stale frames of a link that was
    // reset); a block partly handed to the device is finished.  Takes the
    // port lock; never blocks.
    void DiscardQueuedData();

private:
    using Clock = std::chrono::steady_clock;
    using PortLock = std::unique_lock<std::mutex>;
    struct sQueue {
        std::deque<std::vector<uint8_t>> blocks;
        uint32_t bytes = 0;
    };

    // Returns false on a read error; sets hungUp when the device hung up.
    bool ReadWaiting(bool &hungUp);
    // Receive thread: closes a device that hung up / tries to open it again.
    void HangUp();
    bool TryReopen();
    void Beep();
    // All of these expect the port lock held.
    bool HasRoomLocked(uint32_t length, eTxClass txClass) const;
    int PumpLocked(Clock::time_point now);
    void PopFrontLocked(sQueue &queue, uint32_t retired);
    void ReportTxErrorUnlocked(PortLock &lock);
    int64_t BacklogBytesLocked(Clock::time_point now) const;

    std::mutex mPortLock;          // guards writes, the settings, the output queue and closing
    int mOpenError = 0;            // written by Open under mPortLock; read by the owner after its own Open
    std::condition_variable mRoom; // a block left the queue, the port closed or writers were woken
    cByteSink *mSink = nullptr;    // set before the threads start
    std::atomic<int> mFd{-1};      // written under mPortLock; -1 while closed
    termios mSettings{};           // guarded by mPortLock
    uint32_t mBaudRate = 0;        // guarded by mPortLock
    // The output queue and the line model, guarded by mPortLock.
    sQueue mControl;
    sQueue mData;
    sQueue *mStarted = nullptr;         // queue whose front block is partly handed over
    uint32_t mFrontDone = 0;            // bytes of that front block handed over
    uint64_t mDataQueued = 0;           // data bytes accepted (the data stream position)
    uint64_t mDataRetired = 0;          // data bytes handed to the device or discarded
    Clock::time_point mLineFreeAt{};    // when the line has sent all it was given
    Clock::duration mByteTime{};        // line time of one byte at the current rate
    uint64_t mWakeCount = 0;            // raised by WakeWriters
    int mWritersWaiting = 0;            // threads in WaitForRoom / WaitUntilHanded
    int mTxError = 0;                   // a write failure not yet reported
    uint8_t *mReceiveBuffer = nullptr; // receive thread; freed by Close
    uint32_t mReceiveBufferSize = 0;   // receive thread; set by Open / Close
    bool mReadFailing = false;     // receive thread: a read error was reported
    std::string mDevicePath;       // set by Open (owner, then receive thread)
    uint32_t mBufferSize = 0;      // set by Open
    std::atomic<bool> mHungUp{false};
    Clock::time_point mReopenAt{}; // receive thread
    std::atomic<uint32_t> mHangUps{0};
    std::atomic<uint32_t> mBytesWritten{0};
    std::atomic<uint32_t> mBytesRead{0};
    std::atomic<uint32_t> mReceiveErrors{0};
    std::atomic<uint32_t> mNearOverflow{0};
    std::atomic<uint32_t> mDeviceFull{0};
};

class cSerialRetryComms;

// Receive thread of a link: calls Receive(10) until asked to end; returns at
// least every 100 ms.  The link must outlive the thread.
class cComPortPollRxThread : public fw::cThread {
public:
    explicit cComPortPollRxThread(cComPortIF *link) : mLink(link) {}
    ~cComPortPollRxThread() override;

protected:
    int Run() override;

private:
    cComPortIF *mLink; // set once; the link outlives the thread
};

// Timer and transmit thread of a link: calls the retry timer every 500 ms
// and, between ticks, moves the output queue on to the device (every 10 ms
// at most), until asked to end (it notices the request within 10 ms).
class cComPortPollTxThread : public fw::cThread {
public:
    explicit cComPortPollTxThread(cSerialRetryComms *link) : mLink(link) {}
    ~cComPortPollTxThread() override;

protected:
    int Run() override;

private:
    cSerialRetryComms *mLink; // set once; the link outlives the thread
};
