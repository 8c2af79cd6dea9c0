// The serial port over a pseudo-terminal.
#include <gtest/gtest.h>

#include <termios.h>

#include "comms/sercomm.h"
#include "commstest.h"
#include "fwtest.h"

using commstest::Bytes;

namespace {

class cBlockLog : public cComPortIF {
public:
    void DataReceived(const uint8_t *d, uint32_t n) override { blocks.emplace_back(d, d + n); }
    std::vector<Bytes> blocks;
};

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override { mSink.Install(); }
    void TearDown() override { mSink.Uninstall(); }
    speed_t LineSpeed()
    {
        termios t{};
        ::tcgetattr(mPty.SlaveFd(), &t);
        return ::cfgetospeed(&t);
    }
    fwtest::cRecordingSink mSink;
    commstest::cPty mPty;
};

TEST_F(SerialPort, OpeningAMissingDeviceFailsWithoutAReport)
{
    cBlockLog port;
    EXPECT_FALSE(port.Open("/nonexistent/ttyS9", 4096));
    EXPECT_FALSE(port.IsOpen());
    const uint8_t b = 1;
    EXPECT_FALSE(port.WriteData(&b, 1));
    EXPECT_FALSE(port.Receive(10));
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, OpensRaw8N1At19200AndSwitchesOnlyToListedRates)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    termios t{};
    ::tcgetattr(mPty.SlaveFd(), &t);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B19200));
    EXPECT_TRUE(port.SetBaudRate(57600));
    EXPECT_EQ(port.GetBaudRate(), 57600u);
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B57600));
    EXPECT_TRUE(port.SetBaudRate(14400)); // not listed: settings written back unchanged
    EXPECT_EQ(port.GetBaudRate(), 57600u);
    EXPECT_EQ(LineSpeed(), static_cast<speed_t>(B57600));
    port.Close();
    EXPECT_EQ(port.GetBaudRate(), 0u);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, WritesGoOutWholeAndReadsHandEveryBlockUp)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    const Bytes out = {0xAA, 0x04, 0xAE, 0x00, 0xFF};
    EXPECT_TRUE(port.WriteData(out.data(), static_cast<uint32_t>(out.size())));
    EXPECT_EQ(mPty.Read(1000), out);
    EXPECT_EQ(port.GetBytesWritten(), out.size());

    // Nothing arriving: Receive waits its 100 ms and hands nothing up.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(port.Receive(10));
    EXPECT_TRUE(port.blocks.empty());

    mPty.Write({1, 2, 3});
    for (int i = 0; i < 10 && port.blocks.empty(); ++i) port.Receive(10);
    ASSERT_EQ(port.blocks.size(), 1u);
    EXPECT_EQ(port.blocks[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(port.GetNearOverflowCount(), 0u);
    EXPECT_NO_REPORTS(mSink);
}

TEST_F(SerialPort, HalfFullReadSoundsTheBeepAndIsStillDelivered)
{
    cBlockLog port;
    ASSERT_TRUE(port.Open(mPty.SlavePath().c_str(), 4096));
    mPty.Write(Bytes(2048, 0x5A));
    fw::SleepMs(50);
    size_t total = 0;
    for (int i = 0; i < 20 && total < 2048; ++i) {
        port.Receive(10);
        total = 0;
        for (const Bytes &b : port.blocks) total += b.size();
    }
    EXPECT_EQ(total, 2048u);
    ASSERT_EQ(port.blocks.size(), 1u) << "the terminal handed the block over in pieces";
    EXPECT_EQ(port.GetNearOverflowCount(), 1u);
}

} // namespace
