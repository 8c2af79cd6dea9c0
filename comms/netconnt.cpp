#include "comms/netconnt.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "framework/regroutr.h"
#include "comms/connthrd.h"
#include "comms/sercomm.h"
#include "comms/srnetcom.h"

static const char kUnitName[] = "netconnt";

namespace {

constexpr int kSerialPorts = 4;
constexpr int kTcpSlots = 10;
// Slot i has id i + 5, so the ten slots cover ids 5 to 14.
constexpr uint16_t kFirstTcpId = 5;
constexpr uint16_t kNoConnection = 0xFFFF;
// ForwardFindMessage returns this when the path has no '/' or its unit cannot be reached.
constexpr int kUnresolved = 6;
constexpr uint32_t kSerialBufferSize = 4096;
constexpr int kLinkUpWaitMs = 200;

// The link is shared so that a sender can keep it alive while the entry goes away. The two threads
// are plain pointers owned by the entry: after a copy, one of the two must be cleared before the
// other is destroyed.
struct sSerialEntry {
    std::shared_ptr<cTarvoNetRS232Comms> link;
    cComPortPollRxThread *rx = nullptr;
    cComPortPollTxThread *tx = nullptr;
};

struct sTcpEntry {
    cConnectionThread *thread = nullptr;
    bool started = false; // its receive thread was started (only then can it end)
};

std::mutex gTableLock;            // guards gSerial, gTcp, gTcpCount, gDyingSerial
sSerialEntry gSerial[kSerialPorts];
sTcpEntry gTcp[kTcpSlots];
// Number of occupied gTcp slots; changed in the same hold of the lock as the slot itself.
uint8_t gTcpCount = 0;
// Serial links out of the table whose threads were asked to end and are
// not yet destroyed (at most one per port: a port is not opened again
// before its old link has been reaped).
sSerialEntry gDyingSerial[kSerialPorts];

sUnitIdentity gIdentity = {1, 0x00010000, 0x7F000001, 0, "Fenwave", "Fenwave"};

// The id must be 1 to 4; it is not checked here. The returned reference keeps the link object
// alive after the lock is gone, even if the entry is removed meanwhile.
std::shared_ptr<cTarvoNetRS232Comms> FindSerialLink(uint16_t id)
{
    std::lock_guard<std::mutex> lock(gTableLock);
    return gSerial[id - 1].link;
}

// The senders' view of the TCP slots, read without the table lock.  Each
// sending thread has a record of its own (on a cache line of its own) that
// says which slots it is using now; a sender marks the slot in its record,
// then loads the slot's connection.  One who removes a connection clears the
// slot first (under the table lock, with gTcp), then makes every thread's
// earlier stores visible (PublishHazards) and destroys the connection only
// after it has seen the slot unmarked in every record, so no sender still
// holds it.  The heavy barrier is the remover's: with membarrier() a send
// costs no locked instruction (only a compiler barrier between the mark and
// the load); without it the sender fences.
std::atomic<cConnectionThread *> gTcpLink[kTcpSlots] = {};

struct alignas(64) sSenderRecord {
    // Times this thread holds each slot now (a send may nest inside
    // another); written only by the owning thread, read by removers.
    std::atomic<uint8_t> held[kTcpSlots] = {};
    std::atomic<bool> owned{false}; // a live thread uses the record
    sSenderRecord *next = nullptr;  // set before the record is published
};

// Records are pushed and never freed (a thread that ends gives its record
// back for the next one), so a remover may walk the list at any time.
std::atomic<sSenderRecord *> gSenderRecords{nullptr};

// 1 once membarrier(PRIVATE_EXPEDITED) is registered for the process, 0 when
// it is not available (senders fence instead).  Set once, before any record.
bool gAsymmetricBarrier = false;
std::once_flag gBarrierOnce;

void RegisterBarrier()
{
    gAsymmetricBarrier = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

sSenderRecord *TakeRecord()
{
    std::call_once(gBarrierOnce, RegisterBarrier);
    for (sSenderRecord *r = gSenderRecords.load(std::memory_order_acquire); r; r = r->next) {
        bool expected = false;
        if (!r->owned.load(std::memory_order_relaxed) &&
            r->owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return r;
    }
    auto *record = new sSenderRecord;
    record->owned.store(true, std::memory_order_relaxed);
    sSenderRecord *head = gSenderRecords.load(std::memory_order_relaxed);
    do {
        record->next = head;
    } while (!gSenderRecords.compare_exchange_weak(head, record, std::memory_order_release,
                                                   std::memory_order_relaxed));
    return record;
}

// The calling thread's record, taken on its first send and given back when
// the thread ends (with nothing held: every send releases before it returns).
struct sRecordHandle {
    sSenderRecord *record = TakeRecord();
    ~sRecordHandle() { record->owned.store(false, std::memory_order_release); }
};

sSenderRecord &MyRecord()
{
    thread_local sRecordHandle handle;
    return *handle.record;
}

void SetTcpSlot(int slot, cConnectionThread *thread)
{
    gTcpLink[slot].store(thread, std::memory_order_seq_cst);
}

// Takes a TCP connection for a send: the caller must Release(id) it.  Any
// thread; no lock, no locked instruction when membarrier() is available.
cConnectionThread *AcquireTcp(uint16_t id)
{
    const int slot = id - kFirstTcpId;
    std::atomic<uint8_t> &held = MyRecord().held[slot];
    // Only this thread writes its record: a plain increment.
    held.store(static_cast<uint8_t>(held.load(std::memory_order_relaxed) + 1), std::memory_order_relaxed);
    if (gAsymmetricBarrier) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    cConnectionThread *thread = gTcpLink[slot].load(std::memory_order_acquire);
    if (!thread) held.store(static_cast<uint8_t>(held.load(std::memory_order_relaxed) - 1), std::memory_order_release);
    return thread;
}

void Release(uint16_t id)
{
    std::atomic<uint8_t> &held = MyRecord().held[id - kFirstTcpId];
    held.store(static_cast<uint8_t>(held.load(std::memory_order_relaxed) - 1), std::memory_order_release);
}

// After a slot was cleared: every sender's mark made before it is visible
// to this thread.  Any thread; one system call.
void PublishHazards()
{
    std::call_once(gBarrierOnce, RegisterBarrier);
    if (gAsymmetricBarrier && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Waits until ready() holds or timeoutMs has passed (negative: no limit),
// serving boxes meanwhile on the GUI thread.  True once ready() held.
bool WaitForLink(const std::function<bool()> &ready, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A negative timeout puts the deadline in the past, which is why the sign is tested first.
    auto expired = [&] { return timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline; };
    if (fw::IsGuiThread()) {
        fw::WaitServingBoxes([&] { return ready() || expired(); });
        // The wait may have ended through the timeout, so the condition is asked once more to tell
        // the two apart.
        return ready();
    }
    while (!ready()) {
        if (expired()) return false;
        fw::SleepMs(1);
    }
    return true;
}

// Destroys a connection that is out of the table, once no sender uses it.
// The rules of StopLinkThread.
void DestroyConnection(cConnectionThread *thread, int slot)
{
    StopLinkThread(*thread);
    // The slot was cleared before: a sender whose mark is seen may still
    // hold the connection; one that marks the slot after the barrier finds
    // it empty or holding another connection.  A sender holds a slot only
    // for one queueing, so a yield between looks is enough.
    PublishHazards();
    for (sSenderRecord *r = gSenderRecords.load(std::memory_order_acquire); r; r = r->next) {
        while (r->held[slot].load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }
    delete thread;
}

template <typename T>
void StopAndDelete(T *&thread)
{
    if (!thread) return;
    StopLinkThread(*thread);
    delete thread;
    thread = nullptr;
}

// Stops a serial link's threads, receive thread first, and drops the
// entry's reference to the link.  The entry must already be out of the
// table.  The rules of StopLinkThread.
void DestroySerial(sSerialEntry &entry)
{
    if (entry.link) {
        entry.link->Shutdown(); // releases the sender thread from its waits
        entry.link->JoinSender();
    }
    StopAndDelete(entry.rx);
    StopAndDelete(entry.tx);
    entry = sSerialEntry{};
}

// A missing thread counts as ended.
bool SerialThreadsEnded(const sSerialEntry &entry)
{
    return (!entry.rx || entry.rx->HasEnded()) && (!entry.tx || entry.tx->HasEnded());
}

// Destroys the failed serial links whose threads have both ended; a link
// whose threads still run is left for a later turn.  Never waits for a
// running thread, so it may run under the registry lock.
void ReapSerialLinks()
{
    // Works in two steps: ended links are moved here under the lock, then destroyed without it.
    // Clearing the table's copy leaves one owner for the thread pointers.
    sSerialEntry ended[kSerialPorts];
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (int i = 0; i < kSerialPorts; ++i) {
            if (gDyingSerial[i].link && SerialThreadsEnded(gDyingSerial[i])) {
                ended[i] = gDyingSerial[i];
                gDyingSerial[i] = sSerialEntry{};
            }
        }
    }
    for (sSerialEntry &entry : ended) {
        if (entry.link) DestroySerial(entry); // both threads have returned: no wait
    }
}

// A non-empty environment variable wins, FENWAVE_COM2 for port 2; otherwise port 2 becomes
// /dev/ttyS1.
std::string SerialDevicePath(int port)
{
    char setting[32];
    std::snprintf(setting, sizeof setting, "FENWAVE_COM%d", port);
    if (const char *path = std::getenv(setting); path && *path) return path;
    char device[32];
    std::snprintf(device, sizeof device, "/dev/ttyS%d", port - 1);
    return device;
}

bool OpenSerialDevice(int port, const char *device, const char *name, bool answering = false)
{
    auto link = std::make_shared<cTarvoNetRS232Comms>(static_cast<uint16_t>(port));
    link->SetStampOwnConnectionId(answering);
    if (!link->Open(device, kSerialBufferSize)) {
        REPORT("Couldn't Initialise COM Port - %s: %s", name, std::strerror(link->OpenError()));
        return false;
    }
    sSerialEntry entry;
    entry.link = link;
    entry.rx = new cComPortPollRxThread(link.get());
    entry.tx = new cComPortPollTxThread(link.get());
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        gSerial[port - 1] = entry;
    }
    entry.rx->Start();
    entry.tx->Start();
    return true;
}

bool OpenSerialConnection(int port, const char *name)
{
    const std::string device = SerialDevicePath(port);
    return OpenSerialDevice(port, device.c_str(), name);
}

// "COM" and 1 to 3 decimal digits: the port number; anything else 0.
int SerialPortNumber(const char *name)
{
    // The caller has checked the "COM" prefix. The limit of three digits keeps atoi in range:
    // "COM12" gives 12, which ResolveSerial then refuses, and "COM1234" gives 0.
    const char *digits = name + 3;
    const size_t count = std::strlen(digits);
    if (count == 0 || count > 3) return 0;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return 0;
    }
    return std::atoi(digits);
}

// A link already in the table is returned as it is, without a new handshake. Otherwise the device
// is opened, the handshake started and the link given about 200 ms to come up; if it does not, it
// moves to gDyingSerial and the name stays unresolved.
uint16_t ResolveSerial(const char *name)
{
    const int port = SerialPortNumber(name);
    if (port < 1 || port > kSerialPorts) return kNoConnection;
    if (FindSerialLink(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
    // An earlier failed attempt may still hold the port; if its threads have ended by now, this
    // frees it for another try.
    ReapSerialLinks();
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        if (gDyingSerial[port - 1].link) return kNoConnection; // the old link still holds the port
    }
    if (!OpenSerialConnection(port, name)) return kNoConnection;
    std::shared_ptr<cTarvoNetRS232Comms> link = FindSerialLink(static_cast<uint16_t>(port));
    link->Connect();
    for (int waited = 0; waited < kLinkUpWaitMs && !link->IsLinkUp(); ++waited) fw::SleepMs(1);
    if (link->IsLinkUp()) return static_cast<uint16_t>(port);
    // This runs under the registry lock, and the link's threads may be
    // waiting for it (a disconnect frame tells the objects): they are asked
    // to end here and joined by the reaping path.
    link->Shutdown();
    std::lock_guard<std::mutex> lock(gTableLock);
    sSerialEntry &entry = gSerial[port - 1];
    entry.tx->Terminate();
    entry.rx->Terminate();
    // Moved in one hold of the lock, so nobody sees the port as free while the old link still has
    // the device.
    gDyingSerial[port - 1] = entry;
    entry = sSerialEntry{};
    return kNoConnection;
}

uint16_t FindTcpByName(const char *name)
{
    std::lock_guard<std::mutex> lock(gTableLock);
    for (int i = 0; i < kTcpSlots; ++i) {
        if (gTcp[i].thread && std::strcmp(gTcp[i].thread->GetPeerName(), name) == 0) {
            return static_cast<uint16_t>(i + kFirstTcpId);
        }
    }
    return kNoConnection;
}

uint16_t ResolveTcp(const char *name)
{
    // A longer name could never equal the stored (cut) peer name.
    if (std::strlen(name) >= static_cast<size_t>(cConnectionThread::kPeerNameSize)) return kNoConnection;
    const uint16_t existing = FindTcpByName(name);
    if (existing != kNoConnection) return existing;
    // The client thread returns no id: a successful connection enters itself into the table under
    // this name, so the second lookup gives the result. After a failed connect it finds nothing
    // and yields 0xFFFF.
    cClientThread client(name);
    if (client.Start()) WaitForLinkThread(client);
    return FindTcpByName(name);
}

// Passes the router's calls to the free functions. The leading :: is needed, since the bare name
// would find the member itself and recurse without end.
class cConnectionTable : public cConnectionTableHooks {
public:
    void SendToConnection(const cTarvoNetMessage &message) override { ::SendToConnection(message); }
    void SendToConnectionNoRetry(const cTarvoNetMessage &message) override { ::SendToConnectionNoRetry(message); }
    int ForwardFindMessage(cTarvoNetMessage &message) override { return ::ForwardFindMessage(message); }
    void ClearConnectionTable() override { ::ClearConnectionTable(); }
    void CloseAllConnections() override { ::CloseAllConnections(); }
    void ReapConnections() override { ::ReapConnections(); }
};
cConnectionTable gHooks;

void Send(const cTarvoNetMessage &message, bool acknowledged)
{
    const uint16_t id = message.mConnectionId;
    if (id == 0) {
        REPORT("Can't send network message - Local connection Id!");
    } else if (id <= kSerialPorts) {
        // A port not in use drops the message without a report.
        if (std::shared_ptr<cTarvoNetRS232Comms> link = FindSerialLink(id)) {
            // Queued for the link's sender thread: the caller never waits
            // for a ring slot or the line.
            static_cast<cLinkIF *>(link.get())->QueueSend(message, acknowledged);
        }
    } else if (id < kFirstTcpId + kTcpSlots) {
        if (cLinkIF *link = AcquireTcp(id)) {
            // Queued for the connection's writer; a full queue drops it
            // (counted in the link's statistics), never waits.
            link->QueueSend(message, acknowledged);
            Release(id);
        } else {
            REPORT("No Connection for Connection Id = %d", id);
        }
    } else {
        REPORT("Error - Connection Id Out of Range = %d", id);
    }
}

} // namespace

void InstallConnectionTable()
{
    SetConnectionTableHooks(&gHooks);
}

void ClearConnectionTable()
{
    std::lock_guard<std::mutex> lock(gTableLock);
    for (sSerialEntry &entry : gSerial) entry = sSerialEntry{};
    for (sTcpEntry &entry : gTcp) entry = sTcpEntry{};
    for (int i = 0; i < kTcpSlots; ++i) SetTcpSlot(i, nullptr);
    gTcpCount = 0;
}

void StopLinkThread(fw::cThread &thread)
{
    thread.Terminate();
    WaitForLinkThread(thread);
}

void WaitForLinkThread(fw::cThread &thread)
{
    // The GUI thread goes on serving reports while it waits, so a thread that needs one shown
    // before it can end does not hang both.
    if (fw::IsGuiThread()) {
        thread.WaitForExitServingReports();
    } else {
        thread.WaitForExit();
    }
}

void CloseAllConnections()
{
    // Every TCP connection leaves the table and is told "BYE" at once, so the
    // peers answer while the serial links close and all of them share one
    // bounded wait below.
    sTcpEntry tcp[kTcpSlots];
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (int i = 0; i < kTcpSlots; ++i) {
            tcp[i] = gTcp[i];
            gTcp[i] = sTcpEntry{};
            SetTcpSlot(i, nullptr);
        }
        gTcpCount = 0;
    }
    for (const sTcpEntry &entry : tcp) {
        if (entry.thread) entry.thread->SayBye();
    }
    const auto byeSent = std::chrono::steady_clock::now();
    for (int i = 0; i < kSerialPorts; ++i) {
        sSerialEntry entry;
        sSerialEntry dying;
        {
            std::lock_guard<std::mutex> lock(gTableLock);
            entry = gSerial[i];
            gSerial[i] = sSerialEntry{};
            dying = gDyingSerial[i];
            gDyingSerial[i] = sSerialEntry{};
        }
        if (dying.link) DestroySerial(dying);
        if (!entry.link) continue;
        // What was sent before the close goes ahead of the disconnect frame
        // (as long as the line takes it).
        entry.link->FlushSendQueue();
        entry.link->SendDisconnect();
        DestroySerial(entry);
    }
    // One wait for all the answers ("BYE", or the peer closing), within one
    // bound counted from the "BYE"s; a connection that never started has
    // nothing to wait for.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - byeSent);
    const int left = waited.count() < kByeWaitMs ? kByeWaitMs - static_cast<int>(waited.count()) : 0;
    WaitForLink([&tcp] {
        for (const sTcpEntry &entry : tcp) {
            if (entry.thread && entry.started && !entry.thread->IsFinished()) return false;
        }
        return true;
    }, left);
    // Those still running are all asked to end before any is waited for, so
    // their last writes (bounded by kEndFlushMs) overlap too.
    for (const sTcpEntry &entry : tcp) {
        if (entry.thread) entry.thread->Terminate();
    }
    for (int i = 0; i < kTcpSlots; ++i) {
        if (tcp[i].thread) DestroyConnection(tcp[i].thread, i);
    }
}

// True means the device is open, not that a unit has connected. A port whose old link is still
// dying is refused; nothing is reaped here.
bool ServeSerialConnection(uint16_t port, const char *devicePath)
{
    if (port < 1 || port > kSerialPorts || !devicePath) return false;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        if (gSerial[port - 1].link || gDyingSerial[port - 1].link) return false;
    }
    // No connect of its own: the link answers the other unit's handshake
    // (and switches to the link rate with it) whenever that unit connects.
    return OpenSerialDevice(port, devicePath, devicePath, true);
}

void SayByeToAllConnections()
{
    for (int i = 0; i < kTcpSlots; ++i) {
        const uint16_t id = static_cast<uint16_t>(i + kFirstTcpId);
        if (cLinkIF *link = AcquireTcp(id)) {
            link->SayBye();
            Release(id);
        }
    }
}

void SendToConnection(const cTarvoNetMessage &message)
{
    Send(message, true);
}

void SendToConnectionNoRetry(const cTarvoNetMessage &message)
{
    Send(message, false);
}

// Splits at the first '/': "COM2/EQ/Gain" goes to connection 2 as "EQ/Gain" with length 8, the
// terminator included. A result of 0 means the message was handed to the send path, not that it
// arrived.
int ForwardFindMessage(cTarvoNetMessage &message)
{
    // The payload comes from anywhere: read it only up to its length.
    const char *text = reinterpret_cast<const char *>(message.mData);
    const std::string path = text ? std::string(text, strnlen(text, message.mLength)) : std::string();
    const size_t slash = path.find('/');
    if (slash == std::string::npos) return kUnresolved;
    const std::string unit = path.substr(0, slash);
    const std::string rest = path.substr(slash + 1);
    const uint16_t id = ResolveConnection(unit.c_str());
    if (id == kNoConnection) return kUnresolved;
    message.mConnectionId = id;
    // The rest is a copy, so the payload can be rewritten from offset 0. It is at least one
    // character shorter than the path, so with its terminator it never exceeds the old length.
    message.SetLength(static_cast<uint16_t>(rest.size() + 1));
    message.SetString(rest.c_str(), 0);
    SendToConnection(message);
    return 0;
}

uint16_t ResolveConnection(const char *name)
{
    // The prefix alone decides, and case counts: "COMET" is treated as a serial name and fails,
    // while "com1" is taken as a host name.
    if (std::strncmp(name, "COM", 3) == 0) return ResolveSerial(name);
    return ResolveTcp(name);
}

void AddConnection(cConnectionThread *thread)
{
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (int i = 0; i < kTcpSlots; ++i) {
            if (gTcp[i].thread) continue;
            gTcp[i] = sTcpEntry{thread, false};
            SetTcpSlot(i, thread);
            thread->SetConnectionId(static_cast<uint16_t>(i + kFirstTcpId));
            ++gTcpCount;
            return;
        }
    }
    REPORT("Error - No space for connection");
}

// The flag and Start() share one hold of the lock, so ReapConnections cannot come between them. A
// thread that got no slot is not started.
void StartConnection(cConnectionThread *thread)
{
    std::lock_guard<std::mutex> lock(gTableLock);
    for (sTcpEntry &entry : gTcp) {
        if (entry.thread == thread) {
            entry.started = true;
            thread->Start();
            return;
        }
    }
}

// Tells the router only; the entry stays until ReapConnections takes it, because destroying the
// connection means waiting for its thread to end. Without a valid id it was never in the table and
// there is nothing to tell.
void ConnectionThreadFinished(cConnectionThread *thread)
{
    const uint16_t id = thread->GetConnectionId();
    if (id == kNoConnection) return;
    if (cRegistryRouter *router = GetRegistryRouter()) router->ConnectionFinished(id);
}

void ReapConnections()
{
    cConnectionThread *ended[kTcpSlots] = {};
    int slots[kTcpSlots] = {};
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (int i = 0; i < kTcpSlots; ++i) {
            sTcpEntry &entry = gTcp[i];
            if (entry.thread && entry.started && (entry.thread->IsFinished() || entry.thread->HasEnded())) {
                slots[count] = i;
                ended[count++] = entry.thread;
                entry = sTcpEntry{};
                SetTcpSlot(i, nullptr);
                --gTcpCount;
            }
        }
    }
    for (int i = 0; i < count; ++i) DestroyConnection(ended[i], slots[i]);
    ReapSerialLinks();
}

void SerialLinkFinished(uint16_t connectionId)
{
    if (cRegistryRouter *router = GetRegistryRouter()) router->ConnectionFinished(connectionId);
}

void NetworkConnectionFinished(uint16_t /*connectionId*/)
{
    REPORT("NetworkConnectionFinished(..) - shouldn't happen on this type of node");
}

bool WaitForRouterRoom(uint16_t length, const std::function<bool()> &stop)
{
    const cRegistryRouter *router = GetRegistryRouter();
    const int pool = cTarvoNetMessagePool::PoolIndexFor(length);
    if (!router || pool < 0) return true; // nothing to wait for: queuing reports
    // Each pool's own count: small traffic never holds back a large message.
    const int limit = (pool == 0 ? cTarvoNetMessagePool::kSmallCount : cTarvoNetMessagePool::kLargeCount) /
                      kLinkPoolShare;
    auto hasRoom = [&] { return router->GetMessagesInUse(pool) < limit; };
    if (hasRoom()) return true;
    // The poll thread frees messages at its delivery rate: yield for a
    // while (a short wait is the common case), then sleep in growing steps.
    constexpr int kYields = 200;
    constexpr int kFirstSleepUs = 20;
    constexpr int kLongestSleepUs = 1000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPoolWaitMs);
    int sleepUs = kFirstSleepUs;
    for (int round = 0;; ++round) {
        if (stop()) return false;
        if (round < kYields) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(sleepUs));
            sleepUs = sleepUs * 2 > kLongestSleepUs ? kLongestSleepUs : sleepUs * 2;
        }
        if (hasRoom()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return true; // queued anyway
    }
}

// The router goes by the id carried in the message, the separate argument is unused. With no
// router the message is dropped.
void QueueReceivedMessage(const cTarvoNetMessage &message, uint16_t /*connectionId*/)
{
    if (cRegistryRouter *router = GetRegistryRouter()) router->QueueMessage(message);
}

int GetSerialLinksBeingReaped()
{
    std::lock_guard<std::mutex> lock(gTableLock);
    int count = 0;
    for (const sSerialEntry &entry : gDyingSerial) count += entry.link ? 1 : 0;
    return count;
}

// Uses the same test as ReapConnections; the two must change together.
int GetTcpConnectionsAwaitingReap()
{
    std::lock_guard<std::mutex> lock(gTableLock);
    int count = 0;
    for (const sTcpEntry &entry : gTcp) {
        if (entry.thread && entry.started && (entry.thread->IsFinished() || entry.thread->HasEnded())) ++count;
    }
    return count;
}

// Includes connections not started yet and ended ones not yet reaped.
int GetTcpConnectionCount()
{
    std::lock_guard<std::mutex> lock(gTableLock);
    return gTcpCount;
}

bool GetTcpConnectionCounters(uint16_t connectionId, uint32_t &received, uint32_t &sent, uint32_t &stray)
{
    if (connectionId < kFirstTcpId || connectionId >= kFirstTcpId + kTcpSlots) return false;
    std::lock_guard<std::mutex> lock(gTableLock);
    const cLinkIF *link = gTcp[connectionId - kFirstTcpId].thread;
    if (!link) return false;
    const cLinkIF::sStatistics figures = link->Statistics();
    received = figures.packetsReceived;
    sent = figures.packetsSent;
    stray = figures.strayBytes;
    return true;
}

uint64_t GetTcpBytesReceived(uint16_t connectionId)
{
    if (connectionId < kFirstTcpId || connectionId >= kFirstTcpId + kTcpSlots) return 0;
    std::lock_guard<std::mutex> lock(gTableLock);
    const cLinkIF *link = gTcp[connectionId - kFirstTcpId].thread;
    return link ? link->Statistics().bytesReceived : 0;
}

bool GetLinkStatistics(uint16_t connectionId, cLinkIF::sStatistics &out)
{
    if (connectionId >= 1 && connectionId <= kSerialPorts) {
        std::shared_ptr<cTarvoNetRS232Comms> link = FindSerialLink(connectionId);
        if (!link) return false;
        out = static_cast<const cLinkIF *>(link.get())->Statistics();
        return true;
    }
    if (connectionId < kFirstTcpId || connectionId >= kFirstTcpId + kTcpSlots) return false;
    std::lock_guard<std::mutex> lock(gTableLock);
    const cLinkIF *link = gTcp[connectionId - kFirstTcpId].thread;
    if (!link) return false;
    out = link->Statistics();
    return true;
}

// Writes up to 15 values, so out must have room for them; it is untouched when false is returned.
bool GetSerialLinkStatistics(uint16_t connectionId, uint32_t out[15])
{
    if (connectionId < 1 || connectionId > kSerialPorts) return false;
    std::shared_ptr<cTarvoNetRS232Comms> link = FindSerialLink(connectionId);
    if (!link) return false;
    link->GetStatistics(out);
    return true;
}

uint32_t GetSerialLinkBaudRate(uint16_t connectionId)
{
    if (connectionId < 1 || connectionId > kSerialPorts) return 0;
    std::shared_ptr<cTarvoNetRS232Comms> link = FindSerialLink(connectionId);
    return link ? link->GetBaudRate() : 0;
}

uint32_t GetUnitSerialNumber() { return gIdentity.serialNumber; }
uint32_t GetUnitVersion() { return gIdentity.version; }
uint32_t GetUnitAddress1() { return gIdentity.address1; }
uint32_t GetUnitAddress2() { return gIdentity.address2; }
// Points into the shared identity, so a later SetUnitType changes the text behind the pointer.
const char *GetUnitType() { return gIdentity.unitType; }
const char *GetUnitMaker() { return gIdentity.maker; }

// Null gives an empty text; a longer one is cut to fit, always with its terminator.
void SetUnitType(const char *text)
{
    std::snprintf(gIdentity.unitType, sizeof gIdentity.unitType, "%s", text ? text : "");
}

void SetUnitMaker(const char *text)
{
    std::snprintf(gIdentity.maker, sizeof gIdentity.maker, "%s", text ? text : "");
}
