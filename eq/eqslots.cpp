/*
 * Stores the second setting of a state file as comment lines and takes it back. Writing passes the
 * state through formatPreset and prefixes the lines it keeps; reading strips the prefix, joins the
 * lines and hands them to readPreset, so B follows the same syntax as A.
 */
#include "eq/eqslots.h"

namespace preset {

std::string formatSlotB(const sEqState &b, bool bActive)
{
    sEqState plain = b;
    // The display fields belong to the file as a whole, so B's copy must not add display lines.
    plain.hasDisplay = false;
    const std::string text = formatPreset(plain);
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        // The header comment says nothing about B.
        if (!line.empty() && line.rfind("# EQ preset", 0) != 0)
            out += std::string(kSlotBPrefix) + std::string(line) + "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (bActive)
        out += std::string(kActiveSlotLine) + "\n";
    return out;
}

sSlotB readSlotB(std::string_view text, const sReadOptions &options)
{
    sSlotB slot;
    slot.state = flatState();
    std::string lines;
    size_t start = 0;
    const std::string_view prefix(kSlotBPrefix);
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // After "Slot" the prefix has a blank and the active line a colon, so neither test matches
        // the other's line.
        if (line.substr(0, prefix.size()) == prefix)
            lines += std::string(line.substr(prefix.size())) + "\n";
        else if (line == kActiveSlotLine)
            slot.active = true;
        start = end + 1;
    }
    // An active line without B lines is dropped: active implies present.
    if (lines.empty()) {
        slot.active = false;
        return slot;
    }
    // B's diagnostics are not passed on; a refused B leaves the flat state, inactive.
    const sReadResult r = readPreset(lines, options);
    slot.present = r.loaded;
    if (r.loaded) {
        slot.state = r.state;
        slot.state.hasDisplay = false;
        slot.state.display = {};
    } else {
        slot.active = false;
    }
    return slot;
}

} // namespace preset
