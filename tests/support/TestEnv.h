// Test helpers: a private temporary HOME/XDG tree per test process, temporary folders.
#pragma once
#include <QEventLoop>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace testenv {
// Points HOME and every XDG_* folder (XDG_RUNTIME_DIR with mode 0700) at a fresh folder below
// the process's temporary root.
// Returns the new HOME. Called once by the test main; tests may call it again for a clean profile.
std::string FreshHome();
// A new empty folder below the process's temporary root.
std::string MakeTempDir(const std::string& hint = "t");
// Removes the process's temporary root with everything below it (called when every test passed).
void RemoveRoot();
// Runs the event loop until pred() is true or timeoutMs passes; returns pred().
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000);
// Runs the event loop for ms milliseconds.
void Pump(int ms);

// Sets an environment variable (null: removes it) and restores the earlier value at scope end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// ffprobe reads the whole AVI file: its header counts the frames (written when the file was
// finalised), every frame decodes without an error, and the two counts agree and are not 0.
// frames gets the count, problem what was wrong.
bool AviPlaysWhole(const std::string& file, int* frames = nullptr, std::string* problem = nullptr);

// A small tmpfs mounted on a new temporary folder for one test, unmounted at scope end: a real
// file system that fills up. Mounting needs the right to (root, or a user namespace that has it);
// where it is refused Mounted() is false and Why() says why, so the test can skip.
class SmallDisk {
public:
    explicit SmallDisk(uint64_t bytes, bool readOnly = false);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Path() const { return m_path; }  // the mount point, without a trailing '/'
    const std::string& Why() const { return m_why; }

private:
    std::string m_path;
    std::string m_why;
    bool m_mounted = false;
};

// A child process that opens path with flags (O_CREAT makes it, mode 0644) and holds it open
// until EndChild; -1 when it could not be started or could not open the file.
int HoldOpenInChild(const std::string& path, int flags);
// Kills and reaps a child started by HoldOpenInChild.
void EndChild(int pid);

// WARDEX_DEMO_CAMERAS for one test.
class DemoCameras : public ScopedEnv {
public:
    explicit DemoCameras(const char* value) : ScopedEnv("WARDEX_DEMO_CAMERAS", value) {}
};
}
