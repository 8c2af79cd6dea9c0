/*
 * Turns the unit's arguments into an options record in two passes. The first reads the unit's own
 * options and steps over the audio ones; the second gives the whole argument list to
 * ParseAudioOptions. The first fault ends the reading with its text in error, and ok is set only
 * when both passes succeed.
 */
#include "unit/unitoptions.h"

#include <charconv>

#include "comms/unitannouncer.h"

namespace unit {

namespace {

// Accepts text only when from_chars uses all of it: for "80x" it stops at the x, so ptr is not end
// and the result is false. A leading space or plus sign fails too. On false, out may already hold
// a number outside the range, so callers must not use it.
bool ParseNumber(const std::string &text, long min, long max, long &out)
{
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= min && out <= max;
}

} // namespace

bool ParseListenAddress(const std::string &text, std::string &address, std::optional<uint16_t> &port)
{
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    // Clears the port of an earlier --listen, so a later one without a port goes back to the
    // service port.
    port.reset();
    if (colon != std::string::npos) {
        long value = 0;
        if (!ParseNumber(text.substr(colon + 1), 0, 65535, value)) return false;
        port = static_cast<uint16_t>(value);
    }
    address = host.empty() ? std::string(kDefaultListenAddress) : host;
    return true;
}

std::string DefaultStatePath(const char *xdgConfigHome, const char *home)
{
    // A value that is not an absolute path is passed over as if it were unset, and HOME is tried
    // next.
    if (xdgConfigHome && *xdgConfigHome == '/') return std::string(xdgConfigHome) + "/fenwave/unit.txt";
    if (home && *home) return std::string(home) + "/.config/fenwave/unit.txt";
    return "unit.txt";
}

sParseResult ParseUnitOptions(const std::vector<std::string> &args)
{
    sParseResult result;
    sUnitOptions &o = result.options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the next argument whatever it looks like, so "--name --state" makes "--state" the
        // name. Moving i here keeps the loop from reading the value as an option.
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                result.error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Help and version do not end the loop, so a later fault can leave ok false with the flag
        // set. A caller has to test the flags before ok.
        if (a == "--help" || a == "-h") {
            result.help = true;
        } else if (a == "--version") {
            result.version = true;
        } else if (a == "--listen") {
            if (!value(v)) return result;
            if (!ParseListenAddress(v, o.listenAddress, o.listenPort)) {
                result.error = "bad --listen value \"" + v + "\" (ADDR[:PORT])";
                return result;
            }
        } else if (a == "--allow") {
            if (!value(v)) return result;
            std::string why;
            if (!cAddressFilter::Parse(v, o.allow, why)) {
                result.error = "bad --allow value: " + why;
                return result;
            }
            o.allowGiven = true;
        } else if (a == "--name") {
            if (!value(o.serviceName)) return result;
            if (!IsValidServiceName(o.serviceName)) {
                result.error = "bad --name value \"" + o.serviceName + "\" (1 to " +
                               std::to_string(kMaxServiceNameBytes) + " bytes, no control characters)";
                return result;
            }
        } else if (a == "--state") {
            if (!value(o.statePath)) return result;
        } else if (a == "--serial") {
            if (!value(o.serialDevice)) return result;
        } else if (bool takesValue = false; IsAudioOption(a, takesValue)) {
            // With the value missing at the end of the line, i just passes the size and the loop
            // ends; the second pass is left to deal with it.
            if (takesValue) ++i; // read below, with the display's routine
        } else {
            result.error = "unknown option \"" + a + "\"";
            return result;
        }
    }
    // The first entry fills the program name's place, as in main. The other pointers borrow the
    // strings in args, which must stay unchanged during the call.
    std::vector<const char *> argv{"fenwave-unit"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    if (!ParseAudioOptions(static_cast<int>(argv.size()), argv.data(), o.audio, result.error)) return result;
    result.ok = true;
    return result;
}

// The defaults are written out in the text, so a change to kDefaultListenAddress or
// kDefaultJackClient must be repeated here.
std::string UsageText()
{
    return "Usage: fenwave-unit [OPTION]...\n"
           "Hosts the Fenwave equaliser and answers displays over TCP and a serial line.\n"
           "\n"
           "  --listen ADDR[:PORT]  listen on ADDR (default 127.0.0.1) and PORT (default:\n"
           "                        the service tarvoaudionet/tcp, else 2169; 0: any)\n"
           "  --allow CIDR[,CIDR...]  serve only displays from these IPv4 networks\n"
           "                        (A.B.C.D or A.B.C.D/N), or \"any\"; needed to listen\n"
           "                        on an address that is not loopback\n"
           "  --name NAME           the name displays find the unit by (DNS-SD, when an\n"
           "                        Avahi daemon runs; default \"Fenwave unit on HOST\")\n"
           "  --state FILE          the saved EQ state (default:\n"
           "                        $XDG_CONFIG_HOME/fenwave/unit.txt)\n"
           "  --serial DEVICE       also answer a display on this serial line (it connects\n"
           "                        as to COMn; 19200 baud, then 57600 after its handshake)\n"
           "  --audio-client NAME   the JACK client's name (default fenwave-unit)\n"
           "  --channels N          audio channels, 1 to 8 (default 2)\n"
           "  --connect             connect the outputs to the playback ports\n"
           "  --no-audio            no signal path (no JACK client)\n"
           "  -h, --help            show this text and exit\n"
           "  --version             show the version and exit\n"
           "\n"
           "Log lines go to standard error.  SIGTERM or SIGINT ends the unit: every\n"
           "display is told \"BYE\", the state is saved, the exit status is 0.\n";
}

} // namespace unit
