/*
 * Drives a four-band parametric EQ object through the message router and checks its stored state,
 * the calls it makes on the signal path and what it publishes. The message cases send, deliver the
 * queue, then look at two recording subscribers, the path spy and the report sink. Multi-byte
 * values travel high byte first, and a band record takes 28 bytes, so four bands and a bypass byte
 * make 113. The spy keeps its calls across sends, so tests clear it before the step they measure.
 */
#include <gtest/gtest.h>

#include <memory>

#include "tests/eq/eqtest.h"
#include "eq/peqdriver.h"
#include "eq/veskparameq.h"

using namespace eqtest;
using fwtest::cRecordingObject;
using fwtest::MakeMessage;

namespace {

// The objects live between the base class's SetUp and TearDown, so the router is there both when
// they register and when they leave.
class EqObject : public fwtest::cManualRouterTest {
protected:
    void SetUp() override
    {
        cManualRouterTest::SetUp();
        mDriver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", 4, 0, 0, 0, 0);
        mDriver->SetSignalPath(&mPath);
        mEq = mDriver->GetEQ();
        mA = std::make_unique<cRecordingObject>("Subscriber A");
        mB = std::make_unique<cRecordingObject>("Subscriber B");
    }
    void TearDown() override
    {
        mA.reset();
        mB.reset();
        mDriver.reset();
        cManualRouterTest::TearDown();
    }
    // Queues the message and delivers at once, so the caller can check state, path calls and
    // publications on the next line.
    void Send(const cTarvoNetMessage &m)
    {
        SendNetMessage(m);
        Deliver();
    }
    // A message to the EQ from subscriber A.
    cTarvoNetMessage FromA(uint16_t method, std::vector<uint8_t> payload)
    {
        // Subscriber A is the source, and the EQ skips the source when it republishes. Effects on
        // others must therefore be read from B.
        cTarvoNetMessage m = MakeMessage(0, mEq->GetHandle(), mA->GetHandle(), method);
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        return m;
    }
    // Byte 0 is the band number and the record starts at byte 1: five four-byte coefficients, then
    // gain, frequency and Q in two bytes each, then type and style.
    static std::vector<uint8_t> BandSetPayload(uint8_t band, const sEqBand &b)
    {
        cTarvoNetMessage m;
        m.SetLength(kBandSetLength);
        m.SetUChar(band, 0);
        WriteBandRecord(m, 1, b);
        return std::vector<uint8_t>(m.mData, m.mData + kBandSetLength);
    }
    // Gain, frequency, Q and style differ from the flat state, so a band that was not written, or
    // not reset, shows up. The coefficients fit in 24 signed bits, which the packed block needs.
    static sEqBand SomeBand()
    {
        sEqBand b;
        const int32_t c[5] = {1100000, -1900000, 800000, 1850000, -795000};
        std::copy(c, c + 5, b.coefficients);
        b.gain = -1536;
        b.frequency = 36707;
        b.q = 256;
        b.type = 0;
        b.style = 1;
        return b;
    }

    cSignalPathSpy mPath;
    std::unique_ptr<cParametricEQDriver> mDriver;
    // Owned by mDriver; it dangles as soon as mDriver is reset.
    cVeskParametricEQ *mEq = nullptr;
    std::unique_ptr<cRecordingObject> mA, mB;
};

} // namespace

TEST_F(EqObject, DriverOwnsTheRegisteredObject)
{
    EXPECT_EQ(mDriver->GetNetObject(), mEq);
    // The handle is copied first because mEq no longer points to a live object after the reset
    // below.
    const uint16_t handle = mEq->GetHandle();
    EXPECT_EQ(Router().ObjectAt(handle), mEq);
    EXPECT_STREQ(mEq->GetName(), "Dummy Eq Driver");
    mDriver.reset();
    EXPECT_EQ(Router().ObjectAt(handle), nullptr);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(EqObject, FlatStateAnswersUpdateNowWith113Bytes)
{
    // The trailing 1 asks for the current value at once; without it the subscription just waits
    // for later changes.
    Send(Subscription(*mEq, M_EQ_ALL_BANDS, *mA, 1));
    const auto got = Published(*mA);
    ASSERT_EQ(got.size(), 1u);
    const std::vector<uint8_t> &p = got[0].payload;
    ASSERT_EQ(p.size(), 113u);
    // A flat band has zero gain, but each band keeps its own starting frequency. With 28 bytes a
    // band, the frequency of band 2 is read at 28 * 2 + 22 = 78.
    const uint16_t freqs[4] = {19027, 32098, 42797, 49642};
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(Long(p, 28 * b + 4 * k), kFlatCoefficients[k]);
        EXPECT_EQ(Short(p, 28 * b + 20), 0);
        EXPECT_EQ(UShort(p, 28 * b + 22), freqs[b]);
        EXPECT_EQ(UShort(p, 28 * b + 24), 617);
        EXPECT_EQ(p[28 * b + 26], 0);
        EXPECT_EQ(p[28 * b + 27], 0);
    }
    EXPECT_EQ(p[112], 0);

    Send(Subscription(*mEq, M_EQ_LEVEL, *mA, 1));
    Send(Subscription(*mEq, M_EQ_BYPASS, *mA, 1));
    // A single band cannot be read back, so this request yields a report instead of a message.
    // Four requests therefore give three publications, counting the state received above.
    Send(Subscription(*mEq, M_EQ_BAND_SET, *mA, 1));
    const auto all = Published(*mA);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].payload, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(all[2].payload, (std::vector<uint8_t>{0}));
    EXPECT_EQ(Sink().CountMessage("M_EQ_BAND_SET - Cannot by read"), 1);
    EXPECT_EQ(Sink().Count(), 1u);
}

TEST_F(EqObject, BandSetChecksTheBandAndIsNotEchoed)
{
    Send(Subscription(*mEq, M_EQ_BAND_SET, *mA));
    Send(Subscription(*mEq, M_EQ_BAND_SET, *mB));
    mPath.calls.clear();

    // Band 4 is the first number outside 0..3. The message must stop at the check: no path call
    // and no republication.
    Send(FromA(M_EQ_BAND_SET, BandSetPayload(4, SomeBand())));
    EXPECT_EQ(Sink().CountMessage("Parametric EQ Band number out-of-range = 4"), 1);
    EXPECT_TRUE(mPath.calls.empty());
    EXPECT_TRUE(Published(*mB).empty());

    std::vector<uint8_t> payload = BandSetPayload(3, SomeBand());
    payload.push_back(0); // the intermediate sends one unused byte more
    Send(FromA(M_EQ_BAND_SET, payload));
    const sEqBand &b = mEq->Band(3);
    EXPECT_EQ(b.coefficients[1], -1900000);
    EXPECT_EQ(b.gain, -1536);
    EXPECT_EQ(b.frequency, 36707);
    EXPECT_EQ(b.style, 1);
    ASSERT_EQ(mPath.calls.size(), 1u);
    EXPECT_EQ(mPath.calls[0].band, 3);
    EXPECT_EQ(mPath.calls[0].stored[4], -795000);
    ASSERT_EQ(Published(*mB).size(), 1u);
    // The republished message is the received one with its unused last byte, not a payload rebuilt
    // from the stored band.
    EXPECT_EQ(Published(*mB)[0].payload, payload);
    EXPECT_TRUE(Published(*mA).empty()); // not back to its source
    EXPECT_EQ(Sink().Count(), 1u);
}

// Towards the signal path, bypass is a level of 0. The stored level stays separate and is applied
// again when bypass ends.
TEST_F(EqObject, LevelAndBypassInterplay)
{
    Send(Subscription(*mEq, M_EQ_LEVEL, *mB));
    mPath.calls.clear();
    Send(FromA(M_EQ_BYPASS, {1}));
    Send(FromA(M_EQ_LEVEL, {0x05, 0x00})); // +5 dB while bypassed
    EXPECT_EQ(mEq->Level(), 1280);
    // The one 0 comes from the bypass message; the level change made while bypassed reached the
    // path with no call.
    EXPECT_EQ(mPath.Levels(), (std::vector<int16_t>{0}));
    ASSERT_EQ(Published(*mB).size(), 1u); // still republished
    Send(FromA(M_EQ_BYPASS, {0}));
    EXPECT_EQ(mPath.Levels(), (std::vector<int16_t>{0, 1280}));
    // 0xFF00 is -256 as a signed value, which is -1 dB at 256 steps per dB.
    Send(FromA(M_EQ_LEVEL, {0xFF, 0x00}));
    EXPECT_EQ(mPath.Levels(), (std::vector<int16_t>{0, 1280, -256}));

    // M_EQ_ALL_BANDS sets bypass without a level call, and every band.
    cTarvoNetMessage all = FromA(M_EQ_ALL_BANDS, {});
    all.SetLength(AllBandsLength(4));
    for (uint16_t i = 0; i < 4; ++i)
        WriteBandRecord(all, static_cast<uint16_t>(28 * i), SomeBand());
    all.SetUChar(1, 112);
    mPath.calls.clear();
    Send(all);
    EXPECT_EQ(mEq->Bypass(), 1);
    EXPECT_EQ(mPath.Trace(), "B0 B1 B2 B3 ");
    EXPECT_EQ(mEq->Band(2).gain, -1536);
    EXPECT_NO_REPORTS(Sink());
}

// The block has 96 bytes: a format byte, four bands of 23, the level at 93 and bypass at 95. A
// band shrinks from 28 bytes to 23 because each of its five coefficients drops its top byte.
TEST_F(EqObject, PackedBlockRoundTripWithSignExtension)
{
    // Put a known band 2 in place, then read the block.
    sEqBand band = SomeBand();
    band.coefficients[0] = -1823307; // 0xFFE42DB5
    // The largest positive 24-bit value: its top bit is clear, so unpacking must not turn it
    // negative.
    band.coefficients[2] = 0x7FFFFF;
    Send(FromA(M_EQ_BAND_SET, BandSetPayload(2, band)));
    Send(FromA(M_EQ_LEVEL, {0x02, 0x80}));
    Send(FromA(M_EQ_GET_BLOCK, {}));
    auto got = mA->ReceivedWith(M_FOUND);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, mEq->GetHandle());
    std::vector<uint8_t> block = got[0].payload;
    ASSERT_EQ(block.size(), 96u);
    EXPECT_EQ(block[0], 1);
    // Band 2 starts at 47. Its five coefficients take 15 bytes, so its gain is at 62.
    const size_t at = 1 + 23 * 2;
    EXPECT_EQ(block[at], 0xE4);
    EXPECT_EQ(block[at + 1], 0x2D);
    EXPECT_EQ(block[at + 2], 0xB5);
    EXPECT_EQ(Short(block, at + 15), -1536);
    EXPECT_EQ(UShort(block, 93), 0x0280);

    // Flatten, then write the block back: the state returns, sign-extended.
    Send(FromA(M_EQ_FLATTEN, {}));
    ASSERT_EQ(mEq->Band(2).coefficients[0], kFlatCoefficients[0]);
    Send(Subscription(*mEq, M_EQ_ALL_BANDS, *mB));
    Send(Subscription(*mEq, M_EQ_LEVEL, *mB));
    Send(Subscription(*mEq, M_EQ_BYPASS, *mB));
    block[0] = 0x55; // the format byte is not read
    block[95] = 1;   // bypass
    mPath.calls.clear();
    Send(FromA(M_EQ_SET_BLOCK, block));
    EXPECT_EQ(mEq->Band(2).coefficients[0], -1823307);
    EXPECT_EQ(mEq->Band(2).coefficients[2], 0x7FFFFF);
    EXPECT_EQ(mEq->Band(2).gain, -1536);
    EXPECT_EQ(mEq->Band(2).style, 1);
    EXPECT_EQ(mEq->Level(), 0x0280);
    EXPECT_EQ(mEq->Bypass(), 1);
    EXPECT_EQ(mPath.Trace(), "L0 B0 B1 B2 B3 "); // level first (0: bypassed), then every band
    EXPECT_EQ(Methods(Published(*mB)), (std::vector<uint16_t>{M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS}));
    EXPECT_NO_REPORTS(Sink());

    uint8_t bytes[3];
    // Covers both ends of the signed 24-bit range, where a wrong sign extension would show.
    for (int32_t v : {-1823307, 0, -1, 0x7FFFFF, -0x800000, 1048576}) {
        Pack24(bytes, v);
        EXPECT_EQ(Unpack24(bytes), v) << v;
    }
}

TEST_F(EqObject, FlattenResetsAndPublishesInOrder)
{
    Send(FromA(M_EQ_BAND_SET, BandSetPayload(1, SomeBand())));
    Send(FromA(M_EQ_LEVEL, {0x02, 0x00}));
    Send(FromA(M_EQ_BYPASS, {1}));
    // B also subscribes to M_EQ_FLATTEN, so its absence from the expected list shows that the
    // flatten itself is not republished, just the state it leaves.
    for (uint16_t p : {M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS, M_EQ_FLATTEN})
        Send(Subscription(*mEq, p, *mB));
    mPath.calls.clear();
    Send(FromA(M_EQ_FLATTEN, {}));
    EXPECT_EQ(mPath.Trace(), "L0 B0 B1 B2 B3 ");
    // Call 0 is the level and call 1 is band 0, so call 2 is band 1, the band changed above.
    EXPECT_EQ(mPath.calls[2].stored[1], kFlatCoefficients[1]);
    const auto got = Published(*mB);
    EXPECT_EQ(Methods(got), (std::vector<uint16_t>{M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS}));
    EXPECT_EQ(got[0].payload.size(), 113u);
    EXPECT_EQ(mEq->Band(1).frequency, 32098);
    EXPECT_EQ(mEq->Band(1).gain, 0);
    EXPECT_EQ(mEq->Bypass(), 0);
    EXPECT_EQ(mEq->Level(), 0);
    EXPECT_NO_REPORTS(Sink());
}

// Six bands give six reports while the object is built, yet the bands are still initialised, as
// the Q of the last one shows.
TEST_F(EqObject, OtherBandCountsReportAtFlatten)
{
    cParametricEQDriver six("Six Band Eq", 6, 1, 2, 3, 4);
    EXPECT_EQ(Sink().CountMessage("Unknown number of bands"), 6);
    EXPECT_EQ(six.GetEQ()->Band(5).q, 617);
    EXPECT_EQ(six.StoredValue(2), 2);
    EXPECT_EQ(six.StoredValue(4), 4);
}

TEST_F(EqObject, ShortPayloadsAreReportedAndIgnored)
{
    Send(Subscription(*mEq, M_EQ_BAND_SET, *mB));
    Send(Subscription(*mEq, M_EQ_ALL_BANDS, *mB));
    mB->ClearReceived();
    mPath.calls.clear();
    struct Case {
        uint16_t method;
        size_t length;
    };
    // Each length is one byte below the smallest accepted: 29, 113, 96, 2 and 1. The 0x11 filler
    // would change the state if any of it were taken.
    for (const Case &c : {Case{M_EQ_BAND_SET, 28}, Case{M_EQ_ALL_BANDS, 112}, Case{M_EQ_SET_BLOCK, 95},
                          Case{M_EQ_LEVEL, 1}, Case{M_EQ_BYPASS, 0}}) {
        Sink().Clear();
        Send(FromA(c.method, std::vector<uint8_t>(c.length, 0x11)));
        EXPECT_EQ(Sink().CountContaining("too short"), 1) << std::hex << c.method;
    }
    EXPECT_TRUE(mPath.calls.empty());
    EXPECT_TRUE(Published(*mB).empty());
    EXPECT_EQ(mEq->Band(0).frequency, 19027);
    EXPECT_EQ(mEq->Level(), 0);
}
