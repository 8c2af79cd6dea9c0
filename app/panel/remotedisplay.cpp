/*
 * Turns the value of --unit into a host and port, then ties a window to that unit's EQ over a link
 * and reports how the link fares. The parsing and look-up functions stand alone and hand back
 * results through their out parameters. Attach comes before Start, because it makes the link and
 * returns the EQ's path. State changes arrive as queued calls to ShowState, which sets the title
 * and shows a box when the link goes down. Detach drops the link, and the destructor runs it too.
 */
#include "app/panel/remotedisplay.h"

#include <QMetaObject>
#include <QWidget>

#include <arpa/inet.h>

#include <charconv>

#include "comms/connthrd.h"
#include "comms/unitbrowser.h"
#include "platform/platform.h"
#include "widgets/shownwindow.h"

namespace {

cRemoteDisplay *gInstance = nullptr; // GUI thread

constexpr char kUnitOption[] = "--unit";
constexpr char kTitle[] = "Fenwave";

// "COM" and 1 to 3 digits: a serial port, as the connection table reads it.
bool IsSerialUnitName(const std::string &name)
{
    // Lengths 4 to 6 leave room for one to three digits: "COM7" and "COM123" pass, "COM" and
    // "COM1234" do not. Lower case is not accepted.
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

} // namespace

bool ParseUnitAddress(const std::string &value, std::string &host, std::optional<uint16_t> &port,
                      std::string &error)
{
    // The last colon splits the value: "studio:9000" gives host "studio" and port 9000. Without a
    // colon, substr gets npos and the whole value is the host. Host and port may already be
    // overwritten when false is returned.
    const size_t colon = value.rfind(':');
    host = value.substr(0, colon);
    port.reset();
    if (colon != std::string::npos) {
        const std::string digits = value.substr(colon + 1);
        unsigned number = 0;
        const char *end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, number);
        // from_chars reports a missing number or an overflow in ec and stops at the first
        // non-digit, so "90x" fails on ptr != end. The range test keeps the cast to uint16_t below
        // from cutting bits off.
        if (digits.empty() || ec != std::errc() || ptr != end || number < 1 || number > 65535) {
            error = "bad --unit port in \"" + value + "\" (HOST[:PORT], PORT 1 to 65535)";
            return false;
        }
        port = static_cast<uint16_t>(number);
    }
    // A '/' separates the host from the object name in the EQ's path, so a host cannot contain
    // one.
    if (host.empty() || host.find('/') != std::string::npos) {
        error = "bad --unit host in \"" + value + "\"";
        return false;
    }
    return true;
}

bool ParseRemoteUnitOption(int argc, const char *const *argv, bool &found, std::string &unit,
                           std::optional<uint16_t> &port, std::string &error)
{
    found = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != kUnitOption) continue;
        if (i + 1 >= argc || !*argv[i + 1]) {
            error = "--unit needs HOST[:PORT]";
            return false;
        }
        // Stepping i over the value keeps it from being read as an option itself. If --unit is
        // repeated the last one wins, port included.
        if (!ParseUnitAddress(argv[++i], unit, port, error)) return false;
        found = true;
    }
    return true;
}

bool ResolveUnitTarget(const std::string &value, int findMs, sUnitTarget &target, std::string &error)
{
    target = sUnitTarget{};
    std::string host;
    std::optional<uint16_t> port;
    std::string addressError;
    // A failed parse is not final here: an announced name may hold a colon or a slash, so the
    // error is kept back until the look-up has failed too.
    const bool address = ParseUnitAddress(value, host, port, addressError);
    in_addr numeric{};
    // A dotted address or a serial port is what it says.
    const bool literal = address && (::inet_pton(AF_INET, host.c_str(), &numeric) == 1 || IsSerialUnitName(host));
    if (!literal) {
        sUnitService unit;
        // The whole value is compared, with any ":PORT" text in it, and a match takes its port
        // from the announcement.
        if (cUnitBrowser::FindByName(value, findMs, unit) == cUnitBrowser::eFind::kFound) {
            target.host = unit.address;
            target.port = unit.port;
            target.label = unit.name;
            target.announced = true;
            return true;
        }
    }
    if (!address) {
        error = addressError;
        return false;
    }
    target.host = host;
    target.port = port;
    target.label = host;
    return true;
}

cRemoteDisplay::cRemoteDisplay(const std::string &unit, std::optional<uint16_t> port, const std::string &label)
    : mUnit(unit), mLabel(label.empty() ? unit : label)
{
    if (port) SetTcpServicePortOverride(*port);
    SetConnectFailureBox(false);
    gInstance = this;
}

cRemoteDisplay::~cRemoteDisplay()
{
    Detach();
    if (gInstance == this) gInstance = nullptr;
    SetConnectFailureBox(true);
}

cRemoteDisplay *cRemoteDisplay::Instance()
{
    return gInstance;
}

std::string cRemoteDisplay::Attach(cSystemBuilder &builder, QWidget *window)
{
    mWindow = window;
    QPointer<cRemoteDisplay> self(this);
    mLink = std::make_unique<cRemoteEqLink>("Unit Link", mUnit, kUnitEqName, builder,
                                            [self](cRemoteEqLink::eState state) {
                                                // Queued, so ShowState runs later from this object's
                                                // event loop and not inside the link's hook.
                                                QMetaObject::invokeMethod(
                                                    self.data(),
                                                    [self, state] {
                                                        if (self) self->ShowState(state);
                                                    },
                                                    Qt::QueuedConnection);
                                            });
    return mLink->EqPath();
}

void cRemoteDisplay::Start()
{
    if (mLink) mLink->Start();
    // Sets a title before any state has been reported; mState begins as kConnecting, so the title
    // carries that state's text.
    if (mWindow) ShownWindow(mWindow)->setWindowTitle(Title());
}

void cRemoteDisplay::Detach()
{
    mLink.reset();
    mWindow = nullptr;
}

QString cRemoteDisplay::Title() const
{
    QString title = QString::fromLatin1(kTitle) + " - unit " + QString::fromStdString(mLabel);
    if (mState != cRemoteEqLink::eState::kLinked)
        title += " (" + QString::fromLatin1(cRemoteEqLink::StateText(mState)) + ")";
    return title;
}

void cRemoteDisplay::ShowState(cRemoteEqLink::eState state)
{
    // Stored before Title() is called, which reads it.
    mState = state;
    if (mWindow) ShownWindow(mWindow)->setWindowTitle(Title());
    const bool down = state == cRemoteEqLink::eState::kUnreachable || state == cRemoteEqLink::eState::kLost;
    // Any state other than these two ends the outage and lets the next one show a box again.
    if (!down) {
        mSaidUnreachable = false;
        return;
    }
    // kUnreachable followed directly by kLost changes only the title. The flag is set before the
    // box opens, so a state handled while the box is up does not open a second one.
    if (mSaidUnreachable) return;
    // One box per outage; the title carries the state from here on.
    mSaidUnreachable = true;
    ++mMessagesShown;
    const std::string text = state == cRemoteEqLink::eState::kLost
                                 ? "The link to the Fenwave unit " + mLabel + " was lost."
                                 : "The Fenwave unit " + mLabel + " cannot be reached.";
    fw::MessageBox("Fenwave", text + "\nThe window keeps the last picture and retries every few seconds.",
                   fw::kBoxIconWarning);
}
