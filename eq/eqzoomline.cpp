/*
 * Writes the zoom as a comment line of a state file and finds it again by scanning the text line
 * by line.
 */
#include "eq/eqzoomline.h"

namespace preset {

namespace {

bool Shown(int percent) { return percent == 150 || percent == 200; }

} // namespace

std::string formatZoomLine(int percent)
{
    if (!Shown(percent))
        return std::string();
    return std::string(kZoomPrefix) + std::to_string(percent) + "\n";
}

// Each zoom line overrides the one before, even a bad one: 150 followed by 175 gives 100.
int readZoomLine(std::string_view text)
{
    int zoom = 100;
    const std::string_view prefix(kZoomPrefix);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Lets files with CRLF line ends match too.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.substr(0, prefix.size()) == prefix) {
            const std::string_view value = line.substr(prefix.size());
            zoom = value == "150" ? 150 : value == "200" ? 200 : 100;
        }
        start = end + 1;
    }
    return zoom;
}

} // namespace preset
