/*
 * A constant table joins the window's controls, the intermediate, the graph and the EQ object by
 * publish and subscribe. A knob's value goes to the intermediate as a band's gain or frequency,
 * and the intermediate's value comes back to the same knob, so each band takes four rows. The last
 * five rows carry Flatten to the intermediate and feed the graph from the intermediate and the EQ
 * object.
 */
#include "app/panel/parameterlinks.h"

#include "control/contctrl.h"
#include "control/switch.h"
#include "eq/peqgraph.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"

namespace {

constexpr sLinkEnd Gain(uint8_t band) { return {eLinkObject::kGainRotary, band}; }
constexpr sLinkEnd Freq(uint8_t band) { return {eLinkObject::kFreqRotary, band}; }
constexpr sLinkEnd kIntermediateEnd{eLinkObject::kIntermediate, 0};
constexpr sLinkEnd kFlattenEnd{eLinkObject::kFlattenSwitch, 0};
constexpr sLinkEnd kGraphEnd{eLinkObject::kGraph, 0};
constexpr sLinkEnd kEqEnd{eLinkObject::kEqObject, 0};

constexpr uint16_t kKnobValue = M_CONTINUOUS_CONTROLLER_VALUE;

} // namespace

// Rows from a knob wait for a change while rows back to it send at once, so at linking a knob
// takes the intermediate's value instead of pushing its own position over it. Band n adds n to the
// base method. The rows number 4 x 4 + 5 = 21: one too many does not compile, but one too few
// leaves a zeroed row, which reads as gain rotary 0 linked to itself.
const sParameterLinkRow kParameterLinks[kParameterLinkCount] = {
    // owner             source method        subscriber         inform method        update
    {Gain(0),            kKnobValue,          kIntermediateEnd,  M_PEQ_GAIN_0,        kUpdateLater},
    {kIntermediateEnd,   M_PEQ_GAIN_0,        Gain(0),           kKnobValue,          kUpdateNow},
    {Freq(0),            kKnobValue,          kIntermediateEnd,  M_PEQ_FREQ_0,        kUpdateLater},
    {kIntermediateEnd,   M_PEQ_FREQ_0,        Freq(0),           kKnobValue,          kUpdateNow},
    {Gain(1),            kKnobValue,          kIntermediateEnd,  M_PEQ_GAIN_0 + 1,    kUpdateLater},
    {kIntermediateEnd,   M_PEQ_GAIN_0 + 1,    Gain(1),           kKnobValue,          kUpdateNow},
    {Freq(1),            kKnobValue,          kIntermediateEnd,  M_PEQ_FREQ_0 + 1,    kUpdateLater},
    {kIntermediateEnd,   M_PEQ_FREQ_0 + 1,    Freq(1),           kKnobValue,          kUpdateNow},
    {Gain(2),            kKnobValue,          kIntermediateEnd,  M_PEQ_GAIN_0 + 2,    kUpdateLater},
    {kIntermediateEnd,   M_PEQ_GAIN_0 + 2,    Gain(2),           kKnobValue,          kUpdateNow},
    {Freq(2),            kKnobValue,          kIntermediateEnd,  M_PEQ_FREQ_0 + 2,    kUpdateLater},
    {kIntermediateEnd,   M_PEQ_FREQ_0 + 2,    Freq(2),           kKnobValue,          kUpdateNow},
    {Gain(3),            kKnobValue,          kIntermediateEnd,  M_PEQ_GAIN_0 + 3,    kUpdateLater},
    {kIntermediateEnd,   M_PEQ_GAIN_0 + 3,    Gain(3),           kKnobValue,          kUpdateNow},
    {Freq(3),            kKnobValue,          kIntermediateEnd,  M_PEQ_FREQ_0 + 3,    kUpdateLater},
    {kIntermediateEnd,   M_PEQ_FREQ_0 + 3,    Freq(3),           kKnobValue,          kUpdateNow},
    {kFlattenEnd,        M_SWITCH_STATE,      kIntermediateEnd,  M_PEQ_FLATTEN,       kUpdateLater},
    {kIntermediateEnd,   M_PEQ_BAND_COEFFS,   kGraphEnd,         M_GRAPH_BAND_COEFFS, kUpdateNow},
    {kIntermediateEnd,   M_PEQ_LEVEL,         kGraphEnd,         M_GRAPH_LEVEL,       kUpdateNow},
    // The graph's markers and readout show each band's values as the EQ
    // object holds them.
    {kEqEnd,             M_EQ_BAND_SET,       kGraphEnd,         M_GRAPH_EQ_BAND,     kUpdateLater},
    {kEqEnd,             M_EQ_ALL_BANDS,      kGraphEnd,         M_GRAPH_EQ_ALL_BANDS, kUpdateNow},
};
