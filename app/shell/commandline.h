// The display program's command line and where it keeps its state.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct sCommandLine {
    bool help = false;          // --help, -h: print the options and end
    bool version = false;       // --version: print the version and end
    bool flat = false;          // --flat: start flat instead of the last state
    bool keepFirstFour = false; // --keep-first-four: a preset with more filters keeps its first four
    std::string presetPath;     // --preset FILE (or --preset=FILE)
    std::string unit;           // --unit HOST[:PORT]: the display of a remote unit
    std::string exportPipeWire; // --export-pipewire FILE: write the system audio configuration and end
    std::string spectrum;       // --spectrum off|in|out|both (empty: the saved choice)
    std::vector<std::string> rest; // arguments left for Qt, which take one dash (argv[0] not included)
    std::string error;          // a usage error; empty when the line is good
};

// Splits the arguments (argv[0] first) into the program's options and the
// rest.  Pure; any thread.
sCommandLine ParseCommandLine(const std::vector<std::string> &args);

// The text --help prints: the usage line and the options, then (after the
// audio options) the notes.
extern const char kUsageText[];
extern const char kUsageNotes[];

// --export-pipewire: writes the PipeWire filter-chain configuration for the
// settings the program would start with (the last state, the --preset file,
// or flat with --flat) to line.exportPipeWire, atomically.  Messages go to
// err; returns the exit status (0, or 1 when a file could not be read or
// written).  Blocks on the file system; any thread.
int RunPipeWireExport(const sCommandLine &line, std::FILE *err);

// The saved state's path: $XDG_CONFIG_HOME/fenwave/last.txt when that is set
// to an absolute path, else $HOME/.config/fenwave/last.txt (the password
// entry's home folder when HOME is unset).  Any thread that may read the
// environment.
std::string StateFilePath();
