// The preset reader on arbitrary bytes.  The first byte picks the options
// (keep the first four filters, a narrowed first band, that band's limit for
// every type); the rest is the text.
// Whatever it reads must be a state that writes and reads back unchanged and
// without a diagnostic, and every diagnostic must name a line of the text.
// The A/B lines of a state file (eqslots.h) are read from the same text: a
// second setting found there writes and reads back unchanged too, beside
// the first.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "eq/eqpreset.h"
#include "eq/eqslots.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    preset::sReadOptions options;
    options.keepFirstFour = (data[0] & 1) != 0;
    if (data[0] & 2)
        options.limits[0].frequency = {10699, 26007};
    options.limits[0].frequencyForEveryType = (data[0] & 4) != 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    const preset::sReadResult r = preset::readPreset(text, options);
    const preset::sSlotB slot = preset::readSlotB(text, options);
    if (slot.present) {
        const std::string both = preset::formatPreset(r.state) + preset::formatSlotB(slot.state, slot.active);
        const preset::sSlotB back = preset::readSlotB(both, options);
        if (!back.present || !(back.state == slot.state) || back.active != slot.active)
            std::abort();
        const preset::sReadResult first = preset::readPreset(both, options);
        if (r.loaded && (!first.loaded || !first.diagnostics.empty() || !(first.state == r.state)))
            std::abort();
    } else if (slot.active || !(slot.state == preset::flatState())) {
        std::abort();
    }

    // Lines end in LF, CR LF or a lone CR.
    long lines = 1;
    for (size_t i = 0; i < text.size(); ++i)
        lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
    for (const preset::sDiagnostic &d : r.diagnostics)
        if (d.line < 0 || d.line > lines || d.message.empty())
            std::abort();
    if (!r.loaded) {
        if (!(r.state == preset::flatState()))
            std::abort(); // nothing of a refused text leaks into the state
        return 0;
    }
    const preset::sReadResult again = preset::readPreset(preset::formatPreset(r.state), options);
    if (!again.loaded || !again.diagnostics.empty() || !(again.state == r.state))
        std::abort();
    return 0;
}
