// The window's zoom in a state file: the line "# Fenwave Zoom: 150" (or 200)
// after the preset; no line at 100 %, so that a state file written at 100 %
// is what it always was.  Other readers (and the preset reader) skip it as
// a comment.
//
// Pure: no state, no reports; any thread.
#pragma once

#include <string>
#include <string_view>

namespace preset {

inline constexpr const char kZoomPrefix[] = "# Fenwave Zoom: ";

// The zoom's line ("# Fenwave Zoom: 150\n"); empty at 100 % and for a
// percentage that is not 150 or 200.
std::string formatZoomLine(int percent);

// The zoom a state file's text gives: 150 or 200 from its last zoom line,
// else 100 (no line, or one that holds anything else).
int readZoomLine(std::string_view text);

} // namespace preset
