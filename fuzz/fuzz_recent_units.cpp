// The display's list of recent units (unit/recentunits.h): any bytes as the
// file's text.  What is accepted must read back the same once written, and
// hold no more than the list keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "unit/recentunits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> units;
    std::string why;
    if (!unit::ParseRecentUnits(text, units, why)) return 0;
    if (units.size() > unit::kRecentUnitsKept) std::abort();
    std::vector<std::string> again;
    if (!unit::ParseRecentUnits(unit::FormatRecentUnits(units), again, why) || again != units) std::abort();
    return 0;
}
