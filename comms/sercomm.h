// The serial port: the lowest layer of a serial link.  A POSIX terminal
// device in raw mode, 8 data bits, no parity, 1 stop bit, no flow control,
// written in blocks and read with a 100 ms wait for the first byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <termios.h>

#include "../platform/platform.h"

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
    };

    static constexpr int kReadTimeoutMs = 100;
    static constexpr uint32_t kDefaultBaudRate = 19200;

    cComPortIF();
    virtual ~cComPortIF();
    cComPortIF(const cComPortIF &) = delete;
    cComPortIF &operator=(const cComPortIF &) = delete;

    // Opens the device at 19200 baud 8N1 without flow control, exclusively,
    // with a receive buffer of bufferSize bytes.  Returns false (without a
    // report) when the device cannot be opened or set up.  Owner thread,
    // before the link threads start.
    bool Open(const char *devicePath, uint32_t bufferSize);
    // Sets one of the listed standard rates; any other rate writes the
    // settings back unchanged.  Takes the port lock.  Any thread.
    bool SetBaudRate(uint32_t rate);
    // The rate the port is set to; 0 while closed.  Takes the port lock.
    uint32_t GetBaudRate();
    // Discards pending input and output, closes the device and frees the
    // buffer.  Takes the port lock.  Call only once the receive thread has
    // stopped (or from it).
    void Close();
    bool IsOpen() const { return mFd.load(std::memory_order_acquire) >= 0; }
    void SetByteSink(cByteSink *sink) { mSink = sink; }

    // Writes a block under the port lock, so writes never interleave.
    // Returns true when the whole block went out at once; false when the port
    // is closed, the write had to wait, or it failed (reported).  Any thread;
    // blocks while the device cannot take the bytes, at most about a second.
    virtual bool WriteData(const uint8_t *data, uint32_t length);
    // Reads what is waiting without waiting and hands it to DataReceived.
    // Receive thread only.  Returns whether the read succeeded.
    virtual bool PollReceive();
    // Waits up to 100 ms for the first byte, reads what is waiting and hands
    // it to DataReceived.  Receive thread only; takes no lock.  Returns false
    // only when the port is closed.
    virtual bool Receive(uint32_t minimum);
    // Every block read.  Receive thread.
    virtual void DataReceived(const uint8_t *data, uint32_t length) = 0;

    // Counters (any thread).
    uint32_t GetBytesWritten() const { return mBytesWritten.load(); }
    uint32_t GetBytesRead() const { return mBytesRead.load(); }
    uint32_t GetReceiveErrors() const { return mReceiveErrors.load(); }
    // Reads that filled half the receive buffer or more (each also sounds
    // the beep on the debug trace).
    uint32_t GetNearOverflowCount() const { return mNearOverflow.load(); }

protected:
    // Port write without touching anything else; used by WriteData here and
    // by the derived classes that replace WriteData.
    bool PortWrite(const uint8_t *data, uint32_t length);

private:
    bool ReadWaiting();
    void Beep();

    std::mutex mPortLock;          // guards writes, the settings and closing
    cByteSink *mSink = nullptr;    // set before the threads start
    std::atomic<int> mFd{-1};      // written under mPortLock; -1 while closed
    termios mSettings{};           // guarded by mPortLock
    uint32_t mBaudRate = 0;        // guarded by mPortLock
    uint32_t mLastWritten = 0;     // guarded by mPortLock
    uint8_t *mReceiveBuffer = nullptr; // receive thread; freed by Close
    uint32_t mReceiveBufferSize = 0;   // receive thread; set by Open / Close
    bool mReadFailing = false;     // receive thread: a read error was reported
    std::atomic<uint32_t> mBytesWritten{0};
    std::atomic<uint32_t> mBytesRead{0};
    std::atomic<uint32_t> mReceiveErrors{0};
    std::atomic<uint32_t> mNearOverflow{0};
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

// Timer thread of a link: calls the retry timer, then sleeps 500 ms, until
// asked to end (it notices the request within 10 ms).
class cComPortPollTxThread : public fw::cThread {
public:
    explicit cComPortPollTxThread(cSerialRetryComms *link) : mLink(link) {}
    ~cComPortPollTxThread() override;

protected:
    int Run() override;

private:
    cSerialRetryComms *mLink; // set once; the link outlives the thread
};
