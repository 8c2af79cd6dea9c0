/*
 * Turns the argument list into an sCommandLine, works out the saved state's path, and carries out
 * the export option. ParseCommandLine only records what was asked and leaves acting on it to the
 * caller, who must look at error before relying on the other fields, since parsing can stop
 * halfway. RunPipeWireExport takes such a result and falls back on StateFilePath when it holds
 * neither a preset path nor the flat flag.
 */
#include "app/shell/commandline.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "audio/audiooptions.h"
#include "eq/eqpreset.h"
#include "lv2/pipewireconfig.h"
#include "eq/spectrumframe.h"

// The header's extern declarations give this array and kUsageNotes external linkage; a const array
// at namespace scope would otherwise be local to its source file.
const char kUsageText[] =
    "Usage: fenwave [OPTION]...\n"
    "A four-band parametric equaliser display.\n"
    "\n"
    "  --preset FILE        start with the preset in FILE (Preamp and Filter lines)\n"
    "  --keep-first-four    with --preset: load a preset of more than four filters,\n"
    "                       keeping the first four\n"
    "  --flat               start with a flat EQ instead of the last state\n"
    "  --unit HOST[:PORT]   show and set the EQ of the fenwave-unit on HOST\n"
    "                       (or on the serial line COMn) instead of a local one;\n"
    "                       the NAME a unit announces itself by works too\n"
    "  --export-pipewire FILE\n"
    "                       write the PipeWire configuration that puts this EQ on\n"
    "                       the desktop's output (the \"Fenwave Equaliser\" sink)\n"
    "                       with the settings it would start with, and end\n"
    "  --spectrum off|in|out|both\n"
    "                       the sound's spectrum under the curve: none, the\n"
    "                       input, the output (the default) or both\n"
    "  -h, --help           show this text and end\n"
    "  --version            show the version and end\n";

const char kUsageNotes[] =
    "\n"
    "The last state is kept in $XDG_CONFIG_HOME/fenwave/last.txt (else\n"
    "~/.config/fenwave/last.txt); a file there that cannot be read is kept aside.\n"
    "Qt's own options (-platform, -display, ...) are also accepted.\n";

// Goes through the arguments once, from left to right, and returns at the first bad one with the
// fields read so far. A repeated option overwrites the earlier value. --help does not stop the
// scan, so "--help" followed by a bare "--preset" sets both help and error.
sCommandLine ParseCommandLine(const std::vector<std::string> &args)
{
    sCommandLine line;
    const std::string presetEq = "--preset=";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            line.help = true;
        } else if (a == "--version") {
            line.version = true;
        } else if (a == "--flat") {
            line.flat = true;
        } else if (a == "--keep-first-four") {
            line.keepFirstFour = true;
        } else if (a == "--preset") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                line.error = "--preset needs a file name";
                return line;
            }
            // The ++i steps over the value, so the loop does not read it as an option: "--preset
            // --flat" takes "--flat" as the file name and leaves flat false.
            line.presetPath = args[++i];
        } else if (a.compare(0, presetEq.size(), presetEq) == 0) {
            line.presetPath = a.substr(presetEq.size());
            if (line.presetPath.empty()) {
                line.error = "--preset needs a file name";
                return line;
            }
        } else if (a == "--export-pipewire") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                line.error = "--export-pipewire needs a file name";
                return line;
            }
            line.exportPipeWire = args[++i];
        } else if (a == "--unit") {
            // HOST[:PORT] or COMn, read by the remote display's own parser.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                line.error = "--unit needs HOST[:PORT]";
                return line;
            }
            line.unit = args[++i];
        } else if (a == "--spectrum") {
            spectrum::eShow show;
            // The order of the tests matters: a value must exist before ReadShow sees it, and show
            // must be read before it is turned back into its word. That comparison lets through
            // only the exact spelling ShowOptionWord gives, whatever else ReadShow may take.
            if (i + 1 >= args.size() || !spectrum::ReadShow(args[i + 1].c_str(), show) ||
                std::string(spectrum::ShowOptionWord(show)) != args[i + 1]) {
                line.error = "--spectrum takes off, in, out or both";
                return line;
            }
            line.spectrum = args[++i];
        } else if (bool takesValue = false; IsAudioOption(a, takesValue)) {
            // Read by the audio options' own parser.
            if (takesValue)
                ++i;
        } else if (a.compare(0, 2, "--") == 0) {
            // Qt's own options take one dash.
            line.error = "unknown option " + a;
            return line;
        } else {
            // Single-dash arguments and plain words land here in their order, so "-platform
            // offscreen" stays a pair.
            line.rest.push_back(a);
        }
    }
    // Conflicts are checked after the loop because the options may come in any order. The first
    // match wins: --unit with both --export-pipewire and --flat reports the export conflict.
    if (line.flat && !line.presetPath.empty())
        line.error = "--flat and --preset cannot be given together";
    else if (line.keepFirstFour && line.presetPath.empty())
        line.error = "--keep-first-four goes with --preset";
    else if (!line.unit.empty() && !line.exportPipeWire.empty())
        line.error = "--export-pipewire writes this computer's EQ: it does not go with --unit";
    else if (!line.unit.empty() && (line.flat || !line.presetPath.empty()))
        line.error = "a unit keeps its own state: --unit goes with neither --preset nor --flat";
    return line;
}

std::string StateFilePath()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char *home = std::getenv("HOME");
        // An empty HOME counts as unset. With no password entry either, the path becomes
        // /tmp/.config/fenwave/last.txt.
        if (!home || !home[0]) {
            const passwd *pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        folder = std::string(home) + "/.config";
    }
    return folder + "/fenwave/last.txt";
}

int RunPipeWireExport(const sCommandLine &line, std::FILE *err)
{
    preset::sEqState state = preset::flatState();
    // Only --flat without a preset skips the read and keeps the flat state set above. A preset
    // path is read whenever there is one, and with neither option the last state is read.
    if (!line.presetPath.empty() || !line.flat) {
        const std::string path = line.presetPath.empty() ? StateFilePath() : line.presetPath;
        preset::sReadOptions options;
        options.keepFirstFour = line.keepFirstFour;
        bool missing = false;
        const preset::sReadResult read = preset::readPresetFile(path, options, &missing);
        if (read.loaded) {
            state = read.state;
        } else if (!(missing && line.presetPath.empty())) {
            // No last state is a flat start; anything else unreadable is said.
            std::string why = missing ? "no such file" : "it cannot be used";
            // A refusal's own text replaces the general reason; with several refusals the last one
            // is printed.
            for (const preset::sDiagnostic &d : read.diagnostics)
                if (d.severity == preset::eSeverity::kRefused)
                    why = preset::describe(d);
            std::fprintf(err, "fenwave: cannot read %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
    }
    const std::string error = eq4::ExportPipeWireConfig(state, line.exportPipeWire);
    if (!error.empty()) {
        std::fprintf(err, "fenwave: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
