#pragma once
// The desktop program's start-up, from the command line to the end of the event loop.

#include <functional>
#include <optional>
#include <string>

#include "gui/services.h"
#include "settings/settings.h"

namespace gw::gui {
class MainWindow;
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
    std::function<void(gui::MainWindow&)> afterShow;
};

// The whole start-up: the process's hardening, LOGLEVEL, settings, the application, the window,
// the service account, the login page, the event loop. Returns the exit code the event loop
// ended with: 0 when the window is closed, 1 when the window took its fatal path (a failed run
// or listing: its ERROR line is logged). While background work still runs then, the process
// ends at once with that code instead, without waiting for the work. A failure before the
// window is shown ends the process through the logger's fatal path.
int runGatewright(int argc, char** argv, const StartupHooks& hooks = {});

}  // namespace gw::app
