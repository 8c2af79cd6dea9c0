// Helpers of the plugin's tests: child processes run with a bound and their
// output kept, float WAV files, and the settings of one case written both
// as the plugin's controls and as preset text.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace lv2test {

// The built bundle's folder (build/lv2), and the bundle in it.
std::string BundleParent();
std::string Bundle();

struct sRun {
    bool ended = false; // ended by itself within the bound
    int status = -1;    // exit status (-1: killed by a signal)
    std::string output; // stdout and stderr together
};

// Runs args[0] (looked up in PATH) with env added to the environment,
// waiting at most timeoutMs; a child still running is killed.
sRun RunProgram(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env = {},
         int timeoutMs = 60000);

// A child left running: started with its output to logPath (and, with
// holdStdin, its input a pipe this end keeps open, for programs that end at
// the end of their input); Stop sends SIGTERM, then SIGKILL after 5 s, and
// reaps it.
class cChild {
public:
    cChild() = default;
    ~cChild() { Stop(); }
    bool Start(const std::vector<std::string> &args, const std::vector<std::pair<std::string, std::string>> &env,
               const std::string &logPath, bool holdStdin = false);
    void Stop();
    // Sends signal and waits at most timeoutMs for the end (then kills).
    bool StopWith(int signal, int timeoutMs);
    // Waits at most timeoutMs for the child to end by itself.
    bool WaitEnd(int timeoutMs, int &status);
    pid_t Pid() const { return mPid; }
    bool Running(); // not yet ended (reaps it when it has)

private:
    pid_t mPid = -1;
    int mStdin = -1;
};

// The whole file's contents ("" when it cannot be read).
std::string ReadText(const std::string &path);

// Float WAV files, planar in memory.
bool WriteWav(const std::string &path, const std::vector<std::vector<float>> &planes, int rateHz);
bool ReadWav(const std::string &path, std::vector<std::vector<float>> &planes, int &rateHz);

// One band of a case in user units.
struct sBandCase {
    int type = 0; // 0..5, 6 off
    double freqHz = 0;
    double gainDb = 0;
    double q = 0;
    int style = 0;
};
struct sEqCase {
    const char *name;
    sBandCase bands[4];
    double levelDb = 0;
    bool enabled = true;
};
// The Flatten band of each band (bells at 70 Hz, 500 Hz, 2.5 kHz, 7 kHz).
sBandCase FlatBand(int band);
// The controls (symbol, value) of a case, and the preset a user would write
// for the same settings.
std::vector<std::pair<std::string, std::string>> Controls(const sEqCase &c);
std::string PresetText(const sEqCase &c);

} // namespace lv2test
