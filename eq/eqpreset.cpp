// Reading and writing the preset text (the file system is in eqpresetfile.cpp).
#include "eq/eqpreset.h"
#include "eq/spectrumframe.h"

#include "eq/bandassign.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace preset {

namespace {

// Marks a comment line that carries Fenwave's own settings. Since such a line starts with '#', a
// reader that skips comments still takes the file as a plain Preamp and Filter preset.
// cPresetReader::line matches the tag without regard to case.
constexpr std::string_view kFenwaveTag = "fenwave";
constexpr size_t kMaxQuoted = 40; // characters of a user's text shown in a message

// ---- text helpers -------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, not a copy, so the result lives only as long as that
// text. A text of blanks alone gives an empty view.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only and takes no account of the locale, so keywords match the same way on
// each machine. Bytes outside A to Z come back unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // The sizes must match first: the loop below indexes both views by a's length.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    // The size test comes first because substr would otherwise return a shorter piece. "Filter 3"
    // starts with "filter"; "Fil" does not.
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// Cuts at runs of blanks, so no word is ever empty: " ON  PK Fc" gives "ON", "PK", "Fc". The words
// are views into s and must not outlive it. A text without words gives an empty vector, which
// callers meet as words.size() == 0.
std::vector<std::string_view> splitWords(std::string_view s)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !isBlank(s[i]))
            ++i;
        // With trailing blanks the inner loops reach the end with i equal to start; without this
        // test an empty word would be added.
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

// A user's text inside a message: quoted, cut short, control bytes as '?'.
std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < kMaxQuoted; ++i) {
        // The byte is compared unsigned. As a signed char, a byte from 0x80 up (part of a UTF-8
        // character) would be negative, count as below 0x20 and turn into '?'.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    if (s.size() > kMaxQuoted)
        out += "...";
    out += '"';
    return out;
}

// Fixed-point text of a value, locale-independent.  A value too large for
// that (a user's "1e300", hundreds of digits) is written in scientific form.
std::string fixed(double value, int decimals)
{
    char buffer[64];
    // The result is not NUL-terminated, so the string at the end is built from r.ptr. A value
    // needing more than 64 characters reports an error through r.ec rather than writing past the
    // buffer, and the scientific form is tried next.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, decimals);
    if (r.ec != std::errc())
        return "?";
    return std::string(buffer, r.ptr);
}

// A number at the start of s (an optional '+' or '-', digits, '.', an
// exponent), locale-independent.  rest is what follows it.
bool leadingNumber(std::string_view s, double &value, std::string_view &rest)
{
    if (s.empty())
        return false;
    // from_chars accepts a leading '-' but no '+', so the '+' is taken off here. A second sign is
    // refused at once, otherwise "+-5" would be read as -5.
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-' || s.front() == '+')
            return false;
    }
    // Reading stops at the first character that is no part of the number: "70Hz" gives 70 and
    // leaves "Hz", "1,5" gives 1 and leaves ",5". Whoever needs a bare number must check that rest
    // is empty. A number beyond the range of a double comes back as an error and is refused.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == s.data())
        return false;
    // from_chars takes "inf" and "nan": a user's number is finite.
    if (!std::isfinite(value))
        return false;
    rest = s.substr(static_cast<size_t>(r.ptr - s.data()));
    return true;
}

// ---- units ----------------------------------------------------------------------

struct sUnit {
    std::string_view name;
    double scale;
};
// The scale turns a value into the base unit the rest of the reader works in: "1.5 kHz" becomes
// 1.5 * 1000 = 1500 Hz. A value without a unit is taken as already being in the base unit.
constexpr sUnit kHzUnits[] = {{"hz", 1.0}, {"khz", 1000.0}};
constexpr sUnit kDbUnits[] = {{"db", 1.0}};

template <size_t N>
const sUnit *findUnit(std::string_view word, const sUnit (&units)[N])
{
    // The whole word must match a unit name, so "Hzz" is no unit. The pointer returned refers to
    // an element of the units array passed in.
    for (const sUnit &u : units)
        if (equalsNoCase(word, u.name))
            return &u;
    return nullptr;
}

// ---- formatting of codes ------------------------------------------------------------

// The shortest text with at least minDecimals decimals that converts back to
// code.
template <typename ToCode>
std::string shortestFor(int32_t code, double value, int minDecimals, int maxDecimals, ToCode toCode)
{
    // Each candidate is parsed and converted with the same functions the reader uses, so a text
    // accepted here gives the same code when the preset is loaded again. Decimals are added one at
    // a time, which keeps a round value short. If none converts back, the text with maxDecimals is
    // returned.
    for (int d = minDecimals; d <= maxDecimals; ++d) {
        std::string s = fixed(value, d);
        double back = 0;
        std::string_view rest;
        if (leadingNumber(s, back, rest) && toCode(back) == code)
            return s;
    }
    return fixed(value, maxDecimals);
}

// Gains are shown with at least one decimal and at most six, for the preset text and for the
// ranges in messages alike.
std::string gainText(int32_t code)
{
    return shortestFor(code, peq::gainCodeToDb(static_cast<int16_t>(code)), 1, 6, peq::gainDbToCode);
}

// Starts at no decimals, so a code that a whole number of hertz converts back to is written
// without a decimal point.
std::string frequencyText(int32_t code)
{
    return shortestFor(code, peq::frequencyCodeToHz(static_cast<uint16_t>(code)), 0, 6, peq::frequencyHzToCode);
}

// Also used for a notch, whose stored q is a depth code: formatPreset writes it through here on
// the Depth line and fenwaveFilterLine turns it back with qToCode.
std::string qText(int32_t code)
{
    return shortestFor(code, peq::qCodeToQ(static_cast<uint16_t>(code)), 2, 6, peq::qToCode);
}

// ---- filter types -------------------------------------------------------------------

struct sTypeName {
    std::string_view name;
    uint8_t type;
};
// The first name of each type is the one written.
constexpr sTypeName kTypeNames[] = {
    {"PK", peq::kBell},     {"LS", peq::kLowShelf}, {"LSC", peq::kLowShelf}, {"HS", peq::kHighShelf},
    {"HSC", peq::kHighShelf}, {"NO", peq::kNotch},  {"LP", peq::kLowPass},   {"LPQ", peq::kLowPass},
    {"HP", peq::kHighPass}, {"HPQ", peq::kHighPass},
};

// Several names may lead to one type, for example LP and LPQ both to the low-pass. An unknown name
// gives nullopt, and filterLine then drops the filter with a note.
std::optional<uint8_t> typeFromName(std::string_view word)
{
    for (const sTypeName &t : kTypeNames)
        if (equalsNoCase(word, t.name))
            return t.type;
    return std::nullopt;
}

// Takes the first match, so the order of kTypeNames decides what is written: a low shelf read as
// LSC is saved as LS. A type with no entry in the table is written as PK.
std::string_view nameOfType(uint8_t type)
{
    for (const sTypeName &t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "PK";
}

// Words for messages, article included, so they can follow "for" or start a phrase: "Fc ... for a
// low shelf on band 2".
const char *typeWords(uint8_t type)
{
    switch (type) {
    case peq::kBell: return "a bell";
    case peq::kLowShelf: return "a low shelf";
    case peq::kHighShelf: return "a high shelf";
    case peq::kNotch: return "a notch";
    case peq::kLowPass: return "a low-pass";
    default: return "a high-pass";
    }
}

// Types whose Fenwave design has no Q (the first-order shelves, the
// Butterworth passes).
bool usesQ(uint8_t type) { return type == peq::kBell || type == peq::kNotch; }

// ---- notch depth and a conventional Q ------------------------------------------------

// The depth index a notch's stored Q picks (as the design does).
int notchDepth(int32_t qCode)
{
    // One depth spans 256 codes: code 700 gives 700 / 256 = 2. The clamp keeps the result a valid
    // index into kNotchRadius, so 1024 and above give 3.
    const int32_t index = qCode / 256;
    return std::clamp<int32_t>(index, 0, 3);
}

// The -3 dB width of the notch at a depth: poles at radius r beside zeros
// on the unit circle cut a band about 2 (1 - r) radians wide.
double notchWidthHz(int depth)
{
    // Turns the width in radians into hertz by multiplying by the sample rate over 2 pi; the two
    // factors of 2 cancel. depth must be 0 to 3, as it indexes the radius table unchecked.
    return (1.0 - peq::kNotchRadius[depth]) * peq::kSampleRateHz / peq::kPi;
}

// The depth whose width is nearest (on a log scale) to that of a notch of
// conventional Q (centre over -3 dB width) at freqHz.
int notchDepthForQ(double freqHz, double q)
{
    // For a centre of 1000 Hz and Q 5 the width sought is 200 Hz. On the log scale used below, a
    // depth 100 Hz wide and one 400 Hz wide would be equally near. q must be above 0; placeFilters
    // tests that before the call.
    const double width = freqHz / q;
    int best = 0;
    // Starts from depth 0 and moves on only when another depth is strictly nearer, so on a tie the
    // lower depth stays.
    for (int d = 1; d < 4; ++d)
        if (std::fabs(std::log(width / notchWidthHz(d))) < std::fabs(std::log(width / notchWidthHz(best))))
            best = d;
    return best;
}

// ---- ranges -----------------------------------------------------------------------------

peq::sCodeRange intersect(peq::sCodeRange own, peq::sCodeRange limit)
{
    // Example: own 0 to 10 with limit 5 to 20 gives 5 to 10. With limit 20 to 30 the overlap would
    // run from 20 down to 10, which is empty, so own is returned; std::clamp needs a minimum not
    // above its maximum.
    const peq::sCodeRange both{std::max(own.minimum, limit.minimum), std::min(own.maximum, limit.maximum)};
    return both.minimum <= both.maximum ? both : own;
}

// ---- the reader -------------------------------------------------------------------------

class cPresetReader {
public:
    // Keeps a reference to the options, not a copy, so they must outlive the reader.
    explicit cPresetReader(const sReadOptions &options) : mOptions(options) {}

    // Meant for one call per reader: the counters, the filters and the result gathered in the
    // members are not reset at the start. readPreset makes a new reader for each text.
    sReadResult read(std::string_view text);

private:
    void line(int number, std::string_view text);
    void preampLine(int number, std::string_view body);
    void filterLine(int number, std::string_view whole, std::string_view body);
    void fenwaveLine(int number, std::string_view body);
    void fenwaveFilterLine(int number, std::string_view key, const std::vector<std::string_view> &words);
    // Puts the filters read on their bands, once every line is read.
    void placeFilters();
    void note(int number, eSeverity severity, std::string message)
    {
        mResult.diagnostics.push_back({number, severity, std::move(message)});
    }
    // A number with an optional unit, either attached ("70Hz") or as the
    // next word.  Advances i past what it used.
    template <size_t N>
    bool valueWithUnit(int number, const std::vector<std::string_view> &words, size_t &i, std::string_view what,
                       const sUnit (&units)[N], double &value);
    bool plainValue(int number, const std::vector<std::string_view> &words, size_t &i, std::string_view what,
                    double &value);
    // Brings a code into range and notes the change. given is the value as the user should
    // recognise it, show formats a code with its unit, and where ends the range part of the
    // message (which filter and band).
    int32_t clampCode(int number, int32_t code, peq::sCodeRange range, std::string_view what,
                      const std::string &given, std::string (*show)(int32_t), std::string_view where);

    const sReadOptions &mOptions;
    sReadResult mResult;
    // Counts the filters of the file, also those beyond the fourth and those dropped later for a
    // mistake. That keeps the number n in "# Fenwave Filter n" tied to the n-th filter line even
    // when an earlier one is unusable.
    int mFilterCount = 0;
    // Lines that gave a setting. If it is still 0 at the end, the file is refused rather than
    // loaded as a flat EQ.
    int mUsed = 0;
    bool mPreampSeen = false;
    // A filter line as read, before it has a band.
    struct sFilter {
        int line = 0;
        size_t index = 0; // the n-th filter of the file, from 0
        bool on = true;
        uint8_t type = peq::kBell;
        double fcHz = 0;
        // Empty when the line gives no gain; the band then keeps the flat gain of 0.
        std::optional<double> gainDb;
        std::optional<double> q;
        bool qFromWidth = false; // q worked out from "BW Oct"
    };
    std::vector<sFilter> mFilters; // the first kBandCount filters
    // "# Fenwave Filter n" lines, by filter (the n-th filter of the file).
    std::array<std::optional<uint8_t>, kBandCount> mStyles{};
    // A q code from a "Q" or "Depth" line, kept apart from sFilter::q because that one is a
    // conventional Q from the filter line. For a notch the stored code goes before the
    // conventional Q.
    std::array<std::optional<int32_t>, kBandCount> mStoredQ{};
    // The optionals from here on tell "not in the file" from a given value, so that read leaves
    // the state's own defaults alone where the file is silent.
    std::optional<uint8_t> mBypass;
    std::optional<uint8_t> mResolution;
    std::optional<uint8_t> mExample;
    std::optional<uint8_t> mSpectrum;
    std::optional<uint8_t> mSpectrumSpeed;
};

template <size_t N>
bool cPresetReader::valueWithUnit(int number, const std::vector<std::string_view> &words, size_t &i,
                                  std::string_view what, const sUnit (&units)[N], double &value)
{
    // Reached when the keyword is the last word of the line, as in "ON PK Fc".
    if (i >= words.size()) {
        note(number, eSeverity::kIgnored, std::string(what) + " has no value");
        return false;
    }
    std::string_view rest;
    if (!leadingNumber(words[i], value, rest)) {
        note(number, eSeverity::kIgnored, std::string(what) + " " + quoted(words[i]) + " is not a number");
        return false;
    }
    ++i;
    // An attached text must be a known unit: "70Hz" passes, "70x" drops the line. The next word is
    // only tried as a unit; if it is none, as "Gain" in "Fc 70 Gain 3", i stays on it and the
    // caller reads it as the next keyword.
    const sUnit *unit = nullptr;
    if (!rest.empty()) {
        unit = findUnit(rest, units);
        if (!unit) {
            note(number, eSeverity::kIgnored,
                 std::string(what) + " " + quoted(words[i - 1]) + " is not a number");
            return false;
        }
    } else if (i < words.size()) {
        unit = findUnit(words[i], units);
        if (unit)
            ++i;
    }
    if (unit)
        value *= unit->scale;
    return true;
}

bool cPresetReader::plainValue(int number, const std::vector<std::string_view> &words, size_t &i,
                               std::string_view what, double &value)
{
    if (i >= words.size()) {
        note(number, eSeverity::kIgnored, std::string(what) + " has no value");
        return false;
    }
    std::string_view rest;
    // Unlike valueWithUnit this takes no unit, so any text left after the number makes it invalid:
    // "1.4x" is refused as a Q.
    if (!leadingNumber(words[i], value, rest) || !rest.empty()) {
        note(number, eSeverity::kIgnored, std::string(what) + " " + quoted(words[i]) + " is not a number");
        return false;
    }
    ++i;
    return true;
}

int32_t cPresetReader::clampCode(int number, int32_t code, peq::sCodeRange range, std::string_view what,
                                 const std::string &given, std::string (*show)(int32_t), std::string_view where)
{
    if (range.contains(code))
        return code;
    // The work is done on codes, not on the user's decimal value, so a value just past a limit
    // that converts to the limit's own code passes without a message.
    const int32_t clamped = std::clamp(code, range.minimum, range.maximum);
    note(number, eSeverity::kClamped,
         std::string(what) + " " + given + " is outside " + show(range.minimum) + " to " + show(range.maximum) +
             std::string(where) + ": set to " + show(clamped));
    return clamped;
}

std::string showGain(int32_t code) { return gainText(code) + " dB"; }
std::string showHz(int32_t code) { return frequencyText(code) + " Hz"; }
std::string showQ(int32_t code) { return qText(code); }

void cPresetReader::preampLine(int number, std::string_view body)
{
    const std::vector<std::string_view> words = splitWords(body);
    size_t i = 0;
    double db = 0;
    if (!valueWithUnit(number, words, i, "Preamp", kDbUnits, db))
        return;
    // valueWithUnit has moved i past the number and its unit. A word still left means the line is
    // not understood, and the whole line is dropped instead of half of it being used.
    if (i != words.size()) {
        note(number, eSeverity::kIgnored, "unexpected " + quoted(words[i]) + " after the Preamp value");
        return;
    }
    // The first usable Preamp line wins. The flag is set only after the value has been read, so a
    // malformed line does not block a good one further down.
    if (mPreampSeen) {
        note(number, eSeverity::kIgnored, "a second Preamp line");
        return;
    }
    mPreampSeen = true;
    const std::string given = quoted(words[0]);
    mResult.state.level = static_cast<int16_t>(
        clampCode(number, peq::gainDbToCode(db), peq::kLevelRange, "Preamp", given, showGain, ""));
    ++mUsed;
}

void cPresetReader::filterLine(int number, std::string_view whole, std::string_view body)
{
    const std::vector<std::string_view> words = splitWords(body);
    size_t i = 0;
    bool on = true;
    // The switch is optional: without ON or OFF the filter counts as on.
    if (i < words.size() && (equalsNoCase(words[i], "ON") || equalsNoCase(words[i], "OFF"))) {
        on = equalsNoCase(words[i], "ON");
        ++i;
    }
    // Placeholders other tools write for an unused filter ("ON None",
    // "OFF", "OFF None") take no band.
    if ((i == words.size() && !on) || (i + 1 == words.size() && equalsNoCase(words[i], "None")))
        return;
    // Counted before the type and values are checked, so a filter dropped further down still takes
    // its number. With a bad second filter, "# Fenwave Filter 3" still belongs to the third line.
    ++mFilterCount;
    mResult.filters.push_back({number, std::string(whole)});
    // Without keepFirstFour the reading goes on silently here: read refuses the file at the end,
    // and by then the count and mResult.filters cover the whole file. With it, each extra filter
    // gets its own note.
    if (mFilterCount > kBandCount) {
        mResult.tooManyFilters = true;
        if (mOptions.keepFirstFour)
            note(number, eSeverity::kIgnored, "more filters than the EQ's 4 bands: only the first four are kept");
        return;
    }
    if (i >= words.size()) {
        note(number, eSeverity::kIgnored, "the filter has no type");
        return;
    }
    const std::optional<uint8_t> type = typeFromName(words[i]);
    if (!type) {
        note(number, eSeverity::kIgnored, "unknown filter type " + quoted(words[i]));
        return;
    }
    ++i;
    std::optional<double> fc, gain, q;
    bool qFromWidth = false;
    // Reads keyword and value pairs in whatever order they come. Any mistake returns before
    // mFilters is touched, so a filter is taken whole or not at all.
    while (i < words.size()) {
        const std::string_view key = words[i++];
        double v = 0;
        std::optional<double> *slot = nullptr;
        bool ok = false;
        if (equalsNoCase(key, "Fc")) {
            // The comma form some tools export: "Fc 56.46, 0.00, 1.35" is
            // frequency, gain and Q, taken only when it is exactly that.
            std::string rest;
            // Joins the rest of the line again, since splitWords may have cut it at blanks beside
            // the commas. "56.46, 0.00, 1.35" and "56.46,0.00,1.35" then give the same three
            // parts.
            for (size_t k = i; k < words.size(); ++k)
                rest += std::string(words[k]) + (k + 1 < words.size() ? " " : "");
            if (rest.find(',') != std::string::npos) {
                std::vector<std::string_view> parts;
                std::string_view r = rest;
                // Each round takes the text before the next comma and removes it together with
                // that comma; what follows the last comma is added after the loop. Two commas
                // therefore give three parts, and empty parts are kept, which leadingNumber then
                // refuses.
                for (size_t comma; (comma = r.find(',')) != std::string_view::npos; r.remove_prefix(comma + 1))
                    parts.push_back(trim(r.substr(0, comma)));
                parts.push_back(trim(r));
                double values[3] = {};
                bool plain = parts.size() == 3;
                for (size_t k = 0; plain && k < 3; ++k) {
                    std::string_view after;
                    plain = leadingNumber(parts[k], values[k], after) && after.empty();
                }
                // Anything else with a comma ("1,5 Hz") is read as usual
                // and said to be no number.
                if (plain) {
                    // The comma form sets three values at once, so an earlier Gain or Q on the
                    // line would be a second value for the same thing.
                    if (fc || gain || q) {
                        note(number, eSeverity::kIgnored, "Fc in the comma form after other values");
                        return;
                    }
                    fc = values[0];
                    gain = values[1];
                    q = values[2];
                    // The joined text reached to the end of the line, so no word is left to read.
                    break;
                }
            }
            // slot says where the value goes, ok whether it was read. The common code after the
            // branches tests both, so a new keyword has to set the two of them.
            slot = &fc;
            ok = valueWithUnit(number, words, i, "Fc", kHzUnits, v);
        } else if (equalsNoCase(key, "Gain")) {
            slot = &gain;
            ok = valueWithUnit(number, words, i, "Gain", kDbUnits, v);
        } else if (equalsNoCase(key, "Q")) {
            slot = &q;
            ok = plainValue(number, words, i, "Q", v);
            qFromWidth = false;
        } else if (equalsNoCase(key, "BW")) {
            // "BW Oct N": a width of N octaves, Q = sqrt(2^N) / (2^N - 1).
            if (i >= words.size() || !equalsNoCase(words[i], "Oct")) {
                note(number, eSeverity::kIgnored, "BW is not followed by Oct and a number of octaves");
                return;
            }
            ++i;
            slot = &q;
            ok = plainValue(number, words, i, "BW Oct", v);
            // Written as a negated range so that the limits read as given: above 0, up to 20. A
            // width of 0 would make the divisor 2^0 - 1 = 0 in the formula below.
            if (ok && !(v > 0 && v <= 20)) {
                note(number, eSeverity::kIgnored, "BW Oct " + quoted(words[i - 1]) + " is not a width of 0 to 20 octaves");
                return;
            }
            if (ok && !q)
                qFromWidth = true;
            // One octave gives sqrt(2) / (2 - 1) = 1.414; two octaves give 2 / 3 = 0.667. When the
            // read failed v is still computed, but the test of ok below returns before it is used.
            v = std::sqrt(std::exp2(v)) / (std::exp2(v) - 1.0);
        } else {
            note(number, eSeverity::kIgnored, "unknown word " + quoted(key) + " in the filter");
            return;
        }
        if (!ok)
            return;
        // A repeated keyword drops the whole filter, as there is no telling which value was meant.
        // Q and BW share one slot, so giving both counts as a repeat as well.
        if (slot->has_value()) {
            note(number, eSeverity::kIgnored,
                 slot == &q ? std::string("Q (or BW) is given twice") : std::string(key) + " is given twice");
            return;
        }
        *slot = v;
    }
    if (!fc) {
        note(number, eSeverity::kIgnored, "the filter has no Fc");
        return;
    }
    sFilter f;
    f.line = number;
    // The place among the filters of the file, not in mFilters: the two differ once an earlier
    // filter has been dropped. mStyles and mStoredQ are looked up by it.
    f.index = static_cast<size_t>(mFilterCount - 1);
    f.on = on;
    f.type = *type;
    f.fcHz = *fc;
    f.gainDb = gain;
    f.q = q;
    f.qFromWidth = qFromWidth;
    mFilters.push_back(f);
    ++mUsed;
}

void cPresetReader::placeFilters()
{
    std::vector<int32_t> codes;
    std::vector<sFilterToPlace> wanted;
    std::array<peq::sCodeRange, kAssignedBands> spans{};
    // The spans handed to assignBands are the callers' frequency limits for each band, so the
    // choice of band follows the same limits the values are clamped to afterwards.
    for (size_t b = 0; b < kBandCount; ++b)
        spans[b] = mOptions.limits[b].frequency;
    // codes, wanted and, further down, places run parallel to mFilters: entry n of each belongs to
    // mFilters[n].
    for (const sFilter &f : mFilters) {
        codes.push_back(peq::frequencyHzToCode(f.fcHz));
        wanted.push_back({codes.back(), static_cast<uint8_t>(f.index)});
    }
    const std::vector<sAssignment> places = assignBands(wanted, spans);

    for (size_t n = 0; n < mFilters.size(); ++n) {
        const sFilter &f = mFilters[n];
        const uint8_t band = places[n].band;
        // Starts from the flat band, so whatever the filter line leaves out has a defined value.
        // Bands that get no filter keep the flat values read put into the state.
        sBand value = flatState().bands[band];
        value.type = f.type;
        const std::optional<double> gain = f.gainDb;
        // Off keeps the band's values; the band is switched off.
        if (!f.on)
            value.style = peq::kBandOffFlag;
        const int number = f.line;
        const std::string where = std::string(" for ") + typeWords(value.type) + " on band " +
                                  std::to_string(band + 1);
        // The type must be known by now, since both the frequency range and the q range depend on
        // it.
        const sBandLimits &limits = mOptions.limits[band];

        peq::sCodeRange range;
        peq::frequencyRange(kBandCount, band, value.type, range);
        // With frequencyForEveryType the caller's limit replaces the type's own range; otherwise
        // only the part common to both is allowed.
        range = limits.frequencyForEveryType ? limits.frequency : intersect(range, limits.frequency);
        value.frequency = static_cast<uint16_t>(
            clampCode(number, codes[n], range, "Fc", fixed(f.fcHz, 2) + " Hz", showHz,
                      places[n].clamped ? where + " (no free band holds it)" : where));
        if (gain)
            value.gain = static_cast<int16_t>(clampCode(number, peq::gainDbToCode(*gain),
                                                        intersect(peq::kGainRange, limits.gain), "Gain",
                                                        fixed(*gain, 2) + " dB", showGain, where));
        // Only the off flag set above is kept from the old style and the bell style is put beside
        // it. Assigning the style directly would switch a band marked OFF on again.
        if (mStyles[f.index])
            value.style = static_cast<uint8_t>((value.style & peq::kBandOffFlag) | peq::bellStyle(*mStyles[f.index]));
        // range is reused: from here on it holds the q range of the type and no longer the
        // frequency range.
        peq::qRange(value.type, range);
        const std::string qGiven = f.qFromWidth ? "Q " + fixed(*f.q, 3) + " (from BW Oct)" : "Q " + (f.q ? fixed(*f.q, 3) : "");
        const std::optional<int32_t> stored = mStoredQ[f.index];
        // The order of the branches is the order of trust: a notch's stored depth first, then a
        // conventional Q turned into a depth, then the types without a Q, then a given Q, and last
        // the flat default brought into range. A file written by formatPreset holds both Q and
        // Depth for a notch, and its exact depth is the one restored.
        if (value.type == peq::kNotch && stored) {
            value.q = static_cast<uint16_t>(std::clamp(*stored, range.minimum, range.maximum));
        } else if (value.type == peq::kNotch && f.q) {
            // Another tool's notch Q: centre over -3 dB width.
            if (!(*f.q > 0)) {
                note(number, eSeverity::kIgnored, qGiven + " is not a notch width: the notch is left at depth " +
                                                      std::to_string(notchDepth(value.q)));
            } else {
                const int depth = notchDepthForQ(value.frequency ? peq::frequencyCodeToHz(value.frequency) : f.fcHz, *f.q);
                // The lowest code of that depth: depth 2 is stored as 512, and notchDepth(512)
                // gives 2 again.
                value.q = static_cast<uint16_t>(depth * 256);
                note(number, eSeverity::kClamped,
                     "notch " + qGiven + " (a -3 dB width of " + fixed(f.fcHz / *f.q, 1) + " Hz) set to depth " +
                         std::to_string(depth) + " (" + fixed(notchWidthHz(depth), 1) + " Hz wide)");
            }
        } else if (!usesQ(value.type)) {
            if (f.q)
                note(number, eSeverity::kIgnored,
                     "Q not used: " + std::string(typeWords(value.type)) + " has no Q in Fenwave");
            // The type does not use this q, but it is kept so that a later change to a bell finds
            // it again. Without a stored value the flat one stays.
            const int32_t q = stored ? *stored : value.q;
            value.q = static_cast<uint16_t>(std::clamp(q, range.minimum, range.maximum));
        } else if (f.q) {
            value.q = static_cast<uint16_t>(clampCode(number, peq::qToCode(*f.q), range, "Q",
                                                      f.qFromWidth ? fixed(*f.q, 3) + " (from BW Oct)" : fixed(*f.q, 3),
                                                      showQ, where));
        } else {
            value.q = static_cast<uint16_t>(std::clamp<int32_t>(value.q, range.minimum, range.maximum));
        }
        mResult.state.bands[band] = value;
    }
}

void cPresetReader::fenwaveLine(int number, std::string_view body)
{
    // The key stands before the first colon, the values after it. Without a colon there is no key
    // to compare.
    const size_t colon = body.find(':');
    if (colon == std::string_view::npos) {
        note(number, eSeverity::kIgnored, "unknown Fenwave line " + quoted(body));
        return;
    }
    const std::string_view key = trim(body.substr(0, colon));
    // The other A/B setting of a state file (eqslots.h) and the window's
    // zoom (eqzoomline.h) are read apart.
    if (equalsNoCase(key, "Slot B") || equalsNoCase(key, "Slot") || equalsNoCase(key, "Zoom"))
        return;
    const std::vector<std::string_view> words = splitWords(body.substr(colon + 1));
    // Gives the line's one value, or notes the mistake and gives nothing. The callers return at
    // once on nothing, since the note has been made.
    auto one = [&](std::string_view what) -> std::optional<std::string_view> {
        if (words.size() != 1) {
            note(number, eSeverity::kIgnored, std::string(what) + " needs one value");
            return std::nullopt;
        }
        return words[0];
    };
    if (equalsNoCase(key, "Bypass")) {
        const auto w = one("Bypass");
        if (!w)
            return;
        // The three settings read this way go into optionals and are put into the state by read
        // after the last line, so their place in the file does not matter. If one is given twice,
        // the later line wins.
        if (equalsNoCase(*w, "ON"))
            mBypass = 1;
        else if (equalsNoCase(*w, "OFF"))
            mBypass = 0;
        else
            return note(number, eSeverity::kIgnored, "Bypass " + quoted(*w) + " is neither ON nor OFF");
    } else if (equalsNoCase(key, "Resolution")) {
        const auto w = one("Resolution");
        if (!w)
            return;
        if (equalsNoCase(*w, "High"))
            mResolution = 1;
        else if (equalsNoCase(*w, "Low"))
            mResolution = 3;
        else
            return note(number, eSeverity::kIgnored, "Resolution " + quoted(*w) + " is neither High nor Low");
    } else if (equalsNoCase(key, "Example")) {
        const auto w = one("Example");
        if (!w)
            return;
        double v = 0;
        std::string_view rest;
        if (!leadingNumber(*w, v, rest) || !rest.empty() || v != std::floor(v))
            return note(number, eSeverity::kIgnored, "Example " + quoted(*w) + " is not a number");
        // Tested before the cast: converting a double outside the range of uint8_t is undefined in
        // C++.
        if (v < 0 || v > 3)
            return note(number, eSeverity::kIgnored, "Example " + quoted(*w) + " is not 0 to 3");
        mExample = static_cast<uint8_t>(v);
    } else if (equalsNoCase(key, "Spectrum")) {
        // What the graph shows of the sound, then (optionally) its speed.
        if (words.empty() || words.size() > 2)
            return note(number, eSeverity::kIgnored, "Spectrum needs what is shown and a speed");
        spectrum::eShow show;
        const std::string what(words[0]);
        if (!spectrum::ReadShow(what.c_str(), show))
            return note(number, eSeverity::kIgnored,
                        "Spectrum " + quoted(words[0]) + " is none of Off, Input, Output and Both");
        // The speed is read into a local first. A wrong speed returns before mSpectrum is set, so
        // a faulty line changes neither of the two.
        std::optional<uint8_t> speed;
        if (words.size() == 2) {
            constexpr const char *kSpeeds[] = {"Fast", "Medium", "Slow"};
            for (uint8_t i = 0; i < 3; ++i)
                if (equalsNoCase(words[1], kSpeeds[i]))
                    speed = i;
            if (!speed)
                return note(number, eSeverity::kIgnored,
                            "Spectrum speed " + quoted(words[1]) + " is none of Fast, Medium and Slow");
        }
        mSpectrum = static_cast<uint8_t>(show);
        if (speed)
            mSpectrumSpeed = speed;
    } else if (startsWithNoCase(key, "Filter")) {
        return fenwaveFilterLine(number, key, words);
    } else {
        return note(number, eSeverity::kIgnored, "unknown Fenwave line " + quoted(body));
    }
    ++mUsed;
}

// "# Fenwave Filter n: Style constant-Q", "... Q 2.41" (the stored Q of a
// type whose filter line carries none), "... Depth 2.41" (a notch's).
void cPresetReader::fenwaveFilterLine(int number, std::string_view key, const std::vector<std::string_view> &words)
{
    double n = 0;
    std::string_view rest;
    // Skips the 6 letters of "Filter", which fenwaveLine has already matched. A key without a
    // number leaves an empty text, and leadingNumber refuses it.
    const std::string_view digits = trim(key.substr(6));
    if (!leadingNumber(digits, n, rest) || !rest.empty() || n != std::floor(n) || n < 1 || n > kBandCount)
        return note(number, eSeverity::kIgnored, "Fenwave filter number " + quoted(digits) + " is not 1 to 4");
    if (words.size() != 2 || !(equalsNoCase(words[0], "Style") || equalsNoCase(words[0], "Q") ||
                               equalsNoCase(words[0], "Depth")))
        return note(number, eSeverity::kIgnored, "a Fenwave filter line holds Style, Q or Depth and one value");
    // The file counts from 1, the arrays from 0. The range test above is what makes this a valid
    // index into mStyles and mStoredQ.
    const size_t index = static_cast<size_t>(n) - 1;
    double v = 0;
    if (!equalsNoCase(words[0], "Style")) {
        if (!leadingNumber(words[1], v, rest) || !rest.empty())
            return note(number, eSeverity::kIgnored, std::string(words[0]) + " " + quoted(words[1]) + " is not a number");
        const int32_t code = peq::qToCode(v);
        // The word on the line picks the range, as the filter's type may not be known yet.
        // placeFilters clamps once more to the range of the real type.
        const peq::sCodeRange range = equalsNoCase(words[0], "Depth") ? peq::kNotchQRange : peq::kBellQRange;
        if (!range.contains(code))
            return note(number, eSeverity::kIgnored, std::string(words[0]) + " " + quoted(words[1]) + " is outside " +
                                                         showQ(range.minimum) + " to " + showQ(range.maximum));
        mStoredQ[index] = code;
        ++mUsed;
        return;
    }
    uint8_t style = 0;
    if (equalsNoCase(words[1], "proportional-Q"))
        style = 0;
    else if (equalsNoCase(words[1], "constant-Q"))
        style = 1;
    else if (leadingNumber(words[1], v, rest) && rest.empty() && v == std::floor(v) && v >= 0 && v <= 255)
        style = static_cast<uint8_t>(v);
    else
        return note(number, eSeverity::kIgnored, "Style " + quoted(words[1]) + " is not a bell style");
    mStyles[index] = style;
    ++mUsed;
}

void cPresetReader::line(int number, std::string_view text)
{
    text = trim(text);
    if (text.empty())
        return;
    if (text.front() == '#') {
        std::string_view rest = trim(text.substr(1));
        // A blank must follow the tag, so "# Fenwaves" stays an ordinary comment. The size test
        // comes first and guards the index.
        if (startsWithNoCase(rest, kFenwaveTag) && rest.size() > kFenwaveTag.size() &&
            isBlank(rest[kFenwaveTag.size()]))
            fenwaveLine(number, trim(rest.substr(kFenwaveTag.size())));
        return; // any other comment
    }
    const size_t colon = text.find(':');
    const std::string_view key = colon == std::string_view::npos ? text : trim(text.substr(0, colon));
    if (colon != std::string_view::npos && equalsNoCase(key, "Preamp"))
        return preampLine(number, text.substr(colon + 1));
    if (colon != std::string_view::npos && startsWithNoCase(key, "Filter")) {
        const std::string_view label = trim(key.substr(6));
        // An empty label passes, so "Filter: ON PK ..." is accepted. The number itself is not
        // used: filters are counted in the order of their lines.
        bool digits = true;
        for (char c : label)
            digits = digits && c >= '0' && c <= '9';
        if (digits)
            return filterLine(number, text, text.substr(colon + 1));
    }
    note(number, eSeverity::kIgnored, "not a Preamp or Filter line: " + quoted(text));
}

sReadResult cPresetReader::read(std::string_view text)
{
    // Set before the first possible return, so a refused text also comes back with a flat state.
    mResult.state = flatState();
    if (text.size() > kMaxPresetBytes) {
        note(0, eSeverity::kRefused,
             "the file is larger than " + std::to_string(kMaxPresetBytes / 1024) + " KB: not a preset");
        return mResult;
    }
    // A UTF-8 byte order mark. Left in place it would be part of the first line, whose '#' or
    // keyword would then not be recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        // Counts line ends the way the main loop does, CR LF as one, so the number in the message
        // is the one the loop would give that line.
        int at = 1;
        for (size_t k = 0; k < nul; ++k)
            if (text[k] == '\n' || (text[k] == '\r' && (k + 1 >= text.size() || text[k + 1] != '\n')))
                ++at;
        note(at, eSeverity::kRefused, "a NUL byte: not a text file");
        return mResult;
    }
    // Lines end in LF, CR LF or a lone CR (old Mac files).
    int number = 0;
    size_t start = 0;
    // The comparison is <= so that an empty text still gets one pass. Each pass moves start beyond
    // end, and with no line end left end is text.size(), which ends the loop.
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        ++number;
        line(number, text.substr(start, end - start));
        start = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++start;
    }

    // Must wait for the last line: the choice of bands takes the filters together, and
    // formatPreset puts the "# Fenwave Filter" lines after the filters they belong to.
    placeFilters();
    // placeFilters adds its notes after those of the reading, so they are sorted back by line
    // here. The sort is stable: notes on the same line keep the order they were made in. A refusal
    // added below comes last.
    std::stable_sort(mResult.diagnostics.begin(), mResult.diagnostics.end(),
                     [](const sDiagnostic &a, const sDiagnostic &b) { return a.line < b.line; });
    if (mBypass)
        mResult.state.bypass = *mBypass;
    // A speed is stored only along with what the spectrum shows, so mSpectrum covers both here.
    // Display fields the file does not give keep their defaults.
    if (mResolution || mExample || mSpectrum) {
        mResult.state.hasDisplay = true;
        if (mSpectrum)
            mResult.state.display.spectrum = *mSpectrum;
        if (mSpectrumSpeed)
            mResult.state.display.spectrumSpeed = *mSpectrumSpeed;
        if (mResolution)
            mResult.state.display.resolution = *mResolution;
        if (mExample)
            mResult.state.display.example = *mExample;
    }

    if (mResult.tooManyFilters && !mOptions.keepFirstFour) {
        std::string message = std::to_string(mFilterCount) + " filters and the EQ has 4 bands: the file is not loaded";
        if (!mOptions.keepFirstFourOption.empty())
            message += " (" + mOptions.keepFirstFourOption + " loads the first four)";
        // Points at the fifth filter, the first that has no band. tooManyFilters guarantees that
        // the list has that entry.
        note(mResult.filters[kBandCount].line, eSeverity::kRefused, std::move(message));
    } else if (mUsed == 0) {
        note(0, eSeverity::kRefused,
             std::all_of(text.begin(), text.end(), [](char c) { return c == '\n' || isBlank(c); })
                 ? "the file is empty"
                 : "nothing in the file is a usable Preamp or Filter line");
    } else {
        mResult.loaded = true;
        return mResult;
    }
    // Reached on refusal only: the partly filled state is dropped, while the diagnostics and the
    // list of filters stay for the caller.
    mResult.state = flatState();
    return mResult;
}

} // namespace

// The starting point for reading: read fills its state from here and placeFilters takes each
// band's default values. Each band gets its own flat frequency; fields not set here keep the
// defaults of sEqState.
sEqState flatState()
{
    sEqState s;
    for (size_t b = 0; b < kBandCount; ++b) {
        s.bands[b].gain = 0;
        s.bands[b].frequency = peq::kFlatFrequencyCodes4[b];
        s.bands[b].q = peq::kFlatQCode;
        s.bands[b].type = peq::kBell;
        s.bands[b].style = 0;
    }
    return s;
}

// Limits that hold each band to its own frequency span whatever its type: frequencyForEveryType
// makes placeFilters use the span as it is instead of intersecting it with the type's range.
std::array<sBandLimits, kBandCount> knobLimits()
{
    std::array<sBandLimits, kBandCount> limits{};
    for (size_t b = 0; b < kBandCount; ++b) {
        limits[b].frequency = peq::kBandFrequencySpans4[b];
        limits[b].gain = peq::kGainRange;
        limits[b].frequencyForEveryType = true;
    }
    return limits;
}

sReadResult readPreset(std::string_view text, const sReadOptions &options)
{
    cPresetReader reader(options);
    return reader.read(text);
}

// Writes the text readPreset takes back. All the bands are written, in order and also when off, so
// the filter number equals the band number and matches the "# Fenwave Filter n" lines.
std::string formatPreset(const sEqState &state)
{
    std::string out = "# EQ preset written by Fenwave\n";
    out += "Preamp: " + gainText(state.level) + " dB\n";
    // Gathered apart and added after the last filter, which keeps the plain filter lines together.
    std::string extras;
    for (size_t b = 0; b < kBandCount; ++b) {
        const sBand &band = state.bands[b];
        const std::string tag = "# Fenwave Filter " + std::to_string(b + 1) + ": ";
        out += "Filter " + std::to_string(b + 1) + (peq::bandIsOff(band.style) ? ": OFF " : ": ON ") +
               std::string(nameOfType(band.type)) + " Fc " +
               frequencyText(band.frequency) + " Hz Gain " + gainText(band.gain) + " dB";
        if (band.type == peq::kNotch) {
            // Other readers get the conventional Q of the notch's width;
            // its depth is Fenwave's own.
            const double q = peq::frequencyCodeToHz(band.frequency) / notchWidthHz(notchDepth(band.q));
            out += " Q " + fixed(q, 2);
            extras += tag + "Depth " + qText(band.q) + "\n";
        } else if (usesQ(band.type)) {
            // A bell's own Q needs no extra line: the filter line carries it with as many decimals
            // as the code needs.
            out += " Q " + qText(band.q);
        } else if (band.q != peq::kFlatQCode) {
            // Kept for a later change of type.
            extras += tag + "Q " + qText(band.q) + "\n";
        }
        out += "\n";
        const uint8_t style = peq::bellStyle(band.style);
        if (style != 0)
            extras += tag + "Style " + (style == 1 ? std::string("constant-Q") : std::to_string(style)) + "\n";
    }
    out += extras;
    out += std::string("# Fenwave Bypass: ") + (state.bypass ? "ON" : "OFF") + "\n";
    if (state.hasDisplay) {
        out += std::string("# Fenwave Resolution: ") + (state.display.resolution == 3 ? "Low" : "High") + "\n";
        out += "# Fenwave Example: " + std::to_string(state.display.example) + "\n";
        constexpr const char *kSpeeds[] = {"Fast", "Medium", "Slow"};
        // The mask and the test of the speed keep the values within what can be named: a speed of
        // 3 or more is written as Medium.
        out += std::string("# Fenwave Spectrum: ") +
               spectrum::ShowStateWord(static_cast<spectrum::eShow>(state.display.spectrum & 3)) + " " +
               kSpeeds[state.display.spectrumSpeed < 3 ? state.display.spectrumSpeed : 1] + "\n";
    }
    return out;
}

// A bypassed EQ and a band that is off both take the bypass design, which still gets the band's
// type, frequency and Q. On false, out is left unchanged, so the caller must check the result
// before using it.
bool designBandForEq(const sBand &band, bool bypass, peq::FixedBiquad &out)
{
    const double hz = peq::frequencyCodeToHz(band.frequency);
    const double q = peq::qCodeToQ(band.q);
    peq::Biquad c;
    const bool ok = bypass || peq::bandIsOff(band.style)
                        ? peq::designBypass(band.type, hz, q, c)
                        : peq::designBand(band.type, peq::bellStyle(band.style), peq::gainCodeToDb(band.gain), hz,
                                          q, c);
    if (ok)
        out = peq::toFixed(c);
    return ok;
}

std::string describe(const sDiagnostic &diagnostic)
{
    // Anything that is neither clamped nor ignored reads as refused, so a new severity needs its
    // own case here.
    const char *severity = diagnostic.severity == eSeverity::kClamped   ? "clamped"
                           : diagnostic.severity == eSeverity::kIgnored ? "ignored"
                                                                        : "refused";
    if (diagnostic.line == 0)
        return std::string(severity) + ": " + diagnostic.message;
    return "line " + std::to_string(diagnostic.line) + " (" + severity + "): " + diagnostic.message;
}

} // namespace preset
