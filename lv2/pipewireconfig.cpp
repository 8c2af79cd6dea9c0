/*
 * Turns an equaliser state into PipeWire configuration text and, on request, writes it to a file.
 * The state's level and bands pass through the conversions of eq4controls.h, become one quoted
 * symbol and number per line, and are spliced into a fixed template between its opening and
 * closing parts. Nothing is kept between calls, so the text depends on the state alone.
 */
#include "lv2/pipewireconfig.h"

#include <cstdio>

#include "lv2/eq4controls.h"
#include "lv2/eq4ports.h"

namespace eq4 {

namespace {

// Formats with %g, so digits counts significant digits, not decimals, and trailing zeros are
// dropped: with 9 digits 1000.0 gives "1000" and 0.70710678118 gives "0.707106781". Nine digits
// plus sign, point and exponent fit well inside the buffer.
std::string Number(double value, int digits)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// The leading spaces only line the entry up inside the template's control block. Symbol and value
// go in unescaped, so both must already be valid there.
std::string Control(const std::string &symbol, const std::string &value)
{
    return "                            \"" + symbol + "\" = " + value + "\n";
}

} // namespace

std::string PipeWireConfig(const preset::sEqState &state)
{
    std::string controls;
    // The plugin's port has the opposite sense to the state's flag: bypass true writes 0.
    controls += Control("enabled", state.bypass ? "0" : "1");
    controls += Control("level", Number(LevelControl(state.level), 9));
    // The index picks both the band and its symbol prefix, so band 0 yields "lf_type", "lf_freq"
    // and so on; kBandSymbols has four entries, which b must not pass.
    for (size_t b = 0; b < preset::kBandCount; ++b) {
        const sBandControls c = ControlsFromBand(state.bands[b]);
        const std::string band = kBandSymbols[b];
        // One significant digit is enough only for codes 0 to 9; 12 would come out as "1e+01".
        controls += Control(band + "_type", Number(c.type, 1));
        controls += Control(band + "_freq", Number(c.freqHz, 9));
        controls += Control(band + "_gain", Number(c.gainDb, 9));
        controls += Control(band + "_q", Number(c.q, 9));
        controls += Control(band + "_style", Number(c.style, 1));
    }
    // The explicit std::string makes each following + a string concatenation, as two literals
    // cannot be added. The "fenwave:" prefix in inputs and outputs must match the node's name.
    return std::string("# Fenwave Equaliser: a virtual sink whose sound goes through Fenwave's EQ\n"
                       "# (the stereo LV2 plugin fenwave.lv2) to the default output.\n"
                       "#\n"
                       "# In the desktop's own PipeWire: copy this file to\n"
                       "#   ~/.config/pipewire/pipewire.conf.d/\n"
                       "# and restart it (systemctl --user restart pipewire); or run it apart with\n"
                       "#   pipewire -c filter-chain.conf\n"
                       "# from ~/.config/pipewire/filter-chain.conf.d/ where PipeWire ships\n"
                       "# filter-chain.conf.  Then choose \"Fenwave Equaliser\" as the output, or\n"
                       "# make it the default: wpctl set-default <its id in wpctl status>.\n") +
           "context.modules = [\n"
           "    {   name = libpipewire-module-filter-chain\n"
           "        args = {\n"
           "            node.description = \"" + kPipeWireSinkDescription + "\"\n"
           "            media.name       = \"" + kPipeWireSinkDescription + "\"\n"
           "            filter.graph = {\n"
           "                nodes = [\n"
           "                    {\n"
           "                        type    = lv2\n"
           "                        name    = fenwave\n"
           "                        plugin  = \"" + kStereoUri + "\"\n"
           "                        control = {\n" +
           controls +
           "                        }\n"
           "                    }\n"
           "                ]\n"
           "                inputs  = [ \"fenwave:in_l\" \"fenwave:in_r\" ]\n"
           "                outputs = [ \"fenwave:out_l\" \"fenwave:out_r\" ]\n"
           "            }\n"
           "            audio.channels = 2\n"
           "            audio.position = [ FL FR ]\n"
           "            capture.props = {\n"
           "                node.name   = \"" + kPipeWireSinkName + "\"\n"
           "                media.class = Audio/Sink\n"
           "            }\n"
           "            playback.props = {\n"
           "                node.name    = \"" + kPipeWireSinkName + ".output\"\n"
           "                node.passive = true\n"
           "            }\n"
           "        }\n"
           "    }\n"
           "]\n";
}

// The whole text is built before the writer is called with it.
std::string ExportPipeWireConfig(const preset::sEqState &state, const std::string &path)
{
    const preset::sWriteResult r = preset::writeFileAtomically(path, PipeWireConfig(state));
    return r.ok ? std::string() : r.message;
}

} // namespace eq4
