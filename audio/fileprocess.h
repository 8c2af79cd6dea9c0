// The offline tool's work: a preset applied to a sound file (libsndfile:
// WAV, FLAC, OGG, AIFF and the other formats it reads and writes).
//
//   fenwave-process --preset FILE IN OUT
//
// The output keeps the input's channels and rate; its container follows
// OUT's extension (the input's without one), its sample format the input's
// where the container takes it.  An input whose data stops before the
// length its header gives (a cut download) is processed as far as it goes,
// with a warning.
// At 48 kHz the samples go through the engine exactly as in memory; at other
// rates through the rate adapter, its latency taken off so that the output
// is as long as the input and aligned with it.  OUT is written to a
// temporary file beside it and renamed over it only when everything has
// been written: a failure leaves no OUT (or the old one untouched).  Each
// kind of bad input has its own message; the tool then exits with status 1.
//
// Threads: one thread; blocks on the file system.  No reports (messages
// are returned).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "audio/audio.h"

namespace preset {
struct sEqState;
}

namespace audio {

// What the EQ object would hand its driver for state: every band's design
// (its bypass design while bypassed) and the level (0 while bypassed).
sEqSettings SettingsFromState(const preset::sEqState &state);

// What went wrong in ProcessSoundFile (the arguments and the preset are
// RunProcessTool's: it says what is wrong with them itself).
enum class eProcessError {
    kNone,
    kSameFile,         // OUT is IN
    kInputMissing,     // no IN
    kInputUnreadable,  // IN cannot be opened or read (a folder, no permission, a read error)
    kInputNotAudio,    // IN is not a sound file libsndfile reads
    kTooManyChannels,  // more than kMaxChannels
    kOutputUnwritable, // OUT's folder cannot take the temporary file, or the format cannot be written
    kWriteFailed,      // writing or renaming failed part way (disk full ...)
};

struct sProcessResult {
    eProcessError error = eProcessError::kNone;
    std::string message; // one line, for the user (also the warning of a cut input)
    int64_t frames = 0;  // frames written
    int64_t framesRead = 0;
    int64_t declaredFrames = 0; // what the input's header gives
    bool cut = false;           // the input's data stops before its header's length (output written)
};

// The output's format: by OUT's extension (wav, flac, ogg, aiff or aif, in
// any case; the input's sample format where the container takes it), the
// input's when OUT has none.  False with error for another extension.
bool OutputFormatFor(const std::string &outPath, int inputFormat, int &format, std::string &error);

// Progress: frames done of the total.  Called every block.
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

// Processes inPath into outPath with settings (the checks on the two paths
// included).  Blocks on the file system.
sProcessResult ProcessSoundFile(const sEqSettings &settings, const std::string &inPath, const std::string &outPath,
                                const ProgressFn &progress = nullptr);


} // namespace audio
