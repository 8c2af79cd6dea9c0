// EQ presets and the saved EQ state: the common filter text that equaliser
// users exchange, read and written for a 4-band Fenwave EQ.
//
//     Preamp: -3.0 dB
//     Filter 1: ON PK Fc 70 Hz Gain 2.5 dB Q 2.41
//     Filter 2: ON LS Fc 120 Hz Gain -4.0 dB
//     Filter 3: ON NO Fc 1000 Hz Gain 0.0 dB Q 26.18
//     # Fenwave Filter 1: Style constant-Q
//     # Fenwave Filter 3: Depth 2.41
//     # Fenwave Bypass: OFF
//     # Fenwave Spectrum: Output Medium
//
// Types: PK bell, LS/LSC low shelf, HS/HSC high shelf, NO notch, LP/LPQ
// low-pass, HP/HPQ high-pass.  A width may be given as "BW Oct N" in place
// of Q (Q = sqrt(2^N) / (2^N - 1)); "Fc 56.46, 0.00, 1.35" (frequency, gain,
// Q) is read too.  "OFF" keeps a band's values and switches the band
// off (peq::kBandOffFlag in its style byte); "ON None", "OFF None" and a
// bare "OFF" are placeholders for an unused filter and take no band.  Each
// filter goes to a band whose knob holds its frequency (bandassign.h).
// Shelves and passes have no Q in Fenwave: a Q given for one is listed as
// not used, and none is written.  A notch's Q from another tool (centre over
// -3 dB width) is taken as the depth of the nearest width; Fenwave writes
// that conventional Q and the depth itself in a comment line.  Preamp is the
// level.  What only Fenwave has (bell style, notch depth, the stored Q of a
// type without one, bypass, the display's resolution and example curve) is
// written as "# Fenwave ..." comment lines that other readers skip and this
// reader takes back.  Numbers are written
// to the resolution of the stored codes (1/256 dB, the frequency code, Q x
// 256), so what formatPreset writes reads back to the same codes.
//
// API by thread
// -------------
// Any thread (pure: no state, no reports, no allocation beyond the results):
//   flatState()            the state the EQ's flatten leaves
//   readPreset(text, opt)  text -> state + diagnostics (line, severity, why)
//   formatPreset(state)    state -> text
//   designBandForEq(band, bypass, out)  the band record's coefficients
// Any thread (file system; errors are returned, never reported; the
// blocking is that of the file system):
//   readPresetFile(path, opt)               readPreset of a file's contents
//   writeFileAtomically(path, text, seams)  temporary file in the same folder,
//                                           write, fsync, rename, fsync folder;
//                                           then removes the temporary files
//                                           of writers that died before their
//                                           rename
//   loadStateOrKeepAside(path, opt)         read a state file; one that cannot
//                                           be read is renamed aside, never
//                                           overwritten
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "eq/peqmath.h"
#include "eq/peqranges.h"

namespace preset {

inline constexpr uint8_t kBandCount = 4;
// The command-line option that lets a file with more than four filters load
// with its first four; callers with another wording (a dialog) pass theirs.
inline constexpr const char kKeepFirstFourOption[] = "--keep-first-four";
// A preset larger than this is not read (a state file is under 1 KB).
inline constexpr size_t kMaxPresetBytes = 1 << 20;

// One band in stored codes, as in the EQ's band record.
struct sBand {
    int16_t gain = 0;          // 1/256 dB
    uint16_t frequency = 0;    // 4 Hz x 2^(code / 4608)
    uint16_t q = 0;            // Q x 256 (the notch: depth index x 256)
    uint8_t type = peq::kBell; // 0..5, eFilterType
    uint8_t style = 0;         // 0 proportional-Q bell, non-zero constant-Q
    bool operator==(const sBand &) const = default;
};

// What the display shows beside the EQ: kept in the display's state file.
struct sDisplay {
    uint8_t resolution = 1; // 1 high (+-10 dB), 3 low (+-30 dB)
    uint8_t example = 0;    // 0 none, 1..3 the example curve shown
    uint8_t spectrum = 2;   // 0 off, 1 input, 2 output, 3 both (spectrum::eShow)
    uint8_t spectrumSpeed = 1; // 0 fast, 1 medium, 2 slow
    bool operator==(const sDisplay &) const = default;
};

struct sEqState {
    std::array<sBand, kBandCount> bands{};
    int16_t level = 0;  // 1/256 dB
    uint8_t bypass = 0; // 0 in circuit, 1 bypassed
    bool hasDisplay = false; // display read from the file, or to be written
    sDisplay display{};
    bool operator==(const sEqState &) const = default;
};

enum class eSeverity : uint8_t {
    kClamped, // a value outside its range was moved to the nearest end
    kIgnored, // the line (or the rest of it) was not used
    kRefused, // the whole file was not used
};

struct sDiagnostic {
    int line = 0; // 1-based; 0 for the file as a whole
    eSeverity severity = eSeverity::kIgnored;
    std::string message;
};

// A filter line as found, in file order, used or not.
struct sFilterLine {
    int line = 0;
    std::string text; // the line without its end and surrounding blanks
};

// Per-band limits narrower than the EQ's own ranges (a display whose knobs
// span less than the engine's range).  Each limit is intersected with the
// band's range for its type; an empty intersection keeps the type's range.
// A display whose frequency knob keeps its span whatever the band's type
// sets frequencyForEveryType: its frequency limit is then the band's range
// for every type (a shelf it can set where the shelf table does not reach
// reads back where it was).
struct sBandLimits {
    peq::sCodeRange frequency = peq::kFullFrequencyRange;
    peq::sCodeRange gain = peq::kGainRange;
    bool frequencyForEveryType = false;
};

// The limits of a 4-band display's knobs (peq::kBandFrequencySpans4 for
// every type, the gain knobs' +-10 dB).
std::array<sBandLimits, kBandCount> knobLimits();

struct sReadOptions {
    // Load a file with more than four filters, keeping the first four.
    bool keepFirstFour = false;
    // Named in the refusal of such a file, e.g. "--keep-first-four"; empty
    // for a reader that offers no way to keep them (the refusal names none).
    std::string keepFirstFourOption = kKeepFirstFourOption;
    // The bands' frequency knobs by default, as the display has them, so
    // that a file gives the same codes wherever it is read.
    std::array<sBandLimits, kBandCount> limits = knobLimits();
};

struct sReadResult {
    bool loaded = false;     // false: refused, state is flatState()
    sEqState state;          // the bands in file order over flatState()
    std::vector<sDiagnostic> diagnostics; // in line order
    std::vector<sFilterLine> filters;     // every "Filter" line, in order
    bool tooManyFilters = false;          // more filters than bands
};

// The state a 4-band EQ has after its flatten.
sEqState flatState();

// Reads preset text (UTF-8, an optional byte-order mark, LF, CR LF or CR
// line ends; keywords, types and units in any case).  Filters are put on
// bands by assignBands over options.limits' frequency spans; bands the file
// leaves out keep flatState()'s values.  Diagnostics are in line order.  Refused, with
// loaded false, when nothing in the text could be used, when it holds a NUL
// byte, when it is larger than kMaxPresetBytes, or when it has more than four
// filters without options.keepFirstFour.
sReadResult readPreset(std::string_view text, const sReadOptions &options = {});

// The text of a state; hasDisplay adds the display's lines.
std::string formatPreset(const sEqState &state);

// The five stored coefficients the EQ gets for a band: its design, or while
// bypass is set its unity-gain bypass design.  False for a type outside 0..5.
bool designBandForEq(const sBand &band, bool bypass, peq::FixedBiquad &out);

// A diagnostic as one line of text: "line 3: ..." (or the message alone for
// line 0).
std::string describe(const sDiagnostic &diagnostic);

// ---- files -------------------------------------------------------------------

// Reads the file at path and hands its contents to readPreset.  A file that
// cannot be opened or read, or is larger than kMaxPresetBytes (checked before
// reading), gives loaded false with one refused diagnostic naming the cause.
// missing is set when the file does not exist.
sReadResult readPresetFile(const std::string &path, const sReadOptions &options = {}, bool *missing = nullptr);

// Test seams of writeFileAtomically.  beforeRename runs after the temporary
// file is written and synced and before it is renamed over path; failWrite,
// when non-zero, makes the write fail with that errno value (ENOSPC: a full
// disk).
struct sWriteSeams {
    void (*beforeRename)(void *context) = nullptr;
    void *context = nullptr;
    int failWrite = 0;
};

struct sWriteResult {
    bool ok = false;
    int error = 0;       // errno of the step that failed
    std::string message; // "cannot write /x/last.txt: No space left on device"
};

// Writes contents to path so that path holds either its old contents or the
// new ones whatever happens: a new temporary file in the same folder,
// written, flushed with fsync, renamed over path, then the folder synced.
// On failure the temporary file is removed and path is untouched.  When
// path is a symbolic link to a file, the link stays and the file it names is
// replaced the same way, from that file's folder.  Creates no folders.
// Blocks on the file system.
sWriteResult writeFileAtomically(const std::string &path, std::string_view contents,
                                 const sWriteSeams *seams = nullptr);

enum class eLoadOutcome : uint8_t {
    kLoaded,          // state read (diagnostics may hold clamped or ignored lines)
    kMissing,         // no file: start flat, nothing to say
    kKeptAside,       // unreadable: renamed to asidePath, start flat
    kKeepAsideFailed, // unreadable and could not be renamed: start flat, left in place
};

struct sLoadResult {
    eLoadOutcome outcome = eLoadOutcome::kMissing;
    sEqState state;     // the read state, or flatState()
    std::vector<sDiagnostic> diagnostics;
    std::string asidePath; // where an unreadable file now is
    std::string message;   // one line for the user when the file was unreadable
};

// Loads a state file.  A file that cannot be read (refused by readPreset or
// by the file system) is renamed to "<path>.broken-<UTC time>" (with "-2",
// "-3" ... if that name is taken; never over an existing file) so that the
// next save does not overwrite it.
sLoadResult loadStateOrKeepAside(const std::string &path, const sReadOptions &options = {});

} // namespace preset
