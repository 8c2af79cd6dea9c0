// Preset and state files: reading, the atomic write and keeping an
// unreadable state file aside.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eq/eqpreset.h"

namespace preset {

namespace {

std::string errnoText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("error ") + std::to_string(error);
}

struct sFd {
    int fd = -1;
    explicit sFd(int f) : fd(f) {}
    sFd(const sFd &) = delete;
    sFd &operator=(const sFd &) = delete;
    ~sFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

sReadResult refusedRead(std::string message)
{
    sReadResult r;
    r.state = flatState();
    r.diagnostics.push_back({0, eSeverity::kRefused, std::move(message)});
    return r;
}

bool writeAll(int fd, std::string_view data, int failWrite, int &error)
{
    if (failWrite) {
        error = failWrite;
        return false;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Renames from to to unless to exists.  Returns 0 or an errno value.
int renameNoReplace(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the no-replace rename: a hard link fails on an
    // existing name the same way.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0)
        return errno;
    return 0;
}

// The file path names: path itself, or for a symbolic link whose target
// exists, that target's full path.
std::string linkedFile(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

std::string utcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
    return buffer;
}

} // namespace

sReadResult readPresetFile(const std::string &path, const sReadOptions &options, bool *missing)
{
    if (missing)
        *missing = false;
    // Non-blocking, so that a FIFO or a device named as a preset cannot hold
    // the caller at the open; such files are refused below.
    sFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) {
        const int error = errno;
        if (missing && error == ENOENT)
            *missing = true;
        return refusedRead("cannot open " + path + ": " + errnoText(error));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return refusedRead("cannot read " + path + ": " + errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return refusedRead(path + " is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kMaxPresetBytes)
        return refusedRead(path + " is larger than " + std::to_string(kMaxPresetBytes / 1024) +
                           " KB: not a preset");
    std::string text;
    text.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            // The file may have grown since fstat: read on, up to the limit.
            if (text.size() > kMaxPresetBytes)
                return refusedRead(path + " is larger than " + std::to_string(kMaxPresetBytes / 1024) +
                                   " KB: not a preset");
            text.resize(text.size() + 4096);
        }
        const ssize_t n = ::read(file.fd, text.data() + have, text.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return refusedRead("cannot read " + path + ": " + errnoText(errno));
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    return readPreset(text, options);
}

namespace {

// Removes the temporary files of earlier writes of name in folder whose
// writer has ended (killed between its write and its rename): a file
// ".NAME.tmp-PID-N" whose PID is no longer a process.  A live writer's file,
// this process's own and anything else are left alone.
void removeOrphanedTemporaries(const std::string &folder, const std::string &name)
{
    const std::string prefix = "." + name + ".tmp-";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view file(entry->d_name);
        if (file.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = file.substr(prefix.size());
        const size_t dash = rest.find('-');
        long pid = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + (dash == rest.npos ? 0 : dash), pid);
        if (ec != std::errc() || end != rest.data() + dash || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            (void)::unlink((folder + "/" + std::string(file)).c_str());
    }
    ::closedir(dir);
}

} // namespace

sWriteResult writeFileAtomically(const std::string &path, std::string_view contents, const sWriteSeams *seams)
{
    static std::atomic<unsigned> counter{0};
    sWriteResult result;
    auto fail = [&](const char *step, int error) {
        result.ok = false;
        result.error = error;
        result.message = std::string("cannot ") + step + " " + path + ": " + errnoText(error);
        return result;
    };

    // A link is kept: the file it names is replaced, from its own folder
    // (a rename never crosses file systems).  A link to nothing is replaced.
    const std::string target = linkedFile(path);
    const std::string folder = folderOf(target);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + nameOf(target) + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail("write", errno);
    }
    if (fd < 0)
        return fail("write", EEXIST);
    sFd file(fd);

    // A file that exists keeps its permissions.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0)
        (void)::fchmod(file.fd, old.st_mode & 07777);

    int error = 0;
    if (!writeAll(file.fd, contents, seams ? seams->failWrite : 0, error) || ::fsync(file.fd) != 0) {
        if (!error)
            error = errno;
        ::unlink(temp.c_str());
        return fail("write", error);
    }
    if (::close(file.release()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return fail("write", error);
    }
    if (seams && seams->beforeRename)
        seams->beforeRename(seams->context);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ::unlink(temp.c_str());
        return fail("replace", error);
    }
    // The rename is durable once the folder is synced; a folder that cannot
    // be synced (some file systems) still holds the new file.
    sFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        (void)::fsync(dir.fd);
    removeOrphanedTemporaries(folder, nameOf(target));
    result.ok = true;
    return result;
}

sLoadResult loadStateOrKeepAside(const std::string &path, const sReadOptions &options)
{
    sLoadResult result;
    bool missing = false;
    sReadResult read = readPresetFile(path, options, &missing);
    result.diagnostics = read.diagnostics;
    result.state = read.loaded ? read.state : flatState();
    if (missing) {
        result.outcome = eLoadOutcome::kMissing;
        result.diagnostics.clear();
        return result;
    }
    if (read.loaded) {
        result.outcome = eLoadOutcome::kLoaded;
        return result;
    }

    std::string why;
    for (const sDiagnostic &d : read.diagnostics)
        if (d.severity == eSeverity::kRefused)
            why = describe(d);
    const std::string base = path + ".broken-" + utcStamp();
    int error = EEXIST;
    std::string aside;
    for (int n = 1; n <= 100 && error == EEXIST; ++n) {
        aside = n == 1 ? base : base + "-" + std::to_string(n);
        error = renameNoReplace(path, aside);
    }
    if (error == 0) {
        result.outcome = eLoadOutcome::kKeptAside;
        result.asidePath = aside;
        result.message = "The saved EQ state " + path + " could not be read (" + why + "). It was kept as " +
                         aside + " and the EQ starts flat.";
    } else {
        result.outcome = eLoadOutcome::kKeepAsideFailed;
        result.message = "The saved EQ state " + path + " could not be read (" + why +
                         ") and could not be kept aside (" + errnoText(error) +
                         "). The EQ starts flat and the state is not saved over it.";
    }
    return result;
}

} // namespace preset
