// Helpers for the link tests: a pseudo-terminal pair, a loopback TCP peer,
// reference builders for frames and packets written independently of the
// code under test, and a box sink that only counts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comms/serretry.h"
#include "framework/netobjct.h"
#include "tests/support/link/loopback.h"
#include "platform/platform.h"
#include "tests/support/link/ptyline.h"

namespace commstest {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes &bytes);

// Reference serial framing (retry protocol): frames as the other unit sends
// them.  Data are escaped (0xAA doubled).
Bytes AckDataFrame(uint8_t sequence, const Bytes &data);
Bytes UnackDataFrame(const Bytes &data);
Bytes AckFrame(uint8_t sequence);
Bytes NakFrame(uint8_t sequence);
Bytes ConnectFrame();
Bytes DisconnectFrame();

// Reference serial net-message packet (XOR checksum) and TCP packet.
Bytes SerialPacket(uint16_t connectionId, uint16_t destination, uint16_t source, uint16_t method,
                   const Bytes &payload);
Bytes TcpPacket(uint16_t connectionId, uint16_t destination, uint16_t source, uint16_t method,
                const Bytes &payload);
Bytes TcpUtility(const Bytes &data);

// One frame cut from a serial byte stream by the reference splitter.
struct sFrame {
    uint8_t type = 0;
    Bytes bytes; // the whole frame, 0xAA to the terminator
    // Data frames: the sequence (type 1) and the unescaped data.
    uint8_t sequence = 0;
    Bytes data;
};
// Cuts complete frames off the front of stream (keep-alive zeros between
// frames are dropped); leaves an incomplete tail in place.
std::vector<sFrame> SplitFrames(Bytes &stream);

// A thread that plays the ticks of a silent line on link: once a sender
// waits for a ring slot (at most 10 s), it runs the retry timer until the
// link times out.  The caller joins it.
std::thread TimeOutOnceASenderWaits(cSerialRetryComms &link);

// A pseudo-terminal: the link opens the slave by path, the test plays the
// other unit on the master.
class cPty {
public:
    const std::string &SlavePath() const { return mPty.SlavePath(); }
    // The test's own descriptor of the slave (to read the line settings).
    int SlaveFd() const { return mPty.Slave(); }
    void Write(const Bytes &bytes);
    // Reads what arrives within waitMs (returns early once something came
    // and nothing more arrives for 20 ms).
    Bytes Read(int waitMs);
    // Reads frames until pred holds for one of them (it is returned) or
    // timeoutMs passes (an empty frame is returned).  Frames read before it
    // are appended to skipped.
    sFrame ReadFrameUntil(bool (*pred)(const sFrame &), int timeoutMs, std::vector<sFrame> *skipped = nullptr);

private:
    ptyline::cPtyPair mPty;
    Bytes mPending;
};

// A loopback listener on 127.0.0.1 with a port chosen at run time, driven
// from the test thread.
class cLoopbackPeer {
public:
    cLoopbackPeer();
    // Listens on another loopback address (127.x.y.z) and a given port.
    cLoopbackPeer(const char *address, uint16_t port);
    ~cLoopbackPeer();
    uint16_t Port() const { return mPort; }
    // Accepts one connection (waits at most timeoutMs); returns its socket
    // or -1.  The peer owns the accepted sockets.
    int Accept(int timeoutMs = 5000);
    // A client socket connected to this listener (not accepted yet).
    int ConnectClient();
    static void Write(int socket, const Bytes &bytes);
    // Reads exactly n bytes (at most timeoutMs); fewer on time-out or close.
    static Bytes ReadExactly(int socket, size_t n, int timeoutMs = 5000);
    // Reads one TCP packet (net message or utility) by the wire format.
    static Bytes ReadPacket(int socket, int timeoutMs = 5000);
    // True when the peer closed the socket within timeoutMs.
    static bool WaitForClose(int socket, int timeoutMs = 5000);
    void CloseAll();

private:
    int mListener = -1;
    uint16_t mPort = 0;
    std::vector<int> mAccepted;
};

// A port on 127.0.0.1 where nothing listens.
inline uint16_t ClosedLoopbackPort() { return loopback::ClosedPort(); }

// A box sink that counts reports by their message, for tests that raise
// very many of them.  Thread-safe.
class cCountingSink : public fw::cBoxSink {
public:
    ~cCountingSink() override;
    void ShowBox(const fw::sBox &box) override;
    void Install();
    int Count(const std::string &message) const;
    int Total() const;
    std::map<std::string, int> Counts() const;

private:
    mutable std::mutex mLock; // guards mCounts, mTotal
    std::map<std::string, int> mCounts;
    int mTotal = 0;
    bool mInstalled = false;
};

// A net object that records the ids of ConnectionFinished calls and the
// messages it receives (header and payload).
class cLinkObserver : public cNetObject {
public:
    struct sMessage {
        uint16_t connectionId, destination, source, method;
        Bytes payload;
    };
    explicit cLinkObserver(const char *name, uint16_t numParameters = 1);
    ~cLinkObserver() override;
    void EntrypointMessage(cTarvoNetMessage &message) override;
    void ConnectionFinished(uint16_t connectionId) override;
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}
    std::vector<sMessage> Messages() const;
    size_t MessageCount() const;
    std::vector<uint16_t> Finished() const;
    // Sends M_FIND for name to the router from this object.
    void Find(const char *name);

private:
    mutable std::mutex mLock; // guards mMessages, mFinished
    std::vector<sMessage> mMessages;
    std::vector<uint16_t> mFinished;
    cTarvoNetMessage mFind;
};

} // namespace commstest
