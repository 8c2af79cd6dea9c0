/*
 * Carries whole messages as packets over the serial link's two byte streams. Outgoing messages
 * either wait in a byte-limited queue for one sender thread or are sent directly by the caller;
 * both ways meet in SendOnStream, which builds the packet and hands it to the acknowledged or
 * unacknowledged stream. Incoming bytes run through one parser per stream, since a packet may be
 * cut anywhere between two deliveries, and finished packets go on to the router. The queue lock
 * guards the queue and the sender's state, and is never held while a packet is being sent.
 */
#include "comms/srnetcom.h"

#include <chrono>
#include <cstring>

#include "comms/netconnt.h"

static const char kUnitName[] = "srnetcom";

namespace {
constexpr uint8_t kMessageStart = kNetMessageStart;
constexpr uint8_t kRemoteTextStart = 0xF1;
constexpr uint8_t kFinishingStart = 0xF2;
constexpr uint8_t kPacketEnd = kNetMessageEnd;
constexpr uint8_t kTextLimit = 0x80;
} // namespace

// Layout: start byte, wire header, payload, checksum, end byte. The checksum is the XOR of all
// bytes before it, so a receiver that XORs from the start byte through the checksum ends at 0; the
// end byte is not covered. The buffer must hold the payload plus kWireHeaderSize + 3 bytes.
// Returns 0, with nothing written, when the payload exceeds kMaxPayload.
uint32_t BuildSerialPacket(const cTarvoNetMessage &message, uint8_t *buffer)
{
    const uint16_t length = message.mLength;
    if (length > cSerialPacketParser::kMaxPayload) return 0;
    uint32_t pos = 0;
    buffer[pos++] = kMessageStart;
    EncodeWireHeader(WireHeaderOf(message), buffer + pos);
    pos += kWireHeaderSize;
    if (length > 0) std::memcpy(buffer + pos, message.mData, length);
    pos += length;
    uint8_t checksum = 0;
    for (uint32_t i = 0; i < pos; ++i) checksum ^= buffer[i];
    buffer[pos++] = checksum;
    buffer[pos++] = kPacketEnd;
    return pos;
}

void cSerialPacketParser::Reset()
{
    Idle();
    mPhase = ePhase::kHeader;
    mHeader.Reset();
    mFilled = 0;
    mTextLength = 0;
}

// Drops only the framing state. The header decoder and phase are set afresh by the next start
// byte, and mFilled when a header completes, so this is enough between packets.
void cSerialPacketParser::Idle()
{
    mState = kIdle;
    mCount = 0;
    mChecksum = 0;
}

// State lives in the members, so a packet may be spread over many calls. Each pass either uses up
// bytes or changes the state so that the same byte is looked at again.
void cSerialPacketParser::Parse(const uint8_t *data, uint32_t length)
{
    uint32_t i = 0;
    while (i < length) {
        const uint8_t byte = data[i];
        bool consumed = true;
        switch (mState) {
        case kIdle:
            mCount = 0;
            if (byte == kMessageStart) {
                mState = kNetMessage;
                mChecksum = byte;
                mPhase = ePhase::kHeader;
                mHeader.Reset();
            } else if (byte == kRemoteTextStart) {
                mState = kRemoteText;
                mTextLength = 0;
            } else if (byte == kFinishingStart) {
                // The start byte itself goes through FinishingByte as byte 0, because it is part
                // of that message's checksum.
                mState = kFinishing;
                FinishingByte(byte);
            } else if (byte < kTextLimit) {
                mState = kPlainText;
                mTextLength = 0;
                // A lone 0x00 opens and closes an empty text within this one call, leaving the
                // parser idle again.
                consumed = TextByte(byte);
            }
            // A byte of 0x80 or above cannot start text (it would end it at
            // once and be parsed again for ever): it is skipped.
            break;
        case kNetMessage:
            i += NetMessageBytes(data + i, length - i);
            // NetMessageBytes has already been added to i; counting the byte as consumed too would
            // skip one.
            consumed = false;
            break;
        case kPlainText:
        case kRemoteText:
            consumed = TextByte(byte);
            break;
        case kFinishing:
            FinishingByte(byte);
            break;
        default:
            REPORT("Enum out of range");
            Idle();
            return;
        }
        if (consumed) ++i;
    }
}

// Handles one phase per call and returns how many bytes it used; Parse calls again for the rest.
// Header and payload are taken in blocks, not byte by byte.
uint32_t cSerialPacketParser::NetMessageBytes(const uint8_t *data, uint32_t length)
{
    // Every byte from the start byte to the checksum byte is XORed into the
    // checksum, which so ends at 0 for a good packet.
    auto sum = [this](const uint8_t *p, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) mChecksum ^= p[k];
    };
    switch (mPhase) {
    case ePhase::kHeader: {
        uint32_t used = 0;
        const cWireHeaderDecoder::eResult result = mHeader.Take(data, length, used);
        sum(data, used);
        if (result == cWireHeaderDecoder::eResult::kTooLong) {
            // The bytes after the length field are parsed as new packets.
            REPORT("Message too long, length = %X", mHeader.Header().length);
            Idle();
        } else if (result == cWireHeaderDecoder::eResult::kComplete) {
            ApplyWireHeader(mHeader.Header(), mMessage);
            mMessage.SetLength(mHeader.Header().length);
            mFilled = 0;
            mPhase = mMessage.mLength > 0 ? ePhase::kPayload : ePhase::kChecksum;
        }
        return used;
    }
    case ePhase::kPayload: {
        // A 300-byte payload that arrives as 200 and then 100 bytes moves mFilled from 0 to 200 to
        // 300, and only then does the checksum phase begin. Bytes beyond the payload stay for the
        // next call.
        const uint32_t wanted = mMessage.mLength - mFilled;
        const uint32_t take = length < wanted ? length : wanted;
        std::memcpy(mMessage.mData + mFilled, data, take);
        sum(data, take);
        mFilled += take;
        if (mFilled == mMessage.mLength) mPhase = ePhase::kChecksum;
        return take;
    }
    case ePhase::kChecksum:
        sum(data, 1);
        mPhase = ePhase::kEnd;
        return 1;
    case ePhase::kEnd:
        break;
    }
    if (data[0] == kPacketEnd && mChecksum == 0) {
        // The sink gets the parser's own message, which the next packet is decoded into, and may
        // change it.
        mSink->PacketReceived(mMessage);
    } else if (mChecksum != 0) {
        REPORT("Invalid TarvoNetMessage Data Packet! - Checksum  = %X", mChecksum);
    } else {
        REPORT("ERROR - Invalid TarvoNetMessage Data Packet! - No message delimiter");
    }
    Idle();
    return 1;
}

// Returns false when the byte does not belong to the text, so that Parse scans it again as a
// possible start byte.
bool cSerialPacketParser::TextByte(uint8_t byte)
{
    if (byte >= kTextLimit) {
        // Not text: the text ends without a report and the byte starts over.
        Idle();
        return false;
    }
    if (byte != 0x00) {
        // Texts longer than 255 characters are cut.
        if (mTextLength < kTextSize - 1) mText[mTextLength++] = static_cast<char>(byte);
        return true;
    }
    mText[mTextLength] = '\0';
    // Plain text is collected only to find its end and is then discarded; remote text is reported.
    if (mState == kRemoteText) REPORT("Remote Unit...\r\n%s", mText);
    mTextLength = 0;
    Idle();
    return true;
}

// Five bytes: start, id high, id low, checksum, end. Id 0x0102 arrives as F2 01 02 F1 and the end
// byte: F2 ^ 01 ^ 02 = F1, and the checksum byte brings the XOR to 0. mCount tells which byte is
// due, and a bad checksum drops the message before its end byte.
void cSerialPacketParser::FinishingByte(uint8_t byte)
{
    const uint32_t count = mCount++;
    switch (count) {
    case 0:
        mChecksum = byte;
        break;
    case 1:
        mChecksum ^= byte;
        mFinishingId = static_cast<uint16_t>(byte << 8);
        break;
    case 2:
        mChecksum ^= byte;
        mFinishingId = static_cast<uint16_t>(mFinishingId | byte);
        break;
    case 3:
        mChecksum ^= byte;
        if (mChecksum != 0) {
            REPORT("Invalid connection finishing message! - Checksum  = %X", mChecksum);
            Idle();
        }
        break;
    case 4:
        if (byte == kPacketEnd) {
            mSink->ConnectionFinishing(mFinishingId);
        } else {
            REPORT("Invalid connection finishing message! - No message delimiter");
        }
        Idle();
        break;
    default:
        REPORT("Error - Message should be over");
        Idle();
        break;
    }
}

class cTarvoNetRS232Comms::cSender : public fw::cThread {
public:
    explicit cSender(cTarvoNetRS232Comms &link) : mLink(link) {}
    ~cSender() override
    {
        // The join has to happen here, before stop and mLink are destroyed, because Run uses both
        // until it returns.
        Terminate();
        WaitForExit();
    }
    std::atomic<bool> stop{false};

protected:
    int Run() override
    {
        mLink.SenderLoop(stop);
        return 0;
    }

private:
    cTarvoNetRS232Comms &mLink;
};

cTarvoNetRS232Comms::cTarvoNetRS232Comms(uint16_t connectionId) : mConnectionId(connectionId) {}

cTarvoNetRS232Comms::~cTarvoNetRS232Comms()
{
    // Shutdown comes first: it releases a sender waiting for a ring slot or for room on the line,
    // and the join would otherwise wait for it.
    Shutdown();
    JoinSender();
}

// Discards what is queued and makes QueueSend answer kClosed, but does not wait for the thread.
// The flag is set under the lock the sender checks it under, so the wake-up cannot fall between
// its check and its wait.
void cTarvoNetRS232Comms::StopSender()
{
    std::lock_guard<std::mutex> lock(mQueueLock);
    mSenderStop = true;
    mQueue.clear();
    mQueuedBytes = 0;
    if (mSender) static_cast<cSender *>(mSender.get())->stop.store(true);
    mQueueChanged.notify_all();
}

void cTarvoNetRS232Comms::JoinSender()
{
    StopSender();
    std::unique_ptr<fw::cThread> sender;
    {
        std::lock_guard<std::mutex> lock(mQueueLock);
        // The thread is taken out under the lock but joined without it, since SenderLoop needs the
        // lock once more after its current packet. A second call finds no thread and does nothing.
        sender.swap(mSender);
    }
    sender.reset(); // joins (its waits were released by Shutdown)
}

// Never waits for the line: a message is queued, refused for lack of room, or turned away after a
// stop.
cLinkIF::eSendResult cTarvoNetRS232Comms::QueueSend(const cTarvoNetMessage &message, bool acknowledged)
{
    // Payload plus a fixed 13 bytes, so 100 bytes count as 113. SenderLoop must take off the same
    // amount or mQueuedBytes drifts.
    const uint32_t length = message.mLength + 13u;
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (mSenderStop) return eSendResult::kClosed;
    if (mQueuedBytes + length > kSendQueueBytes) {
        mRefused.fetch_add(1, std::memory_order_relaxed);
        return eSendResult::kRefused;
    }
    // The thread starts with the first accepted message. It needs the queue lock before it can
    // look at the queue, so it finds the message pushed below.
    if (!mSender) {
        mSender = std::make_unique<cSender>(*this);
        mSender->Start();
    }
    mQueue.push_back(sQueued{message, acknowledged});
    mQueuedBytes += length;
    mPacketsQueued.fetch_add(1, std::memory_order_relaxed);
    mQueueChanged.notify_one();
    return eSendResult::kQueued;
}

void cTarvoNetRS232Comms::SenderLoop(const std::atomic<bool> &stop)
{
    for (;;) {
        sQueued next;
        {
            std::unique_lock<std::mutex> lock(mQueueLock);
            mQueueChanged.wait(lock, [&] { return !mQueue.empty() || stop.load(); });
            if (stop.load()) return;
            next = std::move(mQueue.front());
            mQueue.pop_front();
            mQueuedBytes -= next.message.mLength + 13u;
            // Set in the same locked section as the pop; otherwise FlushSendQueue could see an
            // empty queue while this packet is still being sent.
            mSending = true;
        }
        // May wait for a ring slot or the line: only this thread waits.
        SendOnStream(next.message, next.acknowledged);
        {
            std::lock_guard<std::mutex> lock(mQueueLock);
            mSending = false;
            ++mPacketsDone;
            mQueueChanged.notify_all();
        }
        const uint32_t refused = mRefused.load(std::memory_order_relaxed);
        // Refusals are reported here, without the queue lock, and only as the difference since the
        // last report: 7 refused with 4 reported gives 3.
        if (refused != mRefusedReported) {
            REPORT("Serial link %d: send queue full, %u messages dropped", mConnectionId, refused - mRefusedReported);
            mRefusedReported = refused;
        }
    }
}

// True means every queued packet was handed to the link, not that the peer acknowledged it. The
// time limit is on standstill, not on the whole flush: each finished packet starts kFlushStallMs
// afresh.
bool cTarvoNetRS232Comms::FlushSendQueue()
{
    std::unique_lock<std::mutex> lock(mQueueLock);
    uint32_t done = mPacketsDone;
    auto lastProgress = std::chrono::steady_clock::now();
    for (;;) {
        if (mQueue.empty() && !mSending) return true;
        if (mSenderStop) return false;
        if (mPacketsDone != done) {
            done = mPacketsDone;
            lastProgress = std::chrono::steady_clock::now();
        }
        const auto giveUp = lastProgress + std::chrono::milliseconds(kFlushStallMs);
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        mQueueChanged.wait_until(lock, giveUp);
    }
}

cLinkIF::sStatistics cTarvoNetRS232Comms::Statistics() const
{
    sStatistics out;
    out.packetsReceived = mPacketsIn.load(std::memory_order_relaxed);
    // Counts messages accepted by QueueSend; those sent directly through SendPacket are not
    // included.
    out.packetsSent = mPacketsQueued.load(std::memory_order_relaxed);
    out.refused = mRefused.load(std::memory_order_relaxed);
    out.bytesReceived = GetBytesRead();
    std::lock_guard<std::mutex> lock(mQueueLock);
    out.queuedBytes = mQueuedBytes;
    return out;
}

// Runs on the thread that delivers data, before the new bytes are parsed, so they are not added to
// a half packet from before. The exchange reads and clears the flag in one step, so one raised
// during the reset is kept for the next delivery.
void cTarvoNetRS232Comms::ResetStaleParsers()
{
    if (!mParsersStale.exchange(false, std::memory_order_acq_rel)) return;
    mAckParser.Reset();
    mNoAckParser.Reset();
}

void cTarvoNetRS232Comms::SendOnStream(const cTarvoNetMessage &message, bool acknowledged)
{
    // Each stream has its own lock and buffer, so an acknowledged packet waiting for a ring slot
    // does not hold up an unacknowledged one. The lock is kept for the whole packet, as its frames
    // must not mix with another packet's and the buffer is shared.
    std::mutex &sendLock = acknowledged ? mAckSendLock : mNoAckSendLock;
    uint8_t *buffer = acknowledged ? mAckSendBuffer : mNoAckSendBuffer;
    // Another sender may hold the lock for as long as the link takes to
    // free a slot, which can take a box shown first: the GUI thread serves
    // boxes while it waits.
    fw::LockServingBoxes(sendLock);
    std::lock_guard<std::mutex> lock(sendLock, std::adopt_lock);
    const uint32_t length = BuildSerialPacket(message, buffer);
    if (length == 0) {
        REPORT("Message too long, length = %X", message.mLength);
        return;
    }
    if (acknowledged) {
        SendAcknowledged(buffer, length);
    } else {
        SendUnacknowledged(buffer, length);
    }
}

// Sends on the caller's thread, which may block, and does not wait behind packets still in the
// send queue.
void cTarvoNetRS232Comms::SendPacket(const cTarvoNetMessage &message)
{
    SendOnStream(message, true);
}

void cTarvoNetRS232Comms::SendPacketNoRetry(const cTarvoNetMessage &message)
{
    SendOnStream(message, false);
}

void cTarvoNetRS232Comms::AcknowledgedDataReceived(const uint8_t *data, uint32_t length)
{
    ResetStaleParsers();
    mAckParser.Parse(data, length);
}

void cTarvoNetRS232Comms::UnacknowledgedDataReceived(const uint8_t *data, uint32_t length)
{
    ResetStaleParsers();
    mNoAckParser.Parse(data, length);
}

void cTarvoNetRS232Comms::LinkFinished()
{
    SerialLinkFinished(mConnectionId);
}

// Runs on the thread that delivers data, without the protocol lock, which IsShutDown takes. A
// packet is counted before the wait for room, so one dropped by a shutdown is still in the
// statistics.
void cTarvoNetRS232Comms::PacketReceived(cTarvoNetMessage &message)
{
    // With stamping on, the id from the line is replaced by this link's own, also in the first two
    // payload bytes of the inform messages, where the subscriber stands.
    if (mStampOwnId) {
        message.mConnectionId = mConnectionId;
        // A payload too short for the subscriber is passed on for the object to reject.
        if ((message.mMethod == M_ADD_INFORM || message.mMethod == M_REMOVE_INFORM) && message.mLength >= 2)
            message.SetUShort(mConnectionId, 0);
    }
    mPacketsIn.fetch_add(1, std::memory_order_relaxed);
    // A flood from the line holds the receive thread here, not the pools.
    if (!WaitForRouterRoom(message.mLength, [this] { return IsShutDown(); })) return;
    QueueReceivedMessage(message, mConnectionId);
}

// The id comes from the received message and need not be this link's own, unlike in LinkFinished.
void cTarvoNetRS232Comms::ConnectionFinishing(uint16_t connectionId)
{
    NetworkConnectionFinished(connectionId);
}
