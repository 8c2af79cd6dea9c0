// The display's lasting settings end to end: the application object with its
// frame, window, poll and tick threads, the state file in a temporary
// configuration folder, input through the value boxes, menus and dialogs as
// a person gives it; and the program itself for the command line and the
// ending signals.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/panel/bandeditor.h"
#include "app/shell/commandline.h"
#include "control/sysbuild.h"
#include "eq/eqpreset.h"
#include "eq/eqstatekeeper.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/peqdriver.h"
#include "eq/veskparameq.h"
#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "tests/app/apptest.h"
#include "tests/support/fwtest.h"
#include "app/shell/menutables.h"
#include "app/panel/presetcontroller.h"
#include "app/desktop/programpath.h"
#include "app/shell/sdidecframe.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "app/panel/spectrumcontroller.h"

// Follows EQ settings from input to storage and back. PresetApp tests start the application inside
// the test process, type values or answer dialogs, poll until the EQ object reports the result,
// then Exit and Start again, with the state file at mState as the link between the two runs. EQ
// work runs on another thread, so a result is awaited with qWaitFor and not read once. AnswerModal
// lets a test get past a dialog that blocks its caller. The FenwaveProgram tests that run the
// built executable start it through Spawn with a changed environment and judge its exit status,
// output and files.
extern char **environ;
namespace fs = std::filesystem;

namespace {

using namespace apptest;

// The initialiser is there for its call: it runs at static initialisation, before a test body
// does, so the folder has been named by the time later code calls RunConfigFolder() without an
// argument.
const bool kConfigSet = !RunConfigFolder("fenwave-preset-gui").empty();

// Replaces the file with exactly these bytes. The parent folder must exist already, as a stream
// creates none, and a failed open is not reported. The stream's destructor flushes, so the file is
// complete on return.
void WriteRaw(const fs::path &p, const std::string &text)
{
    // Binary mode keeps CR LF pairs and NUL bytes as given; several tests depend on such bytes
    // reaching the parser.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// Frequency codes count 4608 steps per octave above 4 Hz, rounded to the nearest. For 500 Hz,
// log2(125) is about 6.9658, times 4608 gives 32098.3, so the code is 32098. The result is an int,
// so comparisons with uint16_t fields need no cast but brace initialisers do.
int FreqCode(double hz) { return static_cast<int>(std::floor(4608 * std::log2(hz / 4) + 0.5)); }

// Answers the modal widget of type T that act opens, with answer.  A dialog
// that stays open after its answer is closed.
template <class T>
bool AnswerModal(const std::function<void()> &act, const std::function<void(T *)> &answer)
{
    // Stays false when act returns without a T having become the active modal widget, which is how
    // callers learn that no dialog came up.
    bool answered = false;
    int after = 0;
    // act blocks in the dialog's own event loop, so the answer has to come from inside that loop.
    // The timer's ticks run there. An act that merely shows a dialog and returns would find the
    // timer stopped before it could answer.
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // qobject_cast gives null both when no modal widget is up yet and when it is of another
        // type, so early ticks just wait for the next one.
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w)
            return;
        if (!answered) {
            // Set before the call, so the answer is given at most once whatever it does to the
            // dialog.
            answered = true;
            answer(w);
        } else if (++after > 300) {
            // Reached after more than 300 further ticks of 10 ms with a T still open, about three
            // seconds. Closing it lets act return, so a dialog that refuses its answer fails the
            // test's later checks and does not hang the run.
            w->close();
        }
    });
    timer.start();
    act();
    timer.stop();
    return answered;
}

// Types a file name into a file dialog's name box and accepts, as the Open
// or Save button does.
void TypeFileName(QFileDialog *d, const fs::path &file)
{
    // Found by the object name that Qt's own file dialog gives its name box. A platform's native
    // dialog has no such child, and the assertion below would then fail.
    auto *name = d->findChild<QLineEdit *>("fileNameEdit");
    // A fatal assertion leaves this function alone. The dialog then stays open until AnswerModal
    // closes it.
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(file.string()));
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so going
    // through the base class still runs the file dialog's version.
    static_cast<QDialog *>(d)->accept(); // QFileDialog::accept, reading the name box
}

// What the EQ object, the knobs, their boxes and the graph show.
struct sShown {
    std::array<preset::sBand, 4> eq;
    std::array<uint16_t, 4> gainKnob, freqKnob;
    std::array<QString, 4> gainBox, freqBox;
    std::vector<int32_t> curve;
    uint8_t resolution = 0;
    int example = 0;
    // Compares member by member, so a field added to this struct joins the restart comparison as
    // soon as Shown fills it.
    bool operator==(const sShown &) const = default;
};

// Fixture for tests on the application object. Start and Exit may be called in turn several times
// in one test: the objects are built anew while the state file stays, which is what makes it a
// restart. The application, frame, window and preset pointers are valid just between the two
// calls.
class PresetApp : public cAppTest {
protected:
    void SetUp() override
    {
        cAppTest::SetUp();
        mState = StatePath();
    }
    // Starts the program's object system with presets (and the spectrum
    // controller mSpectrumOptions asks for) and waits until the start-up
    // state is applied and has reached the EQ.
    void Start(sPresetStartup startup = {})
    {
        StartApp(startup, [this](TFenwaveApp &app) {
            // A new controller is built from the options at each Start. The options stay set
            // afterwards, so a test that wants other ones for its next run must assign them again
            // first.
            if (mSpectrumOptions)
                app.SetSpectrum(std::make_unique<cSpectrumController>(*mSpectrumOptions));
        });
    }
    // File > Exit, then the objects are taken down as the program does.
    void Exit()
    {
        QAction *exit = mFrame->MenuAction(CM_EXIT);
        // On failure this returns from Exit alone, with the application still up; the calling test
        // carries on.
        ASSERT_NE(exit, nullptr);
        exit->trigger();
        mApp.reset();
        // These pointed at objects of the application just destroyed. Null makes a use before the
        // next Start fail at once instead of reading freed memory.
        mFrame = nullptr;
        mWindow = nullptr;
        mPresets = nullptr;
    }
    // Gives a copy of one band as the EQ object holds it now, in the preset's own type so that it
    // compares directly with a parsed file.
    preset::sBand EqBand(int b) const
    {
        cRegistryRouter *router = GetRegistryRouter();
        // The poll thread may be changing the band, so the copy is made under the router's lock.
        // The lock is released by hand: nothing between the two calls may return early.
        router->MessagesPollLock();
        const sEqBand e = mWindow->EqDriver()->GetEQ()->Band(static_cast<uint8_t>(b));
        router->MessagesPollUnLock();
        // Aggregate initialisation goes by position, so the order gain, frequency, q, type, style
        // must match the declaration of preset::sBand.
        return {e.gain, e.frequency, e.q, e.type, e.style};
    }
    // Collects the values one after another, with the lock taken separately for each band. A call
    // made during a change can therefore mix old and new values, so compare the result inside a
    // wait.
    sShown Shown() const
    {
        sShown s;
        for (int b = 0; b < 4; ++b) {
            s.eq[b] = EqBand(b);
            s.gainKnob[b] = mWindow->GainRotary(b)->GetValue();
            s.freqKnob[b] = mWindow->FreqRotary(b)->GetValue();
            s.gainBox[b] = mWindow->GainRotary(b)->EditBox()->text();
            s.freqBox[b] = mWindow->FreqRotary(b)->EditBox()->text();
        }
        sCurveSnapshot c;
        mWindow->Graph()->model().readSnapshot(c);
        s.curve = c.curve;
        // The level line's row is appended as a last element, so a single vector comparison covers
        // both the curve and the overall level.
        s.curve.push_back(c.levelLineY);
        s.resolution = mWindow->Graph()->getResolution();
        s.example = mWindow->ActiveExample();
        return s;
    }
    // The knobs and boxes show what the EQ holds.
    bool ControlsShowTheEq() const
    {
        // Compares codes, not box text; the texts are compared through Shown. The EQ holds gain as
        // signed 1/256 dB while the knob uses offset binary with 0x8000 for 0 dB: +4 dB is 1024 in
        // the EQ and 0x8400 on the knob. Frequency has the same code on both sides.
        for (int b = 0; b < 4; ++b) {
            const preset::sBand e = EqBand(b);
            if (mWindow->GainRotary(b)->GetValue() != peq::toOffsetBinary(e.gain) ||
                mWindow->FreqRotary(b)->GetValue() != e.frequency)
                return false;
        }
        return true;
    }
    // The EQ holds want, and the knobs and boxes show it.
    bool ShowsBands(const std::array<preset::sBand, 4> &want) const
    {
        // The EQ is checked against want first. Agreement between knobs and EQ alone would also
        // hold before the wanted settings arrive.
        for (int b = 0; b < 4; ++b)
            if (!(EqBand(b) == want[static_cast<size_t>(b)]))
                return false;
        return ControlsShowTheEq();
    }
    // Looks the action up by object name and gives null when there is none. OpenByMenu turns that
    // into false; tests that trigger the result directly need the action to exist.
    QAction *FileAction(const char *name) const
    {
        return mFrame->findChild<QAction *>(name);
    }
    // True means that the file dialog appeared and was given the name, not that the preset was
    // loaded. Callers must still wait for the bands to change.
    bool OpenByMenu(const fs::path &file)
    {
        QAction *open = FileAction("OpenPreset");
        if (!open)
            return false;
        return AnswerModal<QFileDialog>([&] { open->trigger(); },
                                        [&](QFileDialog *d) {
                                            TypeFileName(d, file);
                                        });
    }

    fs::path mState;
    std::optional<sSpectrumOptions> mSpectrumOptions; // a spectrum controller for the next Start
};

} // namespace

// Table of argument lists, program name first, with the parse expected of them. A row with an
// error text is checked for that text and nothing else, so its other columns do not matter; a row
// with an empty text must parse without error and match in every column.
TEST(CommandLine, OptionsAndErrors)
{
    struct {
        std::vector<std::string> args;
        bool help, flat, keep;
        const char *preset;
        std::vector<std::string> rest;
        const char *error; // part of it, or "" for none
    } cases[] = {
        {{"fenwave"}, false, false, false, "", {}, ""},
        {{"fenwave", "--help"}, true, false, false, "", {}, ""},
        {{"fenwave", "-h"}, true, false, false, "", {}, ""},
        {{"fenwave", "--flat"}, false, true, false, "", {}, ""},
        {{"fenwave", "--preset", "a b.txt"}, false, false, false, "a b.txt", {}, ""},
        {{"fenwave", "--preset=x.txt", "--keep-first-four"}, false, false, true, "x.txt", {}, ""},
        {{"fenwave", "-platform", "offscreen", "--flat"}, false, true, false, "", {"-platform", "offscreen"}, ""},
        {{"fenwave", "--preset"}, false, false, false, "", {}, "--preset needs a file name"},
        {{"fenwave", "--preset="}, false, false, false, "", {}, "--preset needs a file name"},
        {{"fenwave", "--flat", "--preset", "x"}, false, true, false, "x", {}, "cannot be given together"},
        {{"fenwave", "--keep-first-four"}, false, false, true, "", {}, "goes with --preset"},
        {{"fenwave", "--bogus"}, false, false, false, "", {}, "unknown option --bogus"},
        // The audio options and their values are left to the audio parser.
        {{"fenwave", "--channels", "3", "--no-audio", "--flat"}, false, true, false, "", {}, ""},
        {{"fenwave", "--audio-client", "eq2", "--preset", "p"}, false, false, false, "p", {}, ""},
        // The display of a unit takes the unit's state.
        {{"fenwave", "--unit", "box:2169"}, false, false, false, "", {}, ""},
        {{"fenwave", "--unit"}, false, false, false, "", {}, "--unit needs HOST[:PORT]"},
        {{"fenwave", "--unit", "box", "--flat"}, false, true, false, "", {}, "--unit goes with neither"},
        {{"fenwave", "--preset", "p", "--unit", "box"}, false, false, false, "p", {}, "--unit goes with neither"},
        // The system audio export, with the settings it starts from.
        {{"fenwave", "--export-pipewire", "eq.conf", "--flat"}, false, true, false, "", {}, ""},
        {{"fenwave", "--export-pipewire"}, false, false, false, "", {}, "--export-pipewire needs a file name"},
        {{"fenwave", "--unit", "box", "--export-pipewire", "x"}, false, false, false, "", {}, "not go with --unit"},
        // What the graph shows of the sound.
        {{"fenwave", "--spectrum", "both", "--flat"}, false, true, false, "", {}, ""},
        {{"fenwave", "--spectrum", "loud"}, false, false, false, "", {}, "--spectrum takes off, in, out or both"},
        {{"fenwave", "--spectrum", "Output"}, false, false, false, "", {}, "--spectrum takes off, in, out or both"},
        {{"fenwave", "--spectrum"}, false, false, false, "", {}, "--spectrum takes off, in, out or both"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        const sCommandLine line = ParseCommandLine(c.args);
        // Tests the first character: an empty string means that no error is expected.
        if (*c.error) {
            EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
            continue;
        }
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.flat, c.flat);
        EXPECT_EQ(line.keepFirstFour, c.keep);
        EXPECT_EQ(line.presetPath, c.preset);
        // Holds what the parser leaves for others, such as Qt's -platform with its value. The
        // audio rows expect an empty list, so those options must not turn up here.
        EXPECT_EQ(line.rest, c.rest);
    }
    // Checked apart because the table has no column for the export path. The space shows that the
    // path is kept whole.
    EXPECT_EQ(ParseCommandLine({"fenwave", "--export-pipewire", "a b.conf"}).exportPipeWire, "a b.conf");
}

// Changes variables that belong to the whole process, so both are put back at the end. The checks
// between are non-fatal, so a failed one still reaches the restoring lines.
TEST(CommandLine, TheStateLivesInTheConfigurationFolder)
{
    // Copied into a string because later setenv calls may invalidate the pointer getenv returns.
    // XDG_CONFIG_HOME must be set at this point, as a string cannot be built from a null pointer.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    EXPECT_EQ(StateFilePath(), "/x/config/fenwave/last.txt");
    setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: not used
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(StateFilePath(), "/home/someone/.config/fenwave/last.txt");
    // An unset variable must lead to the same fallback under HOME as the relative one above.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(StateFilePath(), "/home/someone/.config/fenwave/last.txt");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

// Changes gain, frequency and both display settings, then compares everything visible before and
// after a restart. Band 1 is left alone, so untouched values are covered as well.
TEST_F(PresetApp, ThreeBandsAndTheDisplayComeBackAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(fs::exists(mState)) << "nothing changed yet: nothing saved";
    Type(mWindow->GainRotary(0)->EditBox(), "4");
    Type(mWindow->FreqRotary(0)->EditBox(), "150");
    Type(mWindow->GainRotary(2)->EditBox(), "-6.5"); // the box's conversion gives -6.5 dB within 1/256
    Type(mWindow->FreqRotary(3)->EditBox(), "12k");
    mFrame->DispatchCommand(CM_LOW_RESOLUTION);
    mFrame->DispatchCommand(CM_EXAMPLE2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Gains are in 1/256 dB: 4 dB is 1024 and -6.5 dB is -1664, the latter allowed to be
            // one step off because of the box's conversion.
            return EqBand(0).gain == 4 * 256 && EqBand(0).frequency == FreqCode(150) &&
                   std::abs(EqBand(2).gain + 1664) <= 1 && EqBand(3).frequency == FreqCode(12000) && ControlsShowTheEq();
        },
        5000))
        << "typed -6.5 dB: " << EqBand(2).gain;
    // Saved shortly after the change, without an exit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preset::readPresetFile(mState.string()).state.bands[3].frequency ==
                                             FreqCode(12000); },
                                5000));
    // Taken from the running program and not from the typed numbers, so a value that a box rounded
    // is compared as it really ended up.
    const sShown before = Shown();
    Exit();

    const preset::sReadResult saved = preset::readPresetFile(mState.string());
    ASSERT_TRUE(saved.loaded) << ReadAll(mState);
    EXPECT_TRUE(saved.diagnostics.empty());
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(saved.state.bands[b], before.eq[b]) << b;
    // The two display commands sent above end up in the file as 3 and 2.
    EXPECT_EQ(saved.state.display, (preset::sDisplay{3, 2}));

    ASSERT_NO_FATAL_FAILURE(Start());
    // Polled, since the restored bands travel through the poll thread to the knobs and the graph,
    // and parts of them may arrive at different times.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown() == before; }, 30000))
        << "EQ band 0 gain " << Shown().eq[0].gain << ", knob " << Shown().gainKnob[0] << ", box "
        << Shown().gainBox[0].toStdString() << ", resolution " << int(Shown().resolution) << ", example "
        << Shown().example;
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
}

// View > Spectrum and Spectrum Speed, chosen in the menus, are saved as the
// Spectrum line and come back after a restart, unless --spectrum says
// otherwise; the menus check what is shown.
TEST_F(PresetApp, TheSpectrumChoiceComesBackAfterARestart)
{
    // Engaged with default options: Start then creates a spectrum controller that carries no
    // choice from the test.
    mSpectrumOptions = sSpectrumOptions{};
    ASSERT_NO_FATAL_FAILURE(Start());
    cSpectrumController *spectrum = mApp->Spectrum();
    ASSERT_NE(spectrum, nullptr);
    EXPECT_EQ(spectrum->Show(), spectrum::eShow::Output) << "the default";
    EXPECT_EQ(mWindow->Graph()->spectrumShow(), spectrum::eShow::Output);
    // Finds a menu entry by its visible text. text() returns a copy, so removing the mnemonic
    // ampersands does not alter the action. Null when no entry matches.
    auto item = [](QMenu *menu, const char *text) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text().remove('&') == QLatin1String(text))
                return a;
        return nullptr;
    };
    ASSERT_NE(spectrum->ShowMenu(), nullptr);
    QAction *both = item(spectrum->ShowMenu(), "Both");
    QAction *slow = item(spectrum->SpeedMenu(), "Slow");
    ASSERT_TRUE(both && slow);
    EXPECT_TRUE(item(spectrum->ShowMenu(), "Output")->isChecked());
    both->trigger();
    slow->trigger();
    // Read without a wait: triggering an action runs its slots before trigger returns.
    EXPECT_EQ(mWindow->Graph()->spectrumShow(), spectrum::eShow::Both);
    EXPECT_TRUE(both->isChecked());
    EXPECT_FALSE(item(spectrum->ShowMenu(), "Output")->isChecked());
    // The newline is part of the searched text, so the line must end right after the speed. Both
    // menu choices have to be in it, in this order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadAll(mState).find("# Fenwave Spectrum: Both Slow\n") != std::string::npos; },
                                5000))
        << ReadAll(mState);
    Exit();

    // Default options once more, so Both and Slow can come from nowhere but the state file.
    mSpectrumOptions = sSpectrumOptions{};
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(mApp->Spectrum()->Show(), spectrum::eShow::Both);
    EXPECT_EQ(mApp->Spectrum()->Speed(), audio::eSpectrumSpeed::Slow);
    EXPECT_TRUE(item(mApp->Spectrum()->SpeedMenu(), "Slow")->isChecked());
    Exit();

    // --spectrum off wins over the saved choice.
    mSpectrumOptions = sSpectrumOptions{spectrum::eShow::Off, true};
    // The file still holds Both from the first run, so Off can come from the given options alone.
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(mApp->Spectrum()->Show(), spectrum::eShow::Off);
    EXPECT_EQ(mWindow->Graph()->spectrumShow(), spectrum::eShow::Off);
    EXPECT_TRUE(item(mApp->Spectrum()->ShowMenu(), "Off")->isChecked());
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
}

TEST_F(PresetApp, OpenPresetByMenuRemembersTheFolderAndTheRecentList)
{
    const fs::path dir = mFolder / "my presets";
    fs::create_directories(dir);
    const fs::path room = dir / "room.txt";
    // Mixes CR LF endings, a numbered and two unnumbered filters, and two shelves without a Q, so
    // one preset covers several spellings that the parser has to accept.
    WriteRaw(room, "Preamp: -4 dB\r\nFilter 1: ON LS Fc 100 Hz Gain 3 dB\r\nFilter: ON PK Fc 800 Hz Gain -2.5 dB Q 1.2\r\n"
                   "Filter: ON HS Fc 3 kHz Gain 1 dB\r\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(OpenByMenu(room)) << "no file dialog";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Filter lines fill the bands from the left here. Gains are dB times 256 (-2.5 gives
            // -640), a Q of 1.2 is 307, and the shelves without a Q get 617, which is 2.41. The
            // uint16_t casts are needed because braces forbid narrowing an int.
            return EqBand(0) == preset::sBand{3 * 256, uint16_t(FreqCode(100)), 617, peq::kLowShelf, 0} &&
                   EqBand(1) == preset::sBand{-640, uint16_t(FreqCode(800)), 307, peq::kBell, 0} &&
                   EqBand(2) == preset::sBand{256, uint16_t(FreqCode(3000)), 617, peq::kHighShelf, 0} &&
                   ControlsShowTheEq();
        },
        5000));
    // The preamp becomes the overall level, also in 1/256 dB: -4 dB is -1024.
    EXPECT_EQ(mPresets->Keeper()->State().level, -4 * 256);
    EXPECT_EQ(mPresets->PresetFolder().toStdString(), dir.string());
    EXPECT_EQ(mPresets->RecentPresets(), QStringList{QString::fromStdString(room.string())});
    QMenu *recent = mFrame->findChild<QMenu *>("RecentPresets");
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->actions().size(), 1);
    EXPECT_EQ(recent->actions()[0]->text(), "&1 room.txt");
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);

    // The file dialog opens in the remembered folder.
    QString shownFolder;
    // Rejecting the dialog after noting its folder leaves the EQ and the recent list as they are
    // for the steps below.
    AnswerModal<QFileDialog>([&] { FileAction("OpenPreset")->trigger(); },
                             [&](QFileDialog *d) {
                                 shownFolder = d->directory().absolutePath();
                                 d->reject();
                             });
    EXPECT_EQ(shownFolder.toStdString(), dir.string());

    // A flatten, then the recent entry brings the preset back.
    mFrame->DispatchCommand(CM_FLATTEN);
    // The preset must be gone from band 0 first; otherwise the wait after the recent entry would
    // succeed without anything having been loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(0).gain == 0; }, 30000));
    recent->actions()[0]->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(0).gain == 3 * 256 && ControlsShowTheEq(); }, 30000));

    // A name with an ampersand shows it, not a mnemonic; the newest is first.
    const fs::path ampersand = dir / "R&B.txt";
    WriteRaw(ampersand, "Filter 1: ON PK Fc 100 Hz Gain 1 dB\n");
    ASSERT_TRUE(mPresets->OpenPreset(QString::fromStdString(ampersand.string())));
    // The same QMenu pointer is still in use, so the list is refilled in place. Its actions are
    // fetched anew at each use, as the old ones may not outlive a refill.
    ASSERT_EQ(recent->actions().size(), 2);
    EXPECT_EQ(recent->actions()[0]->text(), "&1 R&&B.txt");
    EXPECT_EQ(recent->actions()[1]->text(), "&2 room.txt");
}

TEST_F(PresetApp, MoreThanFourFiltersAskNamingTheFourKept)
{
    // Each filter's gain in dB equals its number, so the gains alone tell afterwards which filters
    // were kept and in what order.
    const fs::path six = mFolder / "six.txt";
    WriteRaw(six, "Filter 1: ON PK Fc 100 Hz Gain 1 dB\nFilter 2: ON PK Fc 300 Hz Gain 2 dB\n"
                  "Filter 3: ON PK Fc 1000 Hz Gain 3 dB\nFilter 4: ON PK Fc 3000 Hz Gain 4 dB\n"
                  "Filter 5: ON PK Fc 5000 Hz Gain 5 dB\nFilter 6: ON PK Fc 9000 Hz Gain 6 dB\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    QString question;
    // Cancel first: nothing changes.
    ASSERT_TRUE(AnswerModal<QMessageBox>([&] { EXPECT_FALSE(mPresets->OpenPreset(QString::fromStdString(six.string()))); },
                                         [&](QMessageBox *box) {
                                             question = box->text();
                                             box->button(QMessageBox::Cancel)->click();
                                         }));
    EXPECT_NE(question.indexOf("six.txt has 6 filters and the EQ has 4 bands"), -1) << question.toStdString();
    for (const char *line : {"Filter 1: ON PK Fc 100 Hz Gain 1 dB", "Filter 4: ON PK Fc 3000 Hz Gain 4 dB"})
        EXPECT_NE(question.indexOf(line), -1) << line;
    EXPECT_EQ(question.indexOf("Filter 5"), -1) << "only the four kept are named";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ControlsShowTheEq(); }, 30000));
    EXPECT_EQ(EqBand(3).gain, 0) << "cancelled: the EQ is unchanged";

    // Keep the first four.
    ASSERT_TRUE(AnswerModal<QMessageBox>([&] { EXPECT_TRUE(mPresets->OpenPreset(QString::fromStdString(six.string()))); },
                                         [&](QMessageBox *box) {
                                             // Found by its label, which makes the wording of the
                                             // button part of what is tested.
                                             for (QAbstractButton *b : box->buttons())
                                                 if (b->text() == "Keep the first four")
                                                     b->click();
                                         }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Filter n goes to band n - 1, so band 0 must hold 256 and band 3 must hold 1024.
            for (int b = 0; b < 4; ++b)
                if (EqBand(b).gain != (b + 1) * 256)
                    return false;
            return ControlsShowTheEq();
        },
        5000));
    EXPECT_EQ(mSink.Count(), 0u) << "no further box about the lines left out: " << mSink.Describe(20);
}

TEST_F(PresetApp, ARefusedOrPartlyBadPresetSaysWhy)
{
    const fs::path bad = mFolder / "bad.txt";
    WriteRaw(bad, "this is not\na preset\n");
    const fs::path partly = mFolder / "partly.txt";
    WriteRaw(partly, "Filter 1: ON PK Fc 100 Hz Gain 1 dB\nFilter 2: ON XX Fc 300 Hz\n"
                     "Filter 3: ON PK Fc 100 Hz Gain 2 dB\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    // The message goes to mSink, which records it, so no dialog blocks this call and AnswerModal
    // is not needed.
    EXPECT_FALSE(mPresets->OpenPreset(QString::fromStdString(bad.string())));
    ASSERT_EQ(mSink.Count(), 1u);
    EXPECT_NE(mSink.Boxes()[0].text.find("was not loaded; the EQ is unchanged"), std::string::npos);
    EXPECT_NE(mSink.Boxes()[0].text.find("line 1 (ignored): not a Preamp or Filter line"), std::string::npos)
        << mSink.Boxes()[0].text;
    // A refused file must not enter the recent list.
    EXPECT_TRUE(mPresets->RecentPresets().isEmpty());
    // Emptied so that the count below concerns the second preset alone.
    mSink.Clear();

    // Band 1 holds the first 100 Hz; no other knob reaches down to 100 Hz,
    // so the second is clamped into the nearest free one, LM (from 120 Hz),
    // and said so with the unknown type of line 2.
    EXPECT_TRUE(mPresets->OpenPreset(QString::fromStdString(partly.string())));
    // Both problem lines share a single message, and the preset still counts as opened.
    ASSERT_EQ(mSink.Count(), 1u);
    const std::string said = mSink.Boxes()[0].text;
    EXPECT_NE(said.find("line 2 (ignored): unknown filter type \"XX\""), std::string::npos) << said;
    EXPECT_NE(said.find("line 3 (clamped): Fc 100.00 Hz"), std::string::npos) << said;
    // Written as a number because the knob's lower end is 22610, while FreqCode(120) would round
    // 22610.95 up to 22611.
    EXPECT_TRUE(QTest::qWaitFor([&] { return EqBand(1).frequency == 22610 && ControlsShowTheEq(); }, 30000));
    mSink.Clear();
}

TEST_F(PresetApp, ABrokenStateFileIsKeptAsideAndTheEqStartsFlatWithOneMessage)
{
    const std::string broken = "Filter 1: ON PK Fc 100 Hz Gain 3 dB\nFilter 2: ON PK Fc\0\0\0";
    WriteRaw(mState, std::string(broken.data(), broken.size() + 3));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(mSink.Count(), 1u) << mSink.Describe(20);
    const std::string message = mSink.Boxes()[0].text;
    EXPECT_NE(message.find("could not be read"), std::string::npos) << message;
    EXPECT_NE(message.find("starts flat"), std::string::npos) << message;
    std::vector<fs::path> aside;
    // rfind with position 0 can match nowhere but at the start, which makes it a prefix test. The
    // rest of the name varies, so the file has to be searched for.
    for (const auto &e : fs::directory_iterator(mState.parent_path()))
        if (e.path().filename().string().rfind("last.txt.broken-", 0) == 0)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(message.find(aside[0].string()), std::string::npos) << message;
    EXPECT_EQ(ReadAll(aside[0]), std::string(broken.data(), broken.size() + 3));
    // Whole bands are compared, so frequency, Q, type and style must be the flat ones too,
    // although the first line of the broken file is well formed.
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(EqBand(b), preset::flatState().bands[b]);

    // The next change writes a new state file; the broken one stays aside.
    Type(mWindow->GainRotary(1)->EditBox(), "2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return preset::readPresetFile(mState.string()).state.bands[1].gain == 512; },
                                5000));
    EXPECT_EQ(ReadAll(aside[0]), std::string(broken.data(), broken.size() + 3));
    // The message from start-up is still the only one: writing the new state file must not raise
    // another.
    EXPECT_EQ(mSink.Count(), 1u) << "one message only";
    mSink.Clear();
}

TEST_F(PresetApp, ExportForSystemAudioWritesTheCurrentSettings)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Type(mWindow->GainRotary(3)->EditBox(), "7.5");
    Type(mWindow->FreqRotary(1)->EditBox(), "250");
    // 7.5 times 256 is exactly 1920 in floating point, so comparing with == is sound here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == 7.5 * 256 && EqBand(1).frequency == FreqCode(250); },
                                5000));
    const fs::path out = mFolder / "system";
    ASSERT_TRUE(AnswerModal<QFileDialog>([&] { FileAction("ExportSystemAudio")->trigger(); },
                                         [&](QFileDialog *d) { TypeFileName(d, out); }));
    const std::string text = ReadAll(mFolder / "system.conf"); // the dialog adds the suffix
    EXPECT_NE(text.find("libpipewire-module-filter-chain"), std::string::npos) << text;
    EXPECT_NE(text.find("\"hf_gain\" = 7.5\n"), std::string::npos) << text;
    // The frequency as written converts back to the band's code.
    const size_t at = text.find("\"lm_freq\" = ");
    ASSERT_NE(at, std::string::npos);
    // The searched key with its equals sign and spaces is 12 characters long, so the substring
    // begins at the number, and stod stops at the first character that does not belong to it. 250
    // Hz must come back as code 27490.
    EXPECT_EQ(peq::frequencyHzToCode(std::stod(text.substr(at + 12))), FreqCode(250));
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
}

TEST_F(PresetApp, SaveAsWritesAPresetThatOpensToTheSameEq)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Type(mWindow->GainRotary(3)->EditBox(), "7.5");
    Type(mWindow->FreqRotary(1)->EditBox(), "250");
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == 7.5 * 256 && EqBand(1).frequency == FreqCode(250); },
                                5000));
    // Read from the EQ and not built from the typed values, so bands 1 and 3 are compared as
    // stored and the two untouched bands are included.
    const std::array<preset::sBand, 4> want = {EqBand(0), EqBand(1), EqBand(2), EqBand(3)};
    const fs::path out = mFolder / "mine";
    ASSERT_TRUE(AnswerModal<QFileDialog>([&] { FileAction("SavePresetAs")->trigger(); },
                                         [&](QFileDialog *d) {
                                             TypeFileName(d, out);
                                         }));
    const fs::path written = mFolder / "mine.txt"; // the dialog adds the suffix
    ASSERT_TRUE(fs::exists(written));
    const std::string text = ReadAll(written);
    EXPECT_EQ(text.find("Resolution"), std::string::npos) << "a preset holds no display lines";
    EXPECT_NE(text.find("Gain 7.5 dB"), std::string::npos) << text;
    // Without the flatten the EQ would already hold the wanted bands, and the check after
    // reopening would prove nothing.
    mFrame->DispatchCommand(CM_FLATTEN);
    ASSERT_TRUE(QTest::qWaitFor([&] { return EqBand(3).gain == 0; }, 30000));
    ASSERT_TRUE(mPresets->OpenPreset(QString::fromStdString(written.string())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShowsBands(want); }, 30000));
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
}

// Starting changes nothing, so nothing is written until something changes,
// however soon a save would follow a change.
TEST_F(PresetApp, NothingIsWrittenUntilSomethingChanges)
{
    sPresetStartup startup;
    // With a delay of 1 ms, a save started by mistake at start-up would have time to reach the
    // disk during the scans awaited below.
    startup.saveDelayMs = 1;
    ASSERT_NO_FATAL_FAILURE(Start(startup));
    // Counts scans, which gives a measure of time passed in the program's own terms and shows that
    // its threads are running.
    fwtest::cRecordingObject ticks("Quiet Scans", 0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.ScanCount() >= 5; }, 30000)); // the Qt loop runs meanwhile
    EXPECT_FALSE(fs::exists(mState)) << ReadAll(mState);
    // The counterpart to the check above: with the same short delay a real change does write the
    // file, so its absence was not due to saving being out of order.
    Type(mWindow->GainRotary(1)->EditBox(), "3");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return preset::readPresetFile(mState.string()).state.bands[1].gain == 3 * 256; }, 30000));
}

// Waits for cond on the poll thread's work alone: the GUI thread's queued
// events (the controller's change notices among them) stay queued meanwhile.
bool WaitWithoutEvents(const std::function<bool()> &cond, int timeoutMs)
{
    // A steady clock keeps the limit right if the system time is changed. The condition is tested
    // before the limit, so it is evaluated at least once, even with a timeout of zero.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Gives up the processor without running Qt events, unlike qWaitFor. A condition that
        // depends on a queued event or a timer of this thread would therefore run into the limit.
        std::this_thread::yield();
    }
    return true;
}

// A knob turned right after a preset is opened, before the GUI thread has
// heard that the EQ took the preset, is what is saved: the opened preset is
// not held as the state once the EQ has answered it.
TEST_F(PresetApp, AChangeRightAfterOpeningAPresetIsSaved)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const fs::path file = mFolder / "lift.txt";
    WriteRaw(file, "Preamp: 0 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n");
    ASSERT_TRUE(mPresets->OpenPreset(QString::fromStdString(file.string())));
    cEqStateKeeper *keeper = mPresets->Keeper();
    // Once this holds, the EQ has taken the preset while the notice of it is still queued for this
    // thread. That is the moment the test is about, so no call that runs events may come before
    // the key press.
    ASSERT_TRUE(WaitWithoutEvents([&] { return keeper->State().bands[0].gain == 3 * 256; }, 30000));
    // End on the knob, delivered at once: the next scan carries +10 dB.
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    // sendEvent delivers the key before it returns; a posted event would stay queued, because no
    // event loop runs at this point.
    QApplication::sendEvent(mWindow->GainRotary(0), &end);
    ASSERT_TRUE(WaitWithoutEvents([&] { return keeper->State().bands[0].gain == 10 * 256; }, 30000))
        << "the knob's gain reaches the EQ";
    // Events run again from here, so the queued notices arrive. The state must then settle on the
    // knob's 2560 and not on the preset's 768.
    EXPECT_TRUE(QTest::qWaitFor([&] { return mPresets->CurrentState().bands[0].gain == 10 * 256; }, 30000))
        << "the state to be saved holds gain " << mPresets->CurrentState().bands[0].gain;
    Exit();
    EXPECT_EQ(preset::readPresetFile(mState.string()).state.bands[0].gain, 10 * 256) << ReadAll(mState);
}

// The knobs keep their span when a band becomes a shelf, so a shelf can sit
// where the engine's shelf table does not reach (LF at 20 Hz, LM at 2 kHz):
// such a state still comes back as it was left.
TEST_F(PresetApp, AShelfSetOutsideTheShelfTableComesBackAfterARestart)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The frequencies are typed while both bands are still bells, and the types follow once the EQ
    // has the codes. 2 kHz is code 41314.
    Type(mWindow->FreqRotary(0)->EditBox(), "20");
    Type(mWindow->FreqRotary(1)->EditBox(), "2k");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return EqBand(0).frequency == FreqCode(20) && EqBand(1).frequency == FreqCode(2000); }, 30000));
    mWindow->BandEditor()->SetType(0, peq::kLowShelf);
    mWindow->BandEditor()->SetType(1, peq::kHighShelf);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return EqBand(0).type == peq::kLowShelf && EqBand(1).type == peq::kHighShelf; }, 30000));
    // Taken after both types have arrived, so these are the settings the next run has to
    // reproduce, without being moved into the shelf table's range.
    const std::array<preset::sBand, 4> want = {EqBand(0), EqBand(1), EqBand(2), EqBand(3)};
    Exit();

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ShowsBands(want); }, 30000))
        << "band 0 at code " << EqBand(0).frequency << ", band 1 at " << EqBand(1).frequency << "\n"
        << ReadAll(mState);
    EXPECT_EQ(mSink.Count(), 0u) << mSink.Describe(20);
}

// ---- the program ------------------------------------------------------------------

namespace {

// A pid of -1 means that no child was started. status is the raw wait status, to be read with
// WIFEXITED and WEXITSTATUS, and has meaning only after the child has been waited for.
struct sChild {
    pid_t pid = -1;
    int status = 0;
};

// Starts args[0], which must be a path because PATH is not searched, with this process's
// environment changed by the NAME=value entries of extraEnv. A descriptor of -1 leaves that stream
// shared with the test. On failure the pid is -1. The caller has to wait for the child.
sChild Spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv, int stdoutFd = -1,
             int stderrFd = -1)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compares up to and including the equals sign, so HOME= does not match a longer name such
        // as HOMEPATH=. Inherited entries of the same name are dropped, as a duplicate could hide
        // the new value. Each extra entry needs an equals sign: without one the compared length is
        // 0 and every inherited entry would match.
        for (const std::string &x : extraEnv)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (const std::string &e : extraEnv)
        env.push_back(e);
    // These hold pointers into the strings of args and env, so env must be complete before they
    // are collected: growing it later could move the strings.
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    // posix_spawn finds the end of both lists by a null pointer.
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplication happens in the child; the test's own stdout stays as it is.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    sChild child;
    // Returns an error number, not -1, so anything other than 0 is a failure, and the pid is then
    // set to a known value.
    if (posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits up to timeoutMs for the child to end; kills it after that.
bool WaitExit(sChild &child, int timeoutMs)
{
    return fwtest::WaitForChild(child.pid, timeoutMs, child.status);
}

} // namespace

// Runs the built program with options that end it at once. Help and version must exit with 0 and
// write to stdout alone; usage errors must exit with 2 and write to stderr alone.
TEST(FenwaveProgram, HelpVersionAndUsageErrorsByConvention)
{
    struct sCase {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out, err; // parts of stdout and stderr
    };
    const sCase cases[] = {
        {{"--help"}, 0, {"Usage: fenwave", "--preset FILE", "--flat", "--keep-first-four", "--help", "--version"}, {}},
        {{"-h"}, 0, {"Usage: fenwave"}, {}},
        {{"--version"}, 0, {"fenwave " FENWAVE_VERSION "\n"}, {}},
        {{"--fast"}, 2, {}, {"fenwave: unknown option --fast\n", "Try 'fenwave --help'."}},
        {{"--flat", "--preset", "x.txt"}, 2, {}, {"cannot be given together", "Try 'fenwave --help'."}},
    };
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.args[0]);
        int out[2], err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        std::vector<std::string> args{FENWAVE_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        sChild child = Spawn(args, {"QT_QPA_PLATFORM=offscreen"}, out[1], err[1]);
        // The test's copies of the write ends must be closed before reading; otherwise read would
        // wait for an end of file that cannot come while a writer is open.
        close(out[1]);
        close(err[1]);
        ASSERT_GT(child.pid, 0);
        auto drain = [](int fd) {
            std::string text;
            char buffer[512];
            // Ends at 0, when the child has closed its side, and also at -1 on an error.
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(n));
            close(fd);
            return text;
        };
        // Both pipes are emptied before the wait, since a child blocked on a full pipe would not
        // exit. stdout is read to its end first, so what goes to stderr meanwhile has to fit in
        // its pipe.
        const std::string said = drain(out[0]);
        const std::string complained = drain(err[0]);
        ASSERT_TRUE(WaitExit(child, 30000));
        ASSERT_TRUE(WIFEXITED(child.status));
        EXPECT_EQ(WEXITSTATUS(child.status), c.status);
        for (const std::string &part : c.out)
            EXPECT_NE(said.find(part), std::string::npos) << part << " not in:\n" << said;
        for (const std::string &part : c.err)
            EXPECT_NE(complained.find(part), std::string::npos) << part << " not in:\n" << complained;
        // The other stream must stay silent: no complaint beside a success, and no normal output
        // beside an error.
        if (c.status == 0)
            EXPECT_TRUE(complained.empty()) << complained;
        else
            EXPECT_TRUE(said.empty()) << said;
    }
}

// --export-pipewire writes the settings the program would start with, and
// ends without a window; what cannot be read or written is said, with
// status 1 and no file.
TEST(FenwaveProgram, ExportPipeWireWritesTheStartSettings)
{
    // A folder of its own keeps the state file written here apart from those of other tests. The
    // fenwave subfolder is created by hand because WriteRaw makes none.
    const fs::path config = fs::path(RunConfigFolder()) / "export";
    fs::create_directories(config / "fenwave");
    WriteRaw(config / "fenwave" / "last.txt", "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 4 dB Q 1.5\n");
    WriteRaw(config / "p.txt", "Filter 1: ON PK Fc 70 Hz Gain 0 dB Q 2.41\nFilter 2: ON PK Fc 500 Hz Gain 0 dB Q 2.41\n"
                               "Filter 3: ON PK Fc 2500 Hz Gain 0 dB Q 2.41\nFilter 4: ON HS Fc 9000 Hz Gain -3 dB\n");
    // The explicit length 16 keeps the NUL at the end; built from the literal alone, the string
    // would stop at 15 characters.
    WriteRaw(config / "bad.txt", std::string("Filter 1: ON PK\0", 16));
    const std::string out = (config / "out.conf").string();
    // The rows take their settings from the saved state, from a preset and from --flat in turn.
    // The preset has no Preamp line, so its level must be 0 and not the saved -2. The last three
    // rows fail on a damaged preset, a missing preset and a missing output folder.
    struct {
        std::vector<std::string> args;
        int status;
        std::vector<const char *> has;
    } cases[] = {
        {{"--export-pipewire", out}, 0, {"\"level\" = -2\n", "\"lf_gain\" = 4\n", "\"lf_q\" = 1.5\n"}},
        {{"--preset", (config / "p.txt").string(), "--export-pipewire", out}, 0, {"\"hf_type\" = 2\n", "\"hf_gain\" = -3\n", "\"level\" = 0\n"}},
        {{"--flat", "--export-pipewire", out}, 0, {"\"lf_gain\" = 0\n", "\"level\" = 0\n"}},
        {{"--preset", (config / "bad.txt").string(), "--export-pipewire", out}, 1, {}},
        {{"--preset", (config / "none.txt").string(), "--export-pipewire", out}, 1, {}},
        {{"--flat", "--export-pipewire", (config / "no-folder" / "x.conf").string()}, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        // Removes the result of the previous row, so that the file's existence afterwards tells
        // about this run.
        fs::remove(out);
        std::vector<std::string> args = {FENWAVE_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // No display: the export needs none.
        sChild child = Spawn(args, {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=none-such"});
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(WaitExit(child, 30000));
        ASSERT_TRUE(WIFEXITED(child.status));
        EXPECT_EQ(WEXITSTATUS(child.status), c.status);
        // A failed export must leave no file, not even a partial one, at this path.
        EXPECT_EQ(fs::exists(out), c.status == 0);
        const std::string text = c.status == 0 ? ReadAll(out) : "";
        for (const char *want : c.has)
            EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
    }
}

// Starts the program on a preset, waits until it has saved, deletes the state file and sends the
// signal. The file must then be back with the same settings and the exit status must be 0, as
// after File > Exit.
TEST(FenwaveProgram, SigtermAndSigintEndLikeExitAndKeepTheState)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // One folder per signal, so the state saved in the first round cannot satisfy the second.
        const fs::path config = fs::path(RunConfigFolder()) / ("signal-" + std::to_string(signal));
        fs::create_directories(config);
        const fs::path presetFile = config / "p.txt";
        WriteRaw(presetFile, "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 4 dB Q 1.5\n");
        const fs::path state = config / "fenwave" / "last.txt";
        sChild child = Spawn({FENWAVE_PROGRAM, "--preset", presetFile.string()},
                             {"XDG_CONFIG_HOME=" + config.string(), "QT_QPA_PLATFORM=offscreen"});
        ASSERT_GT(child.pid, 0);
        // The preset is applied and saved shortly after start-up.
        const bool saved = fwtest::WaitUntil(
            [&] { return preset::readPresetFile(state.string()).state.bands[0].gain == 4 * 256; }, 30000);
        if (!saved) {
            // FAIL returns from the test, so the child is ended and reaped first; otherwise it
            // would go on running after the test.
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &child.status, 0);
            FAIL() << "the preset never reached " << state;
        }
        // Gone, so only the ending's own save can bring it back.
        fs::remove(state);
        kill(child.pid, signal);
        ASSERT_TRUE(WaitExit(child, 30000)) << "the program did not end";
        // A signal left to its default action would end the process without an exit status, and
        // WIFEXITED would then be false.
        ASSERT_TRUE(WIFEXITED(child.status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(child.status), 0);
        const preset::sReadResult r = preset::readPresetFile(state.string());
        ASSERT_TRUE(r.loaded) << "saved at the end";
        EXPECT_EQ(r.state.level, -2 * 256);
        EXPECT_EQ(r.state.bands[0].gain, 4 * 256);
        EXPECT_EQ(r.state.bands[0].frequency, FreqCode(100));
        // Q is stored in 1/256 steps: 1.5 times 256 is 384.
        EXPECT_EQ(r.state.bands[0].q, 384);
    }
}

// The F1 help describes what the README does, each in a section of its own
// that the contents link to; Space on FLATTEN is in the key table.
TEST(FenwaveProgram, TheHelpDescribesEveryFeature)
{
    const std::string text = ReadAll(FENWAVE_HELP_FILE);
    ASSERT_FALSE(text.empty());
    // Every name needs both its section anchor and a link to it, so a section missing from the
    // contents fails as well as a link that leads nowhere.
    for (const char *anchor : {"graph", "types", "presets", "audio", "unit", "keys", "access"}) {
        EXPECT_NE(text.find(std::string("<a name=\"") + anchor + "\">"), std::string::npos) << anchor;
        EXPECT_NE(text.find(std::string("<a href=\"#") + anchor + "\">"), std::string::npos) << anchor;
    }
    for (const char *words : {"Open Preset", "Save Preset As", "Recent Presets", "readout", "marker", "Q...",
                              "Constant-Q", "Notch", "BW Oct", "JACK", "Process Audio", "fenwave-unit", "--unit",
                              "Shift+Tab", "Shift+F10", "Escape", "Home, End", "Delete", "screen reader",
                              "fenwave-process"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
    // The part [^<]* cannot cross a tag, so FLATTEN must stand in the cell right after the Space
    // cell and not merely somewhere later in the table.
    const std::regex space("<td>Space</td><td>[^<]*FLATTEN");
    EXPECT_TRUE(std::regex_search(text, space)) << "Space on FLATTEN in the key table";
}
