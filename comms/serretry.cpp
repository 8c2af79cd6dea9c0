#include "comms/serretry.h"

#include <chrono>
#include <cstring>

static const char kUnitName[] = "serretry";

namespace {

constexpr uint8_t kFrameStart = 0xAA;
constexpr uint8_t kTypeUnackData = 0;
constexpr uint8_t kTypeAckData = 1;
constexpr uint8_t kTypeAck = 2;
constexpr uint8_t kTypeNak = 3;
constexpr uint8_t kTypeConnect = 4;
constexpr uint8_t kTypeConnectAnswer = 5;
constexpr uint8_t kTypeDisconnect = 6;
constexpr uint8_t kTypeSkip = 7;

constexpr uint8_t kAckCheck = 0xA8;
constexpr uint8_t kNakCheck = 0xA9;
constexpr uint8_t kConnectCheck = 0xAE;
constexpr uint8_t kDisconnectCheck = 0xAC;

// Frame positions are counted from the 0xAA.  The last data byte (or an
// escaped pair) must leave room for the checksum and the terminator inside
// one 512-byte frame.
constexpr uint32_t kLastDataPosition = cSerialRetryComms::kFrameSize - 3;

constexpr int kConnectSettleMs = 50;

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Link state machine: next state and whether reset-and-connect runs, by
// state (rows) and event (0 connect received, 1 connect answer, 2 unused).
constexpr int32_t kNextState[3][3] = {{2, 0, 0}, {2, 1, 1}, {2, 2, 2}};
constexpr bool kResetAndConnect[3][3] = {{true, false, false}, {false, false, false}, {true, false, false}};

class cRealClock : public cSerialRetryComms::cClock {
public:
    void SleepMs(int ms) override { fw::SleepMs(ms); }
};
cRealClock gRealClock;

} // namespace

cSerialRetryComms::cSerialRetryComms()
{
    Lock lock(mLock);
    ClearRingLocked();
}

cSerialRetryComms::~cSerialRetryComms()
{
    Shutdown();
}

void cSerialRetryComms::CountError(eStatistic what)
{
    ++mStatistics[what];
    if (what != kStatErrors) ++mStatistics[kStatErrors];
}

void cSerialRetryComms::ClearRingLocked()
{
    mWriteIndex = 0;
    mAckIndex = 0;
    mExpectedSequence = 0;
    mTransmitSequence = 0;
    mReceivedSequence = 0;
    mHeldIndex = 0;
    mSilenceTicks = 0;
    mSrttUs = 0;
    mRttVarUs = 0;
    mRepeatTicks = kMinRepeatTicks;
    for (uint32_t &length : mHeldLength) length = kFreeEntry;
    ++mRingGeneration;
    mAcksWaiting.clear();
    StreamsRestarted();
    // Frames of the ring just cleared that still wait in the output queue
    // would reach the other side after the reset, as early frames of the
    // new numbering: they are dropped.
    DiscardQueuedData();
    mSlotFreed.notify_all();
}

void cSerialRetryComms::QueueWaitingAcksLocked()
{
    if (mAcksWaiting.empty() || mShutdown) return;
    const uint32_t length = static_cast<uint32_t>(mAcksWaiting.size());
    if (!QueueOutput(mAcksWaiting.data(), length, eTxClass::kData, nullptr)) return;
    mAcksWaiting.clear();
    NoteWritten();
}

bool cSerialRetryComms::QueueLocked(const uint8_t *data, uint32_t length, eTxClass txClass, uint64_t *dataEnd)
{
    // Nothing of the protocol follows the disconnect frame (or a link being
    // destroyed): no repeat, acknowledge or keep-alive.
    if (mShutdown) return false;
    if (txClass == eTxClass::kData && !mAcksWaiting.empty()) {
        QueueWaitingAcksLocked();
        if (!mAcksWaiting.empty()) return false; // the waiting acknowledges go first
    }
    if (!QueueOutput(data, length, txClass, dataEnd)) return false;
    NoteWritten();
    return true;
}

bool cSerialRetryComms::SendingAllowedLocked(uint32_t generation) const
{
    if (mShutdown) return false;
    return generation == kAnyGeneration || (mLinkState == kConnected && mRingGeneration == generation);
}

bool cSerialRetryComms::QueueWaitingLocked(Lock &lock, const uint8_t *data, uint32_t length, uint32_t generation,
                                           int boundMs, uint64_t *dataEnd)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs < 0 ? 0 : boundMs);
    for (;;) {
        if (!SendingAllowedLocked(generation)) return false;
        if (QueueLocked(data, length, eTxClass::kData, dataEnd)) return true;
        if (!IsOpen()) return false;
        int slice = fw::IsGuiThread() ? kGuiWaitSliceMs : kRoomWaitSliceMs;
        if (boundMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            if (left < slice) slice = static_cast<int>(left);
        }
        // The line pushes back: wait for room without the protocol lock, so
        // the receive thread keeps reading and acknowledging.
        lock.unlock();
        WaitForRoom(length, eTxClass::kData, slice);
        if (fw::IsGuiThread()) fw::ServePendingBoxes();
        lock.lock();
    }
}

void cSerialRetryComms::WaitSliceLocked(Lock &lock, std::condition_variable &condition)
{
    if (!fw::IsGuiThread()) {
        condition.wait_for(lock, std::chrono::milliseconds(kRoomWaitSliceMs));
        return;
    }
    // What ends the wait may come only after a box is shown (the link
    // time-out reports before it resets the link): show the waiting boxes
    // between short slices, with the protocol lock released.
    lock.unlock();
    fw::ServePendingBoxes();
    lock.lock();
    condition.wait_for(lock, std::chrono::milliseconds(kGuiWaitSliceMs));
}

bool cSerialRetryComms::WriteData(const uint8_t *data, uint32_t length)
{
    const bool result = cComPortIF::WriteData(data, length);
    NoteWritten();
    return result;
}

void cSerialRetryComms::SendSmallFrameLocked(uint8_t type, uint8_t value, uint8_t check)
{
    const uint8_t frame[5] = {kFrameStart, type, value, static_cast<uint8_t>(value ^ check), 0x00};
    // Acknowledges come from the receive thread, which never waits for the
    // line: with the control queue full this one is dropped and the other
    // side's repeat is acknowledged instead.
    if (mAcksBehindData) {
        // Behind the data: it waits its turn (never dropped), queued as soon
        // as the data queue has room, ahead of the data queued after it.
        mAcksWaiting.insert(mAcksWaiting.end(), frame, frame + sizeof frame);
        QueueWaitingAcksLocked();
        ++mStatistics[type == kTypeAck ? kStatAcksSent : kStatNaksSent];
        return;
    }
    if (!QueueLocked(frame, sizeof frame, eTxClass::kControl)) return;
    ++mStatistics[type == kTypeAck ? kStatAcksSent : kStatNaksSent];
}

void cSerialRetryComms::LinkEventLocked(int event)
{
    const int32_t state = mLinkState;
    if (state < 0 || state > 2 || event < 0 || event > 2) return;
    mLinkState = kNextState[state][event];
    if (kResetAndConnect[state][event]) {
        ClearRingLocked();
        // The data queue was just cleared, so the connect frame may take the
        // control queue without overtaking anything of the new link.
        const uint8_t frame[4] = {kFrameStart, kTypeConnect, kConnectCheck, 0x00};
        QueueLocked(frame, sizeof frame, eTxClass::kControl);
    }
}

void cSerialRetryComms::SleepUnlocked(Lock &lock, int ms)
{
    lock.unlock();
    (mClock ? mClock : &gRealClock)->SleepMs(ms);
    lock.lock();
}

void cSerialRetryComms::Connect()
{
    Lock lock(mLock);
    if (mLinkState != kDisconnected || mShutdown) return;
    ClearRingLocked();
    const uint8_t frame[4] = {kFrameStart, kTypeConnect, kConnectCheck, 0x00};
    QueueLocked(frame, sizeof frame, eTxClass::kControl);
    mLinkState = kConnecting;
}

void cSerialRetryComms::ResetLinkLocked()
{
    mLinkState = kDisconnected;
    mLinkUp.store(0, std::memory_order_release);
    SetBaudRate(kDefaultBaudRate);
    mSetting1 = 1;
    mSetting2 = 1;
    mRxChecksum = 0;
    mRxCount = 0;
    ClearRingLocked();
    std::memset(mStatistics, 0, sizeof mStatistics);
}

void cSerialRetryComms::ResetLink()
{
    Lock lock(mLock);
    ResetLinkLocked();
}

void cSerialRetryComms::LineHungUp()
{
    bool wasUp = false;
    {
        Lock lock(mLock);
        wasUp = mLinkState != kDisconnected;
        mReceivingMessageType = kRxIdle;
        ResetLinkLocked();
    }
    if (wasUp) LinkFinished();
}

void cSerialRetryComms::Shutdown()
{
    {
        Lock lock(mLock);
        mShutdown = true;
        mSlotFreed.notify_all();
    }
    WakeWriters();
}

void cSerialRetryComms::SendDisconnect()
{
    static const uint8_t frame[4] = {kFrameStart, kTypeDisconnect, kDisconnectCheck, 0x00};
    // The frame is the link's last word: from here on the protocol queues
    // nothing (QueueLocked), so no repeat or acknowledge reaches the other
    // side after it, and waiting senders return.
    Shutdown();
    // The connection table closes the links on the GUI thread: there the
    // waits below go in short slices with the boxes of other threads shown
    // between them.
    const bool gui = fw::IsGuiThread();
    using Clock = std::chrono::steady_clock;
    auto sliceUntil = [gui](Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        return gui && left > kGuiWaitSliceMs ? kGuiWaitSliceMs : static_cast<int>(left);
    };
    const auto roomBy = Clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    uint64_t end = 0;
    while (!QueueOutput(frame, sizeof frame, eTxClass::kData, &end)) {
        const int slice = sliceUntil(roomBy);
        if (!IsOpen() || slice == 0) return;
        if (gui) fw::ServePendingBoxes();
        WaitForRoom(sizeof frame, eTxClass::kData, slice);
    }
    const auto sentBy = Clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    for (;;) {
        const int slice = sliceUntil(sentBy);
        if (!IsOpen() || slice == 0) return;
        if (gui) fw::ServePendingBoxes();
        if (WaitUntilSent(end, slice)) return;
    }
}

uint32_t cSerialRetryComms::BuildDataFrame(uint8_t *frame, uint8_t type, int sequence,
                                           const uint8_t *data, uint32_t length, uint32_t &used)
{
    uint32_t pos = 0;
    frame[pos++] = kFrameStart;
    frame[pos++] = type;
    if (sequence >= 0) frame[pos++] = static_cast<uint8_t>(sequence);
    const uint32_t lengthPos = pos;
    pos += 2;
    used = 0;
    while (used < length) {
        const uint8_t b = data[used];
        if (b == kFrameStart) {
            if (pos + 1 > kLastDataPosition) break;
            frame[pos++] = kFrameStart;
            frame[pos++] = kFrameStart;
        } else {
            if (pos > kLastDataPosition) break;
            frame[pos++] = b;
        }
        ++used;
    }
    frame[lengthPos] = static_cast<uint8_t>(pos >> 8);
    frame[lengthPos + 1] = static_cast<uint8_t>(pos & 0xFF);
    uint8_t checksum = 0;
    for (uint32_t i = 0; i < pos; ++i) checksum ^= frame[i];
    frame[pos++] = checksum;
    frame[pos++] = 0x00;
    return pos;
}

void cSerialRetryComms::SendAcknowledged(const uint8_t *data, uint32_t length)
{
    Lock lock(mLock);
    if (mLinkState != kConnected || mShutdown) return;
    const uint32_t generation = mRingGeneration;
    uint32_t done = 0;
    do {
        // Wait for a free slot; a link that goes down, is reset or is shut
        // down releases the sender and the rest of the data is dropped.
        int32_t next = (mWriteIndex + 1) % kRingSize;
        if (SendingAllowedLocked(generation) && next == mAckIndex) {
            ++mSlotWaiters;
            while (SendingAllowedLocked(generation) && next == mAckIndex) {
                WaitSliceLocked(lock, mSlotFreed);
                next = (mWriteIndex + 1) % kRingSize;
            }
            --mSlotWaiters;
        }
        if (!SendingAllowedLocked(generation)) return;
        const int32_t slot = mWriteIndex;
        uint32_t used = 0;
        const uint32_t frameLength =
            BuildDataFrame(mRing[slot], kTypeAckData, mTransmitSequence, data + done, length - done, used);
        ++mTransmitSequence;
        done += used;
        ++mStatistics[kStatAckFramesSent];
        mAcknowledged[slot] = 0;
        mFrameLength[slot] = frameLength;
        mCountdown[slot] = static_cast<uint8_t>(mRepeatTicks);
        mRepeated[slot] = 0;
        mFrameEnd[slot] = kNotQueued;
        mWriteIndex = next;
        // The slot's bytes are written only by the (one) acknowledged
        // sender, so they stay valid while the lock is released for room.
        uint64_t end = 0;
        if (!QueueWaitingLocked(lock, mRing[slot], frameLength, generation, -1, &end)) return;
        mFrameEnd[slot] = end;
        mLeaveUs[slot] = LeaveTimeUsLocked(end);
    } while (done < length);
}

void cSerialRetryComms::SendUnacknowledged(const uint8_t *data, uint32_t length)
{
    Lock lock(mLock);
    if (mShutdown) return;
    if (mLinkState != kConnected) {
        QueueWaitingLocked(lock, data, length, kAnyGeneration, kWriteWaitMs, nullptr);
        return;
    }
    const uint32_t generation = mRingGeneration;
    uint8_t frame[kFrameSize];
    uint32_t done = 0;
    do {
        uint32_t used = 0;
        const uint32_t frameLength = BuildDataFrame(frame, kTypeUnackData, -1, data + done, length - done, used);
        done += used;
        ++mStatistics[kStatUnackFramesSent];
        if (!QueueWaitingLocked(lock, frame, frameLength, generation, -1, nullptr)) return;
    } while (done < length);
}

void cSerialRetryComms::RetryTimer()
{
    Lock lock(mLock);
    QueueWaitingAcksLocked();
    const uint64_t onLine = BytesOnLine();
    for (int32_t i = mAckIndex; i != mWriteIndex; i = (i + 1) % kRingSize) {
        // A frame's repeat time starts when it has left the line.
        if (mFrameEnd[i] == kNotQueued || mFrameEnd[i] > onLine) continue;
        if (mCountdown[i] == 0) continue;
        if (--mCountdown[i] == 0 && !mAcknowledged[i]) {
            uint64_t end = 0;
            if (!QueueLocked(mRing[i], mFrameLength[i], eTxClass::kData, &end)) {
                mCountdown[i] = 1; // no room now: the next tick tries again
                continue;
            }
            // No back-off: the protocol has no early repeat on a gap, so a
            // frame lost twice would hold the whole window back (measured:
            // a lossy line's stalls grew from 2.5 s to 7.7 s with one step
            // of back-off).  The wait itself follows the line.
            mCountdown[i] = static_cast<uint8_t>(mRepeatTicks);
            mRepeated[i] = 1;
            mFrameEnd[i] = end;
            CountError(kStatTimerRepeats);
        }
    }
    if (!mLinkUp.load(std::memory_order_acquire)) return;
    if (!mWritten.load(std::memory_order_acquire)) {
        const uint8_t keepAlive = 0x00;
        QueueLocked(&keepAlive, 1, eTxClass::kData);
    }
    mWritten.store(0, std::memory_order_release);
    const bool timedOut = mSilenceTicks >= kSilenceLimit;
    ++mSilenceTicks;
    if (timedOut) {
        lock.unlock();
        REPORT("Communication link timed-out");
        ResetLink();
        LinkFinished();
    }
}

void cSerialRetryComms::DeliverHeldLocked(Lock &lock)
{
    bool delivered = true;
    while (delivered) {
        delivered = false;
        for (int k = 0; k < kHeldSize; ++k) {
            if (mHeldLength[k] == kFreeEntry || mHeldSequence[k] != mExpectedSequence) continue;
            ++mExpectedSequence;
            const uint32_t length = mHeldLength[k];
            // Held data are written only by this (the receive) thread, so the
            // entry stays valid while the lock is released for the upcall.
            lock.unlock();
            AcknowledgedDataReceived(mHeldData[k], length);
            lock.lock();
            mHeldLength[k] = kFreeEntry;
            delivered = true;
        }
    }
}

void cSerialRetryComms::GoodAckFrameLocked(Lock &lock)
{
    const uint8_t sequence = mReceivedSequence;
    SendSmallFrameLocked(kTypeAck, sequence, kAckCheck);
    ++mStatistics[kStatAckFramesReceived];
    mReceivingMessageType = kRxIdle;

    const uint8_t ahead = static_cast<uint8_t>(sequence - mExpectedSequence);
    if (ahead == 0) {
        ++mExpectedSequence;
        lock.unlock();
        AcknowledgedDataReceived(mRxData, mRxDataCount);
        lock.lock();
        DeliverHeldLocked(lock);
        return;
    }
    if (ahead >= kHeldSize) {
        // A repeat of a frame already delivered (its acknowledge was lost).
        ++mStatistics[kStatDuplicatesDropped];
        return;
    }
    // An early frame: hold it once, in a free entry.  A second copy of a
    // frame already held is a repeat and is dropped.
    for (int k = 0; k < kHeldSize; ++k) {
        if (mHeldLength[k] != kFreeEntry && mHeldSequence[k] == sequence) {
            ++mStatistics[kStatDuplicatesDropped];
            return;
        }
    }
    for (int n = 0; n < kHeldSize; ++n) {
        const int k = (mHeldIndex + n) % kHeldSize;
        if (mHeldLength[k] != kFreeEntry) continue;
        std::memcpy(mHeldData[k], mRxData, mRxDataCount);
        mHeldSequence[k] = sequence;
        mHeldLength[k] = mRxDataCount;
        mHeldIndex = (k + 1) % kHeldSize;
        return;
    }
    // Unreachable with a peer that keeps at most 79 frames in flight (at
    // most 79 sequences can be ahead); a peer that does not is dropped.
    ++mStatistics[kStatDuplicatesDropped];
}

bool cSerialRetryComms::DataByteLocked(uint8_t byte, bool acknowledged, Lock &lock)
{
    const uint32_t header = acknowledged ? 1 : 0;
    const uint32_t count = mRxCount++;
    auto fail = [&](eStatistic what) {
        CountError(what);
        if (acknowledged) SendSmallFrameLocked(kTypeNak, mReceivedSequence, kNakCheck);
        mReceivingMessageType = kRxIdle;
    };
    if (count < header) {
        mRxChecksum ^= byte;
        mReceivedSequence = byte;
        return true;
    }
    if (count == header) {
        mRxChecksum ^= byte;
        mRxLength = static_cast<uint16_t>(byte << 8);
        return true;
    }
    if (count == header + 1) {
        mRxChecksum ^= byte;
        mRxLength = static_cast<uint16_t>(mRxLength | byte);
        // The length is the position of the checksum byte: past the frame
        // end, or before the first data position, it cannot be a frame.
        if (mRxLength > kFrameSize || mRxLength < header + 4) fail(kStatOverLength);
        return true;
    }
    const uint32_t position = count + 2;
    if (position < mRxLength) {
        mRxChecksum ^= byte;
        if (mEscapePending) {
            mEscapePending = 0;
            if (byte != kFrameStart) {
                fail(kStatBadEscapes);
                return false;
            }
            mRxData[mRxDataCount++] = kFrameStart;
        } else if (byte == kFrameStart) {
            mEscapePending = 1;
        } else {
            mRxData[mRxDataCount++] = byte;
        }
        return true;
    }
    if (position == mRxLength) {
        if (mEscapePending) {
            fail(kStatBadEscapes);
            return false;
        }
        mRxChecksum ^= byte;
        return true;
    }
    // The terminator.
    if (byte != 0x00 || mRxChecksum != 0) {
        fail(kStatBadFrameEnds);
        return false;
    }
    if (acknowledged) {
        GoodAckFrameLocked(lock);
    } else {
        ++mStatistics[kStatUnackFramesReceived];
        mReceivingMessageType = kRxIdle;
        lock.unlock();
        UnacknowledgedDataReceived(mRxData, mRxDataCount);
        lock.lock();
    }
    return true;
}

void cSerialRetryComms::DataReceived(const uint8_t *data, uint32_t length)
{
    Lock lock(mLock);
    mSilenceTicks = 0;
    uint32_t i = 0;
    while (i < length) {
        const uint8_t byte = data[i];
        bool consumed = true;
        switch (mReceivingMessageType) {
        case kRxIdle:
            if (byte == kFrameStart) {
                mReceivingMessageType = kRxType;
                mRxChecksum = kFrameStart;
            } else if (mLinkState != kConnected) {
                lock.unlock();
                RawByteReceived(byte);
                lock.lock();
            } else if (byte != 0x00) {
                CountError(kStatStrayBytes);
            }
            break;

        case kRxType:
            mRxCount = 0;
            switch (byte) {
            case kTypeUnackData:
            case kTypeAckData:
                mReceivingMessageType = byte == kTypeAckData ? kRxAckData : kRxUnackData;
                mRxDataCount = 0;
                mEscapePending = 0;
                break;
            case kTypeAck: mReceivingMessageType = kRxAck; break;
            case kTypeNak: mReceivingMessageType = kRxNak; break;
            case kTypeConnect: mReceivingMessageType = kRxConnect; break;
            case kTypeConnectAnswer: mReceivingMessageType = kRxConnectAnswer; break;
            case kTypeDisconnect: mReceivingMessageType = kRxDisconnect; break;
            case kTypeSkip:
                // The rest of this block is skipped; the first byte of the
                // next block is taken as the frame type.
                return;
            default:
                CountError(kStatErrors);
                mReceivingMessageType = kRxIdle;
                break;
            }
            if (mReceivingMessageType != kRxIdle) mRxChecksum ^= byte;
            break;

        case kRxConnect:
        case kRxDisconnect: {
            if (mRxCount++ == 0) {
                mRxChecksum ^= byte;
                break;
            }
            const bool disconnect = mReceivingMessageType == kRxDisconnect;
            mReceivingMessageType = kRxIdle;
            if (byte != 0x00 || mRxChecksum != 0) {
                CountError(kStatBadFrameEnds);
                break;
            }
            if (disconnect) {
                ResetLinkLocked();
                lock.unlock();
                LinkFinished();
                lock.lock();
            } else {
                LinkEventLocked(0);
                // Let the peer's own connect frame go out before both sides
                // change speed.
                SleepUnlocked(lock, kConnectSettleMs);
                SetBaudRate(kLinkBaudRate);
                mLinkUp.store(1, std::memory_order_release);
            }
            break;
        }

        case kRxConnectAnswer:
        case kRxAck:
        case kRxNak: {
            // Value byte, check byte, terminator.
            const uint32_t count = mRxCount++;
            if (count < 2) {
                if (count == 0) mReceivedSequence = byte;
                mRxChecksum ^= byte;
                break;
            }
            const int32_t type = mReceivingMessageType;
            mReceivingMessageType = kRxIdle;
            if (byte != 0x00 || mRxChecksum != 0) {
                CountError(kStatBadFrameEnds);
                // Scan the offending byte again: it may start the next frame.
                if (type != kRxConnectAnswer) consumed = false;
                break;
            }
            const uint8_t value = mReceivedSequence;
            if (type == kRxConnectAnswer) {
                mSetting2 = value;
                LinkEventLocked(1);
            } else if (type == kRxAck) {
                ++mStatistics[kStatAcksReceived];
                if (mAckIndex != mWriteIndex && SlotSequence(mAckIndex) == value) {
                    if (!mAcknowledged[mAckIndex]) RoundTripSampleLocked(mAckIndex);
                    mAcknowledged[mAckIndex] = 1;
                    while (mAckIndex != mWriteIndex && mAcknowledged[mAckIndex]) {
                        mAckIndex = (mAckIndex + 1) % kRingSize;
                    }
                    mSlotFreed.notify_all();
                } else {
                    for (int32_t s = mAckIndex; s != mWriteIndex; s = (s + 1) % kRingSize) {
                        if (SlotSequence(s) != value || mAcknowledged[s]) continue;
                        RoundTripSampleLocked(s);
                        mAcknowledged[s] = 1;
                    }
                }
            } else {
                ++mStatistics[kStatNaksReceived];
                for (int32_t s = mAckIndex; s != mWriteIndex; s = (s + 1) % kRingSize) {
                    if (SlotSequence(s) != value || mFrameEnd[s] == kNotQueued) continue;
                    // Without room the timer repeats it later.
                    uint64_t end = 0;
                    if (QueueLocked(mRing[s], mFrameLength[s], eTxClass::kData, &end)) {
                        mFrameEnd[s] = end;
                        mCountdown[s] = static_cast<uint8_t>(mRepeatTicks);
                        mRepeated[s] = 1;
                    }
                }
            }
            break;
        }

        case kRxUnackData:
        case kRxAckData:
            consumed = DataByteLocked(byte, mReceivingMessageType == kRxAckData, lock);
            break;

        default:
            lock.unlock();
            REPORT("Invalid mReceivingMessageType");
            lock.lock();
            mReceivingMessageType = kRxIdle;
            break;
        }
        if (consumed) ++i;
    }
}

int32_t cSerialRetryComms::GetLinkState()
{
    Lock lock(mLock);
    return mLinkState;
}

void cSerialRetryComms::GetStatistics(uint32_t out[kStatCount])
{
    Lock lock(mLock);
    std::memcpy(out, mStatistics, sizeof mStatistics);
}

int cSerialRetryComms::InFlight()
{
    Lock lock(mLock);
    return (mWriteIndex - mAckIndex + kRingSize) % kRingSize;
}

bool cSerialRetryComms::TransmitRingFull()
{
    Lock lock(mLock);
    return (mWriteIndex + 1) % kRingSize == mAckIndex;
}

int cSerialRetryComms::SendersWaitingForSlot()
{
    Lock lock(mLock);
    return mSlotWaiters;
}

void cSerialRetryComms::RoundTripSampleLocked(int slot)
{
    // Only a frame sent once tells when its acknowledge came (Karn).
    if (mRepeated[slot] || mFrameEnd[slot] == kNotQueued) return;
    int64_t sample = NowUs() - mLeaveUs[slot];
    if (sample < 0) sample = 0;
    if (mSrttUs == 0) {
        mSrttUs = sample > 0 ? sample : 1;
        mRttVarUs = sample / 2;
    } else {
        const int64_t error = sample > mSrttUs ? sample - mSrttUs : mSrttUs - sample;
        mRttVarUs = (3 * mRttVarUs + error) / 4;
        mSrttUs = (7 * mSrttUs + sample) / 8;
        if (mSrttUs == 0) mSrttUs = 1;
    }
    mRepeatTicks = RepeatTicksLocked(); // a fresh sample ends the back-off
}

int cSerialRetryComms::RepeatTicksLocked() const
{
    if (mSrttUs == 0) return kMinRepeatTicks;
    // The tick is the timer's granularity: the variance term is at least one.
    const int64_t tickUs = int64_t{kTickMs} * 1000;
    const int64_t spread = 4 * mRttVarUs > tickUs ? 4 * mRttVarUs : tickUs;
    const int64_t waitUs = mSrttUs + spread;
    const int64_t ticks = (waitUs + tickUs - 1) / tickUs;
    if (ticks < kMinRepeatTicks) return kMinRepeatTicks;
    return ticks > kMaxRepeatTicks ? kMaxRepeatTicks : static_cast<int>(ticks);
}

int64_t cSerialRetryComms::LeaveTimeUsLocked(uint64_t end)
{
    const uint64_t onLine = BytesOnLine();
    const uint32_t baud = GetBaudRate();
    const int64_t now = NowUs();
    if (baud == 0 || end <= onLine) return now;
    return now + static_cast<int64_t>((end - onLine) * kBitsPerByte * 1000000ull / baud);
}

int cSerialRetryComms::RepeatWaitTicks()
{
    Lock lock(mLock);
    return mRepeatTicks;
}

int cSerialRetryComms::SmoothedRoundTripMs()
{
    Lock lock(mLock);
    return static_cast<int>(mSrttUs / 1000);
}

int cSerialRetryComms::HeldCount()
{
    Lock lock(mLock);
    int n = 0;
    for (uint32_t length : mHeldLength) n += length != kFreeEntry;
    return n;
}

uint8_t cSerialRetryComms::GetExpectedSequence()
{
    Lock lock(mLock);
    return mExpectedSequence;
}
