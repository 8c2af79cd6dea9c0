// The unit's command line, read into a plain record.  Pure: no state, no
// reports; any thread.
//
//   fenwave-unit [--listen ADDR[:PORT]] [--state FILE] [--no-audio]
//                [--jack-client NAME] [--channels N]
//                [--connect-playback] [--help]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace unit {

inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr char kDefaultJackClient[] = "fenwave-unit";
inline constexpr int kDefaultChannels = 2;

struct sUnitOptions {
    std::string listenAddress = kDefaultListenAddress;
    std::optional<uint16_t> listenPort; // unset: the service port
    std::string statePath;              // empty: DefaultStatePath()
    bool audio = true;
    std::string jackClient = kDefaultJackClient;
    int channels = kDefaultChannels;
    bool connectPlayback = false;
};

struct sParseResult {
    bool ok = false;
    bool help = false;  // --help: print UsageText() and end with 0
    std::string error;  // when !ok: one line naming the fault
    sUnitOptions options;
};

// Reads the arguments after the program name.
sParseResult ParseUnitOptions(const std::vector<std::string> &args);

// "ADDR", "ADDR:PORT" or ":PORT" (the default address).  False for a port
// outside 0..65535 or not a number.
bool ParseListenAddress(const std::string &text, std::string &address, std::optional<uint16_t> &port);

// $XDG_CONFIG_HOME/fenwave/unit.txt, else $HOME/.config/fenwave/unit.txt,
// else "unit.txt" in the working folder.  The two values are the
// environment's (null when unset).
std::string DefaultStatePath(const char *xdgConfigHome, const char *home);

// The text of --help.
std::string UsageText();

} // namespace unit
