#include "main/app.h"

#include <signal.h>

#include <QApplication>
#include <QMainWindow>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "common/format.h"
#include "common/version.h"
#include "config/prg.h"
#include "gui/main_window.h"
#include "logger/logger.h"
#include "main/icon.h"
#include "migration/migration.h"
#include "migration/report.h"
#include "startup/checktpm.h"
#include "startup/process.h"

namespace gw::app {

namespace {

// The toolkit's own options (Qt's and its X11 platform's), without the leading dash; Qt
// takes them with one dash or two.
constexpr std::array<std::string_view, 15> kToolkitOptionsWithValue{
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",          "title",   "visual"};
constexpr std::array<std::string_view, 5> kToolkitFlags{"widgetcount", "reverse", "nograb", "dograb", "sync"};
// Those written as -name=value.
constexpr std::array<std::string_view, 5> kToolkitAssignments{
    "style=", "stylesheet=", "qmljsdebugger=", "dialogs=", "fontengine="};

// The option's name without one or two leading dashes; empty for an argument without one.
std::string_view optionName(std::string_view arg) {
    if (!arg.starts_with('-') || arg == "-" || arg == "--") return {};
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    return arg;
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const std::string_view name = optionName(arg);
        if (arg != "--config" && !arg.starts_with("--config=") && arg != "--help" && arg != "-h" &&
            arg != "--version") {
            if (among(kToolkitOptionsWithValue, name)) {
                if (i + 1 >= argc) {
                    line.error = std::string(arg) + " needs a value";
                    return line;
                }
                ++i;
                continue;
            }
            const bool assignment = std::any_of(kToolkitAssignments.begin(), kToolkitAssignments.end(),
                                                [name](std::string_view a) { return name.starts_with(a); });
            if (among(kToolkitFlags, name) || assignment) continue;
            line.error =
                name.empty() ? "unexpected argument " + escapeControls(arg) : "unknown option " + escapeControls(arg);
            return line;
        }
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--config") {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                line.error = "--config needs a file name";
                return line;
            }
            line.configPath = argv[++i];
        } else if (arg.starts_with("--config=")) {
            const std::string_view path = arg.substr(std::string_view("--config=").size());
            if (path.empty()) {
                line.error = "--config needs a file name";
                return line;
            }
            line.configPath = std::string(path);
        }
    }
    return line;
}

std::string usageLine() { return "usage: gatewright [--config FILE] [--help] [--version] [Qt options]\n"; }

std::string usage() {
    return usageLine() +
           "\n"
           "Moves the firewall and NAT configuration of an NSX-V backed edge gateway\n"
           "to an NSX-T backed edge gateway in VMware Cloud Director.\n"
           "\n"
           "  --config FILE  the settings file (default: $GATEWRIGHT_CONFIG, else\n"
           "                 $XDG_CONFIG_HOME/gatewright/config.toml or ~/.config/gatewright/config.toml)\n"
           "  --help         show this text\n"
           "  --version      show the version\n"
           "\n"
           "Qt's own options (e.g. -platform NAME, -style NAME, -reverse) are left to Qt.\n"
           "LOGLEVEL (DEBUG, INFO, WARNING; default INFO) sets how much is logged.\n";
}

gui::Services defaultServices(const settings::Settings& settings) {
    gui::Services services;
    services.tryLogin = [directory = settings.directory](const std::string& user, const Secret& password) {
        return auth::TryLogin(directory, user, password);
    };
    services.loadPRGConfigs = [settings] { return config::LoadPRGConfigs(settings); };
    services.newMassClient = [settings] { return config::NewMassClient(settings); };
    services.maxPublicAddresses = static_cast<std::size_t>(settings.maxPublicAddresses);
    services.planMigration = [](const migration::Request& request) { return migration::Migration(request).plan(); };
    services.writeReport = [](const migration::Plan& plan, const std::string& path) {
        return migration::writeReport(path, plan);
    };
    return services;
}

namespace {

// Qt's own arguments: everything but ours.
std::vector<char*> toolkitArguments(int argc, char** argv) {
    std::vector<char*> out;
    out.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version" || arg.starts_with("--config=")) continue;
        if (arg == "--config") {
            ++i;
            continue;
        }
        out.push_back(argv[i]);
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

int runGatewright(int argc, char** argv, const StartupHooks& hooks) {
    if (auto hardened = startup::hardenProcess(); !hardened) logger::PrintFatal(hardened.error().message());
    // A closed console (`| head`) must not end a run halfway: what cannot be written is dropped.
    ::signal(SIGPIPE, SIG_IGN);
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::cerr << "gatewright: " << line.error << "\n" << usageLine();
        return 2;
    }
    if (line.help) {
        std::cout << usage();
        return 0;
    }
    if (line.version) {
        std::cout << "gatewright " << versionText() << "\n";
        return 0;
    }

    // The log level is set before anything is logged: INFO unless LOGLEVEL asks otherwise.
    // The settings come next, as a failure to read them is the first thing to log.
    if (const char* level = std::getenv("LOGLEVEL"); level == nullptr || *level == '\0') {
        ::setenv("LOGLEVEL", "INFO", 1);
    }
    auto settings = settings::loadSettings(line.configPath, config::environmentNames());
    if (!settings) logger::PrintFatal(settings.error().message());

    // The Qt application, with Qt's own command-line arguments.
    std::vector<char*> toolkitArgs = toolkitArguments(argc, argv);
    int toolkitArgc = static_cast<int>(toolkitArgs.size()) - 1;
    QApplication application(toolkitArgc, toolkitArgs.data());
    QApplication::setWindowIcon(programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("gatewright"));

    // The main window with the services it uses (the tests may swap them), built but hidden
    // until the login page is in it.
    gui::Services services = defaultServices(*settings);
    if (hooks.adjustServices) hooks.adjustServices(services);
    gui::MainWindow window(std::move(services));

    // The Cloud Director service account from the password manager; any failure ends
    // the program before the window is shown.
    auto account = startup::checkTPM(settings->passwordManager);
    if (!account) logger::PrintFatal(account.error().message());
    window.setAuth({std::move(account->Username), std::move(account->Password)});

    // The login page is shown, and the event loop runs until the window is closed or the
    // window takes its fatal path (MainWindow::endWithError).
    window.showLoginPage();
    window.show();
    if (hooks.afterShow) hooks.afterShow(window);
    const int code = QApplication::exec();
    // Work that changes nothing (a login, a listing) is cut off, not waited for; a run is never
    // busy here (closing the window during one asks first, and its end is waited for).
    if (window.busy()) {
        std::fflush(stdout);
        std::_Exit(code);
    }
    return code;
}

}  // namespace gw::app
