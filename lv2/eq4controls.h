// The plugin's controls in user units and the EQ codes they stand for.
//
// Each band has five controls (type, frequency, gain, Q, bell style); the
// EQ has a level and an enable switch.  A control value becomes a code by
// the conversions the intermediate and the preset reader use (peqranges.h),
// limited as the reader limits a preset's value: the frequency to the span
// of the band's knob (peq::kBandFrequencySpans4, for every type), gain and
// Q to their types' ranges.  Type 6 ("off") is a bell switched off, as a preset's "OFF PK"
// filter reads: it keeps its frequency, gain, Q and style, and sounds as the
// bell's unity-gain bypass design.  A band of another type switched off
// (the display's band switch) is exported as type 6: it stays off, as a
// bell.
//
// Everything here is pure: no state, no allocation, any thread (the audio
// thread included).
#pragma once

#include <cstdint>

#include "eq/eqpreset.h"

namespace eq4 {

inline constexpr int kTypeOff = 6;

// What the five controls of one band hold, in user units.
struct sBandControls {
    float type = 0.0f;  // 0 bell .. 5 high-pass, 6 off
    float freqHz = 0.0f;
    float gainDb = 0.0f;
    float q = 0.0f;     // the notch: depth index
    float style = 0.0f; // 0 proportional-Q, 1 constant-Q
};

// The codes of band (0 LF .. 3 HF) for its controls.
preset::sBand BandFromControls(uint8_t band, const sBandControls &controls);
// The level code (1/256 dB) of a level in dB, limited to the level range.
int16_t LevelFromControl(float levelDb);
// The bypass flag of the enable switch (bypassed while below 0.5).
uint8_t BypassFromEnabled(float enabled);

// The control values that give a state's codes back (the way the export
// writes them): Hz, dB and Q with the digits that convert to the same code.
sBandControls ControlsFromBand(const preset::sBand &band);
float LevelControl(int16_t level);

// The controls' defaults: Flatten's values.
sBandControls DefaultControls(uint8_t band);

} // namespace eq4
