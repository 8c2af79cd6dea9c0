// The audio options of the display and the unit: --audio-client NAME, --channels N
// (1 to 8), --connect and --no-audio.  Pure: no Qt, no state.
#pragma once

#include <string>

#include "audio/audio.h"
#include "audio/jackclient.h"

struct sAudioOptions {
    bool enabled = true;          // false with --no-audio: display only
    audio::sJackOptions jack;     // client name, channels, connect
};

// Reads the audio options from argv[1..argc-1]; other arguments are left
// for the program's other options.  Returns false with a message in error
// for a missing or bad value ("--channels takes a number from 1 to 8").
bool ParseAudioOptions(int argc, const char *const *argv, sAudioOptions &options, std::string &error);

// Whether arg is one of the audio options; takesValue is set when it is
// followed by a value (for a caller that skips them).
bool IsAudioOption(const std::string &arg, bool &takesValue);

// The options' lines for the program's --help text.
const char *AudioOptionsHelp();
