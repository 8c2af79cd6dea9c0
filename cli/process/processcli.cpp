/*
 * Turns a command line into one run of the audio processor. Arguments are checked completely
 * before a file is opened, then the preset is read and its diagnostics printed, then IN is opened
 * briefly to learn its length, and last the processing runs with an optional progress callback.
 * Each stage returns its own exit status on failure, so a later stage can rely on what the earlier
 * ones established.
 */
#include "cli/process/processcli.h"

#include <sndfile.h>
#include <unistd.h>

#include <vector>

#include "audio/fileprocess.h"
#include "eq/eqpreset.h"

namespace processcli {

namespace {

constexpr char kName[] = "fenwave-process";
// Inputs longer than this get a progress bar on a terminal.
constexpr int kProgressAfterSeconds = 5;
constexpr int kProgressBarWidth = 40;

int UsageError(std::FILE *err, const std::string &what)
{
    std::fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kName, what.c_str(), kName);
    return kExitUsage;
}

} // namespace

std::string UsageText()
{
    return std::string("Usage: ") + kName + " [--keep-first-four] --preset FILE IN OUT\n" +
           "Applies a Fenwave preset (the common filter text) to the sound file IN and\n"
           "writes OUT.\n"
           "\n"
           "  --preset FILE       the preset to apply\n"
           "  --keep-first-four   use a preset with more than four filters, keeping the\n"
           "                      first four\n"
           "  -h, --help          show this text and exit\n"
           "  --version           show the version and exit\n"
           "\n"
           "OUT's extension chooses its format: .wav, .flac, .ogg, .aiff or .aif; without\n"
           "one OUT has IN's format.  Every line of the preset not used as written is\n"
           "listed on standard error.\n"
           "\n"
           "Exit status: 0 done, 1 an error, 2 a wrong command line, 3 IN stops before\n"
           "the length its header gives (OUT holds what was read).\n";
}

int RunProcessTool(int argc, const char *const *argv, std::FILE *out, std::FILE *err)
{
    std::string presetPath;
    bool presetGiven = false;
    std::vector<std::string> files;
    preset::sReadOptions options;
    bool optionsDone = false;
    // Options may stand before, between or after the file names, and the first argument that ends
    // the run wins: "--bogus --help" is a usage error, "--help --bogus" prints the help.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && (arg == "--help" || arg == "-h")) {
            std::fputs(UsageText().c_str(), out);
            return kExitOk;
        }
        if (!optionsDone && arg == "--version") {
            std::fprintf(out, "%s %s\n", kName, FENWAVE_VERSION);
            return kExitOk;
        }
        // After "--" each argument is a file name, so files whose names start with a dash can be
        // given.
        if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg == "--preset") {
            if (i + 1 >= argc)
                return UsageError(err, "--preset needs a file");
            // The next argument is taken as it stands, even if it looks like an option. A repeated
            // --preset replaces the earlier path.
            presetPath = argv[++i];
            presetGiven = true;
        } else if (!optionsDone && arg == preset::kKeepFirstFourOption) {
            // A lone "-" fails the size test here and is kept as a file name.
            options.keepFirstFour = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            return UsageError(err, "unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (!presetGiven || presetPath.empty())
        return UsageError(err, "no --preset FILE");
    if (files.size() != 2)
        return UsageError(err, files.size() < 2 ? "IN and OUT are needed" : "only IN and OUT are taken");

    bool missing = false;
    const preset::sReadResult preset = preset::readPresetFile(presetPath, options, &missing);
    if (missing) {
        std::fprintf(err, "%s: cannot read the preset %s: no such file\n", kName, presetPath.c_str());
        return kExitFailed;
    }
    // Every line the display would list, and a refusal with its reasons.
    for (const preset::sDiagnostic &d : preset.diagnostics)
        std::fprintf(err, "%s: %s: %s\n", kName, presetPath.c_str(), preset::describe(d).c_str());
    if (!preset.loaded) {
        std::fprintf(err, "%s: the preset %s cannot be used\n", kName, presetPath.c_str());
        return kExitFailed;
    }

    // Tested on err, not stdout, because the bar is drawn there; redirected diagnostics stay free
    // of carriage returns.
    const bool terminal = isatty(fileno(err));
    // -1 differs from every real percentage, so 0% is drawn too, and it still being -1 afterwards
    // means no bar appeared.
    int shown = -1;
    // Holds references to locals of this function, so it must not be called after the function
    // returns.
    audio::ProgressFn bar = [&](int64_t done, int64_t total) {
        if (!terminal || total <= 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        // Redraws only when the whole percentage changes, however often the callback runs.
        if (percent == shown)
            return;
        shown = percent;
        // Rounds down: 37% gives 37 * 40 / 100 = 14 marks and 26 dashes.
        const int filled = percent * kProgressBarWidth / 100;
        std::fprintf(err, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(kProgressBarWidth - filled), '-').c_str(), percent);
        std::fflush(err);
    };
    // The bar only for inputs longer than a few seconds.
    {
        // libsndfile wants the format field zero when opening for reading, hence the braces.
        SF_INFO info{};
        if (SNDFILE *f = sf_open(files[0].c_str(), SFM_READ, &info)) {
            // The cast makes the product 64-bit. At 44100 Hz the limit is 220500 frames; an input
            // of exactly that length keeps its bar.
            if (info.samplerate > 0 && info.frames < static_cast<sf_count_t>(kProgressAfterSeconds) * info.samplerate)
                bar = nullptr;
            sf_close(f);
        }
    }
    const audio::sProcessResult r =
        audio::ProcessSoundFile(audio::SettingsFromState(preset.state), files[0], files[1], bar);
    // The bar leaves the cursor on its own line; without this the next message would be written
    // over it.
    if (terminal && shown >= 0)
        std::fprintf(err, "\n");
    if (r.error != audio::eProcessError::kNone) {
        std::fprintf(err, "%s: %s\n", kName, r.message.c_str());
        return kExitFailed;
    }
    if (r.cut) {
        std::fprintf(err, "%s: warning: %s\n", kName, r.message.c_str());
        return kExitCutInput;
    }
    return kExitOk;
}

} // namespace processcli
