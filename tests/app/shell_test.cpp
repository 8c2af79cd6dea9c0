// The shell's parts that stand on their own: example curves, version block
// and About box, contact box, program folder files, web-site command, help
// viewer, splash and the box sink.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/shell/aboutdlg.h"
#include "app/desktop/atspicalls.h"
#include "app/shell/contactdlg.h"
#include "app/panel/examplecurves.h"
#include "app/shell/helpbrowser.h"
#include "app/shell/helpviewer.h"
#include "app/desktop/programpath.h"
#include "app/desktop/qtboxsink.h"
#include "app/desktop/rcversion.h"
#include "app/shell/soundsplash.h"
#include "app/shell/website.h"
#include "tests/support/fwtest.h"

namespace {

// ---------------------------------------------------------------------------
// Example curves

struct sCurveFacts {
    // The number handed to ExampleCurve; 1 to 3 give a curve, while 0 and 4 give a null pointer.
    int n;
    // The expected rows from column 0 on. The length of this list sets how many columns are
    // compared, so lists may differ in length (10, 10 and 12 here).
    std::vector<int32_t> first;
    int32_t highest; // smallest row value (highest on screen), first column
    int highestColumn;
    int32_t lowest;  // largest row value, first column
    int lowestColumn;
    int32_t last;
};

// Pins each curve by its leading rows, its extremes with their columns, and its last row, so that
// an edit to a curve's numbers is noticed without repeating the whole table here. Rows count
// downwards, so the minimum is the highest point on screen; a negative row such as -73 is legal.
TEST(ExampleCurves, TellingValues)
{
    const sCurveFacts facts[] = {
        {1, {54, 53, 53, 53, 52, 52, 51, 51, 50, 50}, 34, 37, 81, 225, 60},
        {2, {121, 121, 121, 121, 121, 121, 120, 119, 118, 117}, 33, 128, 121, 0, 103},
        {3, {62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 61}, -73, 164, 62, 0, 62},
    };
    for (const auto &f : facts) {
        SCOPED_TRACE(f.n);
        // The pointer is checked before it is read, and the ASSERT leaves the whole test, so a
        // missing curve also skips the facts after it.
        const int32_t *c = ExampleCurve(f.n);
        ASSERT_NE(c, nullptr);
        for (size_t i = 0; i < f.first.size(); ++i)
            EXPECT_EQ(c[i], f.first[i]) << "column " << i;
        // Both searches return the first of equal values. Curve 2 holds its maximum 121 in columns
        // 0 to 5, so the expected column is 0.
        const auto *minimum = std::min_element(c, c + kExampleCurvePoints);
        const auto *maximum = std::max_element(c, c + kExampleCurvePoints);
        EXPECT_EQ(*minimum, f.highest);
        EXPECT_EQ(minimum - c, f.highestColumn);
        EXPECT_EQ(*maximum, f.lowest);
        EXPECT_EQ(maximum - c, f.lowestColumn);
        EXPECT_EQ(c[kExampleCurvePoints - 1], f.last);
        // Smooth shapes: no jump of more than 24 rows between neighbours.
        for (int i = 1; i < kExampleCurvePoints; ++i)
            EXPECT_LE(std::abs(c[i] - c[i - 1]), 24) << "column " << i;
    }
    // Numbers just outside 1 to 3 must give null and not a pointer into a neighbouring curve.
    EXPECT_EQ(ExampleCurve(0), nullptr);
    EXPECT_EQ(ExampleCurve(4), nullptr);
}

TEST(ExampleCurves, ShapesOfCurvesOneAndTwo)
{
    const int32_t *c1 = ExampleCurve(1);
    // Smaller rows are higher on screen, so "less than 62" means that the curve lies above row 62
    // at column 300.
    EXPECT_LT(c1[300], 62) << "curve 1 lifts again near the top end";
    const int32_t *c2 = ExampleCurve(2);
    // A second lift near column 256 between the middle peak and the high cut.
    const int32_t dip = *std::max_element(c2 + 140, c2 + 240);
    // The dip is the largest row in columns 140 to 239. Column 256 must lie higher on screen than
    // that dip and higher than column 319, which together make it a lift of its own.
    EXPECT_LT(c2[256], dip);
    EXPECT_LT(c2[256], c2[319]);
    const int32_t *c3 = ExampleCurve(3);
    // Curve 3 stays within a few rows of the middle except for one peak less
    // than 20 columns wide.
    const auto peak = std::count_if(c3, c3 + kExampleCurvePoints, [](int32_t v) { return v < 52; });
    // The count is of columns above row 52 on screen. A count of zero would mean the peak is gone;
    // the peak's top is the row -73 at column 164 listed in the facts above.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 20);
    // Columns 0 to 139 lie before the peak and must keep to rows 56 to 62.
    EXPECT_TRUE(std::all_of(c3, c3 + 140, [](int32_t v) { return v >= 56 && v <= 62; }));
}

// ---------------------------------------------------------------------------
// Version block and About box

TEST(Version, ProgramBlockAnswersTheOriginalKeys)
{
    // Built without an argument, the object reads the program's own version block; the tests that
    // need other data pass a block explicitly.
    const TProjectRCVersion version;
    ASSERT_TRUE(version.HasVersionData());
    // The high half is the language, 0x0409, and the low half the code page, 0x04E4. Written as
    // eight hex digits this is the folder name used in the query below.
    EXPECT_EQ(version.Translation(), 0x040904E4u);
    const char *text = nullptr;
    ASSERT_TRUE(version.QueryValue("\\StringFileInfo\\040904e4\\ProductName", text));
    EXPECT_STREQ(text, "Fenwave");
    ASSERT_TRUE(version.GetProductVersion(text));
    EXPECT_STREQ(text, "1.00");
    ASSERT_TRUE(version.GetLegalCopyright(text));
    EXPECT_NE(std::string(text).find("Copyright"), std::string::npos);
    // The program's block has no special build text, so the getter reports failure, which is what
    // leaves the third line of the About box empty.
    EXPECT_FALSE(version.GetSpecialBuild(text));
    // ProductName exists, but under another translation; the look-up must match the whole key and
    // not fall back to the name alone.
    EXPECT_FALSE(version.QueryValue("\\StringFileInfo\\04090000\\ProductName", text));
}

// Strings can be reached only through a translation. A null block and a block with strings but a
// translation count of 0 must therefore behave alike: no data, and the getters return false.
TEST(Version, NoDataOrNoTranslation)
{
    const sVersionString strings[] = {{"ProductName", "X"}, {"ProductVersion", "2"}};
    const sVersionBlock noTranslation = {nullptr, 0, "040904e4", strings, 2};
    const char *text = nullptr;
    // The cast gives both list entries the same type; a bare nullptr beside a block pointer would
    // not let the compiler deduce the list's type.
    for (const sVersionBlock *block : {static_cast<const sVersionBlock *>(nullptr), &noTranslation}) {
        const TProjectRCVersion version(block);
        EXPECT_FALSE(version.HasVersionData());
        EXPECT_FALSE(version.GetProductName(text));
        EXPECT_FALSE(version.GetProductVersion(text));
    }
}

TEST(AboutBox, ReadsNameVersionAndCopyright)
{
    TFenwaveAboutDlg about(nullptr);
    EXPECT_EQ(about.windowTitle(), "About Fenwave");
    // The first line is put together from the product name, the word Version and the product
    // version: "Fenwave" and "1.00" give "Fenwave Version 1.00".
    EXPECT_EQ(about.ControlText(22001), "Fenwave Version 1.00");
    EXPECT_EQ(about.ControlText(22002), QString::fromUtf8("Copyright \u00A9 2026 Tarvo Limited. All rights reserved."));
    EXPECT_EQ(about.ControlText(22003), "");
}

TEST(AboutBox, KeepsTemplateTextsWithoutVersionData)
{
    // An explicit null block differs from leaving the argument out, as the test above does: here
    // there is no version data, so the texts of the dialog's template stay.
    TFenwaveAboutDlg about(nullptr, nullptr);
    EXPECT_EQ(about.ControlText(22001), "Version");
    EXPECT_EQ(about.ControlText(22002), "");

    // A product name without a version leaves the first line as it was.
    const uint32_t translation[] = {0x04E40409u};
    const sVersionString onlyName[] = {{"ProductName", "Fenwave"}, {"SpecialBuild", "test build"}};
    // The translation is stored with the code page in the high half and the language in the low
    // half, so 0x04E40409 belongs to the key "040904e4", where the language comes first.
    const sVersionBlock block = {translation, 1, "040904e4", onlyName, 2};
    TFenwaveAboutDlg partial(nullptr, &block);
    EXPECT_EQ(partial.ControlText(22001), "Version");
    // The lines are filled independently: the first keeps its template text for want of a version,
    // yet the special build still appears.
    EXPECT_EQ(partial.ControlText(22003), "test build");
}

// ---------------------------------------------------------------------------
// Contact box

TEST(ContactBox, BoldHeadingsAndFictionalParticulars)
{
    cContactDlg contact(nullptr);
    EXPECT_EQ(contact.windowTitle(), "Tarvo Contact Details");
    // Controls are found by their id. The two headings are checked for null first because the
    // lines that follow read through the pointers.
    ASSERT_NE(contact.Control(120), nullptr);
    ASSERT_NE(contact.Control(104), nullptr);
    EXPECT_EQ(contact.Control(120)->text(), "General Enquiries :");
    EXPECT_EQ(contact.Control(104)->text(), "Technical Support :");
    EXPECT_TRUE(contact.Control(120)->font().bold());
    EXPECT_TRUE(contact.Control(104)->font().bold());
    // A plain control is checked too, so that setting the whole dialog in bold would not pass.
    EXPECT_FALSE(contact.Control(118)->font().bold());
    ASSERT_NE(contact.Control(101), nullptr);
    EXPECT_FALSE(contact.Control(101)->pixmap().isNull()) << "the logo is shown";

    // Every address is under example.org and every number is from the range
    // kept for fiction.
    for (int id : {117, 109, 112}) {
        const QString text = contact.Control(id)->text();
        EXPECT_TRUE(text.endsWith("example.org")) << text.toStdString();
    }
    for (int id : {114, 113, 115, 107})
        EXPECT_TRUE(contact.Control(id)->text().startsWith("+44 20 7946 0")) << id;
}

// ---------------------------------------------------------------------------
// Files beside the program

TEST(ProgramPath, FolderFiles)
{
    struct {
        const char *program;
        const char *expected;
    } cases[] = {
        {"/opt/fenwave/bin/fenwave", "/opt/fenwave/bin/VeskEqHelp.hlp"},
        {"/fenwave", "/VeskEqHelp.hlp"},
        {"fenwave", "VeskEqHelp.hlp"},
        {"", "VeskEqHelp.hlp"},
    };
    // The folder is what stands up to and including the last slash. "/fenwave" leaves "/", giving
    // "/VeskEqHelp.hlp"; "fenwave" and the empty path have no slash, so the bare file name comes
    // back.
    for (const auto &c : cases)
        EXPECT_EQ(ProgramFolderFile(c.program, "VeskEqHelp.hlp"), c.expected) << c.program;
    const std::string self = ProgramFilePath();
    ASSERT_FALSE(self.empty());
    // Compares the part after the last slash with the name of this test's executable; renaming the
    // build target means changing this text as well. Without a slash, rfind gives npos, and adding
    // 1 wraps to 0, so the whole string would be compared.
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "app_shell_test");
}

// ---------------------------------------------------------------------------
// Web-site command

// Points the XDG look-up at folders of the test's own.
class WebSite : public ::testing::Test {
protected:
    // The environment is saved before it is changed. Both the user and the system folders are
    // redirected, so that a browser installed on the machine running the test cannot be found in
    // them.
    void SetUp() override
    {
        ASSERT_TRUE(mRoot.isValid());
        // TearDown pairs these entries with its list of names by position, so both lists must have
        // the same order and length.
        mSaved = {Env("XDG_CONFIG_HOME"), Env("XDG_CONFIG_DIRS"), Env("XDG_DATA_HOME"), Env("XDG_DATA_DIRS"),
                  Env("FENWAVE_WEB_SITE")};
        QDir(mRoot.path()).mkpath("config");
        QDir(mRoot.path()).mkpath("data/applications");
        QDir(mRoot.path()).mkpath("program");
        setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", Path("config").c_str(), 1);
        setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
        setenv("XDG_DATA_DIRS", Path("data").c_str(), 1);
        // A setting inherited from the caller would replace the default address that several of
        // the tests expect.
        unsetenv("FENWAVE_WEB_SITE");
    }
    // Runs after each test of the fixture, so the variables a test sets itself, such as
    // FENWAVE_WEB_SITE, do not reach the next one.
    void TearDown() override
    {
        const char *names[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                               "FENWAVE_WEB_SITE"};
        for (int i = 0; i < 5; ++i) {
            // A variable that was set to an empty text is put back as empty, and one that was not
            // set is removed; the two can mean different things to the code that reads them.
            if (mSaved[i].first)
                setenv(names[i], mSaved[i].second.c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }
    // The flag tells an unset variable from an empty one. The text is copied, because the pointer
    // from getenv may become invalid once the environment is changed.
    static std::pair<bool, std::string> Env(const char *name)
    {
        const char *v = std::getenv(name);
        return {v != nullptr, v ? v : ""};
    }
    std::string Path(const char *relative) const { return (mRoot.path() + "/" + relative).toStdString(); }
    // Replaces the contents of an existing file. It returns void because ASSERT_TRUE needs that; a
    // failed open ends this helper but not the test that called it.
    static void Write(const std::string &path, const QByteArray &text, bool executable = false)
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        // The permissions are set once the file is closed: a program still open for writing cannot
        // be started on Linux.
        if (executable)
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A browser in a folder whose name has blanks; it writes its arguments,
    // one a line, to args.txt.
    std::string InstallFakeBrowser(const char *exec)
    {
        QDir(mRoot.path()).mkpath("Program Files/Web Browser");
        const std::string browser = Path("Program Files/Web Browser/browse");
        // The shell creates args.txt before the loop writes to it, so for a moment the file exists
        // and is empty. "$@" in quotes keeps an argument with blanks on one line.
        Write(browser, QByteArray("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"") +
                           QByteArray::fromStdString(Path("args.txt")) + "\"\n",
              true);
        // The word BROWSER in the given text is replaced by the quoted path of the script, so
        // "BROWSER %u" becomes the path in quotes followed by %u. The quotes are needed because
        // the path holds blanks.
        QByteArray entry = "[Desktop Entry]\nType=Application\nName=Browser\nExec=";
        entry += QByteArray(exec).replace("BROWSER", QByteArray::fromStdString("\"" + browser + "\""));
        entry += "\n";
        Write(Path("data/applications/fake-browser.desktop"), entry);
        // Makes the entry the default handler for text/html. Both files are needed: this one names
        // the handler, and the desktop entry tells how to start it.
        Write(Path("config/mimeapps.list"), "[Default Applications]\ntext/html=fake-browser.desktop\n");
        return browser;
    }
    // The fake browser runs as a process of its own, so its result is waited for. After 30 seconds
    // without one the list is empty, which the callers see as a mismatch.
    QStringList BrowserArguments()
    {
        QFile f(QString::fromStdString(Path("args.txt")));
        // The size is checked as well as the existence, as the script's redirection creates the
        // file empty.
        if (!fwtest::WaitUntil([&] { return f.exists() && f.size() > 0; }, 30000))
            return {};
        f.open(QIODevice::ReadOnly);
        // Skipping empty parts drops the piece after the last line break. An empty argument would
        // be dropped too, so this cannot show that one was passed.
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The folder and what the test wrote into it are removed when the fixture is destroyed.
    QTemporaryDir mRoot;
    // For each variable, whether it was set and its former text, in the order of the names in
    // TearDown.
    std::vector<std::pair<bool, std::string>> mSaved;
};

// Each step removes the cause of the failure before it, so the next check is the one that fails:
// module path, folder, HTML file, handler, start of the handler.
TEST_F(WebSite, FailuresInOrder)
{
    const std::string program = Path("program") + "/fenwave";
    EXPECT_EQ(VisitWebSite("", WebSiteAddress()), "Failed to acquire the module path");
    // A program name without a slash names no folder in which to look.
    EXPECT_EQ(VisitWebSite("fenwave", WebSiteAddress()), "Failed to find an HTML directory");
    // A browser is installed, but the program's folder holds no HTML file.
    InstallFakeBrowser("BROWSER %u");
    // The extension counts: a file ending in .htm is not taken for the HTML file.
    Write(Path("program") + "/notes.htm", "<p>not it</p>");
    EXPECT_EQ(VisitWebSite(program, WebSiteAddress()), "Failed to find an HTML file");
    // No args.txt means that the browser was not started, although one was ready.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("args.txt"))));

    Write(Path("program") + "/fenwave.html", "<p>Fenwave</p>");
    // The desktop entry and the script stay; without the default for text/html no handler is
    // found.
    QFile::remove(QString::fromStdString(Path("config/mimeapps.list")));
    EXPECT_EQ(VisitWebSite(program, WebSiteAddress()), "Failed to find a HTML browser");

    // The handler's program exists and is executable but cannot be started.
    const std::string browser = InstallFakeBrowser("BROWSER %u");
    // The text begins like an ELF program but has no valid header, so the system refuses to run
    // it. The literal is split after \x7f because the E that follows is a hex digit and would be
    // read as part of the escape.
    Write(browser, QByteArray("\x7f" "ELF not really a program"), true);
    EXPECT_EQ(VisitWebSite(program, WebSiteAddress()), "Failed to spawn the HTML browser application");
}

TEST_F(WebSite, StartsTheBrowserInAFolderWithBlanksWithTheAddressAsOneArgument)
{
    // A fixed option before the address shows that the entry's own arguments are kept, and in
    // their order.
    InstallFakeBrowser("BROWSER --new-window %u");
    Write(Path("program") + "/fenwave.html", "<p>Fenwave</p>");
    // An address with shell characters reaches the browser unchanged.
    setenv("FENWAVE_WEB_SITE", "https://fenwave.example.org/a b;$(touch x)", 1);
    EXPECT_EQ(VisitWebSite(Path("program") + "/fenwave", WebSiteAddress()), "");
    // Two arguments are expected: the option and the address. Had the address been split at its
    // blank, there would be more.
    const QStringList args = BrowserArguments();
    ASSERT_EQ(args.size(), 2) << args.join('|').toStdString();
    EXPECT_EQ(args[0], "--new-window");
    EXPECT_EQ(args[1], "https://fenwave.example.org/a b;$(touch x)");
    // A shell reading the address would have run touch x; the file must not have appeared in the
    // program's folder.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("program") + "/x")));
}

// The variable is read at each call, so a change takes effect at once. Values that are not web
// addresses give the default again and not an empty text.
TEST_F(WebSite, AddressSetting)
{
    EXPECT_EQ(WebSiteAddress(), "https://fenwave.example.org/");
    setenv("FENWAVE_WEB_SITE", "http://other.example.org/x", 1);
    EXPECT_EQ(WebSiteAddress(), "http://other.example.org/x");
    // Anything but a web address is not handed to the browser.
    for (const char *bad : {"--remote-debugging-port=1", "file:///etc/passwd", "/bin/sh"}) {
        setenv("FENWAVE_WEB_SITE", bad, 1);
        EXPECT_EQ(WebSiteAddress(), "https://fenwave.example.org/") << bad;
    }
}

// A help page's links: pages and anchors of the help folder are followed, web
// addresses go to the browser, and nothing else leaves the folder (not
// through "..", a symbolic link, a look-alike folder name or another scheme).
TEST(Help, LinksAreClassifiedAgainstTheHelpFolder)
{
    QTemporaryDir root;
    QDir dir(root.path());
    ASSERT_TRUE(dir.mkpath("help/sub") && dir.mkpath("help2"));
    for (const char *name : {"help/VeskEqHelp.hlp", "help/page2.html", "help/sub/page3.html", "secret.txt",
                             "help2/evil.html"}) {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<p>x</p>");
    }
    // By its name this page is inside the help folder, but its target is outside. The other link
    // stays inside, so links as such are not refused, just those that lead out.
    ASSERT_TRUE(QFile::link(root.filePath("secret.txt"), root.filePath("help/link-out.html")));
    ASSERT_TRUE(QFile::link(root.filePath("help/page2.html"), root.filePath("help/link-in.html")));
    // The canonical form has symbolic links resolved, so the folder still compares well with a
    // page's real path when the temporary folder itself is reached through a link.
    const QString folder = QDir(root.filePath("help")).canonicalPath();
    const QUrl page = QUrl::fromLocalFile(root.filePath("help/VeskEqHelp.hlp"));
    struct {
        const char *link;
        eHelpLink expected;
    } cases[] = {
        {"#context1", eHelpLink::kFollow},
        {"page2.html", eHelpLink::kFollow},
        {"sub/../page2.html#top", eHelpLink::kFollow},
        {"sub/page3.html", eHelpLink::kFollow},
        {"link-in.html", eHelpLink::kFollow},
        {"https://fenwave.example.org/help", eHelpLink::kOpenInBrowser},
        {"http://fenwave.example.org/", eHelpLink::kOpenInBrowser},
        {"../secret.txt", eHelpLink::kRefuse},
        {"../../../../../../../../etc/passwd", eHelpLink::kRefuse},
        {"link-out.html", eHelpLink::kRefuse},
        {"../help2/evil.html", eHelpLink::kRefuse},
        {"missing.html", eHelpLink::kRefuse},
        {"sub", eHelpLink::kRefuse},
        {"file:///etc/passwd", eHelpLink::kRefuse},
        {"mailto:support@fenwave.example.org", eHelpLink::kRefuse},
        {"ftp://fenwave.example.org/x", eHelpLink::kRefuse},
        {"javascript:alert(1)", eHelpLink::kRefuse},
        {"http:page2.html", eHelpLink::kRefuse},
        {"%2e%2e/secret.txt", eHelpLink::kRefuse},
        {"..%2Fsecret.txt", eHelpLink::kRefuse},
        {"sub%2F..%2F..%2Fsecret.txt", eHelpLink::kRefuse},
        {"page2.html?x=../../secret.txt", eHelpLink::kFollow}, // the query names no file
        {"../secret.txt?page2.html", eHelpLink::kRefuse},
        {"file://localhost/etc/passwd", eHelpLink::kRefuse},
        {"file://otherhost/etc/passwd", eHelpLink::kRefuse},
        {"qrc:/help/VeskEqHelp.hlp", eHelpLink::kRefuse},
        {":/pictures/1600.bmp", eHelpLink::kRefuse},
        {"data:text/html,<p>x</p>", eHelpLink::kRefuse},
        {"HTTPS://fenwave.example.org/", eHelpLink::kOpenInBrowser},
        {"https:///no-host", eHelpLink::kRefuse},
        {"//fenwave.example.org/page2.html", eHelpLink::kRefuse},
    };
    // The link is first resolved against the page, as a viewer does. "#context1" becomes the page
    // itself with an anchor, and "//fenwave.example.org/page2.html" takes over the file scheme
    // with a foreign host, which is refused.
    for (const auto &c : cases)
        EXPECT_EQ(ClassifyHelpLink(page.resolved(QUrl(c.link)), folder), c.expected) << c.link;
    EXPECT_EQ(ClassifyHelpLink(page, QString()), eHelpLink::kRefuse) << "no folder: nothing is followed";
}

// Which accessibility calls reach the bridge: numbers that would make it
// read past a table, a text or the call's own arguments are refused.
TEST(AtSpiCalls, NumbersOutsideTheObjectAreRefused)
{
    // A table of 15 rows and 4 columns has 60 cells, so rows 0 to 14, columns 0 to 3 and indexes 0
    // to 59 are accepted.
    sAtSpiObject table;
    table.rows = 15;
    table.columns = 4;
    sAtSpiObject text;
    // With 6 characters, 6 is a legal end of a range, being the place after the last one, and 7 is
    // not. An end of -1 is accepted, but a start of -5 is refused.
    text.characters = 6;
    // The cases hold references to these strings and to the two objects above, so they must stay
    // alive as long as the array does.
    const QString kTable = "org.a11y.atspi.Table", kText = "org.a11y.atspi.Text";
    struct {
        const QString &interface;
        const char *member;
        const char *signature;
        QList<QVariant> arguments;
        const sAtSpiObject &object;
        eAtSpiRoute expected;
    } cases[] = {
        {kTable, "GetAccessibleAt", "ii", {14, 3}, table, eAtSpiRoute::kBridge},
        {kTable, "GetAccessibleAt", "ii", {15, 0}, table, eAtSpiRoute::kRefuse},
        {kTable, "GetColumnExtentAt", "ii", {0, 4}, table, eAtSpiRoute::kRefuse},
        {kTable, "IsSelected", "ii", {-1, 0}, table, eAtSpiRoute::kRefuse},
        {kTable, "GetRowColumnExtentsAtIndex", "i", {59}, table, eAtSpiRoute::kBridge},
        {kTable, "GetRowColumnExtentsAtIndex", "i", {60}, table, eAtSpiRoute::kRefuse},
        {kTable, "GetRowHeader", "i", {15}, table, eAtSpiRoute::kRefuse},
        {kTable, "GetColumnHeader", "i", {3}, table, eAtSpiRoute::kBridge},
        {kTable, "GetAccessibleAt", "ii", {0, 0}, text, eAtSpiRoute::kRefuse}, // not a table
        {kTable, "GetAccessibleAt", "i", {0}, table, eAtSpiRoute::kRefuse},    // too few
        {kText, "GetRangeExtents", "iiu", {0, 6, 0u}, text, eAtSpiRoute::kBridge},
        {kText, "GetRangeExtents", "iiu", {0, -1, 0u}, text, eAtSpiRoute::kBridge},
        {kText, "GetRangeExtents", "iiu", {0, 7, 0u}, text, eAtSpiRoute::kRefuse},
        {kText, "GetRangeExtents", "iiu", {-5, 3, 0u}, text, eAtSpiRoute::kRefuse},
        {kText, "GetText", "ii", {0, 99}, text, eAtSpiRoute::kBridge}, // read as far as there is text
        {kText, "GetText", "i", {0}, text, eAtSpiRoute::kRefuse},
    };
    // The verdict's error text is printed with a failure, so that a wrongly refused call shows its
    // reason.
    for (const auto &c : cases) {
        const sAtSpiVerdict v = RouteAtSpiCall(c.interface, c.member, c.signature, c.arguments, c.object);
        EXPECT_EQ(v.route, c.expected) << c.member << " " << v.errorText.toStdString();
    }
}

TEST(DesktopExec, Splitting)
{
    const std::string url = "https://fenwave.example.org/";
    struct {
        const char *exec;
        std::vector<std::string> words;
    } cases[] = {
        {"firefox %u", {"firefox", url}},
        {"browser", {"browser", url}},
        {"\"/opt/My Browser/run\" --flag %U", {"/opt/My Browser/run", "--flag", url}},
        {"run %i %c --x %% %F", {"run", "--x", "%", url}},
        {"\"/a \\\"q\\\"/b\" %f", {"/a \"q\"/b", url}},
    };
    // The codes %u, %U, %f and %F give way to the address, and without one of them the address is
    // added at the end. %i and %c vanish, %% becomes a single percent sign, and quotes keep blanks
    // and escaped quotes within one word.
    for (const auto &c : cases)
        EXPECT_EQ(SplitDesktopExec(c.exec, url), c.words) << c.exec;
}

// ---------------------------------------------------------------------------
// Help viewer and help-file manager

TEST(Help, ContextsPerWindow)
{
    cHelpFileManager help("VeskEqHelp.hlp");
    // The two integers serve as windows: just their addresses are used, as keys for the contexts.
    int a = 0, b = 0;
    // The numbers are the menu item, the control and the help context. An entry is for one or the
    // other, and the unused place holds 0.
    help.AddHelpContext(&a, 11847, 0, 1);
    help.AddHelpContext(&a, 2012, 0, 2);
    help.AddHelpContext(&b, 0, 7, 9);
    int context = 0;
    EXPECT_TRUE(help.FindMenuItemContext(2012, context));
    EXPECT_EQ(context, 2);
    EXPECT_FALSE(help.FindMenuItemContext(2011, context));
    EXPECT_TRUE(help.FindControlContext(&b, 7, context));
    EXPECT_EQ(context, 9);
    // Control 7 was added for the other window, so the look-up by control depends on the window as
    // well as on the number.
    EXPECT_FALSE(help.FindControlContext(&a, 7, context));
    // Takes away both entries of the first window and leaves the one of the second, hence the
    // count of 1 below.
    help.RemoveHelpContexts(&a);
    EXPECT_FALSE(help.FindMenuItemContext(11847, context));
    EXPECT_EQ(help.ContextCount(), 1);
}

TEST(Help, ViewerOpensAtContentsAndContextAndQuits)
{
    QTemporaryDir dir;
    const std::string file = (dir.path() + "/VeskEqHelp.hlp").toStdString();
    // The file has not been written yet. The failed call must not leave a viewer open either.
    EXPECT_FALSE(HelpCall(file, kHelpIndex, 0)) << "a missing file fails";
    EXPECT_EQ(OpenHelpViewer(), nullptr);

    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body><h1 id=\"contents\">Contents</h1><p>x</p>"
            "<h2 id=\"context1\">Flatten</h2><p>y</p><h2 id=\"context2\">Low Resolution</h2></body></html>");
    f.close();
    ASSERT_TRUE(HelpCall(file, kHelpIndex, 0));
    ASSERT_NE(OpenHelpViewer(), nullptr);
    EXPECT_EQ(OpenHelpViewer()->CurrentAnchor(), "");
    EXPECT_TRUE(OpenHelpViewer()->Browser()->toPlainText().contains("Contents"));

    // The context number is turned into an anchor by putting "context" before it: 2 leads to the
    // heading with the id context2.
    ASSERT_TRUE(HelpCall(file, kHelpContext, 2));
    EXPECT_EQ(OpenHelpViewer()->Browser()->source().fragment(), "context2");

    // The help on using help needs no file; its text comes from the program and replaces the page
    // in the viewer that is already open.
    EXPECT_TRUE(HelpCall("", kHelpOnHelp, 0));
    EXPECT_TRUE(OpenHelpViewer()->Browser()->toPlainText().contains("Using help"));

    // Quitting does not depend on the file: a bare name that leads to no page here still succeeds
    // and closes the viewer.
    EXPECT_TRUE(HelpCall("VeskEqHelp.hlp", kHelpQuit, 0));
    EXPECT_EQ(OpenHelpViewer(), nullptr);
    DestroyHelpViewer();
}

// Clicks on the links of a real page in the viewer.
TEST_F(WebSite, HelpLinksStayInTheHelpFolderAndWebLinksOpenTheBrowser)
{
    InstallFakeBrowser("BROWSER %u");
    // With the page in program/help, "../../secret.txt" goes up to the root of the temporary
    // folder, where the file really exists. It is thus refused for its place and not because it is
    // missing.
    QDir(mRoot.path()).mkpath("program/help");
    Write(Path("secret.txt"), "SECRET CONTENTS");
    const std::string file = Path("program/help") + "/VeskEqHelp.hlp";
    Write(file, "<html><body><h1 id=\"contents\">Contents</h1>"
                "<p><a href=\"../../secret.txt\">outside link</a></p>"
                "<p><a href=\"https://fenwave.example.org/more\">web link</a></p>"
                "<p><a href=\"#context2\">topic link</a></p>"
                "<h2 id=\"context2\">Low Resolution</h2></body></html>");
    ASSERT_TRUE(HelpCall(file, kHelpIndex, 0));
    cHelpViewer *viewer = OpenHelpViewer();
    ASSERT_NE(viewer, nullptr);
    cHelpBrowser *browser = viewer->Browser();
    // The clicks need a window that has been laid out and shown; before that the positions of the
    // text are not reliable.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    // Finds the link by its text and clicks inside it. The position is moved two characters in,
    // away from the edge of the link, and the click goes to the viewport because cursorRect gives
    // viewport coordinates. A text that is not found fails here and ends just this helper.
    auto click = [&](const char *text) {
        QTextCursor found = browser->document()->find(QString::fromLatin1(text));
        ASSERT_FALSE(found.isNull()) << text;
        found.setPosition(found.selectionStart() + 2);
        browser->ensureCursorVisible();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier,
                          browser->cursorRect(found).center());
    };
    // Kept from before the clicks, so that a refused link can be shown to have left the viewer
    // where it was.
    const QUrl page = browser->source();

    click("outside link");
    EXPECT_EQ(browser->source(), page);
    EXPECT_FALSE(browser->toPlainText().contains("SECRET")) << "a file outside the help folder is not shown";

    click("topic link");
    EXPECT_EQ(browser->source().fragment(), "context2");

    click("web link");
    EXPECT_EQ(BrowserArguments(), QStringList{"https://fenwave.example.org/more"});
    EXPECT_TRUE(browser->source().isLocalFile()) << "the viewer stays on its page";

    // Pictures and style sheets a page names follow the same rule.
    Write(Path("program/help") + "/logo.css", "p { }");
    // A refused resource comes back as an invalid value. The style sheet beside the page is
    // loaded, which shows that the refusals below are due to the place and not to the kind of
    // request.
    EXPECT_TRUE(browser->loadResource(QTextDocument::StyleSheetResource, QUrl("logo.css")).isValid());
    EXPECT_FALSE(browser->loadResource(QTextDocument::ImageResource, QUrl("../../secret.txt")).isValid());
    EXPECT_FALSE(browser->loadResource(QTextDocument::HtmlResource, QUrl("file:///etc/passwd")).isValid());
    // The viewer is shared by the whole program, so it is taken down here and not left for the
    // tests that follow.
    DestroyHelpViewer();
}

TEST_F(WebSite, BrowserFailuresCarryTheAddressOnASecondLine)
{
    const std::string url = "https://fenwave.example.org/";
    // Nothing has been installed yet in the fixture's folders, so there is no handler to find.
    EXPECT_EQ(LaunchBrowser(url), "Failed to find a HTML browser");
    EXPECT_EQ(BrowserFailureText("Failed to find a HTML browser", url), "Failed to find a HTML browser\n" + url);
    EXPECT_EQ(BrowserFailureText("Failed to spawn the HTML browser application", url),
              "Failed to spawn the HTML browser application\n" + url);
    // The address is added to the two failures of the browser, where the user can still open it by
    // hand; a missing HTML file is reported as it stands.
    EXPECT_EQ(BrowserFailureText("Failed to find an HTML file", url), "Failed to find an HTML file");
    InstallFakeBrowser("BROWSER %u");
    // A browser is installed by now, so the failure comes from the address being refused, with the
    // same text as for a missing browser.
    EXPECT_EQ(LaunchBrowser("file:///etc/passwd"), "Failed to find a HTML browser") << "only web addresses";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("args.txt"))));
}

// ---------------------------------------------------------------------------
// Splash

QImage Picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    return image;
}

TEST(Splash, FitsThePictureCentresAndClosesOnClick)
{
    // The size of 400 by 300 gives way to the picture because of kFitToPicture: 200 by 120 with
    // one pixel of border on each side makes 202 by 122.
    cSoundSplash splash(Picture(200, 120), 400, 300, cSoundSplash::kFitToPicture | cSoundSplash::kCaptureMouse,
                        3000, "/nonexistent/Tarvo.wav");
    EXPECT_FALSE(splash.SoundLoaded()) << "a missing sound stays silent";
    splash.Setup();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_EQ(splash.size(), QSize(202, 122)) << "picture and its thin border";
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The same whole-number division as the splash must use, or an odd difference in size would be
    // out by one pixel.
    EXPECT_EQ(splash.x(), (screen.width() - splash.width()) / 2);
    EXPECT_EQ(splash.y(), (screen.height() - splash.height()) / 2);
    QTest::mouseClick(&splash, Qt::RightButton);
    EXPECT_TRUE(splash.isVisible()) << "only the left button closes it";
    QTest::mouseClick(&splash, Qt::LeftButton);
    EXPECT_FALSE(splash.isVisible());
}

TEST(Splash, ClosesAfterItsTimeOut)
{
    // Without kCaptureMouse and without a click, the time-out of 60 ms is what closes it. The 30
    // seconds below are a limit for slow machines and not the expected time.
    cSoundSplash splash(Picture(40, 30), 400, 300, cSoundSplash::kFitToPicture, 60, QString());
    splash.Setup();
    EXPECT_TRUE(splash.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 30000));
}

TEST(Splash, ReadPictureOfAMissingFileIsNull)
{
    EXPECT_TRUE(cSoundSplash::ReadPicture("/nonexistent/VeskEqsplash.bmp").isNull());
}

// ---------------------------------------------------------------------------
// Box sink

// A report from another thread is shown on the GUI thread as the modal,
// top-most "Error Information" box with the error icon, and the reporting
// thread waits until it is dismissed.
TEST(BoxSink, ReportFromAnotherThreadIsShownOnTheGuiThread)
{
    // This thread is declared the GUI thread before a report can arrive, as the sink must know
    // where to show its box.
    fw::SetGuiThread();
    cQtBoxSink sink;
    fw::SetBoxSink(&sink);

    // Written by the reporting thread and read by this one, hence atomic. It turns true after the
    // report has returned, so it tells whether the reporter is still waiting.
    std::atomic<bool> returned{false};
    QString caption, text;
    bool topmost = false, modal = false, onGuiThread = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The box runs its own event loop while it is up, and this timer goes on firing inside it.
    // That is how the test can look at the box and dismiss it.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The box is not up yet; the next tick, 5 ms later, looks again.
        if (!box)
            return;
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        topmost = box->windowFlags() & Qt::WindowStaysOnTopHint;
        modal = box->isModal();
        onGuiThread = fw::IsGuiThread();
        EXPECT_FALSE(returned.load()) << "the reporter waits while the box is up";
        // Closing the box is what lets the reporting thread go on, so it comes after the values
        // have been read.
        box->accept();
    });
    poll.start();
    std::thread reporter([&] {
        // The report takes its file name from this variable, which is why the text below reads
        // "File... apptest".
        static const char kUnitName[] = "apptest";
        REPORT("Test report %d", 42);
        returned = true;
    });
    // This wait keeps the event loop running, which the box needs. Joining the thread first would
    // block this thread while the reporter waits for it to show the box.
    const bool done = QTest::qWaitFor([&] { return returned.load(); }, 10000);
    reporter.join();
    poll.stop();
    // The sink is a local object, so it is taken out before the test ends; otherwise the program
    // would keep a pointer to a destroyed sink.
    fw::SetBoxSink(nullptr);
    fw::ClearGuiThread();

    // Checked after the clean-up: a failing ASSERT leaves the test at once and would otherwise
    // skip it.
    ASSERT_TRUE(done);
    EXPECT_EQ(sink.ShownCount(), 1);
    EXPECT_EQ(caption, "Error Information");
    EXPECT_TRUE(text.startsWith("Test report 42\nFile... apptest\nLine... ")) << text.toStdString();
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(topmost);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(onGuiThread);
}

// The text of a box can be selected, so an address in it can be copied.
TEST(BoxSink, TextIsSelectable)
{
    fw::SetGuiThread();
    cQtBoxSink sink;
    fw::SetBoxSink(&sink);
    Qt::TextInteractionFlags flags;
    QString text;
    // Queued before the box is opened, because MessageBox returns only after the box is closed.
    // The shot fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        flags = box->textInteractionFlags();
        // This is the name Qt gives to the label holding the text. The flags are combined so that
        // both the box and the label must allow selection; without the label the text stays empty
        // and the comparison below fails.
        if (auto *label = box->findChild<QLabel *>("qt_msgbox_label")) {
            text = label->text();
            flags &= label->textInteractionFlags();
        }
        box->accept();
    });
    fw::MessageBox("Fenwave Error", "Failed to find a HTML browser\nhttps://fenwave.example.org/", fw::kBoxIconError);
    fw::SetBoxSink(nullptr);
    fw::ClearGuiThread();
    EXPECT_EQ(text, "Failed to find a HTML browser\nhttps://fenwave.example.org/");
    EXPECT_TRUE(flags & Qt::TextSelectableByMouse);
    EXPECT_TRUE(flags & Qt::TextSelectableByKeyboard);
}

// A box's text is plain: a file name or a line that looks like markup is
// shown as it is, not rendered.
TEST(BoxSink, TextIsNeverReadAsMarkup)
{
    fw::SetGuiThread();
    cQtBoxSink sink;
    fw::SetBoxSink(&sink);
    // Starts as the value that would let Qt guess whether a text is markup, so the test also fails
    // if the label is not found.
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (auto *label = box->findChild<QLabel *>("qt_msgbox_label"))
            format = label->textFormat();
        box->accept();
    });
    // The tags make this text look like markup; under AutoText Qt would show the word preset in
    // bold and drop the tags.
    fw::MessageBox("Fenwave", "<b>preset</b>.txt: line 2: unknown type", fw::kBoxIconWarning);
    fw::SetBoxSink(nullptr);
    fw::ClearGuiThread();
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(BoxSink, PlainBoxIcons)
{
    fw::SetGuiThread();
    cQtBoxSink sink;
    fw::SetBoxSink(&sink);
    // Starts with no icon, so a box that was not seen cannot pass for one with the warning icon.
    QMessageBox::Icon seen = QMessageBox::NoIcon;
    QString caption;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = box->icon();
        caption = box->windowTitle();
        box->accept();
    });
    // Blocks until the queued function has accepted the box, so the icon and the caption have been
    // read when the next line runs.
    fw::MessageBox("Vesk Series Fenwave Error", "x", fw::kBoxIconWarning);
    fw::SetBoxSink(nullptr);
    fw::ClearGuiThread();
    EXPECT_EQ(seen, QMessageBox::Warning);
    EXPECT_EQ(caption, "Vesk Series Fenwave Error");
}

} // namespace
