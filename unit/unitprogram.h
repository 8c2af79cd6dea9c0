// main() of fenwave-unit: reads the command line, installs the headless
// report sink, runs the unit until SIGTERM or SIGINT and stops it cleanly.
// Exit status: 0 after a signal or --help, 1 when the unit cannot start, 2
// for a bad command line.  Main thread, before any other thread exists (it
// blocks SIGTERM and SIGINT for every thread the unit starts).
#pragma once

namespace unit {

int RunUnitProgram(int argc, char **argv);

} // namespace unit
