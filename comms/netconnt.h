// The connection table: maps connection ids to links and connects the local
// registry router to other units.
//
//   0        this unit (never handled here)
//   1 to 4   the serial link on port "COM1" to "COM4" (id = port number)
//   5 to 14  TCP connection in slot id - 5
//
// Locking: the table lock guards the entries (serial link pointers, TCP
// slots, the count).  It is held only to look up, enter or remove an entry,
// never while a link sends, waits or reports, and never while the registry
// lock is taken.  A sender keeps the link it found alive (a reference to a
// serial link, the user count of a TCP connection) until its send returns,
// so the poll thread can remove a link while another thread sends on it.
//
// Link teardown.  A link thread (a serial link's receive and timer threads,
// a TCP connection's receive thread) that ends tells every object through
// the router's ConnectionFinished, which takes the registry lock, and any
// link thread may raise an error report, which waits until the GUI thread
// has shown its box.  So a link thread is stopped only by StopLinkThread
// below, under these rules:
//   - never while the calling thread holds the registry lock.  Code that
//     runs under it (the poll thread resolving a name during a delivery)
//     takes a failed link out of the table, asks its threads to end and
//     hands it to the reaping path (ReapConnections, on the poll thread
//     between deliveries), which destroys it once its threads have ended;
//   - never while the table lock is held;
//   - on the GUI thread, only while serving the reports of other threads.
#pragma once

#include <cstdint>
#include <functional>

#include "framework/netmessg.h"
#include "platform/platform.h"
#include "comms/linkif.h"

class cConnectionThread;

// Asks the thread to end and waits until it has, without a time limit.  On
// the GUI thread the wait shows the boxes other threads wait on meanwhile;
// elsewhere it is a plain wait.  Blocks.  The caller must hold neither the
// registry lock nor the table lock (see above).
void StopLinkThread(fw::cThread &thread);
// Waits, without asking it to end, until the thread has returned; the same
// rules and the same serving of boxes.  Blocks.
void WaitForLinkThread(fw::cThread &thread);

// Installs the table into the router's hooks.  Call once before the poll
// thread starts (the application and the tests do).
void InstallConnectionTable();

// Empties every entry.  Router creation (poll thread's constructor).
void ClearConnectionTable();
// Closes every link.  Each TCP connection is told "BYE" at once (queued
// behind what it still has to send); then each serial port gets its
// disconnect frame and its threads are stopped, as are the links still
// waiting to be reaped; then one wait, at most kByeWaitMs from the "BYE"s
// for all TCP peers together, for the answers; the connections still
// running are then all asked to end at once and destroyed once their
// threads have (each writes what is queued only while its socket takes it,
// cConnectionThread::kEndFlushMs).  Router destruction (the poll thread's
// destructor, on the GUI thread in the program) and the unit's stop;
// blocks until every link thread has ended, serving boxes meanwhile on the
// GUI thread.  The caller must not hold the registry lock.
void CloseAllConnections();
constexpr int kByeWaitMs = 500;
// Serves a serial device as the answering end of a link: the link of
// connection id port (1 to 4) is opened on devicePath at 19200 baud and its
// threads started; it does not connect itself but answers the other unit's
// connect handshake (and switches to 57600 baud with it) each time that
// unit connects.  What arrives on it is stamped with its own id (as on a
// TCP connection), so the unit's answers and informs go back on it.  False
// when the port is in use or the device cannot be
// opened ("Couldn't Initialise COM Port - %s" is reported).  Owner thread,
// not under the registry lock.
bool ServeSerialConnection(uint16_t port, const char *devicePath);
// Sends "BYE" on every TCP connection at once without waiting (queued
// behind what each still has to send); the connections stay in the table
// until the peer answers or CloseAllConnections.  Any thread; never blocks.
void SayByeToAllConnections();

// Acknowledged / unacknowledged send of a message for a link: queued on the
// link (cLinkIF::QueueSend), whose own thread writes it.  Never waits for
// a line, a ring slot or a peer; a full queue drops the message and counts
// it.  Any thread, any lock (the poll thread sends under the registry lock).
void SendToConnection(const cTarvoNetMessage &message);
void SendToConnectionNoRetry(const cTarvoNetMessage &message);
// Forwards an M_FIND for "unit/rest" to the unit: 0 if forwarded, 6 if the
// unit cannot be resolved.  Poll thread under the registry lock; blocks while
// the link is brought up (serial: 200 ms at most; TCP: the bounded connect).
int ForwardFindMessage(cTarvoNetMessage &message);
// The id of the named unit, opening the serial port or the TCP connection
// on first use; 0xFFFF if none.  Poll thread (under the registry lock when
// it comes from ForwardFindMessage).  A serial link that does not come up
// is handed to the reaping path; until it has been reaped its port is not
// opened again (0xFFFF).  The TCP client thread, which never takes the
// registry lock, is waited for here.
uint16_t ResolveConnection(const char *name);

// Enters a TCP connection and sets its id (first free slot + 5); reports
// "Error - No space for connection" when all 10 are taken (the id stays
// 0xFFFF).  Connection thread constructor, any thread.
void AddConnection(cConnectionThread *thread);
// Starts an entered connection's receive thread.  Client thread.
void StartConnection(cConnectionThread *thread);
// The connection's receive loop has ended: every local object is told.
// The connection's own thread; takes the registry lock.
void ConnectionThreadFinished(cConnectionThread *thread);
// Destroys TCP connections whose thread has ended and serial links that
// failed to come up once both their threads have ended.  Never waits for a
// thread that is still running.  Poll thread, between deliveries.
void ReapConnections();
// A serial link went down.  The link's receive or timer thread.
void SerialLinkFinished(uint16_t connectionId);
// A connection-finishing packet arrived; reported.  Receive thread.
void NetworkConnectionFinished(uint16_t connectionId);
// Flow control of a link's receive thread: waits while the router's pool
// that a message of this length comes from has 1/kLinkPoolShare or more of
// its entries in use (the rest is left for what delivering those messages
// sends in turn), at most kPoolWaitMs, or until stop() holds.  The thread
// reads nothing meanwhile, so the line's own flow control slows the peer.
// Returns false when stop() ended the wait.  Link receive threads.
constexpr int kLinkPoolShare = 4;
constexpr int kPoolWaitMs = 5000;
bool WaitForRouterRoom(uint16_t length, const std::function<bool()> &stop);
// Hands a message that arrived on a link to the router's queue (the id is
// not used).  Link receive threads.
void QueueReceivedMessage(const cTarvoNetMessage &message, uint16_t connectionId);

// Diagnostics and tests (take the table lock).
int GetTcpConnectionCount();
// TCP connections whose thread has ended and that the poll thread has not
// reaped yet (their slots free up at its next turn).  Any thread.
int GetTcpConnectionsAwaitingReap();
// Serial links taken out of the table and not yet reaped.
int GetSerialLinksBeingReaped();
// Copies the counters of the TCP connection with that id; false if none.
bool GetTcpConnectionCounters(uint16_t connectionId, uint32_t &received, uint32_t &sent, uint32_t &stray);
// Bytes the TCP connection with that id has read from its socket (0 if none).
uint64_t GetTcpBytesReceived(uint16_t connectionId);
// The figures of the link (serial or TCP) with that id; false if none.
bool GetLinkStatistics(uint16_t connectionId, cLinkIF::sStatistics &out);
// Copies the 15 statistics counters of the serial link with that id; false
// if the port is not in use.
bool GetSerialLinkStatistics(uint16_t connectionId, uint32_t out[15]);
// Baud rate of the serial link with that id (0 if none).
uint32_t GetSerialLinkBaudRate(uint16_t connectionId);

// The unit's identity record.
struct sUnitIdentity {
    uint32_t serialNumber;
    uint32_t version;
    uint32_t address1; // IPv4, host order
    uint32_t address2;
    char unitType[32];
    char maker[32];
};
uint32_t GetUnitSerialNumber();
uint32_t GetUnitVersion();
uint32_t GetUnitAddress1();
uint32_t GetUnitAddress2();
const char *GetUnitType();
const char *GetUnitMaker();
// Texts of 32 characters or more are cut to 31.  Any thread that owns the
// start-up; not locked.
void SetUnitType(const char *text);
void SetUnitMaker(const char *text);
