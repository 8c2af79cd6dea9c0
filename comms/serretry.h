// The serial retry protocol: turns the raw port into a link with two byte
// streams, an acknowledged one (numbered frames repeated until acknowledged,
// delivered in order) and an unacknowledged one (plain checksummed frames).
// It also brings the link up (connect handshake, then 57600 baud), keeps it
// alive with a zero byte and declares it dead after 21 silent timer ticks.
//
// Frames: 0xAA, type, body, and a final 0x00; every byte from the 0xAA to the
// checksum byte XORs to 0.  A data byte 0xAA is sent twice.
//
// Locking: one protocol lock guards every field below (ring, sequences, held
// frames, receive state, link state, statistics).  Under it the protocol
// only queues frames on the port's output queue, which never blocks (protocol
// lock before port lock); nothing waits for the line while holding it.  A
// sender that finds no room in the output queue (the line pushes back)
// waits with the protocol lock released, so the receive thread goes on
// reading, acknowledging and freeing ring slots.  The protocol lock is never
// held while data is handed up (AcknowledgedDataReceived and the other
// upcalls), while a report is shown, or while the protocol waits, so the
// layers above may take the router's locks from the upcalls.
//
// Repeats: a frame's repeat countdown runs only once the frame has left the
// line (BytesOnLine has passed it), so a window still waiting in the output
// queue or on the line is not repeated before it has even been sent.  The
// countdown follows the line as a TCP retransmission timer does: each
// acknowledge of a frame sent once gives a round-trip sample (from the
// moment the frame was estimated to leave the line), smoothed with its
// variance into the repeat wait SRTT + 4 RTTVAR, which is kept between
// kMinRepeatTicks and kMaxRepeatTicks ticks, and a repeated frame waits
// the same again (no back-off: the protocol has no early repeat on a gap,
// so a backed-off frame holds the whole window back on a lossy line).  A line whose
// acknowledges come late is so not flooded with repeats, and a lossy line
// that acknowledges promptly is repeated as soon as before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "comms/sercomm.h"

class cSerialRetryComms : public cComPortIF {
public:
    static constexpr int kRingSize = 80;
    static constexpr int kFrameSize = 512;
    static constexpr int kHeldSize = 80;
    static constexpr uint32_t kLinkBaudRate = 57600;
    // Silence ticks seen before the tick that declares the link dead.
    static constexpr int kSilenceLimit = 21;
    static constexpr int kTickMs = 500;
    // Bounds of a frame's repeat wait, in ticks after it left the line.
    static constexpr int kMinRepeatTicks = 2;
    static constexpr int kMaxRepeatTicks = 16;

    enum eLinkState : int32_t { kDisconnected = 0, kConnecting = 1, kConnected = 2 };

    enum eStatistic {
        kStatErrors,
        kStatBadFrameEnds,
        kStatOverLength,
        kStatStrayBytes,
        kStatBadEscapes,
        kStatUnackFramesSent,
        kStatUnackFramesReceived,
        kStatAckFramesSent,
        kStatAckFramesReceived,
        kStatAcksSent,
        kStatNaksSent,
        kStatAcksReceived,
        kStatNaksReceived,
        kStatTimerRepeats,
        kStatDuplicatesDropped,
        kStatCount
    };

    // The clock seam: every wait of the protocol (the 50 ms pause before the
    // switch to 57600 baud) goes through it.  Tests install a clock that
    // only records.
    class cClock {
    public:
        virtual ~cClock() = default;
        virtual void SleepMs(int ms) = 0;
    };

    cSerialRetryComms();
    ~cSerialRetryComms() override;

    // Installs the clock (null: the real one).  Before the link threads start.
    void SetClock(cClock *clock) { mClock = clock; }
    // Acknowledges queued behind the data already waiting (as a peer without
    // a control queue sends them) instead of ahead of it.  Tests and
    // benchmarks model such a peer with it.  Before the link threads start.
    void SetAcknowledgesBehindData(bool behind) { mAcksBehindData = behind; }

    // Starts the handshake if disconnected: clears the ring, sends a connect
    // frame, state connecting.  Any thread; takes the protocol lock.
    void Connect();
    // Back to disconnected at 19200 baud with ring and statistics cleared.
    // Any thread; takes the protocol lock.
    void ResetLink();
    // Sends data on the acknowledged stream, in frames of at most 512
    // bytes.  Dropped unless connected.  Blocks while the ring of 80 slots is
    // full or the output queue has no room (without the protocol lock; on
    // the GUI thread showing the boxes other threads wait on meanwhile);
    // returns (dropping the rest) when the link goes down, is reset or is
    // shut down meanwhile.  Any thread; callers serialise whole packets.
    void SendAcknowledged(const uint8_t *data, uint32_t length);
    // Sends data on the unacknowledged stream; written unframed unless
    // connected.  Blocks like SendAcknowledged while the output queue has no
    // room (unframed data: at most kWriteWaitMs, then dropped).  Any thread.
    void SendUnacknowledged(const uint8_t *data, uint32_t length);
    // Ends the link's output with the disconnect frame AA 06 AC 00: shuts
    // the link down (as Shutdown; nothing is queued after the frame), writes
    // the frame behind the data already queued and waits (at most
    // kWriteWaitMs for room, then as long again) until the device has sent
    // it, so a Close right after it does not discard it.  Blocks; on the
    // GUI thread it shows the boxes other threads wait on meanwhile.  Any thread holding no lock
    // the link threads take.
    void SendDisconnect();
    // The 500 ms tick: repeats frames that left the line two ticks ago and
    // are still unacknowledged, keeps the link alive and counts silence.
    // Never blocks.  Timer thread (tests: the simulated clock).
    void RetryTimer();
    // The link is being destroyed: senders waiting for a ring slot or for
    // room in the output queue return, later sends are dropped and the
    // protocol writes nothing more (repeats, acknowledges, keep-alives).  Any
    // thread; never blocks for long.
    void Shutdown();

    // Port write (cComPortIF::WriteData), then marks that something was
    // written.  Any thread holding no lock the link threads take.
    bool WriteData(const uint8_t *data, uint32_t length) override;
    // The frame receiver.  Receive thread (one thread at a time).
    void DataReceived(const uint8_t *data, uint32_t length) override;

    // Observers (any thread; take the protocol lock).
    bool IsShutDown() const
    {
        Lock lock(mLock);
        return mShutdown;
    }
    bool IsLinkUp() const { return mLinkUp.load(std::memory_order_acquire) != 0; }
    int32_t GetLinkState();
    void GetStatistics(uint32_t out[kStatCount]);
    // Frames in the ring that wait for their acknowledge (0 to 79).
    int InFlight();
    // True when the next acknowledged frame would have to wait for a slot.
    bool TransmitRingFull();
    // Senders waiting for a free ring slot right now.
    int SendersWaitingForSlot();
    // The repeat wait a countdown starts with (ticks) and the smoothed round trip
    // measured so far (ms; 0 before the first sample).
    int RepeatWaitTicks();
    int SmoothedRoundTripMs();
    // Held early frames (for tests of the receiver).
    int HeldCount();
    uint8_t GetExpectedSequence();

protected:
    virtual void AcknowledgedDataReceived(const uint8_t *data, uint32_t length) = 0;
    virtual void UnacknowledgedDataReceived(const uint8_t *data, uint32_t length) = 0;
    // A byte outside any frame while the link is not connected.
    virtual void RawByteReceived(uint8_t byte) = 0;
    // The link went down (disconnect frame or time-out).  Called on the
    // receive or timer thread without the protocol lock.
    virtual void LinkFinished() {}
    // Something was written: the keep-alive byte is left out on the next
    // tick.  Called with or without the protocol lock; must not block.
    virtual void NoteWritten() { mWritten.store(1, std::memory_order_release); }
    // The ring was cleared (connect, disconnect, link time-out, reset): the
    // byte streams start over, so a packet half received belongs to no one.
    // Called under the protocol lock on any link thread; must not block.
    virtual void StreamsRestarted() {}
    // The device hung up: the link is reset and, if it was up, it has
    // finished (LinkFinished).  Receive thread.
    void LineHungUp() override;

private:
    using Lock = std::unique_lock<std::mutex>;

    enum eRxState : int32_t {
        kRxIdle = 0,
        kRxType = 1,
        kRxConnect = 2,
        kRxDisconnect = 3,
        kRxConnectAnswer = 4,
        kRxUnackData = 5,
        kRxAckData = 6,
        kRxAck = 7,
        kRxNak = 8,
    };

    // Stream position of a slot whose frame has not been queued yet.
    static constexpr uint64_t kNotQueued = ~uint64_t{0};
    // QueueWaitingLocked: wait for room whatever the link state.
    static constexpr uint32_t kAnyGeneration = ~uint32_t{0};
    // Longest single wait for room before the link state is looked at again;
    // on the GUI thread, the slice between two servings of waiting boxes.
    static constexpr int kRoomWaitSliceMs = 100;
    static constexpr int kGuiWaitSliceMs = 10;

    // All of these expect the protocol lock held.
    void ClearRingLocked();
    // Acknowledges behind the data: queued once the data queue has room.
    void QueueWaitingAcksLocked();
    void LinkEventLocked(int event);
    // Queues a frame without waiting; false when its queue has no room.
    bool QueueLocked(const uint8_t *data, uint32_t length, cComPortIF::eTxClass txClass, uint64_t *dataEnd = nullptr);
    // Queues a data block, waiting for room with the lock released.  Gives
    // up (false) when the link is shut down, the port closed, boundMs (< 0:
    // no bound) has passed, or, unless generation is kAnyGeneration, the
    // link is no longer connected in that ring generation.  The data must
    // stay valid while the lock is released.
    bool QueueWaitingLocked(Lock &lock, const uint8_t *data, uint32_t length, uint32_t generation, int boundMs,
                            uint64_t *dataEnd);
    bool SendingAllowedLocked(uint32_t generation) const;
    void SendSmallFrameLocked(uint8_t type, uint8_t value, uint8_t check);
    uint32_t BuildDataFrame(uint8_t *frame, uint8_t type, int sequence, const uint8_t *data,
                            uint32_t length, uint32_t &used);
    void CountError(eStatistic what);
    uint8_t SlotSequence(int slot) const { return mRing[slot][2]; }
    void ResetLinkLocked();
    // Round-trip estimate: a sample from an acknowledged slot, and the wait
    // in ticks that the estimate gives.
    void RoundTripSampleLocked(int slot);
    int RepeatTicksLocked() const;
    // When the frame just queued up to stream position end will have left
    // the line, estimated from what waits ahead of it.
    int64_t LeaveTimeUsLocked(uint64_t end);
    // Returns false when the byte must be scanned again in the idle state.
    bool DataByteLocked(uint8_t byte, bool acknowledged, Lock &lock);
    void GoodAckFrameLocked(Lock &lock);
    void DeliverHeldLocked(Lock &lock);
    void SleepUnlocked(Lock &lock, int ms);
    // One slice of a sender's wait on condition (lock held on entry and on
    // return).  On the GUI thread it first shows the boxes other threads
    // wait on, with the lock released.
    void WaitSliceLocked(Lock &lock, std::condition_variable &condition);

    mutable std::mutex mLock;
    std::condition_variable mSlotFreed; // ack index moved, ring cleared or link down
    cClock *mClock = nullptr;           // set before the threads start
    bool mAcksBehindData = false;       // set before the threads start
    std::vector<uint8_t> mAcksWaiting;  // acknowledges behind the data (protocol lock)

    int32_t mLinkState = kDisconnected;
    int32_t mSetting1 = 3;
    int32_t mSetting2 = 3;
    int32_t mReceivingMessageType = kRxIdle;
    uint8_t mRxChecksum = 0;
    uint32_t mRxCount = 0;
    uint16_t mRxLength = 0;
    uint8_t mRxData[kFrameSize] = {};
    uint16_t mRxDataCount = 0;
    uint8_t mEscapePending = 0;

    uint8_t mRing[kRingSize][kFrameSize] = {};
    uint8_t mCountdown[kRingSize] = {};
    uint8_t mAcknowledged[kRingSize] = {};
    uint32_t mFrameLength[kRingSize] = {};
    // Data stream position just after the last queued copy of each slot's
    // frame (kNotQueued before the first); its countdown runs only once
    // BytesOnLine has reached it.
    uint64_t mFrameEnd[kRingSize] = {};
    // Per slot: when its frame is estimated to leave the line (steady clock,
    // µs) and whether it was repeated (no round-trip sample then).
    int64_t mLeaveUs[kRingSize] = {};
    uint8_t mRepeated[kRingSize] = {};
    // The round-trip estimate (µs; mSrttUs 0 before the first sample) and
    // the repeat wait (ticks) a countdown starts with.
    int64_t mSrttUs = 0;
    int64_t mRttVarUs = 0;
    int mRepeatTicks = kMinRepeatTicks;
    // Raised whenever the ring is cleared: a sender that waited across a
    // reset drops the rest of its data.
    uint32_t mRingGeneration = 0;
    int mSlotWaiters = 0;
    int32_t mWriteIndex = 0;
    int32_t mAckIndex = 0;
    uint8_t mExpectedSequence = 0;
    uint8_t mTransmitSequence = 0;
    uint8_t mReceivedSequence = 0;

    // Early acknowledged frames.  An entry is free while its length is
    // kFreeEntry; each sequence is held at most once.
    static constexpr uint32_t kFreeEntry = 0xFFFFFFFFu;
    uint8_t mHeldData[kHeldSize][kFrameSize] = {};
    uint8_t mHeldSequence[kHeldSize] = {};
    uint32_t mHeldLength[kHeldSize];
    int32_t mHeldIndex = 0;

    int32_t mSilenceTicks = 0;
    std::atomic<uint8_t> mWritten{0};
    std::atomic<uint8_t> mLinkUp{0};
    bool mShutdown = false;
    uint32_t mStatistics[kStatCount] = {};
};
