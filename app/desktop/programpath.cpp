/*
 * Finds the running program through its /proc link and builds paths beside it by string work
 * alone.
 */
#include "app/desktop/programpath.h"

#include <unistd.h>

namespace {
constexpr int kMaxPath = 260;
}

std::string ProgramFilePath()
{
    char buffer[kMaxPath + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, kMaxPath);
    // readlink cuts a long path silently, so a full count is refused too.
    if (n <= 0 || n >= kMaxPath)
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProgramFolderFile(const std::string &programPath, const char *fileName)
{
    const size_t slash = programPath.rfind('/');
    if (slash == std::string::npos)
        return fileName;
    return programPath.substr(0, slash + 1) + fileName;
}
