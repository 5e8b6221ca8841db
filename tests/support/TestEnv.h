// Test helpers: a private temporary HOME/XDG tree per test process, temporary folders.
#pragma once
#include <QEventLoop>
#include <functional>
#include <string>

namespace testenv {
// Points HOME and every XDG_* folder at a fresh folder below the process's temporary root.
// Returns the new HOME. Called once by the test main; tests may call it again for a clean profile.
std::string FreshHome();
// A new empty folder below the process's temporary root.
std::string MakeTempDir(const std::string& hint = "t");
// Runs the event loop until pred() is true or timeoutMs passes; returns pred().
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 20000);
// Runs the event loop for ms milliseconds.
void Pump(int ms);
}
