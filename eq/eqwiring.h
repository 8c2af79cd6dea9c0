// The wiring table: every parameter link of the EQ panel, in one place.
//
// A link says "when parameter P of object A changes, tell object B with
// method M"; the system builder (control/sysbuild.h) looks both names up and
// subscribes B to A's parameter.  Each row below is one link: its owner and
// parameter, its subscriber and method, the update-now byte, what the
// message carries and the threads it passes.  The rows are grouped by the
// object that asks for them:
//
//   kPanelLinks   the main window (app/panel/fenwavewindow.cpp), after it has
//                 made its objects: knobs, FLATTEN, intermediate and graph;
//   kEqLinks      the intermediate (eq/veskparamint.cpp), in its constructor:
//                 its links with the EQ object, named by the EQ's name, so on
//                 a display of a unit the same rows reach "HOST/Unit Eq" (the
//                 display's unit link, unit/remoteeqlink.*, holds them back
//                 while the unit is away and hands them on when it is found);
//   kKeeperLinks  the state keeper (eq/eqstatekeeper.cpp): the EQ's state.
//
// Ends are named by their part; whoever asks for the links gives the
// registry names (LinkNamer), and a row whose object does not exist there
// is left out.  The method codes and payload layouts themselves are defined
// beside the objects that answer them: eq/veskparameq.h (M_EQ_*),
// eq/veskparamint.h (M_PEQ_*), eq/peqgraph.h (M_GRAPH_*), control/contctrl.h
// and control/switch.h.
//
// A knob turn, read down the table: the knob's controller tells the
// intermediate (M_PEQ_GAIN_n); the intermediate sends the band to the EQ
// object (M_EQ_BAND_SET) and what the graph shows of it, curve and marker in
// one message, to the graph (M_PEQ_BAND_VIEW); the EQ object tells the state
// keeper.  A change made at the EQ object (FLATTEN, a preset, undo) comes to
// the intermediate by kEqLinks, and the intermediate sets the knobs and the
// graph.  No message is told back to the object it came from.
#pragma once

#include <cstdint>
#include <functional>

#include "control/sysbuild.h"

enum class eLinkObject : uint8_t {
    kGainRotary,    // a band's gain knob (its continuous controller)
    kFreqRotary,    // a band's frequency knob
    kIntermediate,  // the EQ intermediate (eq/veskparamint.h)
    kFlattenSwitch, // the FLATTEN key's switch
    kGraph,         // the graph's net object (eq/peqgraph.h)
    kEqObject,      // the EQ object: local, or the unit's over its link
    kStateKeeper,   // the state keeper (eq/eqstatekeeper.h)
};

struct sLinkEnd {
    eLinkObject object;
    uint8_t band; // 0 to 3 for the knobs, else 0
};

// The update-now byte of a link: the owner sends its current value at once
// (any non-zero byte) or only its later changes (kUpdateLater).  The panel's
// links ask with 255, the EQ's own with 1; the byte travels to a unit as it
// stands.
constexpr uint8_t kUpdateLater = 0;
constexpr uint8_t kUpdateNow = 255;
constexpr uint8_t kUpdateNowEq = 1;

// The threads a link's message passes.
enum class eLinkHops : uint8_t {
    // The knob is set on the GUI thread into its driver; the controller
    // reads it when it is scanned (poll thread, every tick) and informs; the
    // subscriber handles it on the poll thread.
    kGuiScanToPoll,
    // Published and handled on the poll thread; a control's driver then
    // draws on the GUI thread from a posted event.
    kPollToGui,
    // Published on the poll thread; the graph's model takes it there and
    // posts a repaint to the GUI thread.
    kPollToGraph,
    // To or from the EQ object: poll thread to poll thread when the EQ is
    // local; to a unit through the link's writer thread (comms/), handled on
    // the unit's poll thread, whose EQ feeds its audio thread through the
    // triple buffer.
    kPollToEq,
};

struct sParameterLinkRow {
    sLinkEnd owner;
    uint16_t sourceMethod; // the owner's parameter
    sLinkEnd subscriber;
    uint16_t informMethod; // the method the subscriber is told with
    uint8_t updateNow;
    uint16_t payloadLength; // bytes the subscriber reads (four bands); the owner sends at least these
    const char *payload;    // their layout
    eLinkHops hops;
};

constexpr int kPanelLinkCount = 19;
extern const sParameterLinkRow kPanelLinks[kPanelLinkCount];
constexpr int kEqLinkCount = 8;
extern const sParameterLinkRow kEqLinks[kEqLinkCount];
constexpr int kKeeperLinkCount = 4;
extern const sParameterLinkRow kKeeperLinks[kKeeperLinkCount];

// The registry name of a link end, or nullptr when that object does not
// exist where the links are asked for.
using LinkNamer = std::function<const char *(const sLinkEnd &end)>;

// The builder's record of row with those names.  Pure.
sParameterLinkingItem LinkItem(const sParameterLinkRow &row, const char *ownerName, const char *subscriberName);

// Hands rows[0..count) to builder in their order, the ends named by nameOf;
// a row with an end nameOf does not know is left out.  Returns the number
// handed on.  The caller's thread; the builder takes its own lock.
int RequestLinks(cSystemBuilder &builder, const sParameterLinkRow *rows, int count, const LinkNamer &nameOf);
