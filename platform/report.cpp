// The error report: wsprintf-style formatting, the "Error Information" box and
// the tick-enable flag that is held at 0 while a report is shown.
#include "platform/platform.h"

#include <cstring>

namespace fw {

namespace {

// Turns a printf-like format and a list of typed arguments into report text, and shows that text
// in an error box while the tick flag is held at 0. ErrorReportArgs builds the whole box first,
// then takes the lock to count itself in, shows the box without the lock, and takes it again to
// count itself out. FormatReport does the parsing and leaves number conversion to Digits and field
// width to Pad. The flag is atomic, so it can be read without the lock.
std::atomic<uint8_t> gTickEnable{0};

// Reports may overlap (the poll thread and a link thread may both be waiting
// on a box).  The first one saves the flag and clears it, the last one
// restores it, so overlapping reports never leave the flag cleared.
std::mutex gTickLock;   // guards gReportDepth and gSavedTick
int gReportDepth = 0;
uint8_t gSavedTick = 0;

// Widens body to width and never cuts it: a body as long as the width or longer goes out
// unchanged. Left alignment pads with spaces whatever fill says.
void Pad(std::string &out, const std::string &body, int width, bool left, char fill)
{
    const int padding = width - static_cast<int>(body.size());
    if (padding <= 0) {
        out += body;
        return;
    }
    if (left) {
        out += body;
        out.append(static_cast<size_t>(padding), ' ');
        return;
    }
    // Zeros go between the sign and the digits: "-42" in width 6 becomes "-00042", not "000-42".
    if (fill == '0' && !body.empty() && body[0] == '-') {
        out += '-';
        out.append(static_cast<size_t>(padding), '0');
        out.append(body, 1, std::string::npos);
        return;
    }
    out.append(static_cast<size_t>(padding), fill);
    out += body;
}

std::string Digits(unsigned long long value, unsigned base, bool upper)
{
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buffer[32];
    int n = 0;
    // Digits come out lowest first and are reversed below, so 26 in base 16 is stored as 'a', '1'
    // and returned as "1a". Testing at the end makes 0 give "0" instead of an empty string.
    do {
        buffer[n++] = set[value % base];
        value /= base;
    } while (value != 0);
    std::string out;
    while (n > 0)
        out += buffer[--n];
    return out;
}

} // namespace

uint8_t GetTickEnable()
{
    return gTickEnable.load(std::memory_order_acquire);
}

void SetTickEnable(uint8_t value)
{
    gTickEnable.store(value, std::memory_order_release);
}

// Each known placeholder takes the next argument, even when that argument is absent or of the
// other kind. Absent text prints "(null)"; a number with no Int argument prints as 0. A null
// format gives an empty string.
std::string FormatReport(const char *fmt, const sReportArg *args, int count)
{
    std::string out;
    if (!fmt)
        return out;
    int next = 0;
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char *start = p;
        ++p;
        if (*p == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        char fill = ' ';
        for (; *p == '-' || *p == '0' || *p == '#'; ++p) {
            if (*p == '-')
                left = true;
            else if (*p == '0')
                fill = '0';
        }
        int width = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            width = width * 10 + (*p - '0');
        int precision = -1;
        if (*p == '.') {
            precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p)
                precision = precision * 10 + (*p - '0');
        }
        bool shortArg = false;
        while (*p == 'l' || *p == 'h') {
            shortArg = (*p == 'h');
            ++p;
        }
        const char conv = *p;
        // The format ended inside a placeholder, so its tail is copied as it stands. Leaving the
        // loop here matters: another ++p would step past the terminator.
        if (conv == '\0') {
            out.append(start);
            break;
        }
        if (std::strchr("sdiucxX", conv) == nullptr) {
            // Not a placeholder wsprintf knows: show it as written.
            out.append(start, static_cast<size_t>(p - start + 1));
            continue;
        }
        const sReportArg *arg = next < count ? &args[next] : nullptr;
        ++next;
        std::string body;
        if (conv == 's') {
            if (!arg)
                body = "(null)";
            else if (arg->kind == sReportArg::Text)
                body = arg->text;
            else
                body = std::to_string(arg->value);
            if (precision >= 0 && body.size() > static_cast<size_t>(precision))
                body.resize(static_cast<size_t>(precision));
            Pad(out, body, width, left, ' ');
            continue;
        }
        const long long value = (arg && arg->kind == sReportArg::Int) ? arg->value : 0;
        if (conv == 'c') {
            body = std::string(1, static_cast<char>(value));
            Pad(out, body, width, left, ' ');
            continue;
        }
        // Integers are 32 bits wide, as on the original platform ("h": 16).
        if (conv == 'd' || conv == 'i') {
            // Narrowing sets the sign: 40000 under "%hd" prints as -25536. The result is held in
            // 64 bits, so negating the lowest 32-bit value cannot overflow.
            const long long v = shortArg ? static_cast<int16_t>(value) : static_cast<int32_t>(value);
            body = v < 0 ? "-" + Digits(static_cast<unsigned long long>(-v), 10, false)
                         : Digits(static_cast<unsigned long long>(v), 10, false);
        } else {
            const unsigned long long v = shortArg ? static_cast<uint16_t>(value) : static_cast<uint32_t>(value);
            body = Digits(v, conv == 'u' ? 10 : 16, conv == 'X');
        }
        // Precision is a minimum digit count that leaves out the sign: -5 under "%.3d" becomes
        // "-005". Any width left over is then filled with spaces, even if the 0 flag was given.
        if (precision >= 0) {
            const bool negative = !body.empty() && body[0] == '-';
            const size_t digits = body.size() - (negative ? 1 : 0);
            if (digits < static_cast<size_t>(precision))
                body.insert(negative ? 1 : 0, static_cast<size_t>(precision) - digits, '0');
            fill = ' ';
        }
        Pad(out, body, width, left, left ? ' ' : fill);
    }
    return out;
}

void ErrorReportArgs(const char *unit, int line, const char *fmt, const sReportArg *args, int count)
{
    sBox box;
    box.kind = eBoxKind::ErrorReport;
    box.caption = "Error Information";
    box.flags = kBoxTopmost | kBoxIconError;
    box.message = FormatReport(fmt, args, count);
    box.unit = unit ? unit : "";
    box.line = line;
    box.text = box.message + "\nFile... " + box.unit + "\nLine... " + std::to_string(line);

    {
        std::lock_guard<std::mutex> guard(gTickLock);
        if (gReportDepth++ == 0) {
            gSavedTick = GetTickEnable();
            SetTickEnable(0);
        }
    }
    // The lock is not held here, so a second report can enter and raise the depth while this box
    // is still up.
    ShowBox(box);
    {
        std::lock_guard<std::mutex> guard(gTickLock);
        if (--gReportDepth == 0)
            SetTickEnable(gSavedTick);
    }
}

} // namespace fw
