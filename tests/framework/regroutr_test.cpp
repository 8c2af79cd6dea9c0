#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fwtest.h"

namespace {

using fwtest::cRecordingObject;
using fwtest::MakeMessage;

class RouterTest : public fwtest::cRouterTest {};
class ManualRouterTest : public fwtest::cManualRouterTest {};

TEST_F(RouterTest, PollThreadDeliversLocalMessagesInOrder)
{
    cRecordingObject a("A"), b("B");
    for (uint8_t i = 0; i < 50; ++i)
        SendNetMessage(MakeMessage(0, b.GetHandle(), a.GetHandle(), 100, {i}));
    ASSERT_TRUE(WaitForDelivery());
    const auto got = b.Received();
    ASSERT_EQ(got.size(), 50u);
    for (uint8_t i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i].payload, std::vector<uint8_t>{i});
        EXPECT_EQ(got[i].source, a.GetHandle());
        EXPECT_EQ(got[i].method, 100);
    }
    EXPECT_EQ(a.ReceivedCount(), 0u);
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
    EXPECT_NO_REPORTS(Sink());
}

TEST_F(ManualRouterTest, HandlesRiseAndAFreedHandleWaitsForTheWrap)
{
    auto first = std::make_unique<cRecordingObject>("first");
    cRecordingObject second("second");
    EXPECT_EQ(first->GetHandle(), 1);
    EXPECT_EQ(second.GetHandle(), 2);
    first.reset();
    cRecordingObject third("third");
    EXPECT_EQ(third.GetHandle(), 3);
    EXPECT_EQ(Router().ObjectAt(1), nullptr);
    EXPECT_EQ(Router().ObjectAt(3), &third);
    EXPECT_EQ(Router().FreeSlots(), cRegistryRouter::kRegistrySize - 2);
    EXPECT_NO_REPORTS(Sink());
}

} // namespace
