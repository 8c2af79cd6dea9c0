// The preset reader and writer: round trips, hand-written files, bad lines
// and files, the atomic write under a crash and a full disk, and keeping an
// unreadable state file aside.
#include "eq/eqpreset.h"

#include "eq/bandassign.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sched.h>
#include <signal.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using preset::eSeverity;

namespace {

// Codes from user units by the rules, written out here independently.
int gainCode(double db) { return static_cast<int>(std::lround(db * 256)); }
// There are 4608 codes to the octave, with code 0 at 4 Hz. 1000 Hz gives 4608 * log2(250) =
// 36706.3, so 36706; 70 Hz gives 19027.7, so 19028. The frequency must be above zero, since the
// logarithm of 0 is minus infinity and has no int value.
int freqCode(double hz) { return static_cast<int>(std::floor(4608 * std::log2(hz / 4) + 0.5)); }
// Q is stored in steps of 1/256, rounded to the nearest: 2.41 * 256 = 616.96 becomes 617, the code
// the tables below expect wherever a filter line gives no Q.
int qCode(double q) { return static_cast<int>(std::floor(q * 256 + 0.5)); }

// Binary mode keeps carriage returns and NUL bytes as they are on disk. A file that cannot be
// opened comes back as an empty string, so the callers compare with text that is not empty.
std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts the bytes straight into the named file, bypassing the writer under test, to set up old,
// broken or foreign files. The stream closes on return, so the text is in the file before the next
// step reads it.
void writeRaw(const fs::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Owns a private folder for one test and removes it with all its contents when the test ends, also
// when an ASSERT returns early. A forked child holds a copy of this object, so a child must leave
// through _exit: a normal return would run the destructor and delete the folder under the parent.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, which is why it gets a writable string
        // and why the path is taken from that string only afterwards.
        std::string t = (fs::temp_directory_path() / "fenwave-preset-XXXXXX").string();
        if (!mkdtemp(t.data()))
            ADD_FAILURE() << "mkdtemp failed";
        mPath = t;
    }
    // Removal does not follow symbolic links, so a link inside the folder goes without its target
    // being touched through it.
    ~TempDir() { fs::remove_all(mPath); }
    const fs::path &path() const { return mPath; }
    // Files of the folder other than the given ones (temporaries left over).
    std::vector<std::string> others(std::initializer_list<std::string> known) const
    {
        // Looks at the top level only and reports subfolders by name like files. The order is
        // whatever the directory iterator gives, so a caller should expect at most one name or
        // compare the count.
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(mPath)) {
            const std::string name = e.path().filename().string();
            if (std::find(known.begin(), known.end(), name) == known.end())
                out.push_back(name);
        }
        return out;
    }

private:
    fs::path mPath;
};

// A random state inside every range: the knobs' frequency spans, the types'
// Q ranges, the gain and level ranges.
preset::sEqState randomState(std::mt19937 &rng)
{
    // Both ends are included. The distribution is built anew for each draw, so the generator
    // passed in holds all the state that carries over from one draw to the next.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    preset::sEqState s;
    for (uint8_t b = 0; b < preset::kBandCount; ++b) {
        preset::sBand &band = s.bands[b];
        // The six known types are 0 to 5; PresetRanges below checks that type 6 is refused as
        // unknown.
        band.type = static_cast<uint8_t>(pick(0, 5));
        // Each band inside its knob's span, which holds for every type.
        const peq::sCodeRange f = peq::kBandFrequencySpans4[b];
        peq::sCodeRange q;
        // The Q range depends on the type just drawn, so it has to be looked up before the Q is
        // picked. This is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(peq::qRange(band.type, q), peq::eRangeStatus::kFound);
        band.frequency = static_cast<uint16_t>(pick(f.minimum, f.maximum));
        band.q = static_cast<uint16_t>(pick(q.minimum, q.maximum));
        // Gain is drawn for every type alike, so the round trip also demands that a gain survives
        // on a notch or a low-pass, whose filter lines elsewhere in these tests give none.
        band.gain = static_cast<int16_t>(pick(peq::kGainRange.minimum, peq::kGainRange.maximum));
        // About one band in four gets any byte from 0 to 255 as its style, the others 0 or 1. The
        // writer therefore has to preserve style values beyond the two ordinary ones.
        band.style = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, 1));
    }
    s.level = static_cast<int16_t>(pick(peq::kLevelRange.minimum, peq::kLevelRange.maximum));
    s.bypass = static_cast<uint8_t>(pick(0, 1));
    s.hasDisplay = pick(0, 1) == 1;
    // Without this flag the display keeps its defaults, as the writer puts out no display lines
    // then and the reader could not restore anything else. With it, the first value is 1 or 3 (3
    // reads as Low) and the second is the example, 0 to 3; the spectrum settings stay at their
    // defaults.
    if (s.hasDisplay)
        s.display = {static_cast<uint8_t>(pick(0, 1) ? 1 : 3), static_cast<uint8_t>(pick(0, 3))};
    return s;
}

} // namespace

// Sends each state through formatPreset and readPreset and compares the whole state, so a value
// rounded to too few decimals shows up as a code that is off by one.
TEST(PresetText, FiveHundredRandomStatesReadBackToTheSameCodes)
{
    // The fixed seed makes a failing state come up again on the next run.
    std::mt19937 rng(20261218);
    for (int i = 0; i < 500; ++i) {
        const preset::sEqState state = randomState(rng);
        const std::string text = preset::formatPreset(state);
        const preset::sReadResult r = preset::readPreset(text);
        ASSERT_TRUE(r.loaded) << text;
        // The streamed message is evaluated only when the check fails, that is when there is at
        // least one diagnostic, so front() is not reached on an empty list.
        EXPECT_TRUE(r.diagnostics.empty()) << text << preset::describe(r.diagnostics.front());
        ASSERT_EQ(r.state, state) << "state " << i << ":\n" << text;
    }
}

// Checks the exact text of the lines. Most of the searched strings begin with a newline, so each
// must start a line of its own and Preamp cannot be the first line of the file.
TEST(PresetText, WrittenFileIsTheCommonFormat)
{
    preset::sEqState s = preset::flatState();
    s.level = gainCode(-3.0);
    // The order in a band is gain, frequency, Q, type, style. Here that is 2.5 * 256 = 640, then
    // 69.99 Hz, Q 2.41, a bell, and style 1, which is written as constant-Q.
    s.bands[0] = {static_cast<int16_t>(gainCode(2.5)), 19027, 617, peq::kBell, 1};
    s.bands[1] = {static_cast<int16_t>(gainCode(-4.0)), 26007, 617, peq::kLowShelf, 0};
    const std::string text = preset::formatPreset(s);
    EXPECT_NE(text.find("\nPreamp: -3.0 dB\n"), std::string::npos) << text;
    // 70 Hz itself is code 19028: the flat band's 19027 needs two decimals.
    EXPECT_NE(text.find("\nFilter 1: ON PK Fc 69.99 Hz Gain 2.5 dB Q 2.41\n"), std::string::npos) << text;
    // A shelf has no Q: none is written, nor a Fenwave Q for the default.
    EXPECT_NE(text.find("\nFilter 2: ON LS Fc 200 Hz Gain -4.0 dB\n"), std::string::npos) << text;
    // This band holds the default Q code 617. A shelf with another value does get such a line:
    // code 512 is written as "Q 2.00" in AnotherReaderGetsTheSameFilters.
    EXPECT_EQ(text.find("Filter 2: Q"), std::string::npos) << text;
    EXPECT_NE(text.find("\n# Fenwave Filter 1: Style constant-Q\n"), std::string::npos) << text;
    // The bypass line is written even when bypass is off, unlike the display lines, which depend
    // on hasDisplay.
    EXPECT_NE(text.find("\n# Fenwave Bypass: OFF\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Resolution"), std::string::npos) << "no display lines unless asked for";
}

// One input text with the state it must give. Only the bands that differ from the flat state are
// listed, by index from 0, so a row also claims that the others stay untouched.
struct sHandCase {
    const char *what;
    std::string text;
    int level; // 1/256 dB
    std::vector<std::pair<size_t, preset::sBand>> bands; // band index and value; the rest stay flat
};

// Filters go to bands by frequency, not by the number in the text: with 8682, 23, 3000 and 150 Hz,
// the 23 Hz filter lands on band 0 and the 8682 Hz one on band 3. A width in octaves is turned
// into Q first: one octave gives sqrt(2) / 1 = 1.414, code 362, and half an octave gives 2.871,
// code 735. In the OFF row, the style for filter 3 reaches the 8000 Hz filter, because the bare
// OFF before it is not counted.
TEST(PresetText, HandWrittenFilesReadAsAUserExpects)
{
    const sHandCase cases[] = {
        {"the common example", "Preamp: -3.0 dB\nFilter 1: ON PK Fc 70 Hz Gain 2.5 dB Q 2.41\n"
                               "Filter 2: ON LS Fc 120 Hz Gain -4.0 dB\n",
         gainCode(-3.0),
         {{0, {int16_t(gainCode(2.5)), uint16_t(freqCode(70)), uint16_t(qCode(2.41)), peq::kBell, 0}},
          {1, {int16_t(gainCode(-4.0)), uint16_t(freqCode(120)), 617, peq::kLowShelf, 0}}}},
        {"mixed case and extra blanks; 1 kHz goes to LM", "  preamp :   -6 DB  \n\tfilter 1 :  on   pk  FC 1000 hz   GAIN +3 dB  q 1\n",
         gainCode(-6), {{1, {int16_t(gainCode(3)), uint16_t(freqCode(1000)), uint16_t(qCode(1)), peq::kBell, 0}}}},
        {"Filter: without numbers, in file order",
         "Filter: ON HSC Fc 80 Hz Gain 1 dB\nFilter: ON NO Fc 1000 Hz\nFilter: ON LPQ Fc 5000 Hz\n",
         0,
         {{0, {int16_t(gainCode(1)), uint16_t(freqCode(80)), 617, peq::kHighShelf, 0}},
          {1, {0, uint16_t(freqCode(1000)), 617, peq::kNotch, 0}},
          {2, {0, uint16_t(freqCode(5000)), 617, peq::kLowPass, 0}}}},
        {"the n-th filter line is filter n, whatever its number",
         "Filter 3: ON HP Fc 40 Hz\nFilter 1: ON LSC Fc 200 Hz Gain 2 dB\n", 0,
         {{0, {0, uint16_t(freqCode(40)), 617, peq::kHighPass, 0}},
          {1, {int16_t(gainCode(2)), uint16_t(freqCode(200)), 617, peq::kLowShelf, 0}}}},
        {"headphone order: the highest first",
         "Filter 1: ON PK Fc 8682 Hz Gain -4 dB Q 2\nFilter 2: ON PK Fc 23 Hz Gain 3 dB Q 0.8\n"
         "Filter 3: ON PK Fc 3000 Hz Gain 1 dB Q 1\nFilter 4: ON PK Fc 150 Hz Gain -1 dB Q 1.5\n",
         0,
         {{0, {int16_t(gainCode(3)), uint16_t(freqCode(23)), uint16_t(qCode(0.8)), peq::kBell, 0}},
          {1, {int16_t(gainCode(-1)), uint16_t(freqCode(150)), uint16_t(qCode(1.5)), peq::kBell, 0}},
          {2, {int16_t(gainCode(1)), uint16_t(freqCode(3000)), uint16_t(qCode(1)), peq::kBell, 0}},
          {3, {int16_t(gainCode(-4)), uint16_t(freqCode(8682)), uint16_t(qCode(2)), peq::kBell, 0}}}},
        {"two filters wanting one band: the next free band that holds it",
         "Filter 1: ON PK Fc 6000 Hz Gain 2 dB Q 1\nFilter 2: ON PK Fc 7000 Hz Gain 3 dB Q 1\n", 0,
         {{2, {int16_t(gainCode(2)), uint16_t(freqCode(6000)), 256, peq::kBell, 0}},
          {3, {int16_t(gainCode(3)), uint16_t(freqCode(7000)), 256, peq::kBell, 0}}}},
        {"CRLF line ends and a byte-order mark",
         "\xEF\xBB\xBFPreamp: -1.5 dB\r\nFilter 1: ON PK Fc 100 Hz Gain -2 dB Q 0.7\r\n", gainCode(-1.5),
         {{0, {int16_t(gainCode(-2)), uint16_t(freqCode(100)), uint16_t(qCode(0.7)), peq::kBell, 0}}}},
        {"CR line ends (old Mac files)", "Preamp: -1 dB\rFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\r\rFilter 2: ON PK Fc 500 Hz\r",
         gainCode(-1),
         {{0, {int16_t(gainCode(2)), uint16_t(freqCode(100)), 256, peq::kBell, 0}},
          {1, {0, uint16_t(freqCode(500)), 617, peq::kBell, 0}}}},
        {"comments, blank lines and attached units",
         "# my room\n\n# Filter 1: ON PK Fc 5 Hz\nFilter 1: ON PK Fc 2.5kHz Gain 4dB Q 2\n", 0,
         {{2, {int16_t(gainCode(4)), uint16_t(freqCode(2500)), uint16_t(qCode(2)), peq::kBell, 0}}}},
        {"BW Oct: Q = sqrt(2^N) / (2^N - 1)", "Filter 1: ON PK Fc 100 Hz Gain 3 dB BW Oct 1\n"
                                              "Filter 2: ON PK Fc 1000 Hz Gain -3 dB BW Oct 0.5\n", 0,
         {{0, {int16_t(gainCode(3)), uint16_t(freqCode(100)), uint16_t(qCode(std::sqrt(2.0) / 1.0)), peq::kBell, 0}},
          {1, {int16_t(gainCode(-3)), uint16_t(freqCode(1000)),
               uint16_t(qCode(std::sqrt(std::sqrt(2.0)) / (std::sqrt(2.0) - 1))), peq::kBell, 0}}}},
        {"placeholders take no band and do not count",
         "Filter 1: ON None\nFilter 2: OFF\nFilter 3: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 4: OFF None\n"
         "Filter 5: ON PK Fc 300 Hz Gain 2 dB Q 1\nFilter 6: OFF\nFilter 7: ON None\n", 0,
         {{0, {int16_t(gainCode(1)), uint16_t(freqCode(100)), 256, peq::kBell, 0}},
          {1, {int16_t(gainCode(2)), uint16_t(freqCode(300)), 256, peq::kBell, 0}}}},
        {"the comma form: frequency, gain, Q", "Filter 1: ON PK Fc 56.46, -2.5, 1.35\nFilter 2: ON PK Fc 700,1,2\n", 0,
         {{0, {int16_t(gainCode(-2.5)), uint16_t(freqCode(56.46)), uint16_t(qCode(1.35)), peq::kBell, 0}},
          {1, {int16_t(gainCode(1)), uint16_t(freqCode(700)), uint16_t(qCode(2)), peq::kBell, 0}}}},
        {"OFF keeps every value with the band switched off (a bare OFF is a placeholder)",
         "Filter 1: OFF LS Fc 100 Hz Gain 6 dB\nFilter 2: OFF NO Fc 900 Hz\nFilter 3: OFF\n"
         "Filter 4: OFF PK Fc 8000 Hz Gain -3 dB Q 1\n# Fenwave Filter 3: Style constant-Q\n", 0,
         {{0, {int16_t(gainCode(6)), uint16_t(freqCode(100)), 617, peq::kLowShelf, peq::kBandOffFlag}},
          {1, {0, uint16_t(freqCode(900)), 617, peq::kNotch, peq::kBandOffFlag}},
          {2, {int16_t(gainCode(-3)), uint16_t(freqCode(8000)), uint16_t(qCode(1)), peq::kBell,
               uint8_t(peq::kBandOffFlag | 1)}}}},
        {"Fenwave's own lines in any case follow their filter to its band",
         "Filter 1: ON PK Fc 300 Hz Gain 1 dB Q 1\n#  FENWAVE filter 1: style Constant-Q\n", 0,
         {{1, {int16_t(gainCode(1)), uint16_t(freqCode(300)), uint16_t(qCode(1)), peq::kBell, 1}}}},
    };
    for (const sHandCase &c : cases) {
        SCOPED_TRACE(c.what);
        const preset::sReadResult r = preset::readPreset(c.text);
        ASSERT_TRUE(r.loaded);
        // Every row must read without a single note, so odd spacing, placeholders and foreign line
        // ends have to be accepted silently. Each note found is printed as its own failure.
        for (const auto &d : r.diagnostics)
            ADD_FAILURE() << preset::describe(d);
        EXPECT_EQ(r.state.level, c.level);
        // Starting from the flat state means that a filter placed on the wrong band fails twice,
        // on the band it should have and on the one it took.
        preset::sEqState expected = preset::flatState();
        for (const auto &[band, value] : c.bands)
            expected.bands[band] = value;
        for (size_t b = 0; b < preset::kBandCount; ++b)
            EXPECT_EQ(r.state.bands[b], expected.bands[b]) << "band " << b;
    }
}

// Only a comment that begins with the word Fenwave counts as one of the program's own lines. The
// last line of the text merely mentions it later on and must pass as an ordinary comment, without
// a note.
TEST(PresetText, FenwaveLinesCarryBypassAndTheDisplay)
{
    const auto r = preset::readPreset("Preamp: 0 dB\n# Fenwave Bypass: ON\n# Fenwave Resolution: Low\n"
                                      "# Fenwave Example: 2\n# a comment about Fenwave\n");
    ASSERT_TRUE(r.loaded);
    EXPECT_TRUE(r.diagnostics.empty());
    EXPECT_EQ(r.state.bypass, 1);
    EXPECT_TRUE(r.state.hasDisplay);
    // Low is stored as 3 and the example as its number. The extra parentheses keep the macro from
    // taking the comma inside the braces as one between its arguments.
    EXPECT_EQ(r.state.display, (preset::sDisplay{3, 2}));
}

// The Spectrum line: what is shown and, optionally, the speed; written
// for every choice, read back to it; a line that names neither is ignored
// with a note.
TEST(PresetText, SpectrumLineCarriesWhatIsShownAndItsSpeed)
{
    // What is shown and the speed are the stored codes. A row with a note expects 2 and 1, the
    // defaults, since its line is to change nothing.
    struct sCase {
        const char *line;
        uint8_t spectrum, speed;
        const char *note; // part of the note, or "" for none
    } cases[] = {
        {"# Fenwave Spectrum: Both Slow", 3, 2, ""},
        {"# Fenwave Spectrum: off", 0, 1, ""},
        {"# Fenwave Spectrum: INPUT fast", 1, 0, ""},
        {"# Fenwave Spectrum: Loud", 2, 1, "none of Off, Input, Output and Both"},
        {"# Fenwave Spectrum: Input Quick", 2, 1, "none of Fast, Medium and Slow"},
        {"# Fenwave Spectrum:", 2, 1, "needs what is shown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The Preamp line keeps the file loadable when the Spectrum line is ignored; a file with
        // no usable line at all is refused.
        const auto r = preset::readPreset(std::string("Preamp: 0 dB\n") + c.line + "\n");
        ASSERT_TRUE(r.loaded);
        // The row "Input Quick" shows that a line is taken whole or not at all: Input alone would
        // give 1, but the bad speed word leaves the default 2 in place.
        EXPECT_EQ(r.state.display.spectrum, c.spectrum);
        EXPECT_EQ(r.state.display.spectrumSpeed, c.speed);
        // Tests the first character of the note, which is the terminating zero for the rows that
        // expect none.
        if (*c.note) {
            ASSERT_EQ(r.diagnostics.size(), 1u);
            EXPECT_NE(r.diagnostics[0].message.find(c.note), std::string::npos) << r.diagnostics[0].message;
        } else {
            EXPECT_TRUE(r.diagnostics.empty());
            // A usable Spectrum line is enough to mark the display settings as present, without a
            // Resolution or Example line.
            EXPECT_TRUE(r.state.hasDisplay);
        }
    }
    // Covers all 4 * 3 = 12 combinations, so the default choice must survive the round trip too.
    for (uint8_t show = 0; show < 4; ++show)
        for (uint8_t speed = 0; speed < 3; ++speed) {
            preset::sEqState state = preset::flatState();
            // Without this flag the writer leaves the display lines out and the reader would
            // return the defaults, whatever is set below.
            state.hasDisplay = true;
            state.display.spectrum = show;
            state.display.spectrumSpeed = speed;
            const auto r = preset::readPreset(preset::formatPreset(state));
            EXPECT_TRUE(r.diagnostics.empty());
            EXPECT_EQ(r.state.display, state.display) << preset::formatPreset(state);
        }
}

// Shared by two tables: lines that are reported while the file still loads, and files refused as a
// whole.
struct sBadLine {
    const char *what;
    std::string text;
    // Counted from 1, with blank lines and comments included. 0 means that the diagnostic is about
    // the whole file.
    int line;
    eSeverity severity;
    const char *message; // a part of the message
};

// A clamped value is replaced by one the band or type allows, and the message names both. For a
// notch the comparison is by width: Q 30 at 1000 Hz is 1000 / 30 = 33.3 Hz wide and becomes depth
// 1 with 38.2 Hz, while Q 5 is 200 Hz wide and becomes depth 3 with 107.0 Hz. In the 5 kHz row
// only bands 3 and 4 reach that high and the other two filters take them, so the first is moved
// down to band 2's limit of 2000 Hz.
TEST(PresetText, EveryUnusableLineIsReportedWithItsLineNumber)
{
    const sBadLine cases[] = {
        {"unknown type", "Preamp: -1 dB\nFilter 1: ON XX Fc 100 Hz\n", 2, eSeverity::kIgnored,
         "unknown filter type \"XX\""},
        {"Fc not a number", "Filter 1: ON PK Fc 1,5 Hz Gain 1 dB\nPreamp: 0 dB\n", 1, eSeverity::kIgnored,
         "Fc \"1,5\" is not a number"},
        {"Gain not a number", "\n\nFilter 1: ON PK Fc 100 Hz Gain loud\n", 3, eSeverity::kIgnored,
         "Gain \"loud\" is not a number"},
        {"Q not a number", "Filter 1: ON PK Fc 100 Hz Q nan\n", 1, eSeverity::kIgnored, "Q \"nan\" is not a number"},
        {"Preamp not a number", "Preamp: -3,0 dB\nFilter 1: ON PK Fc 100 Hz\n", 1, eSeverity::kIgnored,
         "Preamp \"-3,0\" is not a number"},
        {"no Fc", "Filter 1: ON PK Gain 3 dB\n", 1, eSeverity::kIgnored, "no Fc"},
        {"no type", "Filter 1: ON\nPreamp: 0 dB\n", 1, eSeverity::kIgnored, "no type"},
        {"unknown word", "Filter 1: ON PK Fc 100 Hz Slope 2\n", 1, eSeverity::kIgnored, "unknown word \"Slope\""},
        {"BW without Oct", "Filter 1: ON PK Fc 100 Hz BW 2\n", 1, eSeverity::kIgnored, "not followed by Oct"},
        {"BW Oct of no width", "Filter 1: ON PK Fc 100 Hz BW Oct 0\n", 1, eSeverity::kIgnored,
         "not a width of 0 to 20 octaves"},
        {"Q and BW", "Filter 1: ON PK Fc 100 Hz Q 1 BW Oct 1\n", 1, eSeverity::kIgnored, "Q (or BW) is given twice"},
        {"Q of a shelf", "Filter 1: ON LSC Fc 100 Hz Gain 3 dB Q 0.7\n", 1, eSeverity::kIgnored,
         "Q not used: a low shelf has no Q in Fenwave"},
        {"Q of a high-pass", "Filter 1: ON HPQ Fc 100 Hz Q 0.7\n", 1, eSeverity::kIgnored,
         "Q not used: a high-pass has no Q in Fenwave"},
        {"a narrow notch from another tool", "Filter 1: ON NO Fc 1000 Hz Q 30\n", 1, eSeverity::kClamped,
         "notch Q 30.000 (a -3 dB width of 33.3 Hz) set to depth 1 (38.2 Hz wide)"},
        {"a wide notch from another tool", "Filter 1: ON NO Fc 1000 Hz Q 5\n", 1, eSeverity::kClamped,
         "set to depth 3 (107.0 Hz wide)"},
        {"a comma form of two numbers", "Filter 1: ON PK Fc 100, 3\n", 1, eSeverity::kIgnored,
         "Fc \"100,\" is not a number"},
        {"a value twice", "Filter 1: ON PK Fc 100 Hz Fc 200 Hz\n", 1, eSeverity::kIgnored, "Fc is given twice"},
        {"unknown line", "Preamp: 0 dB\nChannel: L\n", 2, eSeverity::kIgnored, "not a Preamp or Filter line"},
        {"second Preamp", "Preamp: 0 dB\nPreamp: -2 dB\n", 2, eSeverity::kIgnored, "a second Preamp line"},
        {"gain above the range", "Filter 1: ON PK Fc 100 Hz Gain 12 dB\n", 1, eSeverity::kClamped,
         "Gain 12.00 dB is outside -10.0 dB to 10.0 dB for a bell on band 1: set to 10.0 dB"},
        {"frequency below the range", "Filter 1: ON PK Fc 10 Hz\n", 1, eSeverity::kClamped,
         "set to 20 Hz"},
        {"a frequency no free band holds", "Filter 1: ON PK Fc 5 kHz\nFilter 2: ON PK Fc 6 kHz\nFilter 3: ON PK Fc 7 kHz\n",
         1, eSeverity::kClamped, "Fc 5000.00 Hz is outside 119.98 Hz to 2000 Hz for a bell on band 2 (no free band holds it): set to 2000 Hz"},
        // Far too large for fixed-point text: the message still says what was given.
        {"a huge frequency", "Filter 1: ON PK Fc 1e300 Hz\n", 1, eSeverity::kClamped,
         "Fc 1.00e+300 Hz is outside 1499.8 Hz to 20001 Hz for a bell on band 4 (no free band holds it): set to 20001 Hz"},
        {"a huge gain", "Filter 1: ON PK Fc 100 Hz Gain -1e300 dB\n", 1, eSeverity::kClamped,
         "Gain -1.00e+300 dB is outside"},
        {"Fenwave notch depth above 3.5", "Filter 1: ON NO Fc 100 Hz\n# Fenwave Filter 1: Depth 6\n", 2,
         eSeverity::kIgnored, "Depth \"6\" is outside 0.00 to 3.50"},
        {"Preamp outside the level range", "Preamp: -40 dB\n", 1, eSeverity::kClamped, "set to -30.0 dB"},
        {"bad Fenwave line", "Preamp: 0 dB\n# Fenwave Bypass: maybe\n", 2, eSeverity::kIgnored,
         "neither ON nor OFF"},
        {"Fenwave filter number", "Preamp: 0 dB\n# Fenwave Filter 7: Style 1\n", 2, eSeverity::kIgnored,
         "not 1 to 4"},
    };
    for (const sBadLine &c : cases) {
        SCOPED_TRACE(c.what);
        // A usable line at the end: a bad line does not refuse a file that has one.
        const preset::sReadResult r = preset::readPreset(c.text + "# Fenwave Bypass: OFF\n");
        EXPECT_TRUE(r.loaded);
        // Exactly one note is allowed, so an error must not set off further notes about the same
        // line. The text of each row must end in a newline, or the line added above would run into
        // the row's last one.
        ASSERT_EQ(r.diagnostics.size(), 1u);
        EXPECT_EQ(r.diagnostics[0].line, c.line);
        EXPECT_EQ(r.diagnostics[0].severity, c.severity);
        EXPECT_NE(r.diagnostics[0].message.find(c.message), std::string::npos) << "[" << r.diagnostics[0].message << "]";
    }
}

// The position of a filter line matters even when the line is unusable: it goes on counting, so
// the filters after it keep the bands they would have had.
TEST(PresetText, AnIgnoredFilterLineKeepsItsBandFlat)
{
    const auto r = preset::readPreset("Filter 1: ON XX Fc 100 Hz\nFilter 2: ON PK Fc 800 Hz Gain 5 dB\n");
    ASSERT_TRUE(r.loaded);
    // 800 Hz lies above band 0's span, which ends at 200 Hz, so this part would hold even without
    // the place being kept. The 150 Hz case below tells the two apart, as both bands can hold it.
    EXPECT_EQ(r.state.bands[0], preset::flatState().bands[0]);
    EXPECT_EQ(r.state.bands[1].frequency, freqCode(800));
    EXPECT_EQ(r.state.bands[1].gain, gainCode(5));
    // The ignored line still holds its place: filter 2 at 150 Hz stays on
    // LM, which holds it, though LF is free too.
    const auto kept = preset::readPreset("Filter 1: ON XX Fc 100 Hz\nFilter 2: ON PK Fc 150 Hz Gain 5 dB\n");
    EXPECT_EQ(kept.state.bands[1].frequency, freqCode(150));
    EXPECT_EQ(kept.state.bands[0], preset::flatState().bands[0]);
}

// One refused file must leave no partial result, even when it starts with good lines: the binary
// row has a usable Preamp before the NUL on its second line. That row passes its length, 13 + 7 =
// 20 bytes, because a plain C string would end at the NUL.
TEST(PresetText, FilesThatCannotBeUsedAreRefusedWhole)
{
    const sBadLine cases[] = {
        {"empty", "", 0, eSeverity::kRefused, "the file is empty"},
        {"blank lines", "\n \r\n\t\n", 0, eSeverity::kRefused, "the file is empty"},
        {"only comments", "# nothing\n# here\n", 0, eSeverity::kRefused, "nothing in the file is a usable"},
        {"not a preset", "hello world\n", 0, eSeverity::kRefused, "nothing in the file is a usable"},
        {"binary", std::string("Preamp: 1 dB\nFil\0ter", 20), 2, eSeverity::kRefused, "a NUL byte"},
        {"five filters", "Filter 1: ON PK Fc 100 Hz Gain 3 dB\nFilter: ON PK Fc 200 Hz\nFilter: ON PK Fc 300 Hz\n"
                         "Filter: ON PK Fc 400 Hz\nFilter: ON PK Fc 500 Hz\n",
         5, eSeverity::kRefused, "5 filters and the EQ has 4 bands: the file is not loaded (--keep-first-four"},
        {"too large", std::string(preset::kMaxPresetBytes + 1, '#'), 0, eSeverity::kRefused, "larger than"},
    };
    for (const sBadLine &c : cases) {
        SCOPED_TRACE(c.what);
        const preset::sReadResult r = preset::readPreset(c.text);
        EXPECT_FALSE(r.loaded);
        EXPECT_EQ(r.state, preset::flatState()) << "nothing of a refused file reaches the state";
        // back() on an empty list is undefined, so the test has to stop here when nothing was
        // reported.
        ASSERT_FALSE(r.diagnostics.empty());
        // The refusal must be the last diagnostic, whatever notes about single lines come before
        // it.
        const preset::sDiagnostic &d = r.diagnostics.back();
        EXPECT_EQ(d.line, c.line);
        EXPECT_EQ(d.severity, c.severity);
        EXPECT_NE(d.message.find(c.message), std::string::npos) << d.message;
    }
}

// The same six lines are read with three sets of options: refused with a hint, refused without
// one, and loaded with the first four kept.
TEST(PresetText, MoreThanFourFiltersLoadOnlyWhenTheFirstFourAreToBeKept)
{
    const std::string six = "Filter 1: ON PK Fc 100 Hz\nFilter 2: ON PK Fc 1000 Hz\nFilter 3: ON PK Fc 3000 Hz\n"
                            "Filter 4: ON PK Fc 12000 Hz\nFilter 5: ON PK Fc 500 Hz\nFilter 6: ON XX\n";
    preset::sReadOptions dialog;
    // This text goes into the refusal message, so that each caller can name its own way to keep
    // the filters. The default names the command-line option, as the five-filter row above shows.
    dialog.keepFirstFourOption = "\"Keep the first four\"";
    const auto refused = preset::readPreset(six, dialog);
    EXPECT_FALSE(refused.loaded);
    // This flag tells a caller that the number of filters was the reason, so it can offer to keep
    // four without searching the message text.
    EXPECT_TRUE(refused.tooManyFilters);
    // All six are listed, including the last with its unknown type, each with its source line and
    // its text without the line end. A caller can thus show what would be kept and what dropped.
    ASSERT_EQ(refused.filters.size(), 6u);
    EXPECT_EQ(refused.filters[3].text, "Filter 4: ON PK Fc 12000 Hz");
    EXPECT_EQ(refused.filters[3].line, 4);
    EXPECT_NE(refused.diagnostics.back().message.find("\"Keep the first four\" loads the first four"),
              std::string::npos);
    // A reader with no way to keep them (the saved state) names none.
    preset::sReadOptions none;
    // With no option to name, the message ends after the plain statement, so the whole text can be
    // compared here.
    none.keepFirstFourOption.clear();
    EXPECT_EQ(preset::readPreset(six, none).diagnostics.back().message,
              "6 filters and the EQ has 4 bands: the file is not loaded");

    // Only this switch changes; the text and the other options are those of the refused read.
    dialog.keepFirstFour = true;
    const auto kept = preset::readPreset(six, dialog);
    ASSERT_TRUE(kept.loaded);
    const double kept4[] = {100, 1000, 3000, 12000};
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(kept.state.bands[b].frequency, freqCode(kept4[b]));
    // The sixth line has an unknown type, yet it must be reported as one filter too many: lines
    // beyond the fourth filter are not examined for other errors.
    ASSERT_EQ(kept.diagnostics.size(), 2u) << "lines 5 and 6 are reported, not parsed";
    EXPECT_EQ(kept.diagnostics[0].line, 5);
    EXPECT_EQ(kept.diagnostics[1].line, 6);
    EXPECT_NE(kept.diagnostics[1].message.find("more filters"), std::string::npos);
}

TEST(PresetText, BandLimitsNarrowTheRanges)
{
    // Knobs spanning the EQ's whole range on bands 2 to 4, 20-200 Hz on band 1.
    preset::sReadOptions knobs;
    // Taken by reference, so that the defaults in the options are really replaced. The tests below
    // then depend on the limits set here, not on the default knob spans.
    for (auto &l : knobs.limits)
        l = preset::sBandLimits{};
    // 20 Hz is 4608 * log2(5) = 10699 and 200 Hz is 4608 * log2(50) = 26007.
    knobs.limits[0].frequency = {10699, 26007};
    const auto r = preset::readPreset("Filter 1: ON PK Fc 1000 Hz\n", knobs);
    ASSERT_TRUE(r.loaded);
    // 1000 Hz is code 36706, above the 26007 where band 0 now ends. A filter moved to another band
    // keeps its frequency, so no note is due.
    EXPECT_EQ(r.state.bands[1].frequency, freqCode(1000)) << "to the next band that holds it";
    EXPECT_TRUE(r.diagnostics.empty());
    // This allows -1 dB to 1 dB. The 3 dB asked for below is code 768 and is cut to 256, with one
    // note.
    knobs.limits[0].gain = {-256, 256};
    const auto g = preset::readPreset("Filter 1: ON PK Fc 100 Hz Gain 3 dB\n", knobs);
    EXPECT_EQ(g.state.bands[0].gain, 256);
    ASSERT_EQ(g.diagnostics.size(), 1u);
    EXPECT_EQ(g.diagnostics[0].severity, eSeverity::kClamped);

    // A shelf below the shelf table's 30 Hz: clamped by the table, unless the
    // knob's span is the band's range for every type (the default).
    const char shelf[] = "Filter 1: ON LS Fc 20 Hz\n";
    // 13395 is 30 Hz, from 4608 * log2(7.5). The knob would allow 10699, that is 20 Hz, but the
    // table for shelves is the narrower of the two and decides.
    EXPECT_EQ(preset::readPreset(shelf, knobs).state.bands[0].frequency, 13395);
    // With this set, the knob's span is used for a shelf as well, so 20 Hz stays at 10699 and
    // nothing is reported. The 1 dB gain limit is still in force but has no effect, as the line
    // gives no gain.
    knobs.limits[0].frequencyForEveryType = true;
    const auto kept = preset::readPreset(shelf, knobs);
    EXPECT_EQ(kept.state.bands[0].frequency, 10699);
    EXPECT_TRUE(kept.diagnostics.empty());
    // Reading without options gives the same state, which ties the defaults to the behaviour just
    // set up by hand.
    EXPECT_EQ(preset::readPreset(shelf).state, kept.state);
}

// A filter first tries the band of its own position: 150 and 130 Hz both fit bands 0 and 1, so
// they stay in file order. With 100, 150 and 180 Hz, the third fits only the two bands already
// taken, so it goes to band 2 and is clamped. Of four filters from 20000 down to 17000 Hz only
// band 3 can hold any; the last is in its own place there, and the others are spread over bands 2,
// 1 and 0 by falling frequency.
TEST(BandAssignment, EachFilterGoesToABandThatHoldsIt)
{
    const auto &spans = peq::kBandFrequencySpans4;
    const std::array<peq::sCodeRange, 4> knobs = {spans[0], spans[1], spans[2], spans[3]};
    struct sCase {
        const char *what;
        std::vector<double> hz;
        std::vector<int> bands;    // expected band of each filter
        std::vector<bool> clamped; // expected clamping of each
    };
    const sCase cases[] = {
        {"in their own bands", {70, 500, 2500, 7000}, {0, 1, 2, 3}, {false, false, false, false}},
        {"own band wins over the frequency order", {150, 130}, {0, 1}, {false, false}},
        {"reversed", {8682, 3000, 500, 23}, {3, 2, 1, 0}, {false, false, false, false}},
        {"a taken band passes to the nearest free one", {100, 150, 180}, {0, 1, 2}, {false, false, true}},
        {"one fits, the rest as little moved as can be", {20000, 19000, 18000, 17000}, {2, 1, 0, 3}, {true, true, true, false}},
        {"below everything", {10}, {0}, {true}},
        {"above everything", {30000}, {3}, {true}},
    };
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> codes;
        for (double hz : c.hz)
            codes.push_back(freqCode(hz));
        const auto got = preset::assignBands(codes, knobs);
        ASSERT_EQ(got.size(), c.hz.size());
        std::set<int> used;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].band, c.bands[i]) << c.hz[i] << " Hz";
            EXPECT_EQ(got[i].clamped, c.clamped[i]) << c.hz[i] << " Hz";
            // Derives the flag a second time from the band's span and the code that was asked for,
            // so a wrong entry in the table cannot agree with a wrong flag unnoticed.
            EXPECT_EQ(got[i].clamped, !knobs[got[i].band].contains(codes[i])) << c.hz[i] << " Hz";
            used.insert(got[i].band);
        }
        // A set drops duplicates, so equal sizes prove that no band was given to two filters.
        EXPECT_EQ(used.size(), got.size()) << "one filter a band";
    }
}

// Checks the conversions and range tables that the reader builds on, with plain numbers. The range
// object is reused, so each look at its limits has to follow directly on a lookup that returned
// kFound.
TEST(PresetRanges, CodesFromUnitsFollowTheRules)
{
    // The program's frequency codes convert back to themselves.
    for (int code : {10699, 13395, 19027, 19915, 22610, 26007, 30615, 32098, 36707, 39401, 39831, 41314, 42797,
                     45922, 49642, 50530, 52014, 56622})
        EXPECT_EQ(peq::frequencyHzToCode(peq::frequencyCodeToHz(static_cast<uint16_t>(code))), code);
    EXPECT_EQ(peq::frequencyHzToCode(1000), 36706); // 4608 log2(250) = 36706.3
    // 0 Hz has no finite logarithm. The smallest int32_t stands for it and lies below any real
    // range.
    EXPECT_EQ(peq::frequencyHzToCode(0), INT32_MIN);
    EXPECT_EQ(peq::gainDbToCode(-10), -2560);
    EXPECT_EQ(peq::gainDbToCode(2.5), 640);
    EXPECT_EQ(peq::qToCode(2.41), 617);
    peq::sCodeRange r;
    EXPECT_EQ(peq::frequencyRange(4, 3, peq::kHighShelf, r), peq::eRangeStatus::kFound);
    EXPECT_EQ(r.minimum, 36707);
    // 6 is the first number past the known types. The two checks after it cover a band count
    // without a table and band index 4, one past the last of four.
    EXPECT_EQ(peq::frequencyRange(4, 3, 6, r), peq::eRangeStatus::kUnknownType);
    EXPECT_EQ(peq::shelfFrequencyRange(3, 0, r), peq::eRangeStatus::kUnknownBandCount);
    EXPECT_EQ(peq::shelfFrequencyRange(4, 4, r), peq::eRangeStatus::kBandOutOfRange);
    EXPECT_EQ(peq::qRange(peq::kNotch, r), peq::eRangeStatus::kFound);
    // 896 is 3.5 * 256, the same limit of 3.50 that the message for too large a notch depth gives.
    EXPECT_EQ(r.maximum, 896);
}

// ---- files ----------------------------------------------------------------------------

TEST(PresetFile, AtomicWriteReplacesAndLeavesNoTemporary)
{
    // The first write creates the file and the second replaces it, so both paths through the
    // writer are run.
    TempDir dir;
    const fs::path file = dir.path() / "last.txt";
    ASSERT_TRUE(preset::writeFileAtomically(file.string(), "one\n").ok);
    EXPECT_EQ(readAll(file), "one\n");
    // Set between the two writes: replacing a file by renaming another over it would otherwise
    // bring in the permissions of the temporary file.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const auto r = preset::writeFileAtomically(file.string(), "two\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readAll(file), "two\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "a replaced file keeps its permissions";
    EXPECT_TRUE(dir.others({"last.txt"}).empty());

    // The folder "no" does not exist, so there is nowhere to put even the temporary file. The
    // writer has to report this with the system's error number and not create the folder.
    const auto missing = preset::writeFileAtomically((dir.path() / "no" / "x.txt").string(), "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);
}

// A state file kept elsewhere and linked into the configuration folder (as
// dot-file managers do) stays linked: the file it names gets the new text.
TEST(PresetFile, AtomicWriteThroughALinkReplacesTheLinkedFile)
{
    TempDir dir;
    fs::create_directories(dir.path() / "kept");
    fs::create_directories(dir.path() / "config");
    const fs::path target = dir.path() / "kept" / "last.txt";
    const fs::path link = dir.path() / "config" / "last.txt";
    writeRaw(target, "one\n");
    // A relative target is resolved from the folder that holds the link, so ../kept leads from
    // config to its neighbour.
    fs::create_symlink("../kept/last.txt", link);
    const auto r = preset::writeFileAtomically(link.string(), "two\n");
    ASSERT_TRUE(r.ok) << r.message;
    // Renaming onto the link's own path would put a regular file in its place and leave the old
    // text in the target. This check and the next one rule that out.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readAll(target), "two\n");
    EXPECT_TRUE(dir.others({"kept", "config"}).empty());
    for (const auto &e : fs::directory_iterator(dir.path() / "kept"))
        EXPECT_EQ(e.path().filename(), "last.txt") << "no temporary left beside the linked file";
}

TEST(PresetFile, AFailedWriteLeavesTheOldFileAndIsReported)
{
    TempDir dir;
    const fs::path file = dir.path() / "last.txt";
    writeRaw(file, "old state\n");
    preset::sWriteSeams seams;
    // Makes the write step fail with this error number, so that the handling of a full disk can be
    // tested on any machine without filling one.
    seams.failWrite = ENOSPC;
    const auto r = preset::writeFileAtomically(file.string(), "new state\n", &seams);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ENOSPC);
    // The message has to carry both the system's reason and the path, so a user can tell which
    // file was not saved.
    EXPECT_NE(r.message.find("No space left on device"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(file.string()), std::string::npos) << r.message;
    EXPECT_EQ(readAll(file), "old state\n");
    EXPECT_TRUE(dir.others({"last.txt"}).empty()) << "the temporary file is removed";
}

namespace {

// Runs in the forked child as the writer's beforeRename hook. The byte tells the parent that the
// new text is written but not yet renamed; the function then holds the child at that point. The
// context must point to the pipe's write end and stay valid for as long as the hook runs.
void signalAndWait(void *context)
{
    const int fd = *static_cast<int *>(context);
    const char c = 'x';
    (void)!write(fd, &c, 1);
    // pause returns after a handled signal, so the loop puts the child back to sleep and the
    // rename stays out of reach.
    for (;;)
        pause(); // killed here, between the write and the rename
}

// Waits up to 30 s for a byte on fd.
bool waitForByte(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    // poll also reports a closed pipe as ready. The read then returns 0 and the result is false,
    // so a child that dies early is noticed at once and not after the full wait. Polling first
    // keeps the read from blocking without limit.
    return poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 1;
}

} // namespace

// The pipe orders the two processes: the child stops inside the writer, the parent waits for its
// byte, kills it, and only then looks at the files.
TEST(PresetFile, AProcessKilledBetweenWriteAndRenameLeavesTheOldFile)
{
    TempDir dir;
    const fs::path file = dir.path() / "last.txt";
    writeRaw(file, "old state\n");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        preset::sWriteSeams seams;
        seams.beforeRename = signalAndWait;
        // Refers to a local of the child's own copy of this stack frame, which lives on because
        // the writer does not return.
        seams.context = &pipeFds[1];
        preset::writeFileAtomically(file.string(), "new state\n", &seams);
        // _exit also skips the destructors, so the child cannot remove the folder that the parent
        // still needs. Exit code 3 would fail the WIFSIGNALED check.
        _exit(3); // not reached: the seam waits to be killed
    }
    // The parent must give up its copy of the write end, or the pipe would stay open after the
    // child's death and the wait below would run to its limit.
    close(pipeFds[1]);
    const bool atSeam = waitForByte(pipeFds[0]);
    close(pipeFds[0]);
    // The child is killed and collected before atSeam is checked, so a failed check cannot leave
    // it sleeping behind the test run.
    kill(child, SIGKILL);
    int status = 0;
    // Once collected, the child's process number no longer belongs to a process. The next save
    // relies on this when it judges the left-over temporary file.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(atSeam) << "the child never reached the seam";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readAll(file), "old state\n");
    const auto left = dir.others({"last.txt"});
    ASSERT_EQ(left.size(), 1u) << "the killed write's whole temporary file stays beside it";
    // The temporary file holds the complete new text, which shows that the child was stopped after
    // the write and not in the middle of it.
    EXPECT_EQ(readAll(dir.path() / left[0]), "new state\n");
    // The next save works, the state file is whole, and the dead writer's
    // temporary file is cleared away; a live writer's (process 1) stays.
    const std::string live = ".last.txt.tmp-1-0";
    // The name follows the pattern of the writer's temporary files, with the process number after
    // "tmp-". Process 1 exists as long as the system runs, so this file must count as in use.
    writeRaw(dir.path() / live, "being written\n");
    ASSERT_TRUE(preset::writeFileAtomically(file.string(), "newer\n").ok);
    EXPECT_EQ(readAll(file), "newer\n");
    EXPECT_EQ(dir.others({"last.txt"}), std::vector<std::string>{live});
}

// Does with a really full file system what the failWrite seam imitates. The child does the checks
// and passes the result on as its exit code, since a gtest failure recorded in the child would not
// reach the parent.
TEST(PresetFile, AFullTmpfsLeavesTheOldFileAndIsReported)
{
    TempDir dir;
    const fs::path mountPoint = dir.path() / "small";
    fs::create_directory(mountPoint);
    // A child in its own mount namespace mounts a 16 KB tmpfs, fills it and
    // saves; the mount ends with the child.  Exit codes: 0 all held, 10 no
    // mount possible here, others a failed step.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: first a private mount table, then all mounts in it set to private,
        // and only then the tmpfs. Without the middle step the new mount could spread to the
        // parent's table where mounts are shared.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0)
            _exit(10);
        const std::string file = (mountPoint / "last.txt").string();
        // The old state has to be saved while there is still room, so that a file exists for the
        // failed write to leave alone.
        if (!preset::writeFileAtomically(file, "old state\n").ok)
            _exit(11);
        FILE *filler = fopen((mountPoint / "filler").c_str(), "w");
        if (!filler)
            _exit(12);
        const std::string block(1024, 'f');
        // The flush after each block pushes the data out of the stdio buffer; without it, fwrite
        // could report success for bytes that no longer fit. The loop ends at the first block that
        // fails.
        while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
        }
        fclose(filler);
        // The filler file stays in place, so its space remains taken and 8192 new bytes cannot be
        // stored.
        const auto r = preset::writeFileAtomically(file, std::string(8192, 'n'));
        if (r.ok)
            _exit(13);
        // Both the error number and the readable message must name the full disk. Codes 15 and 16
        // below stand for a changed old file and a temporary file left behind.
        if (r.error != ENOSPC || r.message.find("No space left on device") == std::string::npos)
            _exit(14);
        if (readAll(file) != "old state\n")
            _exit(15);
        for (const auto &e : fs::directory_iterator(mountPoint))
            if (e.path().filename() != "last.txt" && e.path().filename() != "filler")
                _exit(16);
        // Skips the destructors, as the folder belongs to the parent's TempDir.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A missing privilege says nothing about the writer, so the test is skipped and not failed.
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "no private tmpfs mount here (needs CAP_SYS_ADMIN); the write-error seam covers it";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed step " << WEXITSTATUS(status);
}

TEST(PresetFile, ReadingAFileNamesWhatWentWrong)
{
    TempDir dir;
    bool missing = false;
    // The third argument lets a caller tell a file that does not exist, normal on a first start,
    // from one that is there but cannot be read.
    auto r = preset::readPresetFile((dir.path() / "none.txt").string(), {}, &missing);
    EXPECT_FALSE(r.loaded);
    EXPECT_TRUE(missing);
    // at() throws when there is no diagnostic, so an empty list ends in a reported failure and not
    // in undefined behaviour.
    EXPECT_NE(r.diagnostics.at(0).message.find("No such file"), std::string::npos);
    r = preset::readPresetFile(dir.path().string(), {}, &missing);
    EXPECT_FALSE(r.loaded);
    // The flag was still true from the call before, so this also checks that the reader clears it
    // when the path exists.
    EXPECT_FALSE(missing);
    EXPECT_NE(r.diagnostics.at(0).message.find("not a regular file"), std::string::npos);
    // A FIFO with no writer would block a plain open for ever.
    const fs::path fifo = dir.path() / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Returning at all is part of the check here, as no other process opens the FIFO.
    r = preset::readPresetFile(fifo.string());
    EXPECT_FALSE(r.loaded);
    EXPECT_NE(r.diagnostics.at(0).message.find("not a regular file"), std::string::npos);
    const fs::path big = dir.path() / "big.txt";
    writeRaw(big, std::string(preset::kMaxPresetBytes + 10, '#'));
    r = preset::readPresetFile(big.string());
    EXPECT_FALSE(r.loaded);
    EXPECT_NE(r.diagnostics.at(0).message.find("larger than"), std::string::npos);
    const fs::path good = dir.path() / "good.txt";
    writeRaw(good, "Preamp: -2 dB\n");
    r = preset::readPresetFile(good.string());
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.state.level, gainCode(-2));
}

// Goes through the three outcomes of loading the saved state: no file, a good file, and one that
// cannot be read. The first and the last both give the flat state, but only the last has a
// message, because only there has the user something to recover.
TEST(PresetFile, AnUnreadableStateFileIsKeptAsideNeverOverwritten)
{
    TempDir dir;
    const fs::path file = dir.path() / "last.txt";

    auto r = preset::loadStateOrKeepAside(file.string());
    EXPECT_EQ(r.outcome, preset::eLoadOutcome::kMissing);
    EXPECT_EQ(r.state, preset::flatState());
    EXPECT_TRUE(r.message.empty());

    writeRaw(file, "Preamp: -2 dB\n");
    r = preset::loadStateOrKeepAside(file.string());
    EXPECT_EQ(r.outcome, preset::eLoadOutcome::kLoaded);
    EXPECT_EQ(r.state.level, gainCode(-2));

    // Broken files: the names they would get this second and the next are
    // already taken, so the reader must pick another and leave those alone.
    const std::string garbage("\x01\x02garbage\0\xFF", 11);
    writeRaw(file, garbage);
    for (int s = 0; s <= 1; ++s) {
        const std::time_t t = std::time(nullptr) + s;
        std::tm tm{};
        // The names carry the time in UTC, so the stamp has to be built with gmtime_r; local time
        // would occupy names that the reader does not try.
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        writeRaw(file.string() + ".broken-" + stamp, "earlier broken file");
    }
    r = preset::loadStateOrKeepAside(file.string());
    ASSERT_EQ(r.outcome, preset::eLoadOutcome::kKeptAside) << r.message;
    EXPECT_EQ(r.state, preset::flatState());
    // The broken file is moved and not copied, so the next save finds its name free and cannot
    // overwrite the only copy.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readAll(r.asidePath), garbage);
    // The stamped name was taken, so the reader adds a counter that begins at 2.
    EXPECT_EQ(r.asidePath.substr(r.asidePath.size() - 2), "-2");
    EXPECT_NE(r.message.find("a NUL byte"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(r.asidePath), std::string::npos) << r.message;
    // Counts the files that still hold the earlier text, adding 1 for each match. Two means that
    // neither was overwritten.
    int earlier = 0;
    for (const auto &e : fs::directory_iterator(dir.path()))
        earlier += readAll(e.path()) == "earlier broken file";
    EXPECT_EQ(earlier, 2);
}

// What Fenwave writes, read by the public format's rules alone (comments
// skipped; Fc, Gain, Q by keyword; a notch's Q its centre over its -3 dB
// width), gives back the filters: type, frequency, gain, and Q where the type
// has one.
TEST(PresetText, AnotherReaderGetsTheSameFilters)
{
    struct sPublicFilter {
        std::string type;
        double fc = 0, gain = 0, q = -1; // q -1: none given
    };
    // A deliberately small parser that shares no code with the program's reader, so a mistake made
    // alike in writing and reading cannot hide. It returns the filters in file order and sets
    // preamp through the reference.
    auto readPublic = [](const std::string &text, double &preamp) {
        std::vector<sPublicFilter> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            // Fenwave's own lines begin with # and are dropped here, so the filters must be
            // complete without them.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "Preamp:") {
                words >> preamp;
                continue;
            }
            std::string number, on;
            sPublicFilter f;
            words >> number >> on >> f.type; // "Filter" "1:" "ON" "PK"
            EXPECT_EQ(key, "Filter");
            EXPECT_EQ(on, "ON");
            // Takes keyword and value in pairs. Fc and Gain are followed by a unit, Q is not;
            // reading a unit after Q as well would swallow a following keyword.
            for (std::string k; words >> k;) {
                double v = 0;
                words >> v;
                if (k == "Fc")
                    f.fc = v;
                else if (k == "Gain")
                    f.gain = v;
                else if (k == "Q")
                    f.q = v;
                std::string unit;
                if (k != "Q")
                    words >> unit;
            }
            out.push_back(f);
        }
        return out;
    };
    // The four frequencies rise from band to band, each inside its band's span, so filter b in the
    // text is also band b after reading back.
    preset::sEqState s = preset::flatState();
    s.level = gainCode(-4.5);
    s.bands[0] = {int16_t(gainCode(3.5)), uint16_t(freqCode(80)), 512, peq::kLowShelf, 0};
    // 2 * 256 + 105 = 617, a depth of 2.41. The whole part 2 sets the width checked below, and the
    // fraction has to survive as well, which only the comment line can carry.
    s.bands[1] = {0, uint16_t(freqCode(60 * 8)), 2 * 256 + 105, peq::kNotch, 0};
    s.bands[2] = {int16_t(gainCode(-2.25)), uint16_t(freqCode(3000)), uint16_t(qCode(1.7)), peq::kBell, 1};
    s.bands[3] = {0, uint16_t(freqCode(15000)), 617, peq::kLowPass, 0};
    const std::string text = preset::formatPreset(s);
    double preamp = 0;
    const std::vector<sPublicFilter> filters = readPublic(text, preamp);
    EXPECT_DOUBLE_EQ(preamp, -4.5);
    ASSERT_EQ(filters.size(), 4u) << text;
    const char *types[] = {"LS", "NO", "PK", "LP"};
    for (size_t b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(filters[b].type, types[b]);
        // Written to the resolution of the codes.
        EXPECT_EQ(freqCode(filters[b].fc), s.bands[b].frequency) << filters[b].fc;
        // Compared as codes, so the decimals in the text must be fine enough to hit the same step
        // of 1/256 dB again: -2.25 dB is -576.
        EXPECT_EQ(gainCode(filters[b].gain), s.bands[b].gain) << filters[b].gain;
    }
    EXPECT_EQ(filters[0].q, -1) << "a shelf has no Q: none written";
    EXPECT_EQ(filters[3].q, -1) << "a low-pass has no Q: none written";
    // 1.7 is stored as code 435, which is 1.699. The tolerance covers this step and the two
    // decimals of the text.
    EXPECT_NEAR(filters[2].q, 1.7, 0.005);
    // Depth 2: poles at radius 0.995, a -3 dB width of (1 - r) fs / pi.
    const double width = (1 - 0.995) * 48000 / 3.141592654;
    // The width is 0.005 * 48000 / pi = 76.4 Hz, so the notch at 480 Hz must be written with a Q
    // of about 6.28 and not with its stored 2.41.
    EXPECT_NEAR(filters[1].q, peq::frequencyCodeToHz(s.bands[1].frequency) / width, 0.01) << text;
    // And Fenwave reads its own file back to the same codes, the shelf's
    // stored Q and the notch's depth from its comment lines.
    const preset::sReadResult back = preset::readPreset(text);
    EXPECT_TRUE(back.diagnostics.empty()) << text;
    // The public Q of the notch gives only its width. Full equality therefore depends on the two
    // comment lines checked below, one for the depth 2.41 and one for the shelf's unused Q.
    EXPECT_EQ(back.state, s) << text;
    EXPECT_NE(text.find("# Fenwave Filter 2: Depth 2.41\n"), std::string::npos) << text;
    EXPECT_NE(text.find("# Fenwave Filter 1: Q 2.00\n"), std::string::npos) << text;
}
