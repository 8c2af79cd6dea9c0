// The words the graph's readout and the band menus use for a band's filter
// type, bell style, frequency, gain and Q.  Pure; GUI thread or any thread.
#pragma once

#include <QString>
#include <cstdint>

namespace peqtext {

inline constexpr int kFilterTypeCount = 6;

// "Bell", "Low shelf", "High shelf", "Notch", "Low-pass", "High-pass"; a
// type outside 0..5 gives "Type n".
QString FilterTypeName(uint8_t type);
// "Proportional-Q bell" (style 0) or "Constant-Q bell" (any other).
QString BellStyleName(uint8_t style);
// The type as the readout names it: the bell's style for a bell, else the
// type's name.
QString BandKindName(uint8_t type, uint8_t style);
// Whether a type's design reads Q: the bells and the notch (its depth).
bool TypeUsesQ(uint8_t type);
// Whether a type's design reads the gain: the bells and the shelves.
bool TypeUsesGain(uint8_t type);

// "870 Hz", "70.5 Hz", "1000 Hz", "1.20 kHz", "10.00 kHz", "12.5 kHz": the
// value boxes' rule (valueformat::FrequencyWords).
QString FrequencyText(double hz);
// "+2.4 dB", "-0.3 dB", "0.0 dB": one decimal, the sign always shown but for 0.
QString DbText(double dB);
// "Q 1.80"; for the notch "depth 2" (its depth index).
QString QText(uint8_t type, uint16_t qCode);

} // namespace peqtext
