#pragma once
// The desktop program's start-up, from the command line to the end of the event loop.

#include <functional>
#include <optional>
#include <string>

#include "gui/services.h"
#include "settings/settings.h"

namespace gw::gui {
class CustomWindow;
}

namespace gw::app {

struct CommandLine {
    std::optional<std::string> configPath;  // --config FILE
    bool help = false;
    bool version = false;
    std::string error;  // a malformed option; empty when the line was read
};

// Reads --config FILE (or --config=FILE), --help (-h) and --version, and lets the toolkit's
// own options through for it (e.g. -platform offscreen); any other argument is an error.
CommandLine parseCommandLine(int argc, char** argv);
std::string usage();
// The first line of usage(), which a refused command line gets on standard error.
std::string usageLine();

// The real operations behind the window: the directory login, the environment
// table and clients, the migration runs.
gui::Services defaultServices(const settings::Settings& settings);

// Extension points for programs that drive the window themselves (tests, the
// screenshot tool); the desktop program uses none.
struct StartupHooks {
    std::function<void(gui::Services&)> adjustServices;
    // Called once the window shows the login page, right before the event loop.
    std::function<void(gui::CustomWindow&)> afterShow;
};

// The whole start-up: the process's hardening, LOGLEVEL, settings, the application, the window and its error
// channel and watcher, the service account, the login page, the event loop.
// Returns the exit code (0 when the window is closed); the fatal path ends the
// process with 1 instead of returning.
int runGatewright(int argc, char** argv, const StartupHooks& hooks = {});

}  // namespace gw::app
