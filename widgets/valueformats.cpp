/*
 * Converts 16-bit controller codes to display text and typed numbers back to codes, with a pair of
 * functions for each quantity. The text side computes the physical value and formats it; the entry
 * side applies a unit letter where the quantity has one, limits the number where a range applies,
 * and inverts the formula. No state is kept, so a caller must pass the same scale constants in
 * both directions.
 */
#include "widgets/valueformats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "widgets/valuetext.h"

namespace valueformat {

namespace {

bool Contains(std::string_view text, char a, char b)
{
    return text.find(a) != std::string_view::npos || text.find(b) != std::string_view::npos;
}

} // namespace

int32_t TruncToInt32(double value)
{
    // NaN would fail both range tests below and reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    // Tested while still a double, because casting an out-of-range value is undefined; infinities
    // saturate here too.
    if (t >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

std::string GainText(uint16_t value)
{
    // Codes under 32768 come out negative: 32000 gives -768 / 256, shown as -3.0dB.
    return valuetext::Fixed((static_cast<int>(value) - 32768) / 256.0, 1) + "dB";
}

int32_t GainFromEntry(float x, uint16_t lower, uint16_t upper)
{
    // The code limits are turned into dB so that the entry is clamped in its own unit.
    const float lo = static_cast<float>((static_cast<int>(lower) - 32768) / 256.0);
    const float hi = static_cast<float>((static_cast<int>(upper) - 32768) / 256.0);
    if (x < lo)
        x = lo;
    if (x > hi)
        x = hi;
    // For example 2.5 dB gives 640.5, truncated to 640, so code 33408.
    return 32768 + TruncToInt32(static_cast<double>(x) * 256.0 + 0.5);
}

float FrequencyHz(uint16_t value)
{
    // Every 4608 codes double the frequency: code 36864 is 8 octaves up, 4 x 256 = 1024 Hz.
    return static_cast<float>(4.0 * std::pow(2.0, value / 4608.0));
}

namespace {

// The one rule of a frequency's text: the number and its unit.
void FrequencyParts(float hz, std::string &number, const char *&unit)
{
    // The comparisons are strict, so a boundary stays in the lower band: exactly 1000 Hz reads
    // 1000Hz, and 10000 Hz reads 10.00kHz.
    if (hz > 10000.0f) {
        number = valuetext::Fixed(static_cast<double>(hz) * 0.001, 1);
        unit = "kHz";
    } else if (hz > 1000.0f) {
        number = valuetext::Fixed(static_cast<double>(hz) * 0.001, 2);
        unit = "kHz";
    } else if (hz > 100.0f) {
        number = valuetext::Fixed(hz, 0);
        unit = "Hz";
    } else {
        number = valuetext::Fixed(hz, 1);
        unit = "Hz";
    }
}

} // namespace

std::string FrequencyText(float hz)
{
    std::string number;
    const char *unit = "";
    FrequencyParts(hz, number, unit);
    return number + unit;
}

std::string FrequencyWords(float hz)
{
    std::string number;
    const char *unit = "";
    FrequencyParts(hz, number, unit);
    return number + " " + unit;
}

int32_t FrequencyFromEntry(float x, std::string_view text)
{
    // Scaled before the limits, which are in Hz: 1.2k becomes 1200.
    if (Contains(text, 'k', 'K'))
        x = x * 1000.0f;
    if (x < 19.0f)
        x = 19.0f;
    if (x > 20000.0f)
        x = 20000.0f;
    // Inverse of FrequencyHz, to the nearest code: 1000 Hz is log2(250) x 4608, about 36706.3, so
    // 36706.
    return TruncToInt32(4608.0 * std::log2(static_cast<double>(x) / 4.0) + 0.5);
}

std::string QText(uint16_t value)
{
    return valuetext::Fixed(value / 256.0, 1);
}

int32_t QFromEntry(float x)
{
    if (x < 0.5f)
        x = 0.5f;
    if (x > 6.0f)
        x = 6.0f;
    return TruncToInt32(static_cast<double>(x) * 256.0 + 0.5);
}

std::string QSelectorText(uint16_t value)
{
    static const int kHz[4] = {10, 40, 80, 100};
    // Integer division picks the band: 600 / 256 is 2, so 80Hz. Codes from 1024 up fall back to
    // 10Hz.
    const int n = value / 256;
    return std::to_string(n < 4 ? kHz[n] : 10) + "Hz";
}

int32_t QSelectorFromEntry(float x)
{
    // Each returned code lies inside the band QSelectorText reads back: 896 is band 3, 600 band 2,
    // 300 band 1 and 0 band 0.
    if (x > 90.0f)
        return 896;
    if (x > 60.0f)
        return 600;
    if (x > 25.0f)
        return 300;
    return 0;
}

float TimeMicroseconds(uint16_t value, uint32_t baseTime, double stepsPerDecade, bool milliseconds)
{
    double t = baseTime * std::pow(10.0, value / stepsPerDecade);
    if (milliseconds)
        t *= 1000.0;
    return static_cast<float>(t);
}

std::string TimeText(float microseconds)
{
    if (microseconds >= 1000000.0f)
        return valuetext::Fixed(static_cast<double>(microseconds) * 0.000001, 1) + "s";
    if (microseconds >= 1000.0f)
        return valuetext::Fixed(static_cast<double>(microseconds) * 0.001, 1) + "ms";
    return valuetext::Fixed(microseconds, 1) + "us";
}

int32_t TimeFromEntry(float x, std::string_view text, uint32_t baseTime, double stepsPerDecade,
                      bool milliseconds)
{
    // m is looked for first, so it wins when both letters occur.
    if (Contains(text, 'm', 'M'))
        x = x * 1000.0f;
    else if (!Contains(text, 'u', 'U'))
        x = x * 1000000.0f;
    // From microseconds to the unit of baseTime, which the clamp and the quotient below need.
    if (milliseconds)
        x = static_cast<float>(x * 0.001);
    // An entry below the base becomes the base, which keeps the logarithm from going negative and
    // gives code 0.
    if (x < static_cast<float>(baseTime))
        x = static_cast<float>(baseTime);
    if (baseTime == 0)
        return 0; // no logarithmic scale without a base time
    return TruncToInt32(std::log10(static_cast<double>(x) / baseTime) * stepsPerDecade + 0.5);
}

std::string HoldTimeText(uint16_t value)
{
    return valuetext::Fixed(value * 0.04, 1) + "s";
}

int32_t HoldTimeFromEntry(float x)
{
    // 25 codes make a second: 0.5 s is 12.5, rounded to 13.
    const float y = x * 25.0f;
    return TruncToInt32(std::round(static_cast<double>(y)));
}

std::string DuckReleaseText(uint16_t value)
{
    return std::to_string(static_cast<unsigned>(value)) + "dB";
}

int32_t DuckReleaseFromEntry(float x, float minimum, float maximum)
{
    if (x < minimum)
        x = minimum;
    if (x > maximum)
        x = maximum;
    return TruncToInt32(x);
}

} // namespace valueformat
