// The EQ audio path behind the EQ driver: installed, it starts from the EQ
// object's present state, and every later band, level and bypass change the
// EQ object hands its driver reaches the audio side's fetch.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/eqaudiopath.h"
#include "eq/peqdriver.h"
#include "eq/veskparameq.h"
#include "tests/support/fwtest.h"

using namespace audio;
using fwtest::MakeMessage;

namespace {

class EqAudioPath : public fwtest::cManualRouterTest {
protected:
    void Send(uint16_t method, std::initializer_list<uint8_t> payload)
    {
        SendNetMessage(MakeMessage(0, mDriver->GetEQ()->GetHandle(), 0, method, payload));
        Deliver();
    }
    void SendBand(uint8_t band, const std::array<int32_t, 5> &c)
    {
        cTarvoNetMessage m = MakeMessage(0, mDriver->GetEQ()->GetHandle(), 0, M_EQ_BAND_SET);
        sEqBand record;
        std::copy(c.begin(), c.end(), record.coefficients);
        m.SetLength(kBandSetLength);
        m.SetUChar(band, 0);
        WriteBandRecord(m, 1, record);
        SendNetMessage(m);
        Deliver();
    }
    void SetUp() override
    {
        cManualRouterTest::SetUp();
        mDriver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", 4, 0, 0, 0, 0);
    }
    void TearDown() override
    {
        mDriver.reset();
        cManualRouterTest::TearDown();
    }
    std::unique_ptr<cParametricEQDriver> mDriver;
};

const std::array<int32_t, 5> kSomeBand = {1100000, -1900000, 800000, 1850000, -795000};

} // namespace

TEST_F(EqAudioPath, StartsFromTheEqsStateAndFollowsItsChanges)
{
    SendBand(2, kSomeBand);
    Send(M_EQ_LEVEL, {0x02, 0x00}); // +2 dB
    cEqAudioPath path;
    InstallEqAudioPath(*mDriver, &path);
    sEqSettings fetched;
    ASSERT_TRUE(path.Fetch(fetched));
    EXPECT_EQ(fetched.stored[2], kSomeBand);
    EXPECT_EQ(fetched.stored[0], kFlatBand);
    EXPECT_EQ(fetched.level, 512);
    EXPECT_FALSE(path.Fetch(fetched)) << "nothing new yet";

    // Bypass hands the driver level 0; the band changes come through as sent.
    Send(M_EQ_BYPASS, {1});
    ASSERT_TRUE(path.Fetch(fetched));
    EXPECT_EQ(fetched.level, 0);
    SendBand(3, kSomeBand);
    ASSERT_TRUE(path.Fetch(fetched));
    EXPECT_EQ(fetched.stored[3], kSomeBand);
    Send(M_EQ_BYPASS, {0});
    ASSERT_TRUE(path.Fetch(fetched));
    EXPECT_EQ(fetched.level, 512);

    // Flatten sets every band flat.
    Send(M_EQ_FLATTEN, {});
    path.Fetch(fetched);
    for (const auto &band : fetched.stored)
        EXPECT_EQ(band, kFlatBand);

    // Removed, the path hears nothing more.
    InstallEqAudioPath(*mDriver, nullptr);
    const uint64_t publications = path.Publications();
    SendBand(1, kSomeBand);
    EXPECT_EQ(path.Publications(), publications);
    EXPECT_NO_REPORTS(Sink());
}
