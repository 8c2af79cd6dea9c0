/*
 * Starts the desktop's HTML browser with a web address, using only files and environment variables
 * to find it. VisitWebSite first requires an HTML file in the program's folder, then hands over to
 * LaunchBrowser. That goes through the desktop ids registered for text/html in order of
 * preference, finds each id's desktop entry, splits its Exec line and looks the program up, until
 * one handler passes every step. The helpers report failure as an empty string or false; the error
 * texts are made in the two outer functions, and BrowserFailureText recognises them by comparison.
 */
#include "app/shell/website.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fnmatch.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDefaultWebSite[] = "https://fenwave.example.org/";
const char kNoBrowser[] = "Failed to find a HTML browser";
const char kBrowserDidNotStart[] = "Failed to spawn the HTML browser application";
const char kHtmlType[] = "text/html";

// A variable that is set but empty counts as unset and gives the fallback, so no caller builds a
// path from an empty folder name.
std::string Env(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    return (value && *value) ? std::string(value) : fallback;
}

// Empty parts are dropped: "a;;b;" gives "a" and "b", which suits lists that end in a separator.
// After the last part start becomes size + 1, and that ends the loop.
std::vector<std::string> SplitList(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string Home() { return Env("HOME", "/"); }

// Folders holding mimeapps.list, most important first.
std::vector<std::string> MimeAppsFolders()
{
    std::vector<std::string> folders;
    folders.push_back(Env("XDG_CONFIG_HOME", Home() + "/.config"));
    for (const auto &d : SplitList(Env("XDG_CONFIG_DIRS", "/etc/xdg"), ':'))
        folders.push_back(d);
    return folders;
}

// The "applications" folders of the data directories, most important first.
std::vector<std::string> ApplicationFolders()
{
    std::vector<std::string> folders;
    folders.push_back(Env("XDG_DATA_HOME", Home() + "/.local/share") + "/applications");
    for (const auto &d : SplitList(Env("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':'))
        folders.push_back(d + "/applications");
    return folders;
}

std::string Trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The value of key in [group] of an ini-style file ("" when absent).
std::string IniValue(const std::string &path, const std::string &group, const std::string &key)
{
    // A file that cannot be opened yields no lines and so the same "" as a missing key. The first
    // match ends the search, even when its value is empty.
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // The whole line must equal the header, so an Exec key in another group of the same
            // desktop entry is not taken for the main one.
            inGroup = (line == "[" + group + "]");
            continue;
        }
        // Split at the first "=" only, so a value such as "viewer --mode=web" stays whole.
        const size_t eq = line.find('=');
        if (inGroup && eq != std::string::npos && Trim(line.substr(0, eq)) == key)
            return Trim(line.substr(eq + 1));
    }
    return std::string();
}

// The same value split at ";".
std::vector<std::string> IniList(const std::string &path, const std::string &group,
                                 const std::string &key)
{
    return SplitList(IniValue(path, group, key), ';');
}

bool IsExecutableFile(const std::string &path)
{
    // Directories usually carry the execute bit too, so access() alone would accept them; hence
    // the test for a regular file.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindDesktopEntry(const std::string &id)
{
    if (id.find('/') != std::string::npos)
        return std::string(); // a desktop id never names a path
    // The first folder that has the entry wins, so a user's own desktop entry hides the system's
    // entry of the same id.
    for (const auto &folder : ApplicationFolders()) {
        const std::string path = folder + "/" + id;
        std::ifstream probe(path);
        if (probe.good())
            return path;
    }
    return std::string();
}

std::string ResolveProgram(const std::string &program)
{
    if (program.empty())
        return std::string();
    // As in a shell, a name with a slash is taken as a path and not searched for in PATH.
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? program : std::string();
    for (const auto &dir : SplitList(Env("PATH", "/usr/local/bin:/usr/bin:/bin"), ':')) {
        const std::string path = dir + "/" + program;
        if (IsExecutableFile(path))
            return path;
    }
    return std::string();
}

// Candidate desktop ids for text/html, in the order the desktop prefers them.
std::vector<std::string> HtmlHandlers()
{
    std::vector<std::string> ids;
    // An id keeps the place where it was first met, so a handler named both as default and as an
    // added association is tried once, at its higher rank.
    auto add = [&ids](const std::vector<std::string> &more) {
        for (const auto &id : more)
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
    };
    // Rank comes from the order of these four loops: defaults first, then added associations, and
    // last the cache of everything that declares the type. Reordering them changes which browser
    // opens.
    for (const auto &folder : MimeAppsFolders())
        add(IniList(folder + "/mimeapps.list", "Default Applications", kHtmlType));
    for (const auto &folder : ApplicationFolders())
        add(IniList(folder + "/mimeapps.list", "Default Applications", kHtmlType));
    for (const auto &folder : MimeAppsFolders())
        add(IniList(folder + "/mimeapps.list", "Added Associations", kHtmlType));
    for (const auto &folder : ApplicationFolders())
        add(IniList(folder + "/mimeinfo.cache", "MIME Cache", kHtmlType));
    return ids;
}

} // namespace

bool IsWebAddress(const std::string &url)
{
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

std::string WebSiteAddress()
{
    const std::string value = Env("FENWAVE_WEB_SITE", kDefaultWebSite);
    // Only a web address is handed on: anything else (an option-like word, a
    // local path) could change what the browser does.
    return IsWebAddress(value) ? value : kDefaultWebSite;
}

bool FindHtmlFile(const std::string &folder, std::string &name)
{
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> matches;
    while (dirent *entry = readdir(dir)) {
        // FNM_PERIOD keeps "*" from matching a leading dot, so hidden files such as ".x.html" are
        // passed over.
        if (fnmatch("*.html", entry->d_name, FNM_PERIOD) != 0)
            continue;
        struct stat st;
        // The name is joined without a separator, which is why folder must end in "/"; an empty
        // folder works as the current directory. stat follows links, so a link to a regular file
        // counts.
        if (stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            matches.push_back(entry->d_name);
    }
    closedir(dir);
    if (matches.empty())
        return false;
    // readdir gives no useful order, so the smallest name is picked to get the same result each
    // time. The comparison is by bytes: "B.html" comes before "a.html".
    name = *std::min_element(matches.begin(), matches.end());
    return true;
}

// Runs through exec once, with inWord telling an empty word from no word at all. For example,
// viewer "my dir" --url=%u gives three words: viewer, my dir, and --url= with the address joined
// to it.
std::vector<std::string> SplitDesktopExec(const std::string &exec, const std::string &url)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false, usedUrl = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // The closing quote does not end the word; only a blank does. Thus "a b"c is the one
            // word a bc, and an empty pair of quotes still yields an empty argument.
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                word += '%';
            } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
                word += url;
                usedUrl = true;
            } else if (word.empty() && (i + 1 == exec.size() || exec[i + 1] == ' ')) {
                inWord = false; // a lone %i, %c, %k ... is dropped whole
            }
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    if (!usedUrl)
        words.push_back(url);
    return words;
}

bool FindHtmlBrowser(const std::string &url, sBrowserCommand &command)
{
    // A handler that is not installed, has no Exec or names a program that cannot be found is
    // skipped for the next one. command is written only on success.
    for (const auto &id : HtmlHandlers()) {
        const std::string entry = FindDesktopEntry(id);
        if (entry.empty())
            continue;
        const std::string exec = IniValue(entry, "Desktop Entry", "Exec");
        std::vector<std::string> words = SplitDesktopExec(exec, url);
        if (words.size() < 2)
            continue; // an empty Exec leaves only the address
        const std::string program = ResolveProgram(words.front());
        if (program.empty())
            continue;
        command.program = program;
        command.arguments.assign(words.begin() + 1, words.end());
        return true;
    }
    return false;
}

std::string VisitWebSite(const std::string &programPath, const std::string &url)
{
    if (programPath.empty())
        return "Failed to acquire the module path";
    const size_t slash = programPath.rfind('/');
    if (slash == std::string::npos)
        return "Failed to find an HTML directory";
    // The slash is kept, as FindHtmlFile needs it: "/opt/x/app" gives "/opt/x/".
    const std::string folder = programPath.substr(0, slash + 1);
    std::string htmlFile;
    // The file's presence is only a condition for going on; the browser is given url, not this
    // file.
    if (!FindHtmlFile(folder, htmlFile))
        return "Failed to find an HTML file";
    return LaunchBrowser(url);
}

std::string LaunchBrowser(const std::string &url)
{
    sBrowserCommand command;
    if (!IsWebAddress(url) || !FindHtmlBrowser(url, command))
        return kNoBrowser;
    QStringList arguments;
    for (const auto &a : command.arguments)
        arguments << QString::fromStdString(a);
    // True means that the process was started; what the browser does afterwards is not seen here.
    if (!QProcess::startDetached(QString::fromStdString(command.program), arguments))
        return kBrowserDidNotStart;
    return std::string();
}

std::string BrowserFailureText(const std::string &error, const std::string &url)
{
    // Matches on the text, so LaunchBrowser has to return these very constants for the address to
    // be added.
    if (error == kNoBrowser || error == kBrowserDidNotStart)
        return error + "\n" + url;
    return error;
}
