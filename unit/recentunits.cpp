/*
 * Turns the text of the recent-units file into a list and back, and moves an entry to the front of
 * that list. Loading reads the file whole, hands the text to the parser, and renames a file the
 * parser refuses. Saving formats the list and replaces the file. The two share no state: saving
 * cannot see the writable flag that loading returns, so the caller has to check it first.
 */
#include "unit/recentunits.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "eq/eqpreset.h"

namespace unit {

bool ParseRecentUnits(std::string_view text, std::vector<std::string> &units, std::string &why)
{
    units.clear();
    if (text.size() > kMaxRecentFileBytes) {
        why = "longer than " + std::to_string(kMaxRecentFileBytes) + " bytes";
        return false;
    }
    size_t line = 0;
    while (!text.empty()) {
        ++line;
        const size_t end = text.find('\n');
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
        for (const char c : entry) {
            // Without the cast, bytes from 0x80 up are negative where char is signed, and a UTF-8
            // name would be refused as control characters.
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                why = "line " + std::to_string(line) + " holds a control character";
                return false;
            }
        }
        if (entry.size() > kMaxRecentEntryBytes) {
            why = "line " + std::to_string(line) + " is longer than " + std::to_string(kMaxRecentEntryBytes) +
                  " bytes";
            return false;
        }
        if (entry.empty() || units.size() == kRecentUnitsKept) continue;
        bool repeat = false;
        for (const std::string &u : units) repeat |= u == entry;
        if (!repeat) units.emplace_back(entry);
    }
    return true;
}

std::string FormatRecentUnits(const std::vector<std::string> &units)
{
    std::string text;
    for (const std::string &u : units) text += u + "\n";
    return text;
}

std::vector<std::string> WithRecentUnit(std::vector<std::string> units, const std::string &entry)
{
    std::vector<std::string> result{entry};
    // With eight other units already listed, entry takes the first place and the last of them
    // falls out.
    for (std::string &u : units)
        if (u != entry && result.size() < kRecentUnitsKept) result.push_back(std::move(u));
    return result;
}

sRecentUnits LoadRecentUnits(const std::string &folder)
{
    sRecentUnits result;
    const std::string path = folder + "/" + kRecentUnitsFile;
    std::ifstream in(path, std::ios::binary);
    if (!in) return result; // none yet
    // One byte more than the limit is asked for, so an oversized file reaches the parser as too
    // long instead of being cut to fit.
    std::string text(kMaxRecentFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::string why;
    if (ParseRecentUnits(text, result.units, why)) return result;
    // The parser may have added entries before it met the bad line.
    result.units.clear();
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string aside = path + ".broken-" + stamp;
    // RENAME_NOREPLACE fails if the name is taken, as by a second bad file within the same second,
    // so an earlier kept copy survives.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        result.message = "The list of recent units " + path + " could not be read (" + why + "). It was kept as " +
                         aside + ".";
    } else {
        result.writable = false;
        result.message = "The list of recent units " + path + " could not be read (" + why +
                         ") and could not be kept aside (" + std::strerror(errno) + "); it is not written over.";
    }
    return result;
}

bool SaveRecentUnits(const std::string &folder, const std::vector<std::string> &units, std::string &why)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const preset::sWriteResult written =
        preset::writeFileAtomically(folder + "/" + kRecentUnitsFile, FormatRecentUnits(units));
    if (!written.ok) why = written.message;
    return written.ok;
}

} // namespace unit
