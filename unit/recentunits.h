// The units a display connected to lately, newest first, as the display's
// File > Connect to Unit... offers them again.  Kept one to a line in a text
// file of the display's settings folder (kRecentUnitsFile), written
// atomically; a file that cannot be read is kept aside and never written
// over.
//
// Everything here is pure but the two file functions, which block on the
// file system; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace unit {

inline constexpr char kRecentUnitsFile[] = "units.txt";
inline constexpr size_t kRecentUnitsKept = 8;
// An entry is a unit's announced name or an address (HOST[:PORT], COMn).
inline constexpr size_t kMaxRecentEntryBytes = 255;
inline constexpr size_t kMaxRecentFileBytes = 64 * 1024;

// The entries of the file's text, or false (why set) when the text is not a
// list of units: a NUL or other control byte but the line ends, a line
// longer than kMaxRecentEntryBytes, more than kMaxRecentFileBytes.  Blank
// lines are skipped, repeats dropped, at most kRecentUnitsKept kept.
bool ParseRecentUnits(std::string_view text, std::vector<std::string> &units, std::string &why);
std::string FormatRecentUnits(const std::vector<std::string> &units);
// entry first, its earlier place dropped, at most kRecentUnitsKept.
std::vector<std::string> WithRecentUnit(std::vector<std::string> units, const std::string &entry);

struct sRecentUnits {
    std::vector<std::string> units;
    bool writable = true;  // false: an unreadable file could not be kept aside
    std::string message;   // said to the user when the file was kept aside (or could not be)
};
// Reads folder/kRecentUnitsFile; a missing file is an empty list.
sRecentUnits LoadRecentUnits(const std::string &folder);
// Writes the list atomically (creating folder).  False, with why, on failure.
bool SaveRecentUnits(const std::string &folder, const std::vector<std::string> &units, std::string &why);

} // namespace unit
