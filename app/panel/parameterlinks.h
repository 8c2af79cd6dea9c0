// The main window's parameter links: one row per link, in the order the
// window hands them to the system builder.  Each end names an object of the
// window by its part (the band's rotaries, the intermediate, the Flatten
// switch, the graph, the EQ object); the window reads the registry name from the object
// itself, and a link whose object was not created is not registered.
#pragma once

#include <cstdint>

enum class eLinkObject : uint8_t {
    kGainRotary,
    kFreqRotary,
    kIntermediate,
    kFlattenSwitch,
    kGraph,
    kEqObject,
};

struct sLinkEnd {
    eLinkObject object;
    uint8_t band; // 0 to 3 for the rotaries, else 0
};

// The update-now byte of a link: the publisher sends its current value at
// once (kUpdateNow) or only its later changes (kUpdateLater).
constexpr uint8_t kUpdateLater = 0;
constexpr uint8_t kUpdateNow = 255;

struct sParameterLinkRow {
    sLinkEnd owner;
    uint16_t sourceMethod; // the owner's parameter
    sLinkEnd subscriber;
    uint16_t informMethod; // the method the subscriber is told with
    uint8_t updateNow;
};

constexpr int kParameterLinkCount = 21;
extern const sParameterLinkRow kParameterLinks[kParameterLinkCount];
