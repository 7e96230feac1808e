#pragma once

#include <functional>

namespace nemba {

// Nemba's start-up, windows and event loop, returning the exit code.
// `applicationMade` runs once the application object exists and before any
// engine is built; a harness starts its in-process peers there. Bot setup
// offers omp with `ompSetupEnabled` or when the standard defaults' key
// BotSetupServices::ompSetupKey holds true; otherwise it leaves omp off.
// The QML plugins are imported by the executable.
int runNemba(int argc, char *argv[], const std::function<void()> &applicationMade = {}, bool ompSetupEnabled = false);

} // namespace nemba
