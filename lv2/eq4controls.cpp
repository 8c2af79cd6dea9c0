/*
 * Converts between control values in user units and the EQ's integer codes, in both directions.
 * Going in, each value is converted, limited to its range and only then narrowed to 16 bits;
 * coming back, codes become units without limiting. Off is a type of its own in the controls but a
 * flag in a band's style, so both directions translate it.
 */
#include "lv2/eq4controls.h"

#include <algorithm>
#include <cmath>

#include "eq/peqmath.h"
#include "eq/peqranges.h"

namespace eq4 {

namespace {

int32_t Clamp(int32_t code, const peq::sCodeRange &range)
{
    return std::clamp(code, range.minimum, range.maximum);
}

// The nearest whole value of a selector control, limited to 0..top; NaN
// counts as 0.
int Selector(float value, int top)
{
    if (!(value == value))
        return 0;
    // Limits before rounding, so a huge value cannot overflow the conversion: with top 6, 2.6
    // gives 3 and 40 gives 6.
    return static_cast<int>(std::lround(std::clamp(value, 0.0f, static_cast<float>(top))));
}

} // namespace

preset::sBand BandFromControls(uint8_t band, const sBandControls &c)
{
    preset::sBand out;
    const int type = Selector(c.type, kTypeOff);
    const bool off = type == kTypeOff;
    out.type = off ? static_cast<uint8_t>(peq::kBell) : static_cast<uint8_t>(type);
    out.style = static_cast<uint8_t>(Selector(c.style, 1) | (off ? peq::kBandOffFlag : 0));

    // The band's frequency knob span, for every type, as a preset's filter
    // on that band reads.
    peq::sCodeRange range = peq::kBandFrequencySpans4[band % preset::kBandCount];
    out.frequency = static_cast<uint16_t>(Clamp(peq::frequencyHzToCode(c.freqHz), range));
    out.gain = static_cast<int16_t>(Clamp(peq::gainDbToCode(c.gainDb), peq::kGainRange));
    // Reuses range for Q, whose limits depend on the type, so out.type must be set by now.
    peq::qRange(out.type, range);
    out.q = static_cast<uint16_t>(Clamp(peq::qToCode(c.q), range));
    return out;
}

int16_t LevelFromControl(float levelDb)
{
    return static_cast<int16_t>(Clamp(peq::gainDbToCode(levelDb), peq::kLevelRange));
}

uint8_t BypassFromEnabled(float enabled)
{
    // NaN fails the comparison and so counts as bypassed.
    return enabled >= 0.5f ? 0 : 1;
}

sBandControls ControlsFromBand(const preset::sBand &band)
{
    sBandControls c;
    c.type = peq::bandIsOff(band.style) ? kTypeOff : band.type;
    c.freqHz = static_cast<float>(peq::frequencyCodeToHz(band.frequency));
    c.gainDb = static_cast<float>(peq::gainCodeToDb(band.gain));
    c.q = static_cast<float>(peq::qCodeToQ(band.q));
    c.style = peq::bellStyle(band.style) ? 1.0f : 0.0f;
    return c;
}

float LevelControl(int16_t level)
{
    return static_cast<float>(peq::gainCodeToDb(level));
}

sBandControls DefaultControls(uint8_t band)
{
    const preset::sEqState flat = preset::flatState();
    return ControlsFromBand(flat.bands[band % preset::kBandCount]);
}

} // namespace eq4
