// The web-site command: find an HTML file beside the program, ask the desktop
// which program opens it, and start that program with the maker's address.
// The browser is started with an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

// The maker's address: the setting FENWAVE_WEB_SITE when it holds an http or
// https address, else "https://fenwave.example.org/".  Any thread.
std::string WebSiteAddress();

// First "*.html" file (by name) directly in folder (which ends in "/"); its
// bare name in name.  False when there is none.  Any thread.
bool FindHtmlFile(const std::string &folder, std::string &name);

// A program and its arguments, ready for starting without a shell.
struct sBrowserCommand {
    std::string program;                // full path of the executable
    std::vector<std::string> arguments; // not including the program
};

// Splits a desktop entry's Exec value into words (double quotes, backslash
// escapes inside quotes, "%%" for "%").  Field codes %u %U %f %F become url;
// %i %c %k and other codes are dropped.  When the value has no field code
// for a file or address, url is appended.  Pure.
std::vector<std::string> SplitDesktopExec(const std::string &exec, const std::string &url);

// Asks the desktop's MIME associations (mimeapps.list and mimeinfo.cache in
// the XDG folders) for the default handler of text/html, reads its desktop
// entry and resolves its program through PATH.  False when no usable handler
// exists.  Any thread; reads files only.
bool FindHtmlBrowser(const std::string &url, sBrowserCommand &command);

// True for an http or https address (the only kind handed to a browser).
// Pure.
bool IsWebAddress(const std::string &url);

// Starts the desktop's HTML browser with url, an http or https address, as
// one argument and without a shell; does not wait for it.  Returns "" when
// it started, else "Failed to find a HTML browser" (also for an address that
// is not a web address) or "Failed to spawn the HTML browser application".
// GUI thread (starts a detached process).
std::string LaunchBrowser(const std::string &url);

// The text of the box for a failed web-site command or browser start: the
// error, and for the two browser failures the address on a second line, so
// that the user can copy it into a browser of their own.  Pure.
std::string BrowserFailureText(const std::string &error, const std::string &url);

// The whole command.  Returns "" when the browser was started, else the error
// text to show: "Failed to acquire the module path", "Failed to find an HTML
// directory", "Failed to find an HTML file", "Failed to find a HTML browser",
// "Failed to spawn the HTML browser application".  Does not wait for the
// browser.  GUI thread (starts a detached process).
std::string VisitWebSite(const std::string &programPath, const std::string &url);
