/*
 * Checks the message buffer by itself, with no router or pool: how SetLength manages storage, how
 * the typed setters and getters lay out bytes, and how copies own their data. Length and capacity
 * are separate here. SetLength moves the length freely but replaces the buffer only when the
 * capacity is too small, and assignment follows the same rule for its target.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/netmessg.h"
#include "tests/support/fwtest.h"

namespace {

TEST(NetMessage, FreshMessageIsEmptyAndLengthZeroAllocatesNothing)
{
    cTarvoNetMessage m;
    // The OR is zero only if all six fields are zero.
    EXPECT_EQ(m.mConnectionId | m.mDestination | m.mSource | m.mMethod | m.mLength | m.mCapacity, 0);
    EXPECT_EQ(m.SetLength(0), 0);
    EXPECT_EQ(m.mData, nullptr);
    EXPECT_EQ(m.mCapacity, 0);
}

TEST(NetMessage, SetLengthKeepsBufferWhenItFitsAndReplacesItWhenNot)
{
    cTarvoNetMessage m(256);
    ASSERT_NE(m.mData, nullptr);
    m.SetLength(10);
    // Bytes 1 to 10 mark the buffer, so an unchanged pointer and a 10 at offset 9 show that the
    // second SetLength(10) kept storage and contents.
    for (uint16_t i = 0; i < 10; ++i)
        m.SetUChar(static_cast<uint8_t>(i + 1), i);
    const uint8_t *before = m.mData;
    EXPECT_EQ(m.SetLength(10), 10);
    EXPECT_EQ(m.mData, before);
    EXPECT_EQ(m.mCapacity, 256);
    EXPECT_EQ(m.GetUChar(9), 10);

    EXPECT_EQ(m.SetLength(300), 300);
    EXPECT_EQ(m.mCapacity, 300);
    // Never shrinks.
    m.SetLength(5);
    EXPECT_EQ(m.mCapacity, 300);
    EXPECT_EQ(m.GetLength(), 5);
}

TEST(NetMessage, FieldsAreBigEndianAtAnyOffset)
{
    cTarvoNetMessage m;
    m.SetLength(16);
    m.SetUShort(0x1234, 0);
    EXPECT_EQ(m.mData[0], 0x12);
    EXPECT_EQ(m.mData[1], 0x34);
    // Bytes FF FE read as 0xFFFE: 65534 unsigned, and 65534 - 65536 = -2 signed.
    m.SetUChar(0xFF, 0);
    m.SetUChar(0xFE, 1);
    EXPECT_EQ(m.GetShort(0), -2);
    EXPECT_EQ(m.GetUShort(0), 65534);

    m.SetULong(0x89ABCDEF, 3); // unaligned
    EXPECT_EQ(m.mData[3], 0x89);
    EXPECT_EQ(m.mData[6], 0xEF);
    EXPECT_EQ(m.GetULong(3), 0x89ABCDEFu);
    EXPECT_EQ(m.GetLong(3), static_cast<int32_t>(0x89ABCDEF));
    m.SetLong(-5, 8);
    EXPECT_EQ(m.GetULong(8), 0xFFFFFFFBu);
    m.SetChar(-1, 12);
    EXPECT_EQ(m.GetChar(12), -1);
    EXPECT_EQ(m.GetUChar(12), 255);
    m.SetShort(-300, 13);
    EXPECT_EQ(m.GetShort(13), -300);
}

TEST(NetMessage, SetStringCopiesTheNul)
{
    cTarvoNetMessage m;
    m.SetLength(8);
    // The fill makes the end of the write visible: abc lands on offsets 2 to 4, its NUL on 5, and
    // offset 6 must still hold x.
    std::memset(m.mData, 'x', 8);
    m.SetString("abc", 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(m.GetDataPointer(2)), "abc");
    EXPECT_EQ(m.GetUChar(5), 0);
    EXPECT_EQ(m.GetUChar(6), 'x');
}

TEST(NetMessage, CopyAndAssignmentCopyHeaderAndPayloadIntoOwnBuffer)
{
    cTarvoNetMessage a = fwtest::MakeMessage(3, 4, 5, 6, {1, 2, 3});
    cTarvoNetMessage b(a);
    EXPECT_NE(b.mData, a.mData);
    EXPECT_EQ(fwtest::Snapshot(b).payload, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(b.mConnectionId, 3);
    EXPECT_EQ(b.mDestination, 4);
    EXPECT_EQ(b.mSource, 5);
    EXPECT_EQ(b.mMethod, 6);

    // Assignment keeps the target's larger buffer and capacity.
    cTarvoNetMessage c(100);
    c.SetLength(4);
    c.SetULong(0xDEADBEEF, 0);
    uint8_t *own = c.mData;
    c = a;
    EXPECT_EQ(c.mData, own);
    EXPECT_EQ(c.mCapacity, 100);
    EXPECT_EQ(c.GetLength(), 3);
    EXPECT_EQ(c.GetUChar(2), 3);

    // A length-0 source copies the header and no payload bytes.
    cTarvoNetMessage empty = fwtest::MakeMessage(9, 8, 7, 1);
    c = empty;
    EXPECT_EQ(c.GetLength(), 0);
    EXPECT_EQ(c.mConnectionId, 9);
    EXPECT_EQ(c.mData, own);
    EXPECT_EQ(c.mData[0], 1); // the bytes of a stay: nothing was copied

    cTarvoNetMessage &alias = c;
    c = alias; // self-assignment keeps everything
    EXPECT_EQ(c.mConnectionId, 9);

    // Growing on assignment.
    cTarvoNetMessage big;
    big.SetLength(400);
    // Offset 399 is the last byte of 400, so reading 77 back shows that the copy reaches the end
    // of the payload.
    big.SetUChar(77, 399);
    cTarvoNetMessage small(8);
    small = big;
    EXPECT_EQ(small.mCapacity, 400);
    EXPECT_EQ(small.GetUChar(399), 77);
}

} // namespace
