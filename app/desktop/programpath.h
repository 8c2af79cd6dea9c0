// The program file's path and the files that live beside it.
#pragma once

#include <string>

// The running executable's full path (read from /proc/self/exe), at most 260
// characters as the original module-path buffer held; empty when it cannot
// be read.  Any thread.
std::string ProgramFilePath();

// The path of fileName in the folder of programPath: everything up to and
// including the last "/", then fileName.  Without a "/" the bare fileName is
// returned, so the file is looked for in the current folder.  Pure.
std::string ProgramFolderFile(const std::string &programPath, const char *fileName);
