/*
 * Lets another process operate the live window through text commands on a socket. The constructor
 * takes the descriptor from the environment and sets a notifier on it; ReadCommands gathers the
 * bytes in mPending, cuts them into lines, and sends back what Execute answers for each. Execute
 * keeps no state in the object and finds the window afresh for every command, so a command that
 * comes too early gets an error line. The object must be destroyed before the router, because its
 * destructor also drops the link opener.
 */
#include "app/desktop/testdrive.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/netobjct.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/sdidecframe.h"

namespace {

// Null as long as the application, its frame or the panel does not exist, so callers must check.
TFenwaveWindow *Window()
{
    TFenwaveApp *app = TFenwaveApp::Instance();
    TSDIDecFrame *frame = app ? app->MainWindow() : nullptr;
    return frame ? frame->Client() : nullptr;
}

// The labelled knob a screen reader calls name, or null.
cWinNetRotaryLabelDrv *Knob(const QString &name)
{
    TFenwaveWindow *window = Window();
    if (!window)
        return nullptr;
    // Tries the gain knob, then the frequency knob of each band; the name must match exactly, case
    // included.
    for (int band = 0; band < 4; ++band) {
        cWinNetRotaryLabelDrv *knobs[2] = {window->GainRotary(band), window->FreqRotary(band)};
        for (cWinNetRotaryLabelDrv *knob : knobs)
            if (knob && knob->accessibleName() == name)
                return knob;
    }
    return nullptr;
}

// A key press and release through the application (its event filters, then
// the widget's handlers), as a keyboard gives them to the focused widget.
void SendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // sendEvent returns only after the handlers have run, so a command's effect is in place before
    // its answer is sent. It does not take ownership, which is why the events can live on the
    // stack.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

void Focus(QWidget *widget)
{
    // The window is activated first because keyboard focus takes effect only in the active window.
    widget->window()->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
}

// Sends the look-ups of the "link" command; their answers are not used.
class cLinkOpener : public cNetObject {
public:
    cLinkOpener() : cNetObject("Test Drive Link Opener", 0, 0) {}
    ~cLinkOpener() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &) override {}
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}
};

// Made by the first "link" command; unregistered when the drive ends, while
// the router is still there.  GUI thread.
std::unique_ptr<cLinkOpener> sLinkOpener;

} // namespace

cTestDrive::cTestDrive()
{
    const char *value = std::getenv(kVariable);
    // An empty value must be refused here: strtol would read it as 0 with nothing left over, and
    // descriptor 0 would be taken.
    if (!value || !*value)
        return;
    char *end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    // The whole value must be a number: "7" is accepted, "7x" stops at the "x" and leaves the
    // drive inactive.
    if (*end || fd < 0)
        return;
    // From here on the object owns the descriptor and closes it in its destructor.
    mFd = static_cast<int>(fd);
    mNotifier = new QSocketNotifier(mFd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &cTestDrive::ReadCommands);
}

cTestDrive::~cTestDrive()
{
    sLinkOpener.reset();
    // The notifier goes before the descriptor is closed, so that the event loop never watches a
    // closed one.
    delete mNotifier;
    if (mFd >= 0)
        ::close(mFd);
}

void cTestDrive::ReadCommands()
{
    char buffer[512];
    const ssize_t n = ::recv(mFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) {
        // Zero means the other end has closed. Such a socket stays readable, so the notifier would
        // fire without end if it were left on; EAGAIN and EINTR only mean trying again at the next
        // notification.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            mNotifier->setEnabled(false); // the test went away
        return;
    }
    mPending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read may bring several commands or a part of one: "title\nmod" answers the title and
    // keeps "mod" until the rest arrives.
    while ((end = mPending.find('\n')) != std::string::npos) {
        const std::string answer = Execute(mPending.substr(0, end)) + "\n";
        mPending.erase(0, end + 1);
        // MSG_NOSIGNAL turns a closed other end into an error result; otherwise SIGPIPE could end
        // the program.
        [[maybe_unused]] const ssize_t put = ::send(mFd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}

std::string cTestDrive::Execute(const std::string &line)
{
    const QString text = QString::fromStdString(line).trimmed();
    const QString command = text.section(' ', 0, 0);
    if (command == "title") {
        TFenwaveWindow *window = Window();
        return window ? window->window()->windowTitle().toStdString() : "error no window";
    }
    if (command == "modal") {
        const QWidget *box = QApplication::activeModalWidget();
        return box ? (box->objectName().isEmpty() ? std::string("unnamed") : box->objectName().toStdString()) : "none";
    }
    if (command == "link") {
        const std::string host = text.section(' ', 1, 1).toStdString();
        if (host.empty())
            return "error no host";
        if (!sLinkOpener)
            sLinkOpener = std::make_unique<cLinkOpener>();
        // The lengths count the closing null: for the host "eq1" the path "eq1/Unit Eq" has 11
        // characters and the message 12 bytes.
        const std::string path = host + "/Unit Eq";
        cTarvoNetMessage find(static_cast<uint16_t>(path.size() + 1));
        find.mSource = sLinkOpener->GetHandle();
        find.mMethod = M_FIND;
        find.SetLength(static_cast<uint16_t>(path.size() + 1));
        find.SetString(path.c_str(), 0);
        SendNetMessage(find);
        return "ok";
    }
    // The knob's name is two words ("LF gain").
    const QString name = text.section(' ', 1, 2);
    // Everything after the third space, so TEXT may itself hold spaces. Two spaces in a row count
    // as an empty word and would shift the name.
    const QString argument = text.section(' ', 3);
    // The knob is looked up before the command is checked, so an unknown command without a valid
    // knob name gets the knob error.
    cWinNetRotaryLabelDrv *knob = Knob(name);
    if (!knob)
        return "error no knob \"" + name.toStdString() + "\"";
    if (command == "show") {
        cControlEditBox *box = knob->EditBox();
        return name.toStdString() + " " + std::to_string(knob->GetValue()) + "|" +
               (box ? box->text().toStdString() : std::string());
    }
    if (command == "key") {
        const QKeySequence sequence = QKeySequence::fromString(argument);
        // Only the first key combination of a sequence is used.
        if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown)
            return "error no key \"" + argument.toStdString() + "\"";
        Focus(knob);
        SendKey(knob, sequence[0].key(), sequence[0].keyboardModifiers(), QString());
        return "ok";
    }
    if (command == "type") {
        cControlEditBox *box = knob->EditBox();
        if (!box)
            return "error no box";
        Focus(box);
        // With the old text selected, the first character typed replaces it; with no TEXT given,
        // only Enter is sent.
        box->selectAll();
        for (const QChar c : argument) {
            // Qt's key codes for Latin letters are those of the capitals, so "a" is sent as Key_A
            // while the event's text keeps the small letter.
            const int key = c.isLetterOrNumber() ? c.toUpper().unicode() : c.unicode();
            SendKey(box, key, Qt::NoModifier, QString(c));
        }
        SendKey(box, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        return "ok";
    }
    return "error unknown command \"" + command.toStdString() + "\"";
}
