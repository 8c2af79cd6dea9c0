// What the sound looks like: one picture of the spectrum analyser and the
// level meters, as the analysis thread publishes it and the graph draws it.
//
// The spectrum is given in 1/6-octave bands centred on 1 kHz
// (1000 x 2^((i - kSpectrumBandAt1kHz) / 6) Hz, 19.7 Hz to 20.2 kHz), each the
// power of the sound in that band in dBFS (a full-scale sine reads 0 dBFS).
// The meters give, per channel, the peak (falling back) and the RMS level in
// dBFS and whether the channel has clipped since the lamp was last cleared.
//
// Plain values, pure functions: any thread.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace spectrum {

inline constexpr int kBandCount = 61;
inline constexpr int kBandAt1kHz = 34;
inline constexpr int kBandsPerOctave = 6;
// The graph's own scale for the spectrum: the top and the bottom row.
inline constexpr double kTopDb = 0.0;
inline constexpr double kBottomDb = -90.0;
// A level below every level shown (silence).
inline constexpr float kSilentDb = -200.0f;
inline constexpr int kMaxMeterChannels = 8;

// The centre of band i in Hz.  Pure.
inline double BandHz(int band)
{
    return 1000.0 * std::exp2(static_cast<double>(band - kBandAt1kHz) / kBandsPerOctave);
}

using Bands = std::array<float, kBandCount>;

// Every band silent.  Pure.
inline Bands SilentBands()
{
    Bands b;
    b.fill(kSilentDb);
    return b;
}

// One channel's meter.
struct sMeter {
    float peakDb = kSilentDb; // with its fall-back
    float rmsDb = kSilentDb;
    bool clipped = false;     // latched until cleared
};

struct sMeters {
    int channels = 0; // 0: no meters
    std::array<sMeter, kMaxMeterChannels> in{}, out{};
};

// One picture.  active is false while no sound flows: nothing is drawn then.
struct sFrame {
    uint64_t sequence = 0; // counts pictures published; 0 for none yet
    bool active = false;
    bool hasInput = false; // a remote unit may send the output only
    Bands inDb = SilentBands();
    Bands outDb = SilentBands();
    Bands outPeakDb = SilentBands(); // the output's peak hold
    sMeters meters{};
};

// What the graph shows of the spectrum (View > Spectrum).
enum class eShow : uint8_t { Off, Input, Output, Both };
inline constexpr eShow kDefaultShow = eShow::Output;
inline bool ShowsInput(eShow s) { return s == eShow::Input || s == eShow::Both; }
inline bool ShowsOutput(eShow s) { return s == eShow::Output || s == eShow::Both; }

// The words of the command line ("off", "in", "out", "both") and of the
// state file ("Off", "Input", "Output", "Both"); reading takes either, in
// any case.  Pure.
const char *ShowOptionWord(eShow show);
const char *ShowStateWord(eShow show);
bool ReadShow(const char *word, eShow &out);

// The level of the spectrum at freqHz: straight between the bands' centres
// on a logarithmic frequency axis, kSilentDb outside them.  Pure.
float LevelAt(const Bands &bands, double freqHz);

// ---- the compact form a unit sends its displays ---------------------------
//
//   byte 0      flags: bit 0 active, bit 1 input present
//   then        kBandCount output levels, then (with input) kBandCount
//               input levels, each a signed 16-bit big-endian number of
//               hundredths of a dB (levels below -327.67 dB are sent as that)
//
// The peak hold and the meters are not sent: the display holds its own peaks.
inline constexpr size_t kCompactBandBytes = 2 * kBandCount;
inline constexpr size_t kCompactMaxBytes = 1 + 2 * kCompactBandBytes;

// The compact bytes of frame (output, and input when withInput).  Pure.
std::vector<uint8_t> EncodeCompact(const sFrame &frame, bool withInput);
// Decodes bytes into out (levels, active and hasInput; the rest is left
// alone).  False, with out untouched, unless the length is exactly what the
// flags call for.  Pure; any input.
bool DecodeCompact(const uint8_t *bytes, size_t length, sFrame &out);

// Where an EQ object takes the pictures it sends its subscribers (the
// unit's analysis thread).  Poll thread: neither call may block.
class cSource {
public:
    virtual ~cSource() = default;
    // Whether pictures are wanted (some display has subscribed to them).
    virtual void SetFramesWanted(bool wanted) = 0;
    // The newest picture, when newer than the last fetched.
    virtual bool FetchFrame(sFrame &out) = 0;
};

} // namespace spectrum
