// What the window shows of the signal path: server, rate, channels,
// resampling, or that there is no audio server.  A plain value.
#pragma once

#include <string>

namespace audio {

enum class eAudioState {
    Off,      // the path is not started (--no-audio, or switched off)
    NoServer, // started, no server to join (tried again every few seconds)
    Running,  // a client of a server, processing
};

struct sAudioStatus {
    eAudioState state = eAudioState::Off;
    std::string server;     // the server's name (JACK_DEFAULT_SERVER or "default")
    std::string client;     // the name the server gave the client
    int rateHz = 0;         // the server's rate
    int channels = 0;
    int periodFrames = 0;
    bool resampling = false; // the server's rate is not 48 kHz
    int latencyFrames = 0;  // added by the path (resampling only)
    int joins = 0;          // servers joined since the start
    int skips = 0;          // gaps (cycles the server ran without the client), each resynchronised

    // One line: "no audio server", "audio off", or for example
    // "JACK "default": 48000 Hz, 2 channels" and, resampling,
    // "JACK "default": 44100 Hz, resampled to 48000 Hz (+812 frames), 2 channels",
    // with ", resynchronised after 3 gaps" once cycles were skipped while
    // resampling.
    // Pure.
    std::string Text() const;
};

} // namespace audio
