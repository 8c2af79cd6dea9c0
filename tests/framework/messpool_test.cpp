/*
 * Checks the fixed-size message pools, first one pool of four entries alone and then the pair that
 * picks a pool by payload length. Entries are borrowed with AllocMessage and handed back with
 * FreeMessage, and the free counts before and after show that they returned. The pair holds 1500
 * small and 50 large entries, 1550 together, and a request that cannot be met yields null.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/messpool.h"
#include "tests/support/fwtest.h"

namespace {

TEST(MessPool, NewPoolIsAllFreeLastEntryFirstAndCountsInUse)
{
    cTarvoNetMessPool pool(64, 4);
    EXPECT_EQ(pool.GetInUse(), 0);
    EXPECT_EQ(pool.GetBlockSize(), 64);
    EXPECT_EQ(pool.GetCount(), 4);
    sPooledMessage *a = pool.AllocMessage();
    sPooledMessage *b = pool.AllocMessage();
    sPooledMessage *c = pool.AllocMessage();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->owner, &pool);
    EXPECT_EQ(a->message.mCapacity, 64);
    EXPECT_EQ(b + 1, a); // the last array entry is handed out first
    pool.FreeMessage(b);
    EXPECT_EQ(pool.GetInUse(), 2);
    // Last in, first out; two back in reverse order restore the list.
    EXPECT_EQ(pool.AllocMessage(), b);
    pool.FreeMessage(b);
    // a goes back last and so lies on top of the free list: the next calls give a, then b, then
    // the fourth entry, which was not taken before.
    pool.FreeMessage(a);
    EXPECT_EQ(pool.AllocMessage(), a);
    EXPECT_EQ(pool.AllocMessage(), b);
    EXPECT_NE(pool.AllocMessage(), nullptr);
    EXPECT_EQ(pool.AllocMessage(), nullptr); // four taken
    EXPECT_EQ(pool.GetInUse(), 4);
}

class MessagePoolTest : public ::testing::Test {
protected:
    void SetUp() override { mSink.Install(); }
    void TearDown() override { mSink.Uninstall(); }
    fwtest::cRecordingSink mSink;
    cTarvoNetMessagePool mPools;
};

TEST_F(MessagePoolTest, LengthChoosesTheFirstPoolThatFits)
{
    EXPECT_EQ(mPools.FreeCount(), 1550);
    // 256 is the last length the small pool takes and 257 the first for the large one, whose
    // blocks end at 5000.
    struct {
        uint16_t length;
        int pool;
    } cases[] = {{0, 0}, {256, 0}, {257, 1}, {5000, 1}};
    for (const auto &c : cases) {
        sPooledMessage *entry = mPools.AllocMessage(c.length);
        ASSERT_NE(entry, nullptr) << c.length;
        EXPECT_EQ(entry->owner, &mPools.Pool(c.pool)) << c.length;
        EXPECT_GE(entry->message.mCapacity, c.length);
        mPools.FreeMessage(entry);
    }
    EXPECT_EQ(mPools.FreeCount(), 1550);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(MessagePoolTest, TooBigIsReportedAndYieldsNull)
{
    EXPECT_EQ(mPools.AllocMessage(5001), nullptr);
    EXPECT_EQ(mSink.CountMessage("Message too big for pools 5001\r\n"), 1) << mSink.Describe();
    EXPECT_EQ(mSink.Boxes()[0].unit, "messpool");
}

TEST_F(MessagePoolTest, EmptySmallPoolDoesNotFallBackToTheLargeOne)
{
    std::vector<sPooledMessage *> taken;
    // Takes the whole small pool. With one large entry out as well, 1550 - 1500 - 1 leaves the 49
    // expected below.
    for (int i = 0; i < 1500; ++i)
        taken.push_back(mPools.AllocMessage(10));
    EXPECT_EQ(mPools.AllocMessage(10), nullptr);
    EXPECT_NO_REPORTS(mSink); // the router reports, not the pool
    sPooledMessage *large = mPools.AllocMessage(300);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(mPools.FreeCount(), 49);
    mPools.FreeMessage(large);
    for (sPooledMessage *entry : taken)
        mPools.FreeMessage(entry);
    EXPECT_EQ(mPools.FreeCount(), 1550);
}

} // namespace
