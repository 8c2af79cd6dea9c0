// What the connection table asks of a link, whatever carries it (a TCP
// connection, a serial line): queue a message, say goodbye, give its
// figures.  The table holds its links through this interface only.
#pragma once

#include <cstdint>

#include "framework/netmessg.h"

class cLinkIF {
public:
    enum class eSendResult {
        kQueued,  // behind the packets already waiting, in order
        kRefused, // the link's send queue is full: the message is dropped
        kClosed,  // the link is closing or closed: the message is dropped
    };

    struct sStatistics {
        uint32_t packetsReceived = 0; // whole packets taken from the line
        uint32_t packetsSent = 0;     // packets queued for the line
        uint32_t strayBytes = 0;      // bytes outside any packet
        uint32_t refused = 0;         // sends refused because the queue was full
        uint64_t bytesReceived = 0;   // bytes read from the line
        uint32_t queuedBytes = 0;     // bytes waiting in the send queue now
        uint32_t directWrites = 0;    // packets their senders wrote to the line themselves
        uint32_t queueWrites = 0;     // writes of the link's own writer (each of all that waited)
    };

    virtual ~cLinkIF() = default;

    // Queues the message's packet for the line (acknowledged or not, where
    // the link tells the two apart).  Never waits for the line or the peer:
    // the link's own thread writes it.  Any thread, under any lock (the poll
    // thread sends under the registry lock).
    virtual eSendResult QueueSend(const cTarvoNetMessage &message, bool acknowledged) = 0;
    // Tells the peer the link ends ("BYE" on TCP), behind what is queued.
    // Never waits for the peer.  Any thread.
    virtual void SayBye() = 0;
    // A snapshot of the counters.  Any thread.
    virtual sStatistics Statistics() const = 0;
};
