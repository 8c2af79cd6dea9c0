/*
 * Tests the object between the EQ controls and the EQ. A control's value changes one band, the
 * band is designed into five fixed-point coefficients, and these go out for display and to the EQ;
 * state from the EQ runs the other way and is broadcast to the controls. Gains and levels are
 * signed on the EQ's side and offset binary, with 0x8000 for zero, on the controls' side. One band
 * is selected at a time, and type and range messages depend on it, so the order of sends matters.
 * The order in which a spy receives messages is the main evidence.
 */
#include <gtest/gtest.h>

#include <memory>

#include "control/contctrl.h"
#include "control/sysbuild.h"
#include "tests/eq/eqtest.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"

using namespace eqtest;
using fwtest::cRecordingObject;
using fwtest::MakeMessage;
using fwtest::sReceived;

namespace {

// The intermediate starts with its bands at gain 0, frequency 25051, Q 461 and type 0; the
// expected designs below rely on these values.
class Intermediate : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        cManualRouterTest::SetUp();
        ASSERT_EQ(GetSystemBuilder(), nullptr); // no links asked for here
        mInt = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4, "Dummy Eq Driver");
        mSpy = std::make_unique<cRecordingObject>("Spy");
        mControl = std::make_unique<cRecordingObject>("Gain Control");
        // Both ends are included, so the spy hears the messages meant for the EQ as well as those
        // meant for the controls, in one sequence.
        for (uint16_t p = 0x8000; p <= 0x8018; ++p)
            SendNetMessage(Subscription(*mInt, p, *mSpy));
        // The control subscribes to the very parameter it will send, so a test can tell that its
        // own value does not come back to it.
        SendNetMessage(Subscription(*mInt, M_PEQ_GAIN_0 + 1, *mControl));
        Deliver();
        mSpy->ClearReceived();
        mControl->ClearReceived();
    }
    void TearDown() override
    {
        mSpy.reset();
        mControl.reset();
        mInt.reset();
        cManualRouterTest::TearDown();
    }
    // The source decides who is left out of the republication. Tests pass the spy when they play
    // the EQ, so the spy sees just the messages that follow from the one sent; by default the
    // source is the control.
    void Send(uint16_t method, std::vector<uint8_t> payload, const cNetObject *from = nullptr)
    {
        cTarvoNetMessage m = MakeMessage(0, mInt->GetHandle(), (from ? from : mControl.get())->GetHandle(), method);
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        SendNetMessage(m);
        Deliver();
    }
    // High byte first: 35328 is 0x8A00 and goes out as 0x8A, 0x00.
    void SendUShort(uint16_t method, uint16_t v) { Send(method, {uint8_t(v >> 8), uint8_t(v)}); }
    // The EQ's full state as M_EQ_ALL_BANDS carries it.
    std::vector<uint8_t> AllBands(const sEqBand (&bands)[4], uint8_t bypass)
    {
        cTarvoNetMessage m;
        m.SetLength(113);
        for (uint16_t i = 0; i < 4; ++i)
            WriteBandRecord(m, static_cast<uint16_t>(28 * i), bands[i]);
        m.SetUChar(bypass, 112);
        return std::vector<uint8_t>(m.mData, m.mData + 113);
    }
    std::vector<sReceived> Got() { return Published(*mSpy); }
    // Builds the expected coefficients with the peq functions themselves. The tests thus check
    // which type, gain, frequency and Q go into a design and where the result is sent, not the
    // filter mathematics.
    static peq::FixedBiquad Designed(uint8_t type, uint8_t style, int16_t gain, uint16_t freq, uint16_t q)
    {
        peq::Biquad c;
        EXPECT_TRUE(peq::designBand(type, style, peq::gainCodeToDb(gain), peq::frequencyCodeToHz(freq),
                                    peq::qCodeToQ(q), c));
        return peq::toFixed(c);
    }
    // The start offset is a parameter because coefficients follow a band byte in the messages
    // checked here, so callers pass 1.
    static void ExpectCoeffs(const std::vector<uint8_t> &p, size_t at, const peq::FixedBiquad &want)
    {
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(Long(p, at + 4 * k), want[k]) << "coefficient " << k;
    }

    std::unique_ptr<cVeskParametricEqIntermediate> mInt;
    std::unique_ptr<cRecordingObject> mSpy, mControl;
};

} // namespace

TEST_F(Intermediate, GainFromControlDesignsAndSendsTheBand)
{
    SendUShort(M_PEQ_GAIN_0 + 1, 35328); // +10 dB to band 1
    EXPECT_EQ(mInt->BandValues(1).gain, 2560);
    // A gain message names its band through its method number, and that band also becomes the
    // selected one.
    EXPECT_EQ(mInt->SelectedBand(), 1);
    const auto got = Got();
    // The display coefficients go first, then the band for the EQ, and the control's own message
    // is republished last.
    ASSERT_EQ(Methods(got), (std::vector<uint16_t>{M_PEQ_BAND_COEFFS, M_EQ_BAND_SET, M_PEQ_GAIN_0 + 1}));
    const peq::FixedBiquad want = Designed(0, 0, 2560, 25051, 461);
    // One band byte and five coefficients of four bytes.
    ASSERT_EQ(got[0].payload.size(), 21u);
    EXPECT_EQ(got[0].payload[0], 1);
    ExpectCoeffs(got[0].payload, 1, want);
    const std::vector<uint8_t> &set = got[1].payload;
    // A band byte, the 28-byte record and one byte more. The band byte shifts each field by one,
    // so the gain at 20 in the record is read at 21.
    ASSERT_EQ(set.size(), 30u);
    EXPECT_EQ(set[0], 1);
    ExpectCoeffs(set, 1, want);
    EXPECT_EQ(Short(set, 21), 2560);
    EXPECT_EQ(UShort(set, 23), 25051);
    EXPECT_EQ(UShort(set, 25), 461);
    EXPECT_EQ(got[2].payload, (std::vector<uint8_t>{0x8A, 0x00})); // republished to others
    EXPECT_TRUE(Published(*mControl).empty());                     // not echoed to its source

    // 0 - 32768 would be -32768, but the result is limited to -32767, the same value that code 1
    // gives. Two codes therefore share the lowest gain.
    SendUShort(M_PEQ_GAIN_0 + 2, 0); // offset-binary 0 is -32767
    EXPECT_EQ(mInt->BandValues(2).gain, -32767);
    SendUShort(M_PEQ_GAIN_0 + 3, 1);
    EXPECT_EQ(mInt->BandValues(3).gain, -32767);
    EXPECT_NO_REPORTS(Sink());
}

// The two-byte Q message carries no band. It goes to band 0 and selects it, even though band 3 was
// selected just before.
TEST_F(Intermediate, QAlwaysAddressesBandZero)
{
    SendUShort(M_PEQ_FREQ_0 + 3, 36707);
    EXPECT_EQ(mInt->SelectedBand(), 3);
    EXPECT_EQ(mInt->BandValues(3).frequency, 36707);
    SendUShort(M_PEQ_Q, 1024);
    EXPECT_EQ(mInt->SelectedBand(), 0);
    EXPECT_EQ(mInt->BandValues(0).q, 1024);
    EXPECT_EQ(mInt->BandValues(3).q, 461);
    const auto got = Got();
    ASSERT_EQ(got.size(), 6u); // coefficients, band set, republication; twice
    // The frequency message filled entries 0 to 2, so the band set caused by Q is entry 4.
    EXPECT_EQ(got[4].method, M_EQ_BAND_SET);
    EXPECT_EQ(got[4].payload[0], 0);
    EXPECT_EQ(UShort(got[4].payload, 25), 1024);
}

// The three-byte form names its band: Q of any band, which becomes selected.
TEST_F(Intermediate, QWithABandByteSetsThatBand)
{
    // Not in ascending order, and ending with band 0, which the selection check after the rejected
    // message below relies on.
    for (uint8_t band : {2, 1, 3, 0}) {
        mSpy->ClearReceived();
        // A different Q for each band: 500, 400, 600, 300 in the order sent. The loop after this
        // one can then show that no later message overwrote an earlier band.
        const uint16_t q = static_cast<uint16_t>(300 + 100 * band);
        Send(M_PEQ_Q, {uint8_t(q >> 8), uint8_t(q), band});
        EXPECT_EQ(mInt->SelectedBand(), band);
        EXPECT_EQ(mInt->BandValues(band).q, q);
        const auto got = Got();
        ASSERT_EQ(Methods(got), (std::vector<uint16_t>{M_PEQ_BAND_COEFFS, M_EQ_BAND_SET, M_PEQ_Q}));
        EXPECT_EQ(got[0].payload[0], band);
        ExpectCoeffs(got[0].payload, 1, Designed(0, 0, 0, 25051, q));
        EXPECT_EQ(UShort(got[1].payload, 25), q);
    }
    for (uint8_t band = 0; band < 4; ++band)
        EXPECT_EQ(mInt->BandValues(band).q, 300 + 100 * band);
    // Three bytes is a valid length, so the band number alone causes the rejection.
    Send(M_PEQ_Q, {0x01, 0x00, 4}); // no band 4: reported, nothing changes
    EXPECT_EQ(Sink().Count(), 1u) << Sink().Describe();
    EXPECT_EQ(mInt->SelectedBand(), 0);
}

TEST_F(Intermediate, BypassSendsUnityDesignsToTheEqOnly)
{
    SendUShort(M_PEQ_GAIN_0 + 2, 32768 + 1536); // +6 dB, band 2
    mSpy->ClearReceived();
    Send(M_PEQ_BYPASS, {1});
    const auto got = Got();
    // Ten messages are expected: the bypass for the EQ, a display and EQ pair for each of the four
    // bands, then the republished control message.
    std::vector<uint16_t> want = {M_EQ_BYPASS};
    for (int b = 0; b < 4; ++b) {
        want.push_back(M_PEQ_BAND_COEFFS);
        want.push_back(M_EQ_BAND_SET);
    }
    want.push_back(M_PEQ_BYPASS);
    ASSERT_EQ(Methods(got), want);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{1}));
    // The pair of band b is at 1 + 2b and 2 + 2b, so band 2 is at 5 and 6. The two differ under
    // bypass: the display keeps the real curve while the EQ gets unity coefficients. The record
    // still carries the real gain, so the setting is not lost.
    const sReceived &coeffs2 = got[5], &set2 = got[6];
    EXPECT_EQ(coeffs2.payload[0], 2);
    ExpectCoeffs(coeffs2.payload, 1, Designed(0, 0, 1536, 25051, 461)); // the real curve
    EXPECT_EQ(set2.payload[0], 2);
    // A 0 dB proportional bell with the band's Q.
    ExpectCoeffs(set2.payload, 1, Designed(0, 0, 0, 25051, 461));
    EXPECT_EQ(Short(set2.payload, 21), 1536); // the real gain

    // Bypass from the EQ only informs the controls.
    mSpy->ClearReceived();
    // The default source is the control, so the spy also receives M_EQ_BYPASS itself, after the
    // message for the controls. No band is designed or sent again.
    Send(M_EQ_BYPASS, {0});
    EXPECT_EQ(Methods(Got()), (std::vector<uint16_t>{M_PEQ_BYPASS, M_EQ_BYPASS}));
    EXPECT_EQ(mInt->Bypass(), 0);
}

TEST_F(Intermediate, TypeChangePublishesRanges)
{
    SendUShort(M_PEQ_FREQ_0 + 3, 40000); // select band 3
    // A range payload is the minimum and then the maximum, two bytes each: 0x8F63 is 36707 and
    // 0xDD2E is 56622.
    struct Case {
        uint8_t type;
        std::vector<std::vector<uint8_t>> ranges; // 0x8013 then 0x8017 payloads
    };
    // Types 3 and 0 publish a Q range as well as a frequency range; types 2 and 5 publish the
    // frequency range alone. Type 2 raises the lower limit of band 3 from 10699 to 36707.
    const Case cases[] = {
        {2, {{0x8F, 0x63, 0xDD, 0x2E}}},                             // 36707..56622
        {3, {{0x29, 0xCB, 0xDD, 0x2E}, {0x00, 0x00, 0x03, 0x80}}},   // 10699..56622, 0..896
        {0, {{0x29, 0xCB, 0xDD, 0x2E}, {0x00, 0x80, 0x06, 0x00}}},   // bell: 128..1536
        {5, {{0x29, 0xCB, 0xDD, 0x2E}}},
    };
    for (const Case &c : cases) {
        mSpy->ClearReceived();
        Send(M_PEQ_TYPE, {c.type});
        const auto got = Got();
        std::vector<uint16_t> want = {M_PEQ_BAND_COEFFS, M_EQ_BAND_SET, M_PEQ_FREQ_RANGE_0};
        if (c.ranges.size() == 2)
            want.push_back(M_PEQ_Q_RANGE);
        want.push_back(M_PEQ_TYPE);
        ASSERT_EQ(Methods(got), want) << int(c.type);
        for (size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(got[2 + i].payload, c.ranges[i]) << int(c.type);
        // The type is at 26 in the record, so it is at 27 after the band byte.
        EXPECT_EQ(got[1].payload[27], c.type);
    }
    EXPECT_NO_REPORTS(Sink());
}

// A type without a design is still republished to the controls, but no coefficients are sent, so
// the EQ goes on with those it has.
TEST_F(Intermediate, UnknownTypeKeepsThePreviousCoefficients)
{
    Send(M_PEQ_TYPE, {6});
    EXPECT_EQ(Sink().CountMessage("Unknown filter type!!"), 2); // band update and range publication
    EXPECT_EQ(Methods(Got()), (std::vector<uint16_t>{M_PEQ_TYPE})); // no coefficients sent
    EXPECT_EQ(Sink().Boxes()[0].unit, "veskparamint");
}

// The payload works as a trigger. 0 does nothing at all, and 1 sends the EQ an empty M_EQ_FLATTEN
// without republishing the control's message.
TEST_F(Intermediate, FlattenOnlyOnNonZero)
{
    Send(M_PEQ_FLATTEN, {0});
    EXPECT_TRUE(Got().empty());
    Send(M_PEQ_FLATTEN, {1});
    const auto got = Got();
    ASSERT_EQ(Methods(got), (std::vector<uint16_t>{M_EQ_FLATTEN}));
    EXPECT_TRUE(got[0].payload.empty());
}

TEST_F(Intermediate, EqStateTakesOverAndBroadcastsToControls)
{
    sEqBand bands[4];
    const uint16_t freqs[4] = {19027, 32098, 42797, 49642};
    for (int i = 0; i < 4; ++i) {
        // Gains of 0, 1, 2 and 3 dB, so bands in the wrong order would be noticed.
        bands[i].gain = static_cast<int16_t>(256 * i);
        bands[i].frequency = freqs[i];
        bands[i].q = 617;
        bands[i].coefficients[0] = 12345; // ignored: the intermediate designs
    }
    bands[1].type = 1;
    Send(M_EQ_ALL_BANDS, AllBands(bands, 0), mSpy.get());
    const auto got = Got();
    // The display coefficients of all bands come first, then type and ranges, then gain and
    // frequency band by band, then Q and style. No M_EQ_BAND_SET is among them: a state that came
    // from the EQ is not sent back to it.
    const std::vector<uint16_t> want = {M_PEQ_BAND_COEFFS, M_PEQ_BAND_COEFFS, M_PEQ_BAND_COEFFS, M_PEQ_BAND_COEFFS,
                                        M_PEQ_TYPE, M_PEQ_FREQ_RANGE_0, M_PEQ_Q_RANGE,
                                        0x8006, 0x800A, 0x8007, 0x800B, 0x8008, 0x800C, 0x8009, 0x800D,
                                        M_PEQ_Q, M_PEQ_STYLE};
    ASSERT_EQ(Methods(got), want); // the M_EQ_ALL_BANDS itself is not echoed to the spy
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(got[b].payload[0], b);
        ExpectCoeffs(got[b].payload, 1, Designed(bands[b].type, 0, bands[b].gain, freqs[b], 617));
    }
    EXPECT_EQ(got[9].payload, (std::vector<uint8_t>{0x81, 0x00})); // band 1 gain +1 dB, offset binary
    EXPECT_EQ(UShort(got[10].payload, 0), 32098);
    EXPECT_EQ(mInt->BandValues(1).type, 1);

    // One band from the EQ: broadcast first, then its display coefficients.
    mSpy->ClearReceived();
    cTarvoNetMessage set;
    set.SetLength(29);
    // Band 2 keeps the frequency and Q of the state above and changes its gain alone, to -2 dB.
    // That is why a single control message, the gain, is expected.
    set.SetUChar(2, 0);
    bands[2].gain = -512;
    WriteBandRecord(set, 1, bands[2]);
    Send(M_EQ_BAND_SET, std::vector<uint8_t>(set.mData, set.mData + 29), mSpy.get());
    const auto one = Got();
    ASSERT_EQ(Methods(one), (std::vector<uint16_t>{M_PEQ_GAIN_0 + 2, M_PEQ_BAND_COEFFS})) << "only what changed";
    EXPECT_EQ(one[0].payload, (std::vector<uint8_t>{0x7E, 0x00}));
    EXPECT_EQ(one.back().payload[0], 2);
    EXPECT_EQ(mInt->BandValues(2).gain, -512);

    // Level from the EQ goes to the graph in offset binary; from a control to the EQ signed.
    mSpy->ClearReceived();
    // 0xFB00 is -1280 signed, and adding 32768 gives 31488, which is 0x7B00. In the other
    // direction 0x8500 becomes 0x0500, or 1280.
    Send(M_EQ_LEVEL, {0xFB, 0x00}, mSpy.get());
    Send(M_PEQ_LEVEL, {0x85, 0x00});
    const auto lv = Got();
    ASSERT_EQ(Methods(lv), (std::vector<uint16_t>{M_PEQ_LEVEL, M_EQ_LEVEL, M_PEQ_LEVEL}));
    EXPECT_EQ(lv[0].payload, (std::vector<uint8_t>{0x7B, 0x00}));
    EXPECT_EQ(lv[1].payload, (std::vector<uint8_t>{0x05, 0x00}));
    EXPECT_EQ(mInt->Level(), 1280);
    EXPECT_NO_REPORTS(Sink());
}

namespace {

// A knob whose value the test moves, as the user does through its box.
class cTestKnob : public cContinuousControllerDriver {
public:
    explicit cTestKnob(const char *name) : cContinuousControllerDriver(name, 0, 65535) {}
    // The net object is deleted here, while the overrides below can still be reached; once this
    // body has run, virtual calls no longer arrive at this class.
    ~cTestKnob() override { DeleteNetObject(); }
    uint8_t IsTouched() override { return 0; }
    uint16_t GetValue() override { return value; }
    void SetValue(uint16_t v) override { value = v; }
    // Changed by SetValue when a message arrives and directly by the test. A direct change tells
    // nobody, so it stays unsent until the next scan reads it.
    uint16_t value = 0;
};

} // namespace

// Band 1's gain knob, linked both ways as the window links it.  The user
// gives it a value that no scan has taken yet when a change of another band
// comes back from the EQ, or a whole state that leaves band 1 as it was:
// the knob keeps the user's value and the next scan sends it.  A change of
// band 1 itself (another display's, a preset's) still reaches the knob, and
// a flatten given through the intermediate after the user's value wins.
TEST_F(Intermediate, AValueNoScanHasTakenOutlivesAnotherBandsChange)
{
    cTestKnob knob("LM Gain");
    const cNetObject &controller = *knob.GetController();
    // The first link carries the knob's value to band 1's gain and the second carries the gain
    // back. The closing 1 of the second asks for the current gain at once, which puts the knob at
    // 0x8000.
    SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, controller.GetHandle(), 0, mInt->GetHandle(), M_PEQ_GAIN_0 + 1,
                                      M_CONTINUOUS_CONTROLLER_VALUE));
    SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, mInt->GetHandle(), 0, controller.GetHandle(),
                                      M_CONTINUOUS_CONTROLLER_VALUE, M_PEQ_GAIN_0 + 1, 0, 1));
    Deliver();
    // One scan: the controller reads the knob and sends a value it has not yet taken.
    auto tick = [&] {
        SendNetMessage(MakeMessage(0, 0, kNoObject, M_SCAN));
        Deliver();
    };
    tick(); // the first scan learns the value the link gave
    ASSERT_EQ(knob.value, 0x8000);
    // Plays the EQ reporting one band. Frequency and Q are copied from the intermediate so that
    // they do not count as changes; the spy is the source.
    auto bandSet = [&](uint8_t band, int16_t gain) {
        sEqBand record;
        record.gain = gain;
        record.frequency = mInt->BandValues(band).frequency;
        record.q = mInt->BandValues(band).q;
        cTarvoNetMessage set;
        set.SetLength(29);
        set.SetUChar(band, 0);
        WriteBandRecord(set, 1, record);
        Send(M_EQ_BAND_SET, std::vector<uint8_t>(set.mData, set.mData + 29), mSpy.get());
    };
    // Plays the EQ reporting its whole state, with frequencies and Qs repeated as they are and
    // band 1's gain chosen by the caller.
    auto allBands = [&](int16_t band1Gain) {
        sEqBand bands[4];
        for (uint8_t b = 0; b < 4; ++b) {
            bands[b].frequency = mInt->BandValues(b).frequency;
            bands[b].q = mInt->BandValues(b).q;
        }
        bands[1].gain = band1Gain;
        Send(M_EQ_ALL_BANDS, AllBands(bands, 0), mSpy.get());
    };
    // Band 1 already has gain 0, so this state brings no change. The knob still moves from 0x8100
    // to 0x8000, because the first whole state is passed on regardless; later ones are compared
    // with what is held.
    knob.value = 0x8000 + 256;
    allBands(0); // what a link's start gives: every knob is told once
    ASSERT_EQ(knob.value, 0x8000);

    knob.value = 0x8000 + 4 * 256; // +4 dB typed
    bandSet(0, 3 * 256);           // band 0's change comes back
    EXPECT_EQ(knob.value, 0x8000 + 4 * 256) << "the knob was set back";
    tick();
    EXPECT_EQ(mInt->BandValues(1).gain, 4 * 256) << "the typed value went out";

    // The intermediate holds +4 dB from the last scan, and the state below repeats it. No
    // difference means no message to the knob, so +5 dB survives until the scan.
    knob.value = 0x8000 + 5 * 256;
    allBands(4 * 256); // band 1 as it was
    EXPECT_EQ(knob.value, 0x8000 + 5 * 256) << "the knob was set back";
    tick();
    EXPECT_EQ(mInt->BandValues(1).gain, 5 * 256);

    // Band 1 held +5 dB, so -2 dB is a real change and reaches the knob as 0x7E00.
    bandSet(1, -2 * 256); // another display's change of band 1
    EXPECT_EQ(knob.value, 0x8000 - 2 * 256);
    allBands(-3 * 256); // a preset's
    EXPECT_EQ(knob.value, 0x8000 - 3 * 256);

    allBands(0);
    ASSERT_EQ(knob.value, 0x8000);
    knob.value = 0x8000 + 256; // a wheel notch just before a flatten
    // The flatten makes the next state reach the knob even though band 1's gain is still 0.
    // Without that the knob would stay at 0x8100 and the scan would send +1 dB after the flatten.
    Send(M_PEQ_FLATTEN, {1});
    allBands(0); // the EQ's flat state: band 1 as it was
    EXPECT_EQ(knob.value, 0x8000) << "the flatten is later";
    tick();
    EXPECT_EQ(mInt->BandValues(1).gain, 0);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(Intermediate, UpdateNowAnswers)
{
    // The gain selects band 1 and the frequency then selects band 2, so the type and style that
    // follow go to band 2, while band 1 stays a bell at +10 dB.
    SendUShort(M_PEQ_GAIN_0 + 1, 35328);
    SendUShort(M_PEQ_FREQ_0 + 2, 40000);
    Send(M_PEQ_TYPE, {3});
    Send(M_PEQ_STYLE, {1});
    cRecordingObject late("Late");
    struct Case {
        uint16_t parameter;
        std::vector<uint8_t> answer;
    };
    // The order matters: the Q range is asked for while band 2 is selected, and the last entry, a
    // frequency range request, moves the selection to band 1.
    const Case cases[] = {
        {M_PEQ_LEVEL, {0x80, 0x00}},
        {M_PEQ_GAIN_0 + 1, {0x8A, 0x00}},
        {M_PEQ_FREQ_0 + 2, {0x9C, 0x40}},
        {M_PEQ_Q, {0x01, 0xCD}},
        {M_PEQ_TYPE, {3}},
        {M_PEQ_STYLE, {1}},
        {M_PEQ_BYPASS, {0}},
        {M_PEQ_Q_RANGE, {0x00, 0x00, 0x03, 0x80}},            // notch on band 2
        {M_PEQ_FREQ_RANGE_0 + 1, {0x29, 0xCB, 0xDD, 0x2E}},   // selects band 1 (a bell)
    };
    for (const Case &c : cases) {
        late.ClearReceived();
        SendNetMessage(Subscription(*mInt, c.parameter, late, 1));
        Deliver();
        const auto got = Published(late);
        ASSERT_EQ(got.size(), 1u) << std::hex << c.parameter;
        EXPECT_EQ(got[0].method, c.parameter);
        EXPECT_EQ(got[0].payload, c.answer) << std::hex << c.parameter;
    }
    EXPECT_EQ(mInt->SelectedBand(), 1);
    cRecordingObject later("Later");
    // The same question as in the table now gets another answer, 128..1536 instead of 0..896,
    // because the selection has moved to band 1.
    SendNetMessage(Subscription(*mInt, M_PEQ_Q_RANGE, later, 1));
    Deliver();
    ASSERT_EQ(Published(later).size(), 1u);
    EXPECT_EQ(Published(later)[0].payload, (std::vector<uint8_t>{0x00, 0x80, 0x06, 0x00})); // band 1's bell range

    // The graph's link: one 21-byte message per band, designed, bypass or not.
    Send(M_PEQ_BYPASS, {1});
    late.ClearReceived();
    // Bypass is on, yet the answer has the real design of each band; band 1 is compared with its
    // +10 dB curve below.
    SendNetMessage(Subscription(*mInt, M_PEQ_BAND_COEFFS, late, 1));
    Deliver();
    const auto coeffs = Published(late);
    ASSERT_EQ(coeffs.size(), 4u);
    for (uint8_t b = 0; b < 4; ++b) {
        ASSERT_EQ(coeffs[b].payload.size(), 21u);
        EXPECT_EQ(coeffs[b].payload[0], b);
    }
    ExpectCoeffs(coeffs[1].payload, 1, Designed(0, 0, 2560, 25051, 461));
    EXPECT_NO_REPORTS(Sink());

    // These five parameters cannot be read, and each request gives one report, hence the count of
    // 5. M_EQ_BAND_SET has a report text of its own.
    for (uint16_t p : std::initializer_list<uint16_t>{M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS, M_EQ_FLATTEN, M_PEQ_FLATTEN})
        SendNetMessage(Subscription(*mInt, p, late, 1));
    SendNetMessage(Subscription(*mInt, M_EQ_BAND_SET, late, 1));
    Deliver();
    EXPECT_EQ(Sink().CountMessage("Method undefined at this level, Method = 8001"), 1);
    EXPECT_EQ(Sink().CountMessage("Method undefined at this level, Method = 8018"), 1);
    EXPECT_EQ(Sink().CountContaining("Method undefined at this level"), 5);
    EXPECT_EQ(Sink().CountMessage("M_EQ_BAND_SET - NYI"), 1);
}

// The limits depend on the number of bands and the position of the band, and neighbours overlap:
// of four bands, band 1 reaches 36707 while band 2 starts at 30615.
TEST_F(Intermediate, ShelfRangeTable)
{
    struct Case {
        uint8_t count, band;
        uint16_t minimum, maximum;
    };
    for (const Case &c : {Case{2, 0, 10699, 45922}, Case{2, 1, 32098, 56622}, Case{4, 1, 13395, 36707},
                          Case{4, 2, 30615, 50530}, Case{6, 3, 19915, 39831}, Case{6, 5, 36707, 56622}}) {
        uint16_t lo = 0, hi = 0;
        ASSERT_TRUE(cVeskParametricEqIntermediate::ShelfRange(c.count, c.band, lo, hi));
        EXPECT_EQ(lo, c.minimum);
        EXPECT_EQ(hi, c.maximum);
    }
    EXPECT_NO_REPORTS(Sink());
    uint16_t lo = 0, hi = 0;
    EXPECT_FALSE(cVeskParametricEqIntermediate::ShelfRange(3, 0, lo, hi));
    // A single call with an unsupported count makes two reports; the sink was empty before it.
    EXPECT_EQ(Sink().CountMessage("Unknown number of bands"), 2);
    // The count is valid here and the band is one past the last, so the other report appears.
    EXPECT_FALSE(cVeskParametricEqIntermediate::ShelfRange(4, 4, lo, hi));
    EXPECT_EQ(Sink().CountMessage("Band number out of range"), 1);
}

TEST_F(Intermediate, BadInputIsReportedAndIgnored)
{
    struct Case {
        uint16_t method;
        std::vector<uint8_t> payload;
        const char *report;
    };
    // The length is right, so band number 4 is the one reason for the rejection.
    std::vector<uint8_t> bandSet(29, 0);
    bandSet[0] = 4;
    const Case cases[] = {
        {M_EQ_BAND_SET, bandSet, "Band number out of range"},
        {M_EQ_BAND_SET, std::vector<uint8_t>(28, 0), "too short"},
        {M_EQ_ALL_BANDS, std::vector<uint8_t>(112, 0), "too short"},
        {M_PEQ_GAIN_0, {0x80}, "too short"},
        {M_PEQ_TYPE, {}, "too short"},
        {M_PEQ_FLATTEN, {}, "too short"},
    };
    for (const Case &c : cases) {
        Sink().Clear();
        Send(c.method, c.payload);
        EXPECT_EQ(Sink().CountContaining(c.report), 1) << std::hex << c.method;
    }
    // Rejected messages are not republished either. The zero-filled payloads would have set the
    // frequency to 0, so 25051 shows that nothing was taken.
    EXPECT_TRUE(Got().empty());
    EXPECT_EQ(mInt->BandValues(0).frequency, 25051);
}
