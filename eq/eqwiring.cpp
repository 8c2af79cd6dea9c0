/*
 * Holds the EQ panel's parameter links as three constant tables and turns their rows into requests
 * to the system builder. An object picks its table and calls RequestLinks with a function that
 * names link ends; each row whose two ends get a name passes through LinkItem and on to the
 * builder, in table order. Apart from the constant tables nothing is kept between calls. Row order
 * and update-now bytes carry meaning: they decide which side's value wins when a link is made, and
 * the state keeper counts on its last row being asked for last.
 */
#include "eq/eqwiring.h"

#include <cstring>

#include "control/contctrl.h"
#include "control/switch.h"
#include "eq/peqgraph.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"

namespace {

// The band travels in the link end so that a namer can tell the four gain knobs, or the four
// frequency knobs, apart; the ends below exist once and carry band 0.
constexpr sLinkEnd Gain(uint8_t band) { return {eLinkObject::kGainRotary, band}; }
constexpr sLinkEnd Freq(uint8_t band) { return {eLinkObject::kFreqRotary, band}; }
constexpr sLinkEnd kIm{eLinkObject::kIntermediate, 0};
constexpr sLinkEnd kFlatten{eLinkObject::kFlattenSwitch, 0};
constexpr sLinkEnd kGraph{eLinkObject::kGraph, 0};
constexpr sLinkEnd kEq{eLinkObject::kEqObject, 0};
constexpr sLinkEnd kKeeper{eLinkObject::kStateKeeper, 0};

// Stands on both sides of the knob rows: as the parameter a knob publishes and as the method that
// sets the knob.
constexpr uint16_t kKnob = M_CONTINUOUS_CONTROLLER_VALUE;
// A band-set message is 29 bytes, one for the band number and 28 for the record, so four records
// and the bypass byte make 4 * 28 + 1 = 113.
constexpr uint16_t kAllBands4 = AllBandsLength(4);

constexpr const char *kKnobValue = "the knob's value: offset-binary gain or frequency code (2)";
constexpr const char *kGainToKnob = "the band's gain, offset binary (2)";
constexpr const char *kFreqToKnob = "the band's frequency code (2)";
constexpr const char *kBandSet = "band, band record: 5 stored coefficients, gain, frequency, Q, type, style (29)";
constexpr const char *kAllBands = "4 band records, bypass (113)";

constexpr eLinkHops kScan = eLinkHops::kGuiScanToPoll;
constexpr eLinkHops kToGui = eLinkHops::kPollToGui;
constexpr eLinkHops kToGraph = eLinkHops::kPollToGraph;
constexpr eLinkHops kToEq = eLinkHops::kPollToEq;

} // namespace

// Each knob has a pair of rows. The knob's row asks for later changes only, so its starting
// position does not overwrite the intermediate, while the row back asks for the value at once and
// so brings the knob into line. Band n uses M_PEQ_GAIN_0 + n and M_PEQ_FREQ_0 + n. The rows are 4
// * 4 for the knobs, one for the flatten switch and two for the graph, 19 in all; a row removed
// without lowering kPanelLinkCount would leave a zero-filled one at the end that still compiles.
const sParameterLinkRow kPanelLinks[kPanelLinkCount] = {
    // owner    parameter         subscriber  method            update        bytes  payload       hops
    // A knob turn reaches the intermediate; the intermediate's value sets the knob.
    {Gain(0),   kKnob,            kIm,        M_PEQ_GAIN_0,     kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_GAIN_0,     Gain(0),    kKnob,            kUpdateNow,   2,     kGainToKnob,  kToGui},
    {Freq(0),   kKnob,            kIm,        M_PEQ_FREQ_0,     kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_FREQ_0,     Freq(0),    kKnob,            kUpdateNow,   2,     kFreqToKnob,  kToGui},
    {Gain(1),   kKnob,            kIm,        M_PEQ_GAIN_0 + 1, kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_GAIN_0 + 1, Gain(1),    kKnob,            kUpdateNow,   2,     kGainToKnob,  kToGui},
    {Freq(1),   kKnob,            kIm,        M_PEQ_FREQ_0 + 1, kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_FREQ_0 + 1, Freq(1),    kKnob,            kUpdateNow,   2,     kFreqToKnob,  kToGui},
    {Gain(2),   kKnob,            kIm,        M_PEQ_GAIN_0 + 2, kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_GAIN_0 + 2, Gain(2),    kKnob,            kUpdateNow,   2,     kGainToKnob,  kToGui},
    {Freq(2),   kKnob,            kIm,        M_PEQ_FREQ_0 + 2, kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_FREQ_0 + 2, Freq(2),    kKnob,            kUpdateNow,   2,     kFreqToKnob,  kToGui},
    {Gain(3),   kKnob,            kIm,        M_PEQ_GAIN_0 + 3, kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_GAIN_0 + 3, Gain(3),    kKnob,            kUpdateNow,   2,     kGainToKnob,  kToGui},
    {Freq(3),   kKnob,            kIm,        M_PEQ_FREQ_0 + 3, kUpdateLater, 2,     kKnobValue,   kScan},
    {kIm,       M_PEQ_FREQ_0 + 3, Freq(3),    kKnob,            kUpdateNow,   2,     kFreqToKnob,  kToGui},
    {kFlatten,  M_SWITCH_STATE,   kIm,        M_PEQ_FLATTEN,    kUpdateLater, 1,     "the key's state, non-zero: flatten (1)", kScan},
    // The graph: each band's curve and marker from one message, and the level.
    {kIm,       M_PEQ_BAND_VIEW,  kGraph,     M_GRAPH_BAND_VIEW, kUpdateNow,  kBandViewLength,
     "band, band record: 5 display coefficients and the user values, values known (30)", kToGraph},
    {kIm,       M_PEQ_LEVEL,      kGraph,     M_GRAPH_LEVEL,    kUpdateNow,   2,
     "the level, offset binary (2)", kToGraph},
};

// The EQ's values win at the start: its all-bands, level and bypass rows ask for an immediate
// update, while the intermediate's rows towards the EQ send later changes only. The EQ's band-set
// row can wait too, because the all-bands message already brings every band. Flatten goes one way,
// its outcome returning through the EQ's own parameters.
const sParameterLinkRow kEqLinks[kEqLinkCount] = {
    // owner  parameter       subscriber  method          update         bytes            payload    hops
    {kIm,     M_EQ_BAND_SET,  kEq,        M_EQ_BAND_SET,  kUpdateLater,  kBandSetLength,  kBandSet,  kToEq},
    {kEq,     M_EQ_BAND_SET,  kIm,        M_EQ_BAND_SET,  kUpdateLater,  kBandSetLength,  kBandSet,  kToEq},
    {kEq,     M_EQ_ALL_BANDS, kIm,        M_EQ_ALL_BANDS, kUpdateNowEq,  kAllBands4,      kAllBands, kToEq},
    {kIm,     M_EQ_LEVEL,     kEq,        M_EQ_LEVEL,     kUpdateLater,  2,  "the level, signed, 1/256 dB (2)", kToEq},
    {kEq,     M_EQ_LEVEL,     kIm,        M_EQ_LEVEL,     kUpdateNowEq,  2,  "the level, signed, 1/256 dB (2)", kToEq},
    {kIm,     M_EQ_BYPASS,    kEq,        M_EQ_BYPASS,    kUpdateLater,  1,  "the bypass flag (1)", kToEq},
    {kEq,     M_EQ_BYPASS,    kIm,        M_EQ_BYPASS,    kUpdateNowEq,  1,  "the bypass flag (1)", kToEq},
    {kIm,     M_EQ_FLATTEN,   kEq,        M_EQ_FLATTEN,   kUpdateLater,  0,  "nothing (0)", kToEq},
};

// The keeper is a subscriber throughout; it sends its states straight to the connection and handle
// it takes from the all-bands message, so without that row Apply keeps returning false.
const sParameterLinkRow kKeeperLinks[kKeeperLinkCount] = {
    {kEq, M_EQ_BAND_SET, kKeeper, M_EQ_BAND_SET, kUpdateLater, kBandSetLength, kBandSet, kToEq},
    {kEq, M_EQ_LEVEL, kKeeper, M_EQ_LEVEL, kUpdateNowEq, 2, "the level, signed, 1/256 dB (2)", kToEq},
    {kEq, M_EQ_BYPASS, kKeeper, M_EQ_BYPASS, kUpdateNowEq, 1, "the bypass flag (1)", kToEq},
    // Last: its answer tells the keeper that all its links are made.
    {kEq, M_EQ_ALL_BANDS, kKeeper, M_EQ_ALL_BANDS, kUpdateNowEq, kAllBands4, kAllBands, kToEq},
};

// Copies only the names, methods and update-now byte; payload length, layout text and hops stay in
// the table as description. A name that does not fit its array is cut to the array's size less
// one.
sParameterLinkingItem LinkItem(const sParameterLinkRow &row, const char *ownerName, const char *subscriberName)
{
    sParameterLinkingItem item;
    item.sourceMethod = row.sourceMethod;
    item.informMethod = row.informMethod;
    std::strncpy(item.ownerName, ownerName, sizeof item.ownerName - 1);
    std::strncpy(item.subscriberName, subscriberName, sizeof item.subscriberName - 1);
    item.updateNow = row.updateNow;
    return item;
}

// With the keeper's table and a null EQ name, every row lacks an end, so nothing is handed on and
// the result is 0.
int RequestLinks(cSystemBuilder &builder, const sParameterLinkRow *rows, int count, const LinkNamer &nameOf)
{
    int made = 0;
    for (int i = 0; i < count; ++i) {
        // Both pointers are held until the item is built, so nameOf must not reuse one buffer for
        // its answers.
        const char *owner = nameOf(rows[i].owner);
        const char *subscriber = nameOf(rows[i].subscriber);
        if (!owner || !subscriber)
            continue; // an object that does not exist here has no links
        builder.AddParameterLink(LinkItem(rows[i], owner, subscriber));
        ++made;
    }
    return made;
}
