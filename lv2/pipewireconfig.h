// The PipeWire filter-chain configuration that puts the stereo plugin on the
// desktop's output: a virtual sink "Fenwave Equaliser" whose sound goes
// through the plugin to the default sink, with a state's codes as the
// plugin's controls.  dist/pipewire/fenwave-eq.conf is this text for the
// flat state.
//
// Pure: any thread.  Writing the file (atomically) is the caller's.
#pragma once

#include <string>

#include "eq/eqpreset.h"

namespace eq4 {

// The node's name in the graph (and the sink's name for pw-cat --target).
inline constexpr const char kPipeWireSinkName[] = "fenwave_equaliser";
inline constexpr const char kPipeWireSinkDescription[] = "Fenwave Equaliser";

// The text of the configuration file (a drop-in of filter-chain.conf).
std::string PipeWireConfig(const preset::sEqState &state);

// Writes it atomically to path; the message of a failure is returned (empty
// on success).  Blocks on the file system.
std::string ExportPipeWireConfig(const preset::sEqState &state, const std::string &path);

} // namespace eq4
