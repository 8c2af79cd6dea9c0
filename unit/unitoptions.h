// The unit's command line, read into a plain record.  Pure: no state, no
// reports; any thread.
//
//   fenwave-unit [--listen ADDR[:PORT]] [--allow CIDR[,CIDR...]|any]
//                [--name NAME] [--state FILE] [--serial DEVICE]
//                [--no-audio]
//                [--audio-client NAME] [--channels N] [--connect] [--help]
//
// The audio options are the display's own (audio/audiooptions.h, read by the
// same routine); only the client name's default differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audiooptions.h"
#include "comms/addressfilter.h"

namespace unit {

inline constexpr char kDefaultListenAddress[] = "127.0.0.1";
inline constexpr char kDefaultJackClient[] = "fenwave-unit";
// The serial line a display reaches the unit on is its COM1 (connection id 1).
inline constexpr uint16_t kServedSerialPort = 1;

// The display's audio defaults with the unit's client name.
inline sAudioOptions DefaultAudioOptions()
{
    sAudioOptions options;
    options.jack.clientName = kDefaultJackClient;
    return options;
}

struct sUnitOptions {
    std::string listenAddress = kDefaultListenAddress;
    std::optional<uint16_t> listenPort; // unset: the service port
    std::string statePath;              // empty: DefaultStatePath()
    std::string serialDevice;           // empty: no serial line answered
    bool allowGiven = false;            // --allow was given
    cAddressFilter allow;               // who may connect (with allowGiven)
    std::string serviceName;            // --name: announced as; empty: DefaultUnitServiceName
    sAudioOptions audio = DefaultAudioOptions();
};

struct sParseResult {
    bool ok = false;
    bool help = false;  // --help: print UsageText() and end with 0
    bool version = false; // --version: print the version and end with 0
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
