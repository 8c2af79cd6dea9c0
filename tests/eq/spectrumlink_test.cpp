// The unit's spectrum between two objects of one router: the EQ object
// sends its source's pictures to the receivers subscribed to parameter
// 0x8005 (and tells the source whether anybody is), a receiver decodes
// them, and refuses payloads of the wrong length (a short one is reported).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "eq/peqdriver.h"
#include "eq/spectrumframe.h"
#include "eq/spectrumreceiver.h"
#include "eq/veskparameq.h"
#include "framework/regroutr.h"
#include "tests/support/fwtest.h"

namespace {

class cFakeSource : public spectrum::cSource {
public:
    void SetFramesWanted(bool wanted) override { this->wanted = wanted; }
    bool FetchFrame(spectrum::sFrame &out) override
    {
        if (!fresh)
            return false;
        out = frame;
        fresh = false;
        return true;
    }
    bool wanted = false;
    bool fresh = false;
    spectrum::sFrame frame;
};

class SpectrumLink : public fwtest::cManualRouterTest {
protected:
    void Scan()
    {
        SendNetMessage(fwtest::MakeMessage(0, 0, 0, M_SCAN));
        Deliver();
    }
};

} // namespace

TEST_F(SpectrumLink, SubscribersGetTheSourcesPicturesAndNobodyElse)
{
    cParametricEQDriver driver("Dummy Eq Driver", 4, 0, 0, 0, 0);
    cVeskParametricEQ &eq = *driver.GetEQ();
    cFakeSource source;
    eq.SetSpectrumSource(&source);
    int hooked = 0;
    cSpectrumReceiver receiver("Spectrum Display", [&] { ++hooked; });
    source.frame.active = source.frame.hasInput = true;
    for (int b = 0; b < spectrum::kBandCount; ++b) {
        source.frame.outDb[static_cast<size_t>(b)] = -20.0f - 0.5f * b;
        source.frame.inDb[static_cast<size_t>(b)] = -30.0f - 0.25f * b;
    }

    // Nobody subscribes: not wanted, nothing sent.
    source.fresh = true;
    Scan();
    EXPECT_FALSE(source.wanted);
    EXPECT_EQ(receiver.Received(), 0u);

    SendNetMessage(fwtest::MakeInform(M_ADD_INFORM, eq.GetHandle(), 0, receiver.GetHandle(),
                                      cSpectrumReceiver::kFrameMethod, M_EQ_SPECTRUM, 1, 0));
    Deliver();
    EXPECT_TRUE(source.wanted) << "wanted as soon as somebody subscribes";
    // "A new picture" counts from the unit itself only (a unit runs no scan
    // tick: its source asks so); from a link it is ignored.
    {
        // As delivery hands on what arrived on link 7.
        cTarvoNetMessage fromLink = fwtest::MakeMessage(7, eq.GetHandle(), 0, M_EQ_SPECTRUM_READY);
        std::lock_guard<fw::cRecursiveLock> lock(Router().RegistryLock());
        eq.EntrypointMessage(fromLink);
    }
    Deliver();
    EXPECT_EQ(receiver.Received(), 0u);
    SendNetMessage(fwtest::MakeMessage(0, eq.GetHandle(), 0, M_EQ_SPECTRUM_READY));
    Deliver();
    ASSERT_EQ(receiver.Received(), 1u);
    EXPECT_EQ(hooked, 1);
    spectrum::sFrame got;
    ASSERT_TRUE(receiver.Fetch(got));
    EXPECT_FALSE(receiver.Fetch(got)) << "fetched once";
    EXPECT_TRUE(got.active);
    EXPECT_TRUE(got.hasInput);
    for (int b = 0; b < spectrum::kBandCount; b += 10) {
        EXPECT_NEAR(got.outDb[static_cast<size_t>(b)], source.frame.outDb[static_cast<size_t>(b)], 0.005);
        EXPECT_NEAR(got.inDb[static_cast<size_t>(b)], source.frame.inDb[static_cast<size_t>(b)], 0.005);
        EXPECT_FLOAT_EQ(got.outPeakDb[static_cast<size_t>(b)], got.outDb[static_cast<size_t>(b)]);
    }

    // No new picture: nothing sent.
    Scan();
    EXPECT_EQ(receiver.Received(), 1u);

    SendNetMessage(fwtest::MakeInform(M_REMOVE_INFORM, eq.GetHandle(), 0, receiver.GetHandle(),
                                      cSpectrumReceiver::kFrameMethod, M_EQ_SPECTRUM));
    Deliver();
    EXPECT_FALSE(source.wanted);
    source.fresh = true;
    Scan();
    EXPECT_EQ(receiver.Received(), 1u);
    eq.SetSpectrumSource(nullptr);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(SpectrumLink, ReceiverRefusesPayloadsOfTheWrongLength)
{
    cSpectrumReceiver receiver("Spectrum Display", nullptr);
    spectrum::sFrame frame;
    frame.active = true;
    const std::vector<uint8_t> good = spectrum::EncodeCompact(frame, false);
    struct sCase {
        size_t length;
        bool reported;
    };
    // Too short for the output's bands (reported); one byte over; the length
    // of a frame with the input while the flags say output only.
    for (const sCase c : {sCase{1, true}, sCase{good.size() - 1, true}, sCase{good.size() + 1, false},
                          sCase{spectrum::kCompactMaxBytes, false}}) {
        SCOPED_TRACE(c.length);
        Sink().Clear();
        cTarvoNetMessage m = fwtest::MakeMessage(0, receiver.GetHandle(), 0, cSpectrumReceiver::kFrameMethod);
        m.SetLength(static_cast<uint16_t>(c.length));
        for (size_t i = 0; i < c.length; ++i)
            m.SetUChar(i < good.size() ? good[i] : 0, static_cast<uint16_t>(i));
        const uint64_t refused = receiver.Refused();
        SendNetMessage(m);
        Deliver();
        EXPECT_EQ(receiver.Received(), 0u);
        EXPECT_EQ(Sink().Count() > 0, c.reported) << Sink().Describe();
        EXPECT_EQ(receiver.Refused(), refused + (c.reported ? 0 : 1));
    }
    Sink().Clear();
    cTarvoNetMessage m = fwtest::MakeMessage(0, receiver.GetHandle(), 0, cSpectrumReceiver::kFrameMethod);
    m.SetLength(static_cast<uint16_t>(good.size()));
    for (size_t i = 0; i < good.size(); ++i)
        m.SetUChar(good[i], static_cast<uint16_t>(i));
    SendNetMessage(m);
    Deliver();
    EXPECT_EQ(receiver.Received(), 1u);
    EXPECT_NO_REPORTS(Sink());
}
