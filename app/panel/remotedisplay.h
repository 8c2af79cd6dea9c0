// The display's remote mode: fenwave --unit HOST[:PORT] (or "COMn").  The
// window is assembled without a local EQ driver; the intermediate (and so
// the knobs, boxes and graph) links to the unit's EQ by path
// ("HOST/Unit Eq") through a cRemoteEqLink, which keeps those links across
// an unreachable or lost unit.  The window's title names the unit and shows
// the link's state; the first failure says so once in a box, later ones
// only in the title.
//
// Threads: everything here runs on the GUI thread; the link's state hook
// posts to it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "unit/remoteeqlink.h"

using unit::cRemoteEqLink;

class QWidget;
class cSystemBuilder;

inline constexpr char kUnitEqName[] = "Unit Eq";

// Reads --unit VALUE from argv[1..argc-1] (other arguments are left alone).
// found is false without the option.  False, with error set, for a missing
// value or a bad port.  Pure.
bool ParseRemoteUnitOption(int argc, const char *const *argv, bool &found, std::string &unit,
                           std::optional<uint16_t> &port, std::string &error);
// HOST[:PORT] (PORT 1 to 65535) or COMn into host and port.  False, with
// error set, for an empty host, a host with '/' or a bad port.  Pure.
bool ParseUnitAddress(const std::string &value, std::string &host, std::optional<uint16_t> &port,
                      std::string &error);

// Where fenwave --unit VALUE leads.
struct sUnitTarget {
    std::string host;              // the address or host name the link uses
    std::optional<uint16_t> port;  // unset: the service port
    std::string label;             // what the title calls the unit
    bool announced = false;        // found by its announced name
};
// How long --unit waits for an announced name before taking it as a host.
inline constexpr int kUnitFindMs = 3000;
// VALUE as an announced unit's name (looked up through the Avahi daemon for
// at most findMs; a dotted address or COMn is not looked up), else as
// HOST[:PORT] or COMn.  False, with error set, when it is neither.  Blocks
// up to findMs; any thread but the GUI thread's event handling (it serves
// nothing while it waits: call it before the event loop runs).
bool ResolveUnitTarget(const std::string &value, int findMs, sUnitTarget &target, std::string &error);

class cRemoteDisplay : public QObject {
    Q_OBJECT
public:
    // Becomes the process's remote display (Instance()).  A port is the TCP
    // port every unit is reached on from now on.  The label (empty: the
    // unit) is what the title and the boxes call it.  Turns the
    // connect-failure box off.  GUI thread, before the window is built.
    cRemoteDisplay(const std::string &unit, std::optional<uint16_t> port, const std::string &label = {});
    ~cRemoteDisplay() override;

    // The remote display of the process, or null in local mode.
    static cRemoteDisplay *Instance();

    // Window assembly: creates the link on the window's builder (before the
    // intermediate asks for its links) and returns the EQ's path for the
    // intermediate.  window's top-level widget gets the title.  GUI thread,
    // delivery held off.
    std::string Attach(cSystemBuilder &builder, QWidget *window);
    // Starts the look-ups.  GUI thread, after delivery is released.
    void Start();
    // Removes the link (before the builder goes).  GUI thread.
    void Detach();

    // "Fenwave - unit LABEL" and, unless linked, the state.  GUI thread.
    QString Title() const;
    const std::string &Unit() const { return mUnit; }
    cRemoteEqLink::eState State() const { return mState; }
    cRemoteEqLink *Link() const { return mLink.get(); }
    // Boxes shown about the link (at most one per outage run).  GUI thread.
    int MessagesShown() const { return mMessagesShown; }

private:
    void ShowState(cRemoteEqLink::eState state); // GUI thread

    std::string mUnit;
    std::string mLabel;
    std::unique_ptr<cRemoteEqLink> mLink;
    QPointer<QWidget> mWindow;
    cRemoteEqLink::eState mState = cRemoteEqLink::eState::kConnecting;
    bool mSaidUnreachable = false;
    int mMessagesShown = 0;
};

