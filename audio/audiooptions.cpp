/*
 * Picks the audio switches out of a command line and passes over every argument it does not know.
 * One table settles which arguments are recognised and which take a value, and the parser then
 * acts on each by name. A new option therefore needs a table row, a branch and a help line.
 */
#include "audio/audiooptions.h"

#include <cstdlib>
#include <cstring>

namespace {

struct sOption {
    const char *name;
    bool takesValue;
};

constexpr sOption kOptions[] = {
    {"--audio-client", true},
    {"--channels", true},
    {"--connect", false},
    {"--no-audio", false},
};

// A whole decimal number from 1 to kMaxChannels.
bool ReadChannels(const char *text, int &channels)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text left after the number fails, so "2x" is refused; a number too big for long comes back
    // as LONG_MAX and fails the range test.
    if (!*text || *end || value < 1 || value > audio::kMaxChannels)
        return false;
    channels = static_cast<int>(value);
    return true;
}

} // namespace

bool IsAudioOption(const std::string &arg, bool &takesValue)
{
    for (const sOption &o : kOptions)
        if (arg == o.name) {
            // Written only on a match, so callers preset it.
            takesValue = o.takesValue;
            return true;
        }
    return false;
}

bool ParseAudioOptions(int argc, const char *const *argv, sAudioOptions &options, std::string &error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool takesValue = false;
        if (!IsAudioOption(arg, takesValue))
            continue;
        // Checked before the branches, so that their ++i stays inside argv.
        if (takesValue && i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        if (arg == "--audio-client") {
            // Taken whatever it looks like: "--audio-client --connect" names the client
            // "--connect".
            const std::string name = argv[++i];
            if (name.empty()) {
                error = "--audio-client needs a name";
                return false;
            }
            options.jack.clientName = name;
        } else if (arg == "--channels") {
            if (!ReadChannels(argv[++i], options.jack.channels)) {
                error = "--channels takes a number from 1 to 8";
                return false;
            }
        } else if (arg == "--connect") {
            options.jack.connectPlayback = true;
        } else if (arg == "--no-audio") {
            options.enabled = false;
        }
    }
    // After a failure, options keeps what earlier arguments had set.
    return true;
}

const char *AudioOptionsHelp()
{
    return "  --audio-client NAME  the JACK client's name (default fenwave)\n"
           "  --channels N         audio channels, 1 to 8 (default 2)\n"
           "  --connect            connect the outputs to the playback ports\n"
           "  --no-audio           display only: no signal path\n";
}
