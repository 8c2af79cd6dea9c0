// fenwave-process's command line: options, the preset and what is said
// about it, the processing, the exit status.
//
//   fenwave-process [--keep-first-four] --preset FILE IN OUT
//
// Exit status: 0 done; 1 a runtime error (a preset that cannot be used, an
// input that cannot be read, an output that cannot be written); 2 a usage
// error (said with "Try --help"); 3 the input stops before the length its
// header gives (a cut download): the output is kept with what was read.
// --help and -h print the usage on out, --version the version, both exit 0.
//
// One thread; blocks on the file system.
#pragma once

#include <cstdio>
#include <string>

namespace processcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCutInput = 3;

// The text --help prints.
std::string UsageText();

// The whole tool.  Help and version go to out; every diagnostic of the
// preset (line, what, why), warnings, errors and the progress bar (when err
// is a terminal and the input is longer than a few seconds) to err.
// Returns the exit status.
int RunProcessTool(int argc, const char *const *argv, std::FILE *out, std::FILE *err);

} // namespace processcli
