// The second of the A/B settings in a state file: after the preset of A,
// each line of B's preset text behind "# Fenwave Slot B: ", and the line
// "# Fenwave Slot: B" while B is the one in the EQ.  Other readers (and the
// preset reader) skip them as comments.
//
//     Preamp: 0.0 dB
//     Filter 1: ON PK Fc 70 Hz Gain 2.5 dB Q 2.41
//     ...
//     # Fenwave Slot B: Preamp: -1.0 dB
//     # Fenwave Slot B: Filter 1: ON PK Fc 100 Hz Gain 4.0 dB Q 1.00
//     ...
//     # Fenwave Slot: B
//
// Pure: no state, no reports; any thread.
#pragma once

#include <string>
#include <string_view>

#include "eq/eqpreset.h"

namespace preset {

inline constexpr const char kSlotBPrefix[] = "# Fenwave Slot B: ";
inline constexpr const char kActiveSlotLine[] = "# Fenwave Slot: B";

// The lines of setting b (its display fields are not written), and the
// active line when bActive.
std::string formatSlotB(const sEqState &b, bool bActive);

struct sSlotB {
    bool present = false; // the text holds a usable B setting
    sEqState state;       // B (flatState() when not present)
    bool active = false;  // B is the setting in the EQ
};

// Reads the slot lines of a state file's text; the rest of the text is left
// alone (readPreset reads it).  B's lines are read by readPreset with
// options.
sSlotB readSlotB(std::string_view text, const sReadOptions &options = {});

} // namespace preset
