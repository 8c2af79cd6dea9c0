// The exported configuration: the shipped drop-in is the export of the flat
// EQ, and the control values written convert back to exactly the codes they
// were written from, for every type and the ends of every range.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "eq/eqpreset.h"
#include "eq/peqranges.h"
#include "lv2/eq4controls.h"
#include "lv2/pipewireconfig.h"
#include "tests/lv2/lv2test.h"

namespace {

// The value written for a control symbol.
float ControlIn(const std::string &text, const std::string &symbol)
{
    const std::string key = "\"" + symbol + "\" = ";
    const size_t at = text.find(key);
    EXPECT_NE(at, std::string::npos) << symbol;
    return at == std::string::npos ? -1e9f : std::stof(text.substr(at + key.size()));
}

TEST(PipeWireConfig, TheShippedFileIsTheFlatExport)
{
    EXPECT_EQ(lv2test::ReadText(FENWAVE_SOURCE_DIR "/dist/pipewire/fenwave-eq.conf"),
              eq4::PipeWireConfig(preset::flatState()));
}

TEST(PipeWireConfig, ControlsReadBackToTheSameCodes)
{
    std::mt19937 random(20);
    const char *const bands[4] = {"lf", "lm", "hm", "hf"};
    for (int round = 0; round < 300; ++round) {
        preset::sEqState state = preset::flatState();
        state.bypass = static_cast<uint8_t>(random() % 2);
        // The ends of the level range now and then, else anywhere in it.
        state.level = static_cast<int16_t>(round % 50 == 0 ? peq::kLevelRange.minimum
                                                           : -7680 + static_cast<int>(random() % 15361));
        for (uint8_t b = 0; b < 4; ++b) {
            preset::sBand &band = state.bands[b];
            band.type = static_cast<uint8_t>(random() % 6);
            band.style = static_cast<uint8_t>(random() % 2);
            if (band.type == peq::kBell && random() % 3 == 0)
                band.style |= peq::kBandOffFlag; // an off bell is the plugin's type 6
            peq::sCodeRange range = peq::kBandFrequencySpans4[b];
            band.frequency = static_cast<uint16_t>(round % 7 == 0 ? range.maximum
                                                                   : range.minimum + random() % (range.maximum - range.minimum + 1));
            band.gain = static_cast<int16_t>(-2560 + static_cast<int>(random() % 5121));
            peq::qRange(band.type, range);
            band.q = static_cast<uint16_t>(range.minimum + random() % (range.maximum - range.minimum + 1));
        }
        const std::string text = eq4::PipeWireConfig(state);
        EXPECT_EQ(eq4::BypassFromEnabled(ControlIn(text, "enabled")), state.bypass);
        EXPECT_EQ(eq4::LevelFromControl(ControlIn(text, "level")), state.level);
        for (uint8_t b = 0; b < 4; ++b) {
            const std::string s = bands[b];
            eq4::sBandControls c;
            c.type = ControlIn(text, s + "_type");
            c.freqHz = ControlIn(text, s + "_freq");
            c.gainDb = ControlIn(text, s + "_gain");
            c.q = ControlIn(text, s + "_q");
            c.style = ControlIn(text, s + "_style");
            ASSERT_EQ(eq4::BandFromControls(b, c), state.bands[b]) << "round " << round << " band " << s;
        }
    }
}

// The controls' own rules: off is a bell switched off keeping its values,
// a frequency beyond its band's knob and values beyond a type's range go to
// the end, selectors round.
TEST(PluginControls, OffClampsAndSelectors)
{
    struct {
        const char *what;
        uint8_t band;
        eq4::sBandControls in;
        preset::sBand want;
    } cases[] = {
        {"off", 1, {6, 1000, 8, 1.5f, 1}, {2048, static_cast<uint16_t>(peq::frequencyHzToCode(1000)), 384, 0, 0x81}},
        {"off takes a bell's Q", 2, {6, 3000, 0, 0.1f, 0}, {0, static_cast<uint16_t>(peq::frequencyHzToCode(3000)), 128, 0, 0x80}},
        {"shelf at the low end of its knob", 0, {1, 20, 3, 2.41f, 0}, {768, 10699, 617, 1, 0}},
        {"beyond its band's knob", 0, {4, 500, 0, 2.41f, 0}, {0, 26007, 617, 4, 0}},
        {"gain beyond 10 dB", 3, {0, 8000, 14, 1, 0}, {2560, static_cast<uint16_t>(peq::frequencyHzToCode(8000)), 256, 0, 0}},
        {"notch depth beyond 3.5", 2, {3, 3000, 0, 6, 0}, {0, static_cast<uint16_t>(peq::frequencyHzToCode(3000)), 896, 3, 0}},
        {"type rounds", 0, {4.6f, 100, 0, 2.41f, 0.4f}, {0, static_cast<uint16_t>(peq::frequencyHzToCode(100)), 617, 5, 0}},
        {"NaN type is a bell", 1, {std::nanf(""), 500, 1, 2.41f, 0}, {256, static_cast<uint16_t>(peq::frequencyHzToCode(500)), 617, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eq4::BandFromControls(c.band, c.in), c.want) << c.what;
    EXPECT_EQ(eq4::LevelFromControl(45), peq::kLevelRange.maximum);
    EXPECT_EQ(eq4::LevelFromControl(-2.5f), -640);
    EXPECT_EQ(eq4::BypassFromEnabled(0), 1);
    EXPECT_EQ(eq4::BypassFromEnabled(1), 0);
    for (uint8_t b = 0; b < 4; ++b)
        EXPECT_EQ(eq4::BandFromControls(b, eq4::DefaultControls(b)), preset::flatState().bands[b]);
}

} // namespace
