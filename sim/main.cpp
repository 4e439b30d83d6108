// gatewright-sim: a stand-in for Cloud Director and the password manager in tests and the demo.
//
//   gatewright-sim --fixture FILE --cert-dir DIR [--ready-file PATH] [--ephemeral-ports] [--threads N]
//   gatewright-sim --help
//
// Prints one JSON line naming every URL once all listeners are up; stops on SIGTERM or SIGINT.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloud_director.h"
#include "control.h"
#include "password_manager.h"
#include "server.h"
#include "state.h"

namespace {

using gw::sim::Json;

// Options holds the command-line settings; parseArgs fills them and main reads them once at
// startup.
struct Options {
    std::string fixture;
    std::string certDir;
    std::string readyFile;
    bool ephemeralPorts = false;  // ignore the fixture's fixed ports
    // Each listener gets this many workers; --threads overrides the default.
    int threads = gw::sim::Listener::kDefaultThreads;  // workers of each listener
    bool help = false;
};

constexpr const char* kUsage =
    "usage: gatewright-sim --fixture FILE --cert-dir DIR [--ready-file PATH] [--ephemeral-ports] [--threads N]\n"
    "       gatewright-sim --help\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

int help() {
    std::cout << kUsage << "\n"
              << "Stands in for Cloud Director and the password manager (tests, the demo).\n"
                 "\n"
                 "  --fixture FILE     the environments, tenants and objects to serve (JSON)\n"
                 "  --cert-dir DIR     the server certificates and keys\n"
                 "  --ready-file PATH  where to write the line naming every URL once all listeners are up\n"
                 "  --ephemeral-ports  listen on ports the system picks instead of the fixture's\n"
                 "  --threads N        workers of each listener, one per open connection (default 64)\n"
                 "  --help             show this text\n"
                 "\n"
                 "Prints the line naming every URL on standard output; stops on SIGTERM or SIGINT.\n";
    return std::cout.flush() ? 0 : 1;
}

// --help ends parsing at once, so any later arguments are ignored. --ephemeral-ports is the only
// flag without a value. --threads accepts 1 to 4 digits, which keeps stoi from throwing or
// overflowing, and 0 is rejected. Parsing succeeds only when both --fixture and --cert-dir were
// given.
bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return true;
        }
        if (arg == "--ephemeral-ports") {
            o.ephemeralPorts = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        if (arg == "--fixture") {
            o.fixture = argv[++i];
        } else if (arg == "--cert-dir") {
            o.certDir = argv[++i];
        } else if (arg == "--ready-file") {
            o.readyFile = argv[++i];
        } else if (arg == "--threads") {
            const std::string n = argv[++i];
            if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return false;
            o.threads = std::stoi(n);
            if (o.threads < 1) return false;
        } else {
            return false;
        }
    }
    return !o.fixture.empty() && !o.certDir.empty();
}

// Writes to path.tmp and then renames it over path, so a reader waiting for the file never sees a
// partial line. The inner block closes the stream before the rename.
bool writeReadyFile(const std::string& path, const std::string& line) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << line << "\n";
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opts;
    if (!parseArgs(argc, argv, opts)) return usage();
    if (opts.help) return help();

    // Every thread inherits this mask; the main thread takes the signals with sigwait.
    sigset_t stopSignals;
    // The mask is set before any listener thread exists; threads created later would not pick up a
    // mask set afterwards. Ignoring SIGPIPE makes writes to a closed connection fail with an error
    // instead of ending the process.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::ifstream in(opts.fixture);
    if (!in) {
        std::cerr << "gatewright-sim: cannot read " << opts.fixture << "\n";
        return 1;
    }
    // Parsing without exceptions yields a discarded value for invalid JSON, which is reported
    // here.
    Json fixture = Json::parse(in, nullptr, false);
    if (fixture.is_discarded()) {
        std::cerr << "gatewright-sim: " << opts.fixture << " is not valid JSON\n";
        return 1;
    }
    auto loaded = gw::sim::Sim::fromFixture(fixture);
    if (!loaded) {
        std::cerr << "gatewright-sim: " << loaded.error().message() << "\n";
        return 1;
    }
    gw::sim::Sim& sim = **loaded;
    // Made absolute so the "ca" path in the ready line still works from any working directory.
    const std::string certDir = std::filesystem::absolute(opts.certDir).string();

    std::vector<std::unique_ptr<gw::sim::Service>> services;
    std::vector<std::unique_ptr<gw::sim::Listener>> listeners;
    Json ready{{"environments", Json::object()}};
    // With --ephemeral-ports the port becomes 0 and bind returns the port actually chosen. A
    // listener is kept only if its bind succeeds. A -1 result makes main exit with status 1.
    auto listen = [&](gw::sim::Service& service, int port) -> int {
        if (opts.ephemeralPorts) port = 0;
        auto listener = std::make_unique<gw::sim::Listener>(sim, service, certDir, opts.threads);
        auto bound = listener->bind(port);
        if (!bound) {
            std::cerr << "gatewright-sim: " << service.name() << ": " << bound.error().message() << "\n";
            return -1;
        }
        listeners.push_back(std::move(listener));
        return *bound;
    };
    for (auto& env : sim.environments) {
        services.push_back(std::make_unique<gw::sim::CloudDirectorService>(sim, *env));
        int port = listen(*services.back(), env->port);
        if (port < 0) return 1;
        // The base URL is known only after binding and is set before any listener starts, because
        // the environment's routes build every href from it.
        env->baseUrl = "https://127.0.0.1:" + std::to_string(port);
        ready["environments"][env->name] = env->baseUrl;
    }
    if (sim.passwordManager.enabled) {
        services.push_back(std::make_unique<gw::sim::PasswordManagerService>(sim));
        int port = listen(*services.back(), sim.passwordManager.port);
        if (port < 0) return 1;
        // The password manager's URL also carries its base path.
        sim.passwordManager.baseUrl = "https://127.0.0.1:" + std::to_string(port) + sim.passwordManager.basePath;
        ready["passwordManager"] = sim.passwordManager.baseUrl;
    }
    services.push_back(std::make_unique<gw::sim::ControlService>(sim));
    int controlPort = listen(*services.back(), sim.controlPort);
    if (controlPort < 0) return 1;
    ready["control"] = "https://127.0.0.1:" + std::to_string(controlPort);
    ready["controlToken"] = sim.controlToken;
    ready["ca"] = certDir + "/ca.pem";

    // Listeners start only after all of them are bound. The ready line is printed after that, so
    // whoever reads it can reach every URL it names; endl flushes it at once.
    for (auto& l : listeners) l->start();
    const std::string line = ready.dump();
    std::cout << line << std::endl;
    // Failing to write the ready file is reported but does not stop the server.
    if (!opts.readyFile.empty() && !writeReadyFile(opts.readyFile, line)) {
        std::cerr << "gatewright-sim: cannot write " << opts.readyFile << "\n";
    }

    int sig = 0;
    // Blocks until SIGTERM or SIGINT arrives, which is possible because both signals are blocked
    // in every thread. The simulation is then stopped before the listeners.
    sigwait(&stopSignals, &sig);
    sim.stop();
    for (auto& l : listeners) l->stop();
    return 0;
}
