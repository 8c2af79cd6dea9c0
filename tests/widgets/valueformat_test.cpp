// The label formats and parses, the number reader and the filter validator.
#include <QString>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "widgets/filtervalidator.h"
#include "widgets/valueformats.h"
#include "widgets/valuetext.h"

using namespace valueformat;

namespace {

// The reader takes the longest valid number at the start and ignores the rest. An exponent without
// digits is dropped, so "2e+" is 2, and a comma ends the number. Text without a leading number,
// even one behind a space, gives 0, which the caller can't tell from a typed zero.
TEST(ValueText, LeadingNumberReadsSignDigitsPointAndExponentOnly)
{
    struct sCase {
        const char *text;
        double value;
    } cases[] = {
        {"1.5kHz", 1.5}, {"+2.5dB", 2.5}, {"-3", -3.0}, {"12ms", 12.0}, {".5", 0.5},
        {"7.", 7.0},     {"1e3", 1000.0}, {"2e", 2.0},  {"2e+", 2.0},   {"1,5", 1.0},
        {"abc", 0.0},    {"", 0.0},       {"-", 0.0},   {"+.", 0.0},    {" 5", 0.0},
        {"9e9999", std::numeric_limits<double>::infinity()},
    };
    for (const sCase &c : cases)
        EXPECT_EQ(valuetext::LeadingNumber(c.text), c.value) << c.text;
}

TEST(ValueText, FixedRoundsLikePrintfInAnyLocale)
{
    EXPECT_EQ(valuetext::Fixed(0.5, 5), "0.50000");
    EXPECT_EQ(valuetext::Fixed(-3.0, 1), "-3.0");
    EXPECT_EQ(valuetext::Fixed(1.32, 1), "1.3");
    EXPECT_EQ(valuetext::Fixed(0.25, 1), "0.2"); // exact half: to even, as printf
    // Another exact half: 999 is odd, so the even neighbour 1000 wins, and the text gains a digit.
    EXPECT_EQ(valuetext::Fixed(999.5, 0), "1000");
}

TEST(ValueFormats, GainShowsAndParsesInTenthsOfDb)
{
    EXPECT_EQ(GainText(0x8000), "0.0dB");
    EXPECT_EQ(GainText(0x8A00), "10.0dB");
    EXPECT_EQ(GainText(0x7600), "-10.0dB");
    // 32001 is 767 steps below 0x8000; 767 / 256 is 2.996, which one decimal shows as 3.0.
    EXPECT_EQ(GainText(32001), "-3.0dB");
    // An entry is limited to ±10 dB, multiplied by 256, raised by 0.5 and truncated, then added to
    // 0x8000. Truncation rounds negative entries up by a step, so -10 dB gives 30209 and not the
    // lower limit 30208.
    struct sCase {
        float x;
        int32_t value;
    } cases[] = {
        {15.0f, 0x8A00},  // clamped to +10 dB
        {-15.0f, 30209},  // clamped to -10 dB, then -2559.5 truncated toward zero
        {-3.0f, 32001},   // -768 + 0.5 truncated toward zero: -767
        {2.5f, 33408},
        {0.0f, 32768},
        {0.001f, 32768},
    };
    for (const sCase &c : cases)
        EXPECT_EQ(GainFromEntry(c.x, 0x7600, 0x8A00), c.value) << c.x;
}

TEST(ValueFormats, FrequencyFormatsByRangeOfTheFloat)
{
    // The scale is logarithmic: a doubling takes 4608 codes, as between 10 kHz at 52014 and 20 kHz
    // at 56622.
    struct sCase {
        uint16_t code;
        const char *text;
    } codes[] = {
        {10699, "20.0Hz"}, {26007, "200Hz"}, {41314, "2.00kHz"}, {52014, "10.0kHz"}, {56622, "20.0kHz"},
    };
    for (const sCase &c : codes)
        EXPECT_EQ(FrequencyText(FrequencyHz(c.code)), c.text) << c.code;
    // Each range includes its upper bound: 100, 1000 and 10000 keep the format of the range below.
    // The range is chosen before rounding, so 99.96 stays in the one-decimal range and prints as
    // 100.0Hz.
    struct sHz {
        float hz;
        const char *text;
    } edges[] = {
        {1000.0f, "1000Hz"},     {1000.1f, "1.00kHz"}, {10000.0f, "10.00kHz"},
        {10000.5f, "10.0kHz"},   {100.0f, "100.0Hz"},  {100.5f, "100Hz"}, // %.0f of 100.5: to even
        {99.96f, "100.0Hz"},
    };
    for (const sHz &e : edges) {
        EXPECT_EQ(FrequencyText(e.hz), e.text) << e.hz;
        // The readout's words: the box's number with its unit apart.
        std::string words = e.text;
        // Puts the space before the whole unit, stepping back over a 'k' if there is one:
        // "1.00kHz" has its 'H' at 5, so the space goes in at 4. "1000Hz" gets it at the 'H'
        // itself.
        words.insert(words.find('H') - (words.find('k') != std::string::npos ? 1 : 0), " ");
        EXPECT_EQ(FrequencyWords(e.hz), words) << e.hz;
    }
}

TEST(ValueFormats, FrequencyEntriesWithKiloAndLimits)
{
    // The number arrives already read; the text only decides whether it is in kilohertz. That
    // scaling must come before the limits: 1 limited first would become 19, and "1k" would then
    // mean 19 kHz.
    struct sCase {
        float x;
        const char *text;
        int32_t code;
    } cases[] = {
        {1.0f, "1k", 36706},   {1.0f, "1K", 36706},  {1000.0f, "1000", 36706},
        {1.5f, "1.5kHz", 39402}, {5.0f, "5", 10358},   // below 19 Hz: 19 Hz
        {50.0f, "50k", 56622}, // above 20 kHz: 20 kHz
        {0.0f, "Hz", 10358},
    };
    for (const sCase &c : cases)
        EXPECT_EQ(FrequencyFromEntry(c.x, c.text), c.code) << c.text;
}

TEST(ValueFormats, QAndItsSelector)
{
    // Q is stored in 256ths, so 384 is 1.5. Entries are held between 128 and 1536, that is 0.5 and
    // 6.
    EXPECT_EQ(QText(384), "1.5");
    EXPECT_EQ(QFromEntry(10.0f), 1536);
    EXPECT_EQ(QFromEntry(0.1f), 128);
    EXPECT_EQ(QFromEntry(1.0f), 256);
    // The last code lies beyond the known four and falls back to the text of code 0.
    struct sText {
        uint16_t code;
        const char *text;
    } texts[] = {{0, "10Hz"}, {300, "40Hz"}, {600, "80Hz"}, {896, "100Hz"}, {1100, "10Hz"}};
    for (const sText &t : texts)
        EXPECT_EQ(QSelectorText(t.code), t.text) << t.code;
    // An entry picks the nearest of 10, 40, 80 and 100 Hz, and an exact midpoint goes to the lower
    // one: 25 gives code 0 and 90 gives 600.
    struct sEntry {
        float x;
        int32_t code;
    } entries[] = {{95.0f, 896}, {90.0f, 600}, {70.0f, 600}, {50.0f, 300}, {25.0f, 0}, {10.0f, 0}};
    for (const sEntry &e : entries)
        EXPECT_EQ(QSelectorFromEntry(e.x), e.code) << e.x;
}

TEST(ValueFormats, LogarithmicTime)
{
    // Base 10 microseconds, 20 steps per decade.
    EXPECT_EQ(TimeText(TimeMicroseconds(40, 10, 20.0, false)), "1.0ms");
    EXPECT_EQ(TimeText(TimeMicroseconds(0, 10, 20.0, false)), "10.0us");
    EXPECT_EQ(TimeText(TimeMicroseconds(100, 10, 20.0, false)), "1.0s");
    EXPECT_EQ(TimeText(999.9f), "999.9us");
    // The first letter of the unit is enough, in either case, and a number without a unit is in
    // seconds. For 12 ms, 20 * log10(12000 / 10) is 61.6, which rounds to 62.
    struct sCase {
        float x;
        const char *text;
        int32_t value;
    } cases[] = {
        {12.0f, "12ms", 62}, {12.0f, "12MS", 62}, {2.0f, "2", 106}, {2.0f, "2s", 106},
        {500.0f, "500us", 34}, {500.0f, "500U", 34}, {1.0f, "1us", 0}, // below the base: the base
    };
    for (const sCase &c : cases)
        EXPECT_EQ(TimeFromEntry(c.x, c.text, 10, 20.0, false), c.value) << c.text;
    // A base in milliseconds: 1 ms base, 10 steps per decade; 100 ms is 20 steps.
    EXPECT_EQ(TimeFromEntry(100.0f, "100ms", 1, 10.0, true), 20);
    EXPECT_EQ(TimeText(TimeMicroseconds(20, 1, 10.0, true)), "100.0ms");
}

TEST(ValueFormats, HoldTimeRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(HoldTimeFromEntry(1.3f), 33); // 1.3f * 25 is 32.5 in float
    // Adding 0.5 and truncating would give -32 here, so negative entries need their own rounding.
    EXPECT_EQ(HoldTimeFromEntry(-1.3f), -33);
    EXPECT_EQ(HoldTimeFromEntry(1.0f), 25);
    // 25 steps make a second: 33 / 25 is 1.32, shown with one decimal.
    EXPECT_EQ(HoldTimeText(33), "1.3s");
    EXPECT_EQ(HoldTimeText(25), "1.0s");
}

TEST(ValueFormats, DuckReleaseIsAPlainNumber)
{
    EXPECT_EQ(DuckReleaseText(5), "5dB");
    EXPECT_EQ(DuckReleaseText(65535), "65535dB");
    EXPECT_EQ(DuckReleaseFromEntry(7.9f, 1.0f, 20.0f), 7);
    EXPECT_EQ(DuckReleaseFromEntry(40.0f, 1.0f, 20.0f), 20);
    // The limit is applied before the truncation: -4 is raised to 1.5 and then cut to 1, below the
    // limit itself.
    EXPECT_EQ(DuckReleaseFromEntry(-4.0f, 1.5f, 20.0f), 1);
}

TEST(ValueFormats, ConversionsOutsideTheIntegerRangeSaturate)
{
    // A plain cast of a double outside the target range is undefined in C++, so these results must
    // be chosen explicitly, NaN included.
    EXPECT_EQ(TruncToInt32(1e20), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TruncToInt32(-1e20), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncToInt32(std::nan("")), 0);
    EXPECT_EQ(TruncToInt32(-2.7), -2);
}

TEST(FilterValidator, NotationRangesLiteralDashesAndBackslash)
{
    // A dash between two characters makes a range; a dash at either end, or after a backslash,
    // stands for itself. The time filter's refused '*' and '/' are the ASCII neighbours of its
    // range from '+' to '.'.
    struct sCase {
        const char *filter;
        const char *accepted;
        const char *refused;
    } cases[] = {
        {kGainFilter, "0123456789.dB+-", "aAbDe ,kK"},
        {kFrequencyFilter, "0123456789.kKHz", "hZ-+ "},
        {kTimeFilter, "09+,-.UuMmSs", "/*kK"}, // "+-." is a range: the comma is in it
        {kHoldTimeFilter, "09.s+-", "S,m"},
        {"-a", "-a", "b"},
        {"a\\-c", "a-c", "b"},
        {"x-", "x-", "y"},
    };
    for (const sCase &c : cases) {
        cFilterValidator v(QString::fromLatin1(c.filter));
        for (const char *p = c.accepted; *p; ++p)
            EXPECT_TRUE(v.Accepts(QLatin1Char(*p))) << c.filter << " should take " << *p;
        for (const char *p = c.refused; *p; ++p)
            EXPECT_FALSE(v.Accepts(QLatin1Char(*p))) << c.filter << " should refuse " << *p;
    }
    cFilterValidator gain(QString::fromLatin1(kGainFilter));
    int pos = 0;
    // validate() takes its text and position by non-const reference, so the samples must be
    // variables.
    QString good = QStringLiteral("-3.0dB"), bad = QStringLiteral("3x"), empty;
    // Only the characters are judged, not the number. Empty text must pass, or the user could not
    // clear the box, while one wrong character is Invalid, which makes a line edit refuse the key.
    EXPECT_EQ(gain.validate(good, pos), QValidator::Acceptable);
    EXPECT_EQ(gain.validate(bad, pos), QValidator::Invalid);
    EXPECT_EQ(gain.validate(empty, pos), QValidator::Acceptable);
}

} // namespace
