// The box sink of processes without a GUI: one trace line per box.
#include "platform/platform.h"

namespace fw {

namespace {

std::string OneLine(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // "\r\n" and "\n" alike become one separator.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += " / ";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string BoxLine(const sBox &box)
{
    // A report's source location is for the program's developers, not the
    // log's reader: the line holds the message alone.
    if (box.kind == eBoxKind::ErrorReport)
        return box.caption + ": " + OneLine(box.message);
    return box.caption + ": " + OneLine(box.text);
}

void cHeadlessBoxSink::ShowBox(const sBox &box)
{
    DebugTrace(mPrefix + BoxLine(box));
}

} // namespace fw
