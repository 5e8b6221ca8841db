// Test helpers: a private temporary HOME/XDG tree per test process, temporary folders.
#pragma once
#include <QEventLoop>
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

// WARDEX_DEMO_CAMERAS for one test.
class DemoCameras : public ScopedEnv {
public:
    explicit DemoCameras(const char* value) : ScopedEnv("WARDEX_DEMO_CAMERAS", value) {}
};
}
