/*
 * Looks up the permitted code range for a band's frequency or Q and converts dB, Hz and Q into
 * codes. The lookups report failure through eRangeStatus and then leave the output untouched. The
 * conversions share saturate() and do not apply the ranges, so a caller converts first and then
 * tests the code with sCodeRange::contains().
 */
#include "eq/peqranges.h"

#include <cmath>
#include <limits>

#include "eq/peqmath.h"

namespace peq {

namespace {

struct sShelfRow {
    uint8_t bandCount;
    uint8_t band;
    sCodeRange range;
};
// One row for each band count and zero-based band, in frequency codes. With two bands, band 0 runs
// from about 20 Hz to 4 kHz and band 1 from about 500 Hz to 20 kHz.
constexpr sShelfRow kShelfRanges[] = {
    {2, 0, {10699, 45922}}, {2, 1, {32098, 56622}},
    {4, 0, {13395, 36707}}, {4, 1, {13395, 36707}}, {4, 2, {30615, 50530}}, {4, 3, {36707, 56622}},
    {6, 0, {10699, 30615}}, {6, 1, {10699, 30615}}, {6, 2, {19915, 39831}}, {6, 3, {19915, 39831}},
    {6, 4, {36707, 56622}}, {6, 5, {36707, 56622}},
};

constexpr double kCodesPerOctave = 4608.0;
constexpr double kCodeZeroHz = 4.0;
constexpr double kCodesPerUnit = 256.0; // 1/256 dB, Q x 256

int32_t saturate(double rounded)
{
    // The tests precede the cast because converting NaN or an out-of-range double to an integer is
    // undefined.
    if (std::isnan(rounded))
        return 0;
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

} // namespace

eRangeStatus shelfFrequencyRange(uint8_t bandCount, uint8_t band, sCodeRange &out)
{
    // Checked apart from the search so that the two failures differ: 3 bands is an unknown count,
    // while band 4 of 4 is out of range. Rows for a new count also need this test extended.
    if (bandCount != 2 && bandCount != 4 && bandCount != 6)
        return eRangeStatus::kUnknownBandCount;
    for (const sShelfRow &row : kShelfRanges) {
        if (row.bandCount == bandCount && row.band == band) {
            out = row.range;
            return eRangeStatus::kFound;
        }
    }
    return eRangeStatus::kBandOutOfRange;
}

eRangeStatus frequencyRange(uint8_t bandCount, uint8_t band, uint8_t type, sCodeRange &out)
{
    switch (type) {
    case kBell:
    case kNotch:
    case kLowPass:
    case kHighPass:
        // The band and the band count are not checked for these types, so even an unsupported
        // count yields kFound.
        out = kFullFrequencyRange;
        return eRangeStatus::kFound;
    case kLowShelf:
    case kHighShelf:
        return shelfFrequencyRange(bandCount, band, out);
    default:
        return eRangeStatus::kUnknownType;
    }
}

eRangeStatus qRange(uint8_t type, sCodeRange &out)
{
    switch (type) {
    case kBell:
    case kLowShelf:
    case kHighShelf:
    case kLowPass:
    case kHighPass:
        out = kBellQRange;
        return eRangeStatus::kFound;
    case kNotch:
        out = kNotchQRange;
        return eRangeStatus::kFound;
    default:
        return eRangeStatus::kUnknownType;
    }
}

int32_t gainDbToCode(double gainDb)
{
    return saturate(std::round(gainDb * kCodesPerUnit));
}

int32_t frequencyHzToCode(double freqHz)
{
    // The negated test also catches NaN, which therefore returns INT32_MIN here and never reaches
    // saturate().
    if (!(freqHz > 0.0))
        return std::numeric_limits<int32_t>::min();
    // 20 Hz gives 4608 x log2(5) = 10699.4, hence 10699. Frequencies below 4 Hz give negative
    // codes.
    return saturate(std::floor(kCodesPerOctave * std::log2(freqHz / kCodeZeroHz) + 0.5));
}

int32_t qToCode(double q)
{
    return saturate(std::floor(q * kCodesPerUnit + 0.5));
}

} // namespace peq
