// The plugin's URIs and port numbers: what the bundle's Turtle files say,
// in one place for the code.
#pragma once

#include <cstdint>

namespace eq4 {

#define FENWAVE_EQ4_URI "https://fenwave.example.org/plugins/eq4"
inline constexpr const char kStereoUri[] = FENWAVE_EQ4_URI "#stereo";
inline constexpr const char kMonoUri[] = FENWAVE_EQ4_URI "#mono";
// The state key of the filter text, and the preset path parameter.
inline constexpr const char kStateUri[] = FENWAVE_EQ4_URI "#state";
inline constexpr const char kPresetUri[] = FENWAVE_EQ4_URI "#preset";

// Ports after the audio ports (channels inputs, then channels outputs).
enum eControlPort : uint32_t {
    kPortControl = 0, // atom:Sequence in: patch messages
    kPortNotify,      // atom:Sequence out: the preset path
    kPortLatency,     // control out: frames of delay
    kPortEnabled,     // lv2:enabled
    kPortLevel,       // dB
    kPortFirstBand,   // then per band: type, freq, gain, q, style
};
inline constexpr uint32_t kPortsPerBand = 5;
enum eBandPort : uint32_t { kBandType = 0, kBandFreq, kBandGain, kBandQ, kBandStyle };
inline constexpr uint32_t kControlPortCount = kPortFirstBand + 4 * kPortsPerBand;
// The band symbols' prefixes, LF to HF.
inline constexpr const char *kBandSymbols[4] = {"lf", "lm", "hm", "hf"};

// The number of every port of a plugin with channels audio channels.
inline constexpr uint32_t PortCount(int channels) { return 2u * static_cast<uint32_t>(channels) + kControlPortCount; }
inline constexpr uint32_t ControlPort(int channels, uint32_t port) { return 2u * static_cast<uint32_t>(channels) + port; }
inline constexpr uint32_t BandPort(int channels, uint32_t band, uint32_t which)
{
    return ControlPort(channels, kPortFirstBand + band * kPortsPerBand + which);
}

} // namespace eq4
