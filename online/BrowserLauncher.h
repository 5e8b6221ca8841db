// Opening web pages in the user's browser: the desktop's URL handler first, then the default
// browser's desktop entry started directly (never through a shell). UI thread, except the pure
// helpers (address check, key-file reading, command building and splitting), which any thread may use.
#pragma once
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

// Longest value read from a key file, and longest browser command line with the address, in bytes.
// Longer ones are refused, never cut.
constexpr size_t kMaxKeyValueBytes = 259;
constexpr size_t kMaxCommandLineBytes = 519;

// Opens an absolute http/https address; anything else (empty text included) is ignored. Silent.
// Does nothing while launches are blocked.
void OpenInBrowser(const std::string& address);

// While set (the program has begun to close), nothing is opened or started any more:
// OpenInBrowser does nothing and ShellOpen returns false. Any thread.
void SetLaunchesBlocked(bool blocked);
bool LaunchesBlocked();

// True for "http://" or "https://" (scheme in any case) followed by a host (something that does
// not start with a slash), with no blank, double quote or control character anywhere.
bool IsOpenableWebAddress(const std::string& address);

// Reads the value of key in [group] of a desktop key file (desktop-entry string escapes undone).
// False when the file cannot be read, the key is missing or its value is longer than kMaxKeyValueBytes.
bool QueryDefaultValue(const std::string& file, const std::string& group, const std::string& key,
                       std::string& value);

// The Exec= command of the default web browser: the first entry of mimeapps.list (user, then
// system folders) for x-scheme-handler/http, else text/html, whose desktop file is installed.
// False when there is none or its Exec= cannot be read.
bool FindDefaultBrowserCommand(std::string& command);

// The command cut before its first quoted placeholder ("%1", "%u", "%U", "%f" or "%F" in double
// quotes), else before its first bare placeholder; unchanged when it has none.
std::string CutAtPlaceholder(const std::string& command);

// CutAtPlaceholder(command) + " " + address; false when that is longer than kMaxCommandLineBytes.
bool BuildBrowserCommandLine(const std::string& command, const std::string& address,
                             std::string& commandLine);

// Splits an Exec command (without the address) into arguments by desktop-entry rules: blanks
// separate, double quotes group with \" \` \$ \\ escapes inside, "%%" is "%", the field codes
// %i %c %k and the deprecated ones are dropped. False for unbalanced quotes, an unknown field
// code or an empty result.
bool SplitDesktopExec(const std::string& command, std::vector<std::string>& argv);

// The two steps that reach outside the program; tests replace them.
struct BrowserLaunchHooks {
    std::function<bool(const QUrl&)> shellOpen;                  // QDesktopServices::openUrl
    std::function<bool(const std::vector<std::string>&)> run;    // posix_spawnp, no shell
};
// Installs hooks (an empty member keeps the default); returns the previous ones.
BrowserLaunchHooks SetBrowserLaunchHooks(const BrowserLaunchHooks& hooks);
// Asks the desktop to open url through the current shellOpen step; false while launches are blocked.
bool ShellOpen(const QUrl& url);
