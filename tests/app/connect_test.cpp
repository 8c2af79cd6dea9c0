// File > Connect to Unit... and fenwave --unit NAME against real units
// announced to a real Avahi daemon in namespaces of the test's own
// (tests/unit/privateavahi.h); the dialog is worked with real Qt events.
// Where the namespaces cannot be made, the tests that need them skip and say
// why.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/desktop/programpath.h"
#include "app/desktop/testdrive.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/connectunitdlg.h"
#include "app/shell/fenwaveapp.h"
#include "app/shell/menutables.h"
#include "app/shell/sdidecframe.h"
#include "app/shell/unitconnector.h"
#include "app/shell/unitlistmodel.h"
#include "tests/support/fwtest.h"
#include "tests/unit/privateavahi.h"
#include "tests/unit/unitproc.h"
#include "unit/recentunits.h"

using namespace unittest;
namespace fs = std::filesystem;

namespace {

std::string gConfigHome; // XDG_CONFIG_HOME of the whole run, set in main()

std::string ReadAll(const std::string &path)
{
    // A file that cannot be opened reads as empty text, the same as an empty file.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The row whose connect value is value, or an invalid index.
QModelIndex RowOf(const cUnitListModel &model, const QString &value)
{
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.index(r).data(cUnitListModel::kConnectRole).toString() == value) return model.index(r);
    // data() of an invalid index is an empty QVariant, so callers can chain data().toBool() on the
    // result while they wait for a row to appear.
    return {};
}

// Runs act, which opens the dialog modally, and answer on the dialog once it
// is up; the dialog is closed if answer leaves it open.
bool WorkDialog(const std::function<void()> &act, const std::function<void(cConnectUnitDlg *)> &answer)
{
    // Set before answer runs, because an answer that waits with qWaitFor turns the event loop and
    // lets this timer fire again; without the flag the dialog would be worked a second time from
    // inside the first.
    bool answered = false;
    QTimer timer;
    timer.setInterval(10);
    // act blocks in the modal dialog's own event loop, so the answer has to come from a timer that
    // fires inside that loop.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto *d = qobject_cast<cConnectUnitDlg *>(QApplication::activeModalWidget());
        if (!d || answered) return;
        answered = true;
        answer(d);
        // An accepted dialog is already hidden here. One still open, for instance after a failed
        // ASSERT in answer, must be rejected or act would never return.
        if (d->isVisible()) d->reject();
    });
    timer.start();
    act();
    timer.stop();
    // False means that act came back without the dialog ever having been seen, so none of the
    // checks in answer ran.
    return answered;
}

// Fixture for the tests that work the dialog inside this process. Each test begins with an empty
// settings folder and starts the daemon, the units and the application itself as it needs them.
// What Connect would launch ends up in mLaunched, where the test can compare it.
class ConnectToUnit : public ::testing::Test {
protected:
    void SetUp() override
    {
        mSink.Install();
        mSettings = gConfigHome + "/fenwave";
        // The folder is shared by the whole run, so a recent list left by one test would otherwise
        // show up in the dialog of the next.
        fs::remove_all(mSettings);
        fs::create_directories(mSettings);
    }
    void TearDown() override
    {
        // The application is destroyed before the sink it reports to is uninstalled.
        mApp.reset();
        mSink.Uninstall();
    }
    void StartApp()
    {
        mApp = std::make_unique<TFenwaveApp>(ProgramFilePath());
        mApp->InitInstance();
        ASSERT_NE(mApp->MainWindow(), nullptr);
        ASSERT_NE(mApp->Connector(), nullptr);
        // Stands in for starting a second display: it records the call and reports success.
        // Program and arguments go into one flat list, so entry 0 is the program and the arguments
        // follow from entry 1.
        mApp->Connector()->SetLauncher([this](const QString &program, const QStringList &args) {
            mLaunched << program << args;
            return true;
        });
    }
    QAction *MenuItem() const { return mApp->MainWindow()->findChild<QAction *>("ConnectToUnit"); }
    std::unique_ptr<cUnitProcess> StartUnit(const std::string &name, const std::string &state)
    {
        // Port 0 lets the system choose a free port, so units can run side by side; a test that
        // needs the number asks WaitForPort for it.
        auto unit = std::make_unique<cUnitProcess>(std::vector<std::string>{
            "--no-audio", "--listen", "127.0.0.1:0", "--state", mFolder.File(state), "--name", name});
        // EXPECT, since ASSERT can only be used in a function returning void. The unit comes back
        // even on failure, and the two logs tell what went wrong.
        EXPECT_GE(unit->WaitForLine("announced as \"" + name + "\""), 0) << unit->Log() << mAvahi.Log();
        return unit;
    }

    fwtest::cRecordingSink mSink;
    cTempFolder mFolder;
    cPrivateAvahi mAvahi;
    std::string mSettings;
    std::unique_ptr<TFenwaveApp> mApp;
    QStringList mLaunched;
};

TEST_F(ConnectToUnit, ListsAnnouncedUnitsLiveBesideTheRecentOnesAndStartsADisplayOfTheChosen)
{
    if (!InPrivateNetwork()) GTEST_SKIP() << "no private network namespace: " << PrivateNetworkProblem();
    ASSERT_TRUE(mAvahi.Start()) << mAvahi.Log();
    auto studioA = StartUnit("Studio A", "a.txt");
    const uint16_t portA = studioA->WaitForPort();
    std::string why;
    // Studio A is made both recent and announced, to show that the list joins the two into one
    // row. It is saved last, so the final check can also see it move to the front.
    ASSERT_TRUE(unit::SaveRecentUnits(mSettings, {"old-host:2200", "Studio A"}, why)) << why;
    StartApp();
    ASSERT_NE(MenuItem(), nullptr);
    EXPECT_EQ(MenuItem()->text(), "Connect to &Unit...");

    std::unique_ptr<cUnitProcess> studioB;
    // An ASSERT that fails in here leaves only the lambda. WorkDialog then closes the dialog and
    // the test goes on to the checks below.
    const bool worked = WorkDialog([&] { MenuItem()->trigger(); }, [&](cConnectUnitDlg *d) {
        cUnitListModel &model = *d->Model();
        // The announced unit with its address, the recent one it is not
        // listed again as, and the other recent one.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return RowOf(model, "Studio A").data(cUnitListModel::kAnnouncedRole).toBool(); }, kWaitMs))
            << d->StatusLabel()->text().toStdString();
        const QModelIndex a = RowOf(model, "Studio A");
        EXPECT_EQ(a.data().toString().toStdString(), "Studio A  (127.0.0.1:" + std::to_string(portA) + ")");
        EXPECT_EQ(RowOf(model, "old-host:2200").data().toString().toStdString(), "old-host:2200  (recent)");
        // Three sources give two rows: the announced Studio A, the recent Studio A folded into it,
        // and old-host:2200.
        EXPECT_EQ(model.rowCount(), 2);
        EXPECT_EQ(d->StatusLabel()->text(), "Looking for units on the network...");

        // Browsing goes on while the dialog is open: a unit that comes is
        // listed, one that goes is not.
        studioB = StartUnit("Studio B", "b.txt");
        EXPECT_TRUE(QTest::qWaitFor([&] { return RowOf(model, "Studio B").isValid(); }, kWaitMs));
        studioB->Signal(SIGTERM);
        EXPECT_EQ(studioB->WaitForExit(kWaitMs), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !RowOf(model, "Studio B").isValid(); }, kWaitMs));

        // A click on the unit's row, then on Connect.
        QListView *list = d->List();
        // Looked up afresh, as Studio B has come and gone since a was taken and a QModelIndex is
        // not meant to be kept across changes of its model.
        const QModelIndex row = RowOf(model, "Studio A");
        // The click goes to the viewport, which is the widget that receives a view's mouse events
        // and whose coordinates visualRect uses.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        EXPECT_EQ(d->Address()->text(), "Studio A");
        ASSERT_TRUE(d->ConnectButton()->isEnabled());
        QTest::mouseClick(d->ConnectButton(), Qt::LeftButton);
        EXPECT_EQ(d->result(), QDialog::Accepted);
    });
    ASSERT_TRUE(worked);
    // Comparing the whole list also proves that there was exactly one launch. The unit is passed
    // by name, not by the address it had at the time.
    EXPECT_EQ(mLaunched, (QStringList{QString::fromStdString(ProgramFilePath()), "--unit", "Studio A"}));
    // The chosen unit moves to the front: the list saved as old-host:2200, Studio A is now Studio
    // A, old-host:2200, with no second entry.
    EXPECT_EQ(ReadAll(mSettings + "/units.txt"), "Studio A\nold-host:2200\n");
}

TEST_F(ConnectToUnit, ATypedAddressIsCheckedAndConnectedWithTheDaemonAbsent)
{
    // No daemon (not even a bus, where the namespaces are made): the dialog
    // says so and still takes an address.
    StartApp();
    const bool worked = WorkDialog([&] { MenuItem()->trigger(); }, [&](cConnectUnitDlg *d) {
        // Outside the private network the machine may have a daemon of its own, so the status text
        // is checked only inside it.
        if (InPrivateNetwork()) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return d->StatusLabel()->text().startsWith("No Avahi daemon runs"); }, kWaitMs))
                << d->StatusLabel()->text().toStdString();
        }
        EXPECT_EQ(d->Model()->rowCount(), 0);
        QLineEdit *line = d->Address();
        line->setFocus();
        struct {
            const char *typed;
            bool acceptable;
        } rows[] = {{"", false}, {"10.0.0.7:99999", false}, {"10.0.0.7:0", false},
                    {"a/b", false}, {"COM2", true},          {"10.0.0.7:2201", true}};
        // Each row replaces the text of the one before. 99999 is beyond the largest port, 65535,
        // and 0 is refused too. The order matters: the last row stays in the field and is what
        // Return connects to, so it must be an acceptable one.
        for (const auto &row : rows) {
            line->selectAll();
            QTest::keyClick(line, Qt::Key_Backspace);
            QTest::keyClicks(line, row.typed);
            EXPECT_EQ(d->ConnectButton()->isEnabled(), row.acceptable) << row.typed;
        }
        QTest::keyClick(line, Qt::Key_Return);
        EXPECT_EQ(d->result(), QDialog::Accepted);
    });
    ASSERT_TRUE(worked);
    // mid(1) leaves out the program path, which the test before this one compares.
    EXPECT_EQ(mLaunched.mid(1), (QStringList{"--unit", "10.0.0.7:2201"}));
    EXPECT_EQ(ReadAll(mSettings + "/units.txt"), "10.0.0.7:2201\n");
}

TEST_F(ConnectToUnit, AnUnreadableRecentListIsKeptAsideAndSaidOnce)
{
    {
        // The block closes the file before the application starts, so its contents are on disk by
        // then. The zero byte is added as a std::string of length 1, because a plain literal would
        // end at it.
        std::ofstream out(mSettings + "/units.txt");
        out << "good\n" << std::string(1, '\0') << "binary\n";
    }
    StartApp();
    // Without browsing no announced unit can add a row, so the row count of 0 below speaks for the
    // recent list alone.
    mApp->Connector()->SetBrowsing(false);
    // Opened twice on purpose: the first opening finds the bad file and moves it aside, the second
    // finds no file and must stay silent.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(WorkDialog([&] { MenuItem()->trigger(); }, [&](cConnectUnitDlg *d) {
            EXPECT_EQ(d->Model()->rowCount(), 0);
        }));
    // Counts over both openings, each matching box adding 1, so a message repeated at the second
    // opening would give 2.
    int said = 0;
    for (const fw::sBox &box : mSink.Boxes())
        said += box.text.find("could not be read (line 2 holds a control character). It was kept as") !=
                std::string::npos;
    EXPECT_EQ(said, 1) << mSink.Describe();
    int aside = 0;
    for (const auto &entry : fs::directory_iterator(mSettings))
        aside += entry.path().filename().string().rfind("units.txt.broken-", 0) == 0;
    EXPECT_EQ(aside, 1);
    // Both dialogs were closed without connecting, so no new list has been written in place of the
    // one moved aside.
    EXPECT_FALSE(fs::exists(mSettings + "/units.txt"));
}

TEST(UnitTarget, AnAnnouncedNameLeadsToItsAddressAndPortAnythingElseIsAnAddress)
{
    if (!InPrivateNetwork()) GTEST_SKIP() << "no private network namespace: " << PrivateNetworkProblem();
    cPrivateAvahi avahi;
    ASSERT_TRUE(avahi.Start()) << avahi.Log();
    cTempFolder folder;
    cUnitProcess unit({"--no-audio", "--listen", "127.0.0.1:0", "--state", folder.File("u.txt"), "--name",
                       "Kitchen: left"});
    const uint16_t port = unit.WaitForPort();
    ASSERT_GE(unit.WaitForLine("announced as \"Kitchen: left\""), 0) << unit.Log();

    struct {
        const char *value;
        bool ok, announced;
        std::string host;
        int port; // -1: unset
        const char *label;
    } rows[] = {
        // A name with a colon is a name, not HOST:PORT, when it is announced.
        {"Kitchen: left", true, true, "127.0.0.1", port, "Kitchen: left"},
        {"kitchen: LEFT", true, true, "127.0.0.1", port, "Kitchen: left"},
        {"Kitchen: right", false, false, "", -1, ""},
        {"studio", true, false, "studio", -1, "studio"},
        {"127.0.0.1:2200", true, false, "127.0.0.1", 2200, "127.0.0.1"},
        {"COM1", true, false, "COM1", -1, "COM1"},
    };
    // "kitchen: LEFT" shows that case does not matter and that the label takes the announced
    // spelling. "Kitchen: right" is not announced, so it is read as HOST:PORT and fails on the
    // port " right". "studio" has no port of its own, so the port stays unset, shown as -1.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        sUnitTarget target;
        std::string error;
        ASSERT_EQ(ResolveUnitTarget(row.value, kWaitMs, target, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_NE(error.find("bad --unit port"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(target.announced, row.announced);
        EXPECT_EQ(target.host, row.host);
        EXPECT_EQ(target.port ? int(*target.port) : -1, row.port);
        EXPECT_EQ(target.label, row.label);
    }
}

// The display program itself, driven through its test descriptor
// (app/desktop/testdrive.h); stopped by PID.
class cDisplayProgram {
public:
    static constexpr int kDriveFd = 3;
    cDisplayProgram(const std::vector<std::string> &args, const std::string &logPath)
    {
        int pair[2];
        // Close-on-exec keeps both original ends out of the child, which gets only the copy that
        // dup2 makes at kDriveFd. If the pair cannot be made, mPid and mFd stay -1 and Ask answers
        // "".
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        std::vector<std::string> all{FENWAVE_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> env;
        // An inherited platform setting is dropped, so the offscreen one added below is the only
        // one the child finds.
        for (char **e = environ; *e; ++e)
            if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(*e);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back(std::string(cTestDrive::kVariable) + "=" + std::to_string(kDriveFd));
        // argv and envp point into the strings of all and env, so both vectors must be complete
        // before this; adding to them later could move the strings.
        std::vector<char *> argv, envp;
        for (std::string &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], kDriveFd);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The pid is put back to -1 on failure, which tells the destructor that there is no child
        // to stop.
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        mFd = pair[0];
    }
    ~cDisplayProgram()
    {
        if (mFd >= 0) ::close(mFd);
        // Needed before kill, where 0 would signal this process's own group and -1 every process
        // it is allowed to signal.
        if (mPid <= 0) return;
        ::kill(mPid, SIGTERM);
        int status = 0;
        // Reaps the child, so that it does not stay behind as a zombie.
        fwtest::WaitForChild(mPid, kWaitMs, status);
    }
    // One command and its answer; "" when none came within kWaitMs.
    std::string Ask(const std::string &command)
    {
        const std::string line = command + "\n";
        // MSG_NOSIGNAL turns a display that has gone away into a failed send; otherwise SIGPIPE
        // would end the whole test program.
        if (::send(mFd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
        std::string answer;
        for (;;) {
            // Reading one byte at a time takes nothing past the newline, so no leftover has to be
            // kept for the next Ask. The wait starts anew with each byte.
            pollfd p{mFd, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) != 1) return "";
            char c = 0;
            // A result of 0 means the display has closed its end, so a partial answer is dropped
            // and "" returned.
            if (::recv(mFd, &c, 1, 0) != 1) return "";
            if (c == '\n') return answer;
            answer += c;
        }
    }

private:
    pid_t mPid = -1;
    int mFd = -1;
};

TEST(UnitByName, FenwaveUnitNameConnectsToTheAnnouncedUnit)
{
    if (!InPrivateNetwork()) GTEST_SKIP() << "no private network namespace: " << PrivateNetworkProblem();
    cPrivateAvahi avahi;
    ASSERT_TRUE(avahi.Start()) << avahi.Log();
    cTempFolder folder;
    cUnitProcess unit({"--no-audio", "--listen", "127.0.0.1:0", "--state", folder.File("u.txt"), "--name",
                       "Studio A"});
    const uint16_t port = unit.WaitForPort();
    ASSERT_GE(unit.WaitForLine("announced as \"Studio A\""), 0) << unit.Log();

    const std::string log = folder.File("display.log");
    cDisplayProgram display({"--no-audio", "--unit", "Studio A"}, log);
    // Linked: the title names the unit by its name and shows no state.
    std::string title;
    // Asks again until the title fits, as it changes only when the link is up. title keeps the
    // last answer for the failure message.
    EXPECT_TRUE(fwtest::WaitUntil(
        [&] { return (title = display.Ask("title")) == "Fenwave - unit Studio A"; }, kWaitMs * 2))
        << title << "\n" << ReadAll(log);
    // The log is the display's standard error, so this shows that the name was resolved to the
    // unit's real port.
    EXPECT_NE(ReadAll(log).find("the unit \"Studio A\" is at 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << ReadAll(log);
    // The unit's own output confirms the connection from the other side.
    EXPECT_GE(unit.WaitForLine("display connected"), 0) << unit.Log();
}

} // namespace

int main(int argc, char **argv)
{
    bool listing = false;
    // Merely listing the tests runs none of them, so it does without the private network.
    for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0;
    if (!listing) {
        std::string why;
        // A failure is only reported here: the tests that need the namespace ask InPrivateNetwork
        // and skip, and the others still run.
        if (!EnterPrivateNetwork(why)) std::fprintf(stderr, "connect test: no private network namespace: %s\n", why.c_str());
    }
    // One settings folder for the run; each test empties it.
    char pattern[] = "/tmp/fenwave-connect-test-XXXXXX";
    if (::mkdtemp(pattern)) gConfigHome = pattern;
    ::setenv("XDG_CONFIG_HOME", gConfigHome.c_str(), 1);
    // A platform chosen by the caller is kept, so the dialogs can also be watched on a real
    // screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        // The inner block destroys the application object before the settings folder is removed.
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    // With an error code remove_all does not throw when a file cannot be removed, so a failed
    // clean-up leaves the test result as it is.
    std::error_code ec;
    if (!gConfigHome.empty()) fs::remove_all(gConfigHome, ec);
    return result;
}
