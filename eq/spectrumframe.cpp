/*
 * Packs spectrum pictures into bytes and back, interpolates a level between bands, and maps the
 * display choice to and from words. EncodeCompact() and DecodeCompact() must agree on flags, block
 * order and level format; PutLevels() and GetLevels() hold the two halves of that format. The word
 * functions share one table, so a word that is written can be read back.
 */
#include "eq/spectrumframe.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace spectrum {

namespace {

constexpr uint8_t kFlagActive = 1;
constexpr uint8_t kFlagInput = 2;

void PutLevels(const Bands &levels, std::vector<uint8_t> &out)
{
    for (float db : levels) {
        // Rounding and clamping come before the cast so that the value fits 16 bits. -90 dB
        // becomes -9000, sent as DC D8.
        const double hundredths = std::clamp(std::round(static_cast<double>(db) * 100.0), -32767.0, 32767.0);
        const auto code = static_cast<uint16_t>(static_cast<int16_t>(hundredths));
        out.push_back(static_cast<uint8_t>(code >> 8));
        out.push_back(static_cast<uint8_t>(code & 0xFF));
    }
}

void GetLevels(const uint8_t *bytes, Bands &levels)
{
    for (int i = 0; i < kBandCount; ++i) {
        // The pair is joined unsigned, then reinterpreted as signed to recover the sign: DC D8 is
        // 56536, which reads as -9000, or -90 dB.
        const auto code = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]));
        levels[static_cast<size_t>(i)] = static_cast<float>(code) / 100.0f;
    }
}

struct sShowWords {
    eShow show;
    const char *option;
    const char *state;
};
constexpr sShowWords kShowWords[] = {{eShow::Off, "off", "Off"},
                                     {eShow::Input, "in", "Input"},
                                     {eShow::Output, "out", "Output"},
                                     {eShow::Both, "both", "Both"}};

bool EqualsNoCase(const char *a, const char *b)
{
    // The cast to unsigned char is needed because tolower() is undefined for negative values other
    // than EOF.
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // True when both strings ended together, so "out" does not match "Output" as a mere prefix.
    return *a == *b;
}

} // namespace

const char *ShowOptionWord(eShow show)
{
    for (const sShowWords &w : kShowWords)
        if (w.show == show)
            return w.option;
    // A value outside the table gets the word of kDefaultShow.
    return "out";
}

const char *ShowStateWord(eShow show)
{
    for (const sShowWords &w : kShowWords)
        if (w.show == show)
            return w.state;
    return "Output";
}

bool ReadShow(const char *word, eShow &out)
{
    if (!word)
        return false;
    for (const sShowWords &w : kShowWords)
        if (EqualsNoCase(word, w.option) || EqualsNoCase(word, w.state)) {
            out = w.show;
            return true;
        }
    return false;
}

float LevelAt(const Bands &bands, double freqHz)
{
    if (!(freqHz > 0.0))
        return kSilentDb;
    // Fractional band index: 2000 Hz gives 40, and 1500 Hz about 37.51, roughly midway between
    // bands 37 and 38.
    const double at = kBandAt1kHz + kBandsPerOctave * std::log2(freqHz / 1000.0);
    if (at < 0.0 || at > kBandCount - 1)
        return kSilentDb;
    // At exactly the last centre the index is 60; holding lo at 59 makes t equal 1 and keeps lo +
    // 1 inside the array.
    const int lo = std::min(static_cast<int>(at), kBandCount - 2);
    const double t = at - lo;
    return static_cast<float>((1.0 - t) * bands[static_cast<size_t>(lo)] + t * bands[static_cast<size_t>(lo + 1)]);
}

std::vector<uint8_t> EncodeCompact(const sFrame &frame, bool withInput)
{
    std::vector<uint8_t> out;
    out.reserve(kCompactMaxBytes);
    // The flag byte settles the length the decoder expects: 123 bytes with the output alone, 245
    // with the input.
    out.push_back(static_cast<uint8_t>((frame.active ? kFlagActive : 0) | (withInput ? kFlagInput : 0)));
    PutLevels(frame.outDb, out);
    if (withInput)
        PutLevels(frame.inDb, out);
    return out;
}

bool DecodeCompact(const uint8_t *bytes, size_t length, sFrame &out)
{
    if (!bytes || length < 1)
        return false;
    const bool input = bytes[0] & kFlagInput;
    // Checked before out is written, so a refused message changes nothing and the reads below stay
    // within length.
    if (length != 1 + kCompactBandBytes * (input ? 2 : 1))
        return false;
    out.active = bytes[0] & kFlagActive;
    out.hasInput = input;
    GetLevels(bytes + 1, out.outDb);
    // Without input, out.inDb keeps its earlier contents; the caller must consult hasInput or
    // clear it.
    if (input)
        GetLevels(bytes + 1 + kCompactBandBytes, out.inDb);
    return true;
}

} // namespace spectrum
