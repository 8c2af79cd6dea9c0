// fenwave --unit on loopback: the real window assembled without a local EQ
// driver, against the real fenwave-unit in another process.  The display
// takes the unit's state, a knob turned with the keyboard changes the
// unit's EQ, and when the unit is killed the window says so once, keeps
// retrying and, when the unit is back, shows its restored state.  Two
// display programs on one unit, each its own process driven through its
// controls (app/desktop/testdrive.h), follow each other's changes.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "comms/connthrd.h"
#include "app/panel/editcontroller.h"
#include "eq/eqpreset.h"
#include "eq/eqstatekeeper.h"
#include "eq/peqmath.h"
#include "eq/peqranges.h"
#include "eq/veskparameq.h"
#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "tests/support/fwtest.h"
#include "app/panel/presetcontroller.h"
#include "app/desktop/programpath.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/menutables.h"
#include "app/shell/sdidecframe.h"
#include "widgets/controleditbox.h"
#include "app/desktop/testdrive.h"
#include "tests/unit/unitproc.h"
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
        if (WithPresets()) {
            // As the program gives a display of a unit: no last state.
            sPresetStartup startup;
            startup.settingsFolder = mFolder.File("display");
            mApp->EnablePresets(startup);
        }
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
    virtual bool WithPresets() const { return false; }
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

// The fenwave program as a process of its own (offscreen), driven through
// the descriptor of app/desktop/testdrive.h.  Ended by its PID: SIGTERM, then
// SIGKILL when it does not end.
class cDisplayProgram {
public:
    static constexpr int kDriveFd = 3;

    cDisplayProgram(const std::vector<std::string> &args, const std::string &logPath,
                    const std::string &configFolder)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        std::vector<std::string> all{FENWAVE_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
                entry.rfind(std::string(cTestDrive::kVariable) + "=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("XDG_CONFIG_HOME=" + configFolder);
        env.push_back(std::string(cTestDrive::kVariable) + "=" + std::to_string(kDriveFd));
        std::vector<char *> argv, envp;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], kDriveFd);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        mFd = pair[0];
        mLogPath = logPath;
    }
    ~cDisplayProgram()
    {
        if (mFd >= 0) ::close(mFd);
        if (mPid <= 0) return;
        ::kill(mPid, SIGTERM);
        int status = 0;
        fwtest::WaitForChild(mPid, kWaitMs, status);
    }
    bool Started() const { return mPid > 0 && mFd >= 0; }
    void Signal(int signal) const
    {
        if (mPid > 0) ::kill(mPid, signal);
    }
    // Waits (at most timeoutMs) for the program to end: its exit status, or
    // -1 when it did not end by itself in time (it is then killed) or ended
    // by a signal.
    int WaitForEnd(int timeoutMs)
    {
        int status = 0;
        const bool ended = fwtest::WaitForChild(mPid, timeoutMs, status);
        mPid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // One command and its answer; "" when none came in time.
    std::string Ask(const std::string &command)
    {
        const std::string line = command + "\n";
        if (::send(mFd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        std::string answer;
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            if (::recv(mFd, &c, 1, 0) != 1) return "";
            if (c == '\n') return answer;
            answer += c;
        }
        return "";
    }
    // Asks until the answer is want (within the wait); the last answer.
    std::string AskUntil(const std::string &command, const std::string &want, int timeoutMs = kLinkWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string answer;
        do {
            answer = Ask(command);
            if (answer == want) break;
            QTest::qWait(20);
        } while (std::chrono::steady_clock::now() < deadline);
        return answer;
    }
    // The knob's controller value from "show NAME".
    int Value(const std::string &knob)
    {
        const std::string answer = Ask("show " + knob);
        const size_t at = knob.size() + 1, bar = answer.find('|');
        if (answer.compare(0, knob.size(), knob) != 0 || bar == std::string::npos) return -1;
        return std::atoi(answer.substr(at, bar - at).c_str());
    }
    std::string Log() const
    {
        std::ifstream in(mLogPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t mPid = -1;
    int mFd = -1;
    std::string mLogPath;
};

std::string Shown(const std::string &knob, int value, const std::string &box)
{
    return knob + " " + std::to_string(value) + "|" + box;
}

// Reads the watcher's packets until the unit's EQ publishes band with gain.
bool UnitPublishes(cDisplayPeer &watcher, int band, int16_t gain)
{
    sPacket packet;
    while (watcher.Read(packet)) {
        if (!packet.utility && packet.method == M_EQ_BAND_SET && packet.payload.size() >= 29 &&
            packet.payload[0] == band && packet.payload[21] == static_cast<uint8_t>(gain >> 8) &&
            packet.payload[22] == static_cast<uint8_t>(gain & 0xFF))
            return true;
    }
    return false;
}

TEST(TwoDisplayPrograms, FollowEachOthersChangesOnOneUnit)
{
    cTempFolder folder;
    const uint16_t port = commstest::ClosedLoopbackPort();
    preset::sEqState seeded = preset::flatState();
    seeded.bands[1].gain = 6 * 256;
    ASSERT_TRUE(preset::writeFileAtomically(folder.File("unit.txt"), preset::formatPreset(seeded)).ok);
    cUnitProcess unit({"--no-audio", "--listen", "127.0.0.1:" + std::to_string(port), "--state",
                       folder.File("unit.txt")});
    ASSERT_NE(unit.WaitForPort(), 0) << unit.Log();

    const std::vector<std::string> args{"--unit", "127.0.0.1:" + std::to_string(port), "--no-audio"};
    cDisplayProgram first(args, folder.File("first.log"), folder.Path());
    cDisplayProgram second(args, folder.File("second.log"), folder.Path());
    ASSERT_TRUE(first.Started() && second.Started());
    const std::string linked = "Fenwave - unit 127.0.0.1";
    ASSERT_EQ(first.AskUntil("title", linked), linked) << first.Log() << unit.Log();
    ASSERT_EQ(second.AskUntil("title", linked), linked) << second.Log() << unit.Log();
    // Both show the unit's state.
    const int lmGain = peq::toOffsetBinary(6 * 256);
    for (cDisplayProgram *display : {&first, &second}) {
        const std::string shown = display->AskUntil("show LM gain", Shown("LM gain", lmGain, "6.0dB"));
        EXPECT_EQ(shown, Shown("LM gain", lmGain, "6.0dB")) << display->Log();
    }

    cDisplayPeer watcher(port);
    const int eq = watcher.Find("Unit Eq", 4);
    ASSERT_GT(eq, 0);
    watcher.SendMessage(static_cast<uint16_t>(eq), 4, M_ADD_INFORM, {0, 0, 0, 4, 0x80, 0x00, 0x80, 0x00, 0, 0});
    ASSERT_EQ(watcher.Find("Unit Eq", 5), eq);

    // A knob turned with the keyboard in the first display: the unit's EQ
    // and the second display's knob and box follow.
    ASSERT_EQ(first.Ask("key HM gain Up"), "ok");
    int turned = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (turned = first.Value("HM gain")) > peq::toOffsetBinary(0); },
                                kWaitMs));
    const std::string firstShows = first.Ask("show HM gain");
    EXPECT_EQ(second.AskUntil("show HM gain", firstShows), firstShows);
    EXPECT_TRUE(UnitPublishes(watcher, 2, static_cast<int16_t>(turned - peq::toOffsetBinary(0))))
        << "the unit's EQ never took the knob's value " << turned;

    // A value typed into the second display's box: back the other way.
    ASSERT_EQ(second.Ask("type LF gain -4.5"), "ok");
    int typed = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            typed = second.Value("LF gain");
            return second.Ask("show LF gain") == Shown("LF gain", typed, "-4.5dB");
        },
        kWaitMs))
        << second.Ask("show LF gain") << second.Log();
    // The knob holds the nearest value of its steps.
    EXPECT_NEAR(typed, peq::toOffsetBinary(-4 * 256 - 128), 2);
    EXPECT_EQ(first.AskUntil("show LF gain", Shown("LF gain", typed, "-4.5dB")), Shown("LF gain", typed, "-4.5dB"))
        << first.Log();
    EXPECT_TRUE(UnitPublishes(watcher, 0, static_cast<int16_t>(typed - peq::toOffsetBinary(0))))
        << "the unit's EQ never took the typed value " << typed;
    // Neither display turned the other's knobs back.
    EXPECT_EQ(first.Ask("show HM gain"), firstShows);
    EXPECT_EQ(second.Ask("show HM gain"), firstShows);
}

// File > Open Preset... and Save Preset As... in a display of a unit: the
// unit's EQ takes the preset and saves it as its own state; the display
// keeps no state of its own.
class RemotePresets : public RemoteDisplay {
protected:
    bool WithPresets() const override { return true; }
    std::string Write(const std::string &name, const std::string &text) const
    {
        std::ofstream(mFolder.File(name)) << text;
        return mFolder.File(name);
    }
};

TEST_F(RemotePresets, OpenAndSaveWorkOnTheUnitsEqAndItsState)
{
    cPresetController *presets = mApp->Presets();
    ASSERT_NE(presets, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Gain(1) == peq::toOffsetBinary(6 * 256); }, kLinkWaitMs))
        << mUnit->Log() << mSink.Describe(5);
    // The keeper's link is one of the display's; the display says linked
    // once all of them are made, and only then takes a preset.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return presets->Restored() && presets->Keeper()->Linked() &&
                   mRemote->State() == cRemoteEqLink::eState::kLinked;
        },
        kWaitMs));
    // The unit's own state, as it was: nothing of the display's is applied.
    EXPECT_EQ(presets->Keeper()->State().bands[1].gain, 6 * 256);

    const std::string opened = Write("room.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 200 Hz Gain 4 dB Q 2\n");
    ASSERT_TRUE(presets->OpenPreset(QString::fromStdString(opened))) << mSink.Describe(5);
    // The display's knobs, and the unit's saved state, follow.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Gain(0) == peq::toOffsetBinary(4 * 256); }, kWaitMs));
    preset::sReadResult saved;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            saved = preset::readPresetFile(StatePath());
            return saved.loaded && saved.state.bands[0].gain == 4 * 256 && saved.state.level == -3 * 256;
        },
        kWaitMs))
        << StateFile();
    const preset::sReadResult wanted = preset::readPresetFile(opened);
    ASSERT_TRUE(wanted.loaded);
    EXPECT_EQ(saved.state.bands, wanted.state.bands) << StateFile();

    // Save Preset As writes the unit's EQ.
    ASSERT_TRUE(presets->SavePresetAs(QString::fromStdString(mFolder.File("copy.txt"))));
    const preset::sReadResult copy = preset::readPresetFile(mFolder.File("copy.txt"));
    ASSERT_TRUE(copy.loaded);
    EXPECT_EQ(copy.state.bands, saved.state.bands);
    EXPECT_EQ(copy.state.level, saved.state.level);

    // The display keeps the recent presets and nothing else: no last state.
    presets->SaveNow(true);
    std::vector<std::string> kept;
    for (const auto &entry : std::filesystem::directory_iterator(mFolder.File("display")))
        kept.push_back(entry.path().filename().string());
    EXPECT_EQ(kept, std::vector<std::string>{"presets.conf"});
    EXPECT_EQ(presets->RecentPresets().size(), 2);

    // With the unit gone a preset is not opened, and the display says so.
    mUnit->Signal(SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Title().contains("link lost"); }, kWaitMs)) << Title().toStdString();
    const size_t boxes = mSink.Count();
    EXPECT_FALSE(presets->OpenPreset(QString::fromStdString(Write("flat.txt", "Preamp: 0 dB\n"))));
    ASSERT_EQ(mSink.Count(), boxes + 1);
    EXPECT_NE(mSink.Boxes().back().text.find("is not linked"), std::string::npos) << mSink.Describe(5);
    EXPECT_EQ(Gain(0), peq::toOffsetBinary(4 * 256));
}

// ---------------------------------------------------------------------------
// The exit always ends: a report from a link at the signal, or just after
// it, never holds the program up.  A fake unit on loopback answers the
// display's look-up with a packet that makes the display's link report.

uint16_t Get16(const Bytes &b, size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// The look-up's answer, its end byte wrong: "No message delimiter".
Bytes FoundWithoutEndByte(const Bytes &find)
{
    Bytes p = commstest::TcpPacket(Get16(find, 1), Get16(find, 5), 1, M_FOUND, {0x00, 0x01, 0x00, 0x01});
    p.back() = 0x00;
    return p;
}

// M_FOUND with no payload at all: too short for what the seek reads.
Bytes EmptyFound(const Bytes &find)
{
    return commstest::TcpPacket(Get16(find, 1), Get16(find, 5), 1, M_FOUND, {});
}

struct sExitCase {
    const char *name;
    Bytes (*answer)(const Bytes &find);
    bool boxBeforeSignal; // the report's box is open when the signal comes
};

TEST(ProgramExit, EndsSoonAfterASignalWhateverTheLinkReports)
{
    const sExitCase cases[] = {
        {"no end byte, box open at the signal", FoundWithoutEndByte, true},
        {"no end byte, just after the signal", FoundWithoutEndByte, false},
        {"empty M_FOUND, box open at the signal", EmptyFound, true},
        {"empty M_FOUND, just after the signal", EmptyFound, false},
    };
    for (const sExitCase &c : cases) {
        SCOPED_TRACE(c.name);
        cTempFolder folder;
        commstest::cLoopbackPeer unit;
        cDisplayProgram program({"--unit", "127.0.0.1:" + std::to_string(unit.Port()), "--no-audio"},
                                folder.File("display.log"), folder.Path());
        ASSERT_TRUE(program.Started());
        // The display's look-up (after its probe, a connection closed at once).
        int link = -1;
        Bytes find;
        ASSERT_TRUE(fwtest::WaitUntil([&] {
            const int s = unit.Accept(200);
            if (s < 0) return false;
            for (Bytes p; !(p = commstest::cLoopbackPeer::ReadPacket(s, 1000)).empty();)
                if (p.size() >= 11 && p[0] == 0xF0 && Get16(p, 7) == M_FIND) {
                    link = s;
                    find = p;
                    return true;
                }
            return false;
        }, kLinkWaitMs)) << program.Log();
        if (c.boxBeforeSignal) {
            commstest::cLoopbackPeer::Write(link, c.answer(find));
            ASSERT_EQ(program.AskUntil("modal", "ErrorReportBox", kWaitMs), "ErrorReportBox") << program.Log();
        }
        const auto signalled = std::chrono::steady_clock::now();
        program.Signal(SIGTERM);
        if (!c.boxBeforeSignal) commstest::cLoopbackPeer::Write(link, c.answer(find));
        EXPECT_EQ(program.WaitForEnd(kWaitMs), 0) << program.Log();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              signalled);
        std::printf("exit after SIGTERM (%s): %lld ms\n", c.name, static_cast<long long>(ms.count()));
    }
}

// A display program and the real fenwave-unit joined by a serial line: two
// pseudo-terminals whose masters a thread joins, carrying every byte; the
// test may put bytes of its own on the way to the display.
class cInjectingRelay {
public:
    cInjectingRelay()
    {
        for (sEnd &end : mEnds) {
            char name[128] = {};
            if (::openpty(&end.master, &end.slave, name, nullptr, nullptr) != 0) return;
            end.path = name;
            termios t{};
            ::tcgetattr(end.slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(end.slave, TCSANOW, &t);
        }
        mThread = std::thread([this] { Relay(); });
    }
    ~cInjectingRelay()
    {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        for (sEnd &end : mEnds) {
            if (end.master >= 0) ::close(end.master);
            if (end.slave >= 0) ::close(end.slave);
        }
    }
    const std::string &Path(int end) const { return mEnds[end].path; }
    uint64_t CarriedToDisplay() const { return mCarried[1].load(); }
    // Bytes for the display (end 1), sent between two of the unit's blocks.
    void Inject(const Bytes &bytes)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mInjected.insert(mInjected.end(), bytes.begin(), bytes.end());
    }

private:
    struct sEnd {
        int master = -1;
        int slave = -1; // kept open so a master never sees a hang-up
        std::string path;
    };
    static void WriteAll(int fd, const uint8_t *data, size_t n)
    {
        for (size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, data + done, n - done);
            if (w <= 0) return;
            done += static_cast<size_t>(w);
        }
    }
    void Relay()
    {
        uint8_t buffer[4096];
        while (!mStop) {
            Bytes injected;
            {
                std::lock_guard<std::mutex> hold(mLock);
                injected.swap(mInjected);
            }
            if (!injected.empty()) WriteAll(mEnds[1].master, injected.data(), injected.size());
            pollfd fds[2] = {{mEnds[0].master, POLLIN, 0}, {mEnds[1].master, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(mEnds[i].master, buffer, sizeof buffer);
                if (n <= 0) continue;
                WriteAll(mEnds[1 - i].master, buffer, static_cast<size_t>(n));
                mCarried[1 - i] += static_cast<uint64_t>(n);
            }
        }
    }
    sEnd mEnds[2]; // 0: the unit's line, 1: the display's
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<uint64_t> mCarried[2] = {0, 0};
    std::mutex mLock; // guards mInjected
    Bytes mInjected;
};

// A display linked to the unit over a serial line ends soon after the
// signal, with bad packets put on the line just after it.  (These frames,
// sent unacknowledged, raise no box in the display even without a signal:
// the case shows the end of a live serial link, not a report during it.)
TEST(ProgramExit, EndsSoonAfterASignalWithALiveSerialLink)
{
    Bytes wrongChecksum = commstest::SerialPacket(1, 0, 5, 4, {0x41, 0x00});
    wrongChecksum[13] ^= 0x5A;
    const Bytes tooLong = {0xF0, 0, 1, 0, 0, 0, 5, 0, 4, 0x13, 0x89};
    const struct {
        const char *name;
        Bytes frame;
        bool boxBeforeSignal;
    } cases[] = {
        {"a packet with a bad checksum, just after the signal", commstest::UnackDataFrame(wrongChecksum), false},
        {"an over-long packet, just after the signal", commstest::UnackDataFrame(tooLong), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cTempFolder folder;
        cInjectingRelay relay;
        ASSERT_FALSE(relay.Path(1).empty());
        cUnitProcess unit({"--no-audio", "--listen", "127.0.0.1:0", "--state", folder.File("unit.txt"), "--serial",
                           relay.Path(0)});
        ASSERT_GE(unit.WaitForLine("serving the serial line"), 0) << unit.Log();
        ::setenv("FENWAVE_COM1", relay.Path(1).c_str(), 1);
        cDisplayProgram program({"--unit", "COM1", "--no-audio"}, folder.File("display.log"), folder.Path());
        ::unsetenv("FENWAVE_COM1");
        ASSERT_TRUE(program.Started());
        const std::string linked = "Fenwave - unit COM1";
        ASSERT_EQ(program.AskUntil("title", linked, kLinkWaitMs + kWaitMs), linked) << program.Log() << unit.Log();
        if (c.boxBeforeSignal) {
            relay.Inject(c.frame);
            ASSERT_EQ(program.AskUntil("modal", "ErrorReportBox", kWaitMs), "ErrorReportBox") << program.Log();
        }
        const auto signalled = std::chrono::steady_clock::now();
        program.Signal(SIGTERM);
        if (!c.boxBeforeSignal) relay.Inject(c.frame);
        EXPECT_EQ(program.WaitForEnd(kWaitMs), 0) << program.Log();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              signalled);
        std::printf("exit after SIGTERM (serial, %s): %lld ms\n", c.name, static_cast<long long>(ms.count()));
    }
}

// The display's link to a unit that never answers "BYE" holds the exit in
// its wait for the answer; a second SIGTERM then ends the program at once.
TEST(ProgramExit, ASecondSignalDuringTheWaitForByeEndsTheProgram)
{
    cTempFolder folder;
    commstest::cLoopbackPeer unit;
    cDisplayProgram program({"--unit", "127.0.0.1:" + std::to_string(unit.Port()), "--no-audio"},
                            folder.File("display.log"), folder.Path());
    ASSERT_TRUE(program.Started());
    int link = -1;
    ASSERT_TRUE(fwtest::WaitUntil([&] {
        const int s = unit.Accept(200);
        if (s < 0) return false;
        for (Bytes p; !(p = commstest::cLoopbackPeer::ReadPacket(s, 1000)).empty();)
            if (p.size() >= 11 && p[0] == 0xF0 && Get16(p, 7) == M_FIND) {
                link = s;
                return true;
            }
        return false;
    }, kLinkWaitMs)) << program.Log();
    program.Signal(SIGTERM);
    // The exit has begun (the state saved) once the link says "BYE".
    const Bytes bye = commstest::TcpUtility({'B', 'Y', 'E'});
    bool saidBye = false;
    for (Bytes p; !saidBye && !(p = commstest::cLoopbackPeer::ReadPacket(link, kWaitMs)).empty();)
        saidBye = p == bye;
    ASSERT_TRUE(saidBye) << program.Log();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForEnd(kWaitMs), 0) << program.Log();
    EXPECT_NE(program.Log().find("fenwave: a second signal during the exit: ending now"), std::string::npos)
        << program.Log();
}

// A second signal during the exit ends the program at once, the state saved
// by the first.
TEST(ProgramExit, ASecondSignalEndsTheExitAtOnceWithTheStateSaved)
{
    cTempFolder folder;
    cDisplayProgram program({"--no-audio", "--flat"}, folder.File("program.log"), folder.Path());
    ASSERT_TRUE(program.Started());
    int flat = -1;
    ASSERT_TRUE(fwtest::WaitUntil([&] { return (flat = program.Value("LF gain")) >= 0; }, kWaitMs)) << program.Log();
    ASSERT_EQ(program.Ask("key LF gain End"), "ok");
    // The change has reached the EQ once the delayed save has written it;
    // the file is then removed, so only the exit's save can bring it back.
    const std::string state = folder.File("fenwave/last.txt");
    ASSERT_TRUE(fwtest::WaitUntil([&] { return preset::readPresetFile(state).state.bands[0].gain == 10 * 256; },
                                  kWaitMs)) << program.Log();
    ASSERT_TRUE(std::filesystem::remove(state));
    program.Signal(SIGTERM);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitForEnd(kWaitMs), 0) << program.Log();
    bool missing = false;
    const preset::sReadResult saved = preset::readPresetFile(state, {}, &missing);
    EXPECT_FALSE(missing) << program.Log();
    EXPECT_EQ(saved.state.bands[0].gain, 10 * 256) << program.Log();
}

// Undo on a display of a unit acts on the unit's EQ; a change another
// display makes ends the redo branch and stays when a step is undone.
TEST_F(RemotePresets, UndoActsOnTheUnitsEqAndAnotherDisplaysChangeEndsRedo)
{
    cPresetController *presets = mApp->Presets();
    cEditController *edit = mApp->Edit();
    ASSERT_TRUE(presets && edit);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Gain(1) == peq::toOffsetBinary(6 * 256); }, kLinkWaitMs))
        << mUnit->Log() << mSink.Describe(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->History() != nullptr; }, kWaitMs));
    auto type = [&](int band, const char *text) {
        QLineEdit *box = mWindow->GainRotary(band)->EditBox();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    };
    auto steps = [&](size_t undo, size_t redo) {
        return QTest::qWaitFor(
            [&] {
                return !edit->StepOpen() && edit->History()->UndoCount() == undo &&
                       edit->History()->RedoCount() == redo && presets->Keeper()->Echoed();
            },
            kWaitMs);
    };
    type(0, "2");
    ASSERT_TRUE(steps(1, 0));
    type(3, "-3");
    ASSERT_TRUE(steps(2, 0));
    mApp->MainWindow()->DispatchCommand(CM_UNDO);
    ASSERT_TRUE(steps(1, 1));
    // The unit's EQ itself went back: its state file follows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const preset::sReadResult saved = preset::readPresetFile(StatePath());
            return saved.loaded && saved.state.bands[3].gain == 0 && saved.state.bands[0].gain == 512;
        },
        kWaitMs))
        << StateFile();

    // Another display sets HM's gain to 3 dB, once this one's input is past.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->RecentInput(); }, kWaitMs));
    cDisplayPeer other(mPort);
    const int eq = other.Find("Unit Eq", 4);
    ASSERT_GT(eq, 0);
    std::vector<uint8_t> band(29, 0);
    band[0] = 2;
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 4; ++i)
            band[1 + 4 * k + i] = static_cast<uint8_t>(static_cast<uint32_t>(kFlatCoefficients[k]) >> (24 - 8 * i));
    const uint16_t freq = peq::kFlatFrequencyCodes4[2], q = peq::kFlatQCode;
    const uint8_t tail[] = {3, 0, uint8_t(freq >> 8), uint8_t(freq & 0xFF), uint8_t(q >> 8), uint8_t(q & 0xFF), 0, 0};
    std::copy(std::begin(tail), std::end(tail), band.begin() + 21);
    other.SendMessage(static_cast<uint16_t>(eq), 4, M_EQ_BAND_SET, band);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Gain(2) == peq::toOffsetBinary(3 * 256); }, kWaitMs));
    ASSERT_TRUE(steps(1, 0)) << "the redo branch ended";
    // Undoing this display's step keeps the other display's change.
    mApp->MainWindow()->DispatchCommand(CM_UNDO);
    ASSERT_TRUE(steps(0, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Gain(0) == peq::toOffsetBinary(0); }, kWaitMs));
    EXPECT_EQ(Gain(2), peq::toOffsetBinary(3 * 256));
    EXPECT_EQ(Gain(1), peq::toOffsetBinary(6 * 256));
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
