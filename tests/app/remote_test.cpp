// fenwave --unit on loopback: the real window assembled without a local EQ
// driver, against the real fenwave-unit in another process.  The display
// takes the unit's state, a knob turned with the keyboard changes the
// unit's EQ, and when the unit is killed the window says so once, keeps
// retrying and, when the unit is back, shows its restored state.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>

#include "comms/connthrd.h"
#include "eq/eqpreset.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "fenwaveapp.h"
#include "fenwavewindow.h"
#include "fwtest.h"
#include "programpath.h"
#include "remotedisplay.h"
#include "sdidecframe.h"
#include "unitproc.h"
#include "widgets/gainlabeldrv.h"

using namespace unittest;

namespace {

constexpr int kLinkWaitMs = kWaitMs + cRemoteEqLink::kRetryMs;

class RemoteDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSink.Install();
        mPort = commstest::ClosedLoopbackPort();
        preset::sEqState seeded = preset::flatState();
        seeded.bands[1].gain = 6 * 256;
        ASSERT_TRUE(preset::writeFileAtomically(StatePath(), preset::formatPreset(seeded)).ok);
        StartUnit();
        mRemote = std::make_unique<cRemoteDisplay>("127.0.0.1", mPort);
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
        mApp->InitInstance();
        ASSERT_NE(mApp->MainWindow(), nullptr);
        mWindow = mApp->MainWindow()->Client();
        ASSERT_NE(mWindow, nullptr);
    }
    void TearDown() override
    {
        mApp.reset();
        mRemote.reset();
        mUnit.reset();
        mSink.Uninstall();
        SetTcpServicePortOverride(0);
    }
    void StartUnit()
    {
        mUnit = std::make_unique<cUnitProcess>(std::vector<std::string>{
            "--no-audio", "--listen", "127.0.0.1:" + std::to_string(mPort), "--state", StatePath()});
        ASSERT_NE(mUnit->WaitForPort(), 0) << mUnit->Log();
    }
    std::string StatePath() const { return mFolder.File("unit.txt"); }
    std::string StateFile() const
    {
        std::ifstream in(StatePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    uint16_t Gain(int band) const { return mWindow->GainRotary(band)->GetValue(); }
    QString Title() const { return mApp->MainWindow()->windowTitle(); }

    fwtest::cRecordingSink mSink;
    cTempFolder mFolder;
    uint16_t mPort = 0;
    std::unique_ptr<cUnitProcess> mUnit;
    std::unique_ptr<cRemoteDisplay> mRemote;
    std::unique_ptr<TFenwaveApp> mApp;
    TFenwaveWindow *mWindow = nullptr;
};

TEST_F(RemoteDisplay, ShowsAndChangesTheUnitsEqAndComesBackAfterAKill)
{
    EXPECT_EQ(mWindow->EqDriver(), nullptr);
    // The unit's state reaches the knobs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Gain(1) == peq::toOffsetBinary(6 * 256); }, kLinkWaitMs))
        << mUnit->Log() << mSink.Describe(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == "Fenwave - unit 127.0.0.1"; }, kWaitMs))
        << Title().toStdString();

    // Another display watches the unit's band changes.
    cDisplayPeer watcher(mPort);
    const int eq = watcher.Find("Unit Eq", 4);
    ASSERT_GT(eq, 0);
    watcher.SendMessage(static_cast<uint16_t>(eq), 4, M_ADD_INFORM, {0, 0, 0, 4, 0x80, 0x00, 0x80, 0x00, 0, 0});
    ASSERT_EQ(watcher.Find("Unit Eq", 5), eq);

    // A knob turned with the keyboard, through the scan tick and the link.
    QWidget *hmGain = mWindow->GainRotary(2);
    hmGain->setFocus();
    QTest::keyClick(hmGain, Qt::Key_Up);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Gain(2) > peq::toOffsetBinary(0); }, kWaitMs));
    const int16_t turned = static_cast<int16_t>(Gain(2) - peq::toOffsetBinary(0));
    bool seen = false;
    sPacket packet;
    while (!seen && watcher.Read(packet)) {
        seen = !packet.utility && packet.method == M_EQ_BAND_SET && packet.payload.size() >= 29 &&
               packet.payload[0] == 2 && packet.payload[21] == static_cast<uint8_t>(turned >> 8) &&
               packet.payload[22] == static_cast<uint8_t>(turned & 0xFF);
    }
    EXPECT_TRUE(seen) << "the unit's EQ never took the knob's value " << turned;

    // The unit saves, then dies: one message, then the state in the title.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const preset::sReadResult saved = preset::readPresetFile(StatePath());
            return saved.loaded && saved.state.bands[2].gain == turned;
        },
        kWaitMs))
        << StateFile();
    mUnit->Signal(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Title().contains("link lost"); }, kWaitMs)) << Title().toStdString();
    EXPECT_EQ(mRemote->MessagesShown(), 1);
    mUnit.reset();
    // The last picture stays.
    EXPECT_EQ(Gain(1), peq::toOffsetBinary(6 * 256));

    StartUnit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mRemote->Link()->LinkCount() == 2; }, kLinkWaitMs)) << mUnit->Log();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Title() == "Fenwave - unit 127.0.0.1"; }, kWaitMs));
    EXPECT_EQ(Gain(1), peq::toOffsetBinary(6 * 256));
    EXPECT_EQ(Gain(2), peq::toOffsetBinary(turned));
    EXPECT_EQ(mRemote->MessagesShown(), 1);
    // The one box is the loss message; no error report at all.
    ASSERT_EQ(mSink.Count(), 1u) << mSink.Describe(5);
    EXPECT_EQ(mSink.Boxes()[0].kind, fw::eBoxKind::Plain);
    EXPECT_NE(mSink.Boxes()[0].text.find("The link to the Fenwave unit 127.0.0.1 was lost."), std::string::npos);
}

TEST(RemoteUnitOption, Table)
{
    struct {
        std::vector<const char *> args;
        bool ok, found;
        const char *unit;
        int port;
    } rows[] = {
        {{"fenwave"}, true, false, "", -1},
        {{"fenwave", "--no-audio"}, true, false, "", -1},
        {{"fenwave", "--unit", "mediapc"}, true, true, "mediapc", -1},
        {{"fenwave", "--unit", "10.0.0.2:2200"}, true, true, "10.0.0.2", 2200},
        {{"fenwave", "--unit", "COM2"}, true, true, "COM2", -1},
        {{"fenwave", "--unit"}, false, false, "", -1},
        {{"fenwave", "--unit", "host:0"}, false, false, "", -1},
        {{"fenwave", "--unit", "host:70000"}, false, false, "", -1},
        {{"fenwave", "--unit", ":2169"}, false, false, "", -1},
        {{"fenwave", "--unit", "a/b"}, false, false, "", -1},
    };
    for (const auto &row : rows) {
        bool found = false;
        std::string unit, error;
        std::optional<uint16_t> port;
        const bool ok = ParseRemoteUnitOption(static_cast<int>(row.args.size()), row.args.data(), found, unit, port,
                                              error);
        SCOPED_TRACE(row.args.size() > 2 ? row.args[2] : "(none)");
        EXPECT_EQ(ok, row.ok) << error;
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(found, row.found);
        if (!found) continue;
        EXPECT_EQ(unit, row.unit);
        EXPECT_EQ(port ? *port : -1, row.port);
    }
}

} // namespace
