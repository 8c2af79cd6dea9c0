// The value ranges of the parametric EQ and the conversions from user units
// to the stored codes (the way back, codes to units, is in peqmath.h).
//
// Frequency ranges depend on the filter type and, for the shelves, on the
// band: every type but the shelves spans 20 Hz to 20 kHz; a shelf band has
// its own span for 2, 4 and 6 bands.  Q ranges depend on the type: 0.5 to
// 6.0, the notch's depth index 0 to 3.5.  Gains and the level are limited
// to what the controls show (+-10 dB) and what the graph's widest scale
// shows (+-30 dB).
//
// Everything here is pure: no state, no reports, any thread.
#pragma once

#include <cstdint>

namespace peq {

struct sCodeRange {
    int32_t minimum = 0;
    int32_t maximum = 0;
    bool contains(int32_t code) const { return code >= minimum && code <= maximum; }
};

// Every type but the shelves: 20 Hz to 20 kHz as frequency codes.
inline constexpr sCodeRange kFullFrequencyRange{10699, 56622};
// Q of every type but the notch: 0.5 to 6.0 (Q x 256).
inline constexpr sCodeRange kBellQRange{128, 1536};
// The notch's depth index 0 to 3.5 (Q x 256).
inline constexpr sCodeRange kNotchQRange{0, 896};
// Band gain, 1/256 dB: -10 dB to +10 dB, the gain controls' span.
inline constexpr sCodeRange kGainRange{-2560, 2560};
// Overall level, 1/256 dB: -30 dB to +30 dB, the graph's low-resolution span.
inline constexpr sCodeRange kLevelRange{-7680, 7680};

// What the EQ's flatten sets on a 4-band EQ: bells at 70 Hz, 500 Hz, 2.5 kHz
// and 7 kHz with Q 2.41 (617) and 0 dB.
inline constexpr uint16_t kFlatFrequencyCodes4[4] = {19027, 32098, 42797, 49642};
inline constexpr uint16_t kFlatQCode = 617;
// The stored coefficients every band gets at flatten (b0/8, b1/8, b2/8,
// -a1/8, -a2/8 in units of 2^-23): numerator equal to denominator, so the
// response is exactly unity.  The one definition the EQ object, the signal
// path and the tools share.
inline constexpr int32_t kFlatStoredCoefficients[5] = {1048576, -1823307, 790465, 1823307, -790465};

// The span of each band's frequency knob on a 4-band display: 20-200 Hz,
// 120 Hz-2 kHz, 500 Hz-10 kHz, 1.5-20 kHz.  A preset puts its filters on
// these bands (bandassign.h), wherever it is read.
inline constexpr sCodeRange kBandFrequencySpans4[4] = {
    {10699, 26007}, {22610, 41314}, {32098, 52014}, {39401, 56622}};

// A band's style byte: the bell style in bits 0..6 (0 proportional-Q, other
// constant-Q) and, in bit 7, the band switched off.  An off band keeps its
// type, frequency, gain and Q; its coefficients are its type's unity-gain
// bypass design, so neither the curve nor the audio has it.
inline constexpr uint8_t kBandOffFlag = 0x80;
inline constexpr bool bandIsOff(uint8_t style) { return (style & kBandOffFlag) != 0; }
inline constexpr uint8_t bellStyle(uint8_t style) { return static_cast<uint8_t>(style & ~kBandOffFlag); }

enum class eRangeStatus : uint8_t {
    kFound,
    kUnknownBandCount, // the shelf table has no rows for this band count
    kBandOutOfRange,   // a known band count, but no row for this band
    kUnknownType,      // a filter type outside 0..5
};

// The shelf frequency span of band for a band count of 2, 4 or 6.
eRangeStatus shelfFrequencyRange(uint8_t bandCount, uint8_t band, sCodeRange &out);
// The frequency span of band for a filter type: the full range for types 0,
// 3, 4 and 5, the shelf range for 1 and 2.
eRangeStatus frequencyRange(uint8_t bandCount, uint8_t band, uint8_t type, sCodeRange &out);
// The Q span of a filter type.
eRangeStatus qRange(uint8_t type, sCodeRange &out);

// ---- user units to codes -------------------------------------------------
// Each rounds to the nearest code (halves away from zero for gains, up for
// frequencies and Q) and returns it unclamped, so that a caller can tell a
// value outside a range from one inside it.  A frequency at or below 0 Hz
// gives INT32_MIN; values beyond the 32-bit range saturate; NaN gives 0 (a
// reader refuses NaN before converting).
int32_t gainDbToCode(double gainDb);     // round(gainDb x 256)
int32_t frequencyHzToCode(double freqHz); // round(4608 x log2(freqHz / 4))
int32_t qToCode(double q);               // round(q x 256)

} // namespace peq
