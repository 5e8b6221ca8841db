// Start-at-logon entry: an XDG autostart desktop file "Wardex.desktop" that starts the running
// executable with "/auto". The entry functions may run on any thread; StartRunAtLogonProc and
// WaitRunAtLogonProc are called on the UI thread.
#pragma once
#include <string>

// File name of the entry inside an autostart folder.
extern const char* const kAutostartFileName;  // "Wardex.desktop"

// Autostart folders: this user's ($XDG_CONFIG_HOME/autostart, ~/.config/autostart when the
// variable is unset or not absolute) and all users' (/etc/xdg/autostart, or the absolute folder
// in $WARDEX_AUTOSTART_ALL_USERS_DIR). An override replaces the folder for tests and tools; an
// empty override restores the default.
std::string AutostartFolder(bool allUsers);
void SetAutostartFolderOverride(bool allUsers, const std::string& folder);

// One argument of a desktop entry's Exec key, quoted: the text inside double quotes with
// '"', '`', '$' and '\' escaped by a backslash, and '%' doubled.
std::string QuoteExecArgument(const std::string& arg);
// A value escaped for a desktop entry file (backslash, newline, tab, carriage return).
std::string EscapeDesktopValue(const std::string& value);
// The whole desktop entry that starts exePath with "/auto".
std::string BuildAutostartEntry(const std::string& exePath);
// Full path of the running executable ("" when it cannot be read).
std::string RunningExecutablePath();

// Writes the entry for exePath into folder (created when missing), atomically. True on success.
bool WriteAutostartEntry(const std::string& folder, const std::string& exePath);

// Enters the running program into the programs started at logon. allUsers non-zero: the
// all-users folder; when that cannot be written, this user's folder instead. Returns true when
// an entry was written.
bool SetRunAtLogon(int allUsers);
// Where SetRunAtLogon(1) writes the entry: the all-users folder's entry when that folder (or the
// nearest folder above it that exists) can be written, as it can for root; this user's otherwise.
// allUsers tells which.
std::string RunAtLogonEntryPath(bool* allUsers = nullptr);
// Removes the entry from this user's folder and, where permitted, from the all-users folder.
// Returns true when no entry is left in this user's folder.
bool RemoveRunAtLogon();

// Thread procedure of a confirmed options dialog: non-zero enters the program for all users
// (falling back to this user), zero removes the entries. Returns 0.
unsigned RunAtLogonProc(int enabled);
// Runs RunAtLogonProc on a worker thread without waiting for it. A writer still running from an
// earlier call is waited for first, so the entries change in the order the calls were made.
void StartRunAtLogonProc(int enabled);
// Waits until the last started writer has finished (at once when none is running).
void WaitRunAtLogonProc();
