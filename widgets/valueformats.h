// The value formats of the labelled rotaries: how an unsigned 16-bit
// controller value is shown, and how a typed entry becomes a value.
//
// Entries arrive as the 32-bit float x read from the front of the text (at
// most 7 characters); the results are the integers before the conversion to
// 16 bits (the caller keeps their low 16 bits and clamps into its range).
// Thresholds compare 32-bit floats.  Pure; any thread; no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace valueformat {

// Gain: codes count 1/256 dB up from 32768 = 0 dB.
constexpr double kZeroDbCode = 32768.0;
constexpr double kCodesPerDb = 256.0;
std::string GainText(uint16_t value);                              // "%.1fdB"
int32_t GainFromEntry(float x, uint16_t lower, uint16_t upper);   // clamped, rounded toward zero after +0.5

// Frequency: f = 4 Hz x 2^(code / 4608).
constexpr double kCodeZeroHz = 4.0;       // the frequency of code 0
constexpr double kCodesPerOctave = 4608.0;
float FrequencyHz(uint16_t value);
std::string FrequencyText(float hz); // "%.1fkHz" above 10k, "%.2fkHz" above 1k, "%.0fHz" above 100, else "%.1fHz"
// The same number with its unit apart ("1000 Hz", "10.00 kHz"): what the
// graph's readout and the spoken values show, so that they read as the box.
std::string FrequencyWords(float hz);
int32_t FrequencyFromEntry(float x, std::string_view text); // k or K in text: kHz; 19..20000 Hz

// Q (lower end not 0): Q = code / 256, entries 0.5..6.0.
std::string QText(uint16_t value);  // "%.1f"
int32_t QFromEntry(float x);
// Selector (lower end 0): 10, 40, 80 or 100 Hz by code / 256.
std::string QSelectorText(uint16_t value); // "%dHz"
int32_t QSelectorFromEntry(float x);       // 0, 300, 600 or 896

// Logarithmic time: t = base x 10^(code / stepsPerDecade) (x 1000 when the
// base is in milliseconds), in microseconds.
float TimeMicroseconds(uint16_t value, uint32_t baseTime, double stepsPerDecade, bool milliseconds);
std::string TimeText(float microseconds); // "%.1fs" from 1e6, "%.1fms" from 1000, else "%.1fus"
int32_t TimeFromEntry(float x, std::string_view text, uint32_t baseTime, double stepsPerDecade,
                      bool milliseconds);

// Hold time: 40 ms per code.
std::string HoldTimeText(uint16_t value); // "%.1fs" of code x 0.04
int32_t HoldTimeFromEntry(float x);       // x * 25 rounded half away from zero

// Plain dB number.
std::string DuckReleaseText(uint16_t value);                        // "%ddB"
int32_t DuckReleaseFromEntry(float x, float minimum, float maximum); // clamped, integer part

// trunc(value) as a 32-bit integer, saturating outside its range; NaN gives 0.
int32_t TruncToInt32(double value);

// The accepted characters of each format, in filter notation.
inline constexpr const char *kGainFilter = "0-9.dB+-";
inline constexpr const char *kFrequencyFilter = "0-9.kKHz";
inline constexpr const char *kQFilter = "0-9.Hz";
inline constexpr const char *kTimeFilter = "0-9+-.UuMmSs";
inline constexpr const char *kHoldTimeFilter = "0-9.s+-";
inline constexpr const char *kDuckReleaseFilter = "0-9.dB+-";
inline constexpr const char *kFractionFilter = "0-9.";

} // namespace valueformat
