// batch_bench: a wave of migrations carried out as `gatewright-cli batch` carries it out
// (runBatch: walks, every plan, then the runs side by side), against gatewright-sim serving
// a fleet that gatewright-sim-fleet wrote. By default 16 tenants, each edge gateway with 50
// firewall rules, 30 IP sets, 5 routed networks and 20 NAT rules, every task taking 100 ms.
//
// For each --parallel level and each poll schedule (fixed, adaptive) one pass runs in a
// child process of its own, on a new simulator, so that its peak memory is its own. A pass
// reports the wall time of the whole batch, its ratio to (sum of the task times / N), the
// requests per second the simulator served, the task polls per task, and the client's peak
// resident memory. The log lines go where they go in a batch (each migration's log file and
// standard output, here /dev/null).
//
//   batch_bench [--tenants 16] [--task-ms 100] [--parallel 1,4,8] [--schedule fixed|adaptive|both]
//               [--repeat 1] [--firewall-rules 50] [--ip-sets 30] [--networks 5] [--nat-rules 20]
//
// Run from the build tree (it finds gatewright-sim, gatewright-sim-fleet and the
// certificates there); measure in a Release build.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/gateways.h"
#include "common/format.h"
#include "common/secret.h"
#include "sim_process.h"

extern char** environ;

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "bench-fleet-pass";

struct Options {
    int tenants = 16;
    int taskMs = 100;
    int firewallRules = 50;
    int ipSets = 30;
    int networks = 5;
    int natRules = 20;
    int repeat = 1;
    std::vector<int> parallel{1, 4, 8};
    std::vector<bool> schedules{false, true};  // adaptive?
};

// What one pass measured.
struct Figures {
    double wallSeconds = 0;
    double ratio = 0;  // wall time / (sum of the task times / N)
    double requestsPerSecond = 0;
    double pollsPerTask = 0;
    double peakMiB = 0;
    long tasks = 0;
    long requests = 0;
    int done = 0;
};

void runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed");
    }
}

std::string orgNumber(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", i);
    return text;
}

gw::cli::GatewayPath path(const char* env, int i, const char* vdc, const char* edge) {
    const std::string n = orgNumber(i);
    return {env, "org-" + n, std::string(vdc) + n, std::string(edge) + n};
}

// One pass, in the calling (child) process: the figures, or an exception.
Figures pass(const Options& o, int parallel, bool adaptive, const std::string& dir) {
    const std::string fixture = dir + "/fleet.json";
    const std::string fleet = std::filesystem::path(gw::test::SimProcess::programPath()).parent_path() /
                              "gatewright-sim-fleet";
    runProgram({fleet, "--orgs", std::to_string(o.tenants), "--firewall-rules", std::to_string(o.firewallRules),
                "--ip-sets", std::to_string(o.ipSets), "--networks", std::to_string(o.networks), "--nat-rules",
                std::to_string(o.natRules), "--task-ms", std::to_string(o.taskMs), "--admin-password", kPassword,
                "--output", fixture});
    const auto sim = gw::test::SimProcess::fromFile(fixture);

    gw::settings::Settings settings;
    settings.cloudDirector.caFile = sim->caFile();
    settings.cloudDirector.adaptiveTaskPolling = adaptive;
    settings.cloudDirector.environments["de-1"] = {sim->environmentUrl("legacy"), sim->caFile()};
    settings.cloudDirector.environments["de-5"] = {sim->environmentUrl("active"), sim->caFile()};
    gw::cli::Environments environments(settings, gw::startup::ServiceAccount{"svc-fleet", gw::Secret(kPassword)});

    std::vector<gw::cli::BatchEntry> entries;
    for (int i = 1; i <= o.tenants; ++i) {
        gw::cli::BatchEntry entry;
        entry.name = "org-" + orgNumber(i);
        entry.options.source = path("de-1", i, "vdc-v-", "edge-v-");
        entry.options.destination = path("de-5", i, "vdc-t-", "edge-t-");
        entry.options.firewall = true;
        entry.options.nat = true;
        entry.options.enableNATRules = true;
        entries.push_back(std::move(entry));
    }
    gw::cli::BatchOptions options;
    options.parallel = parallel;
    gw::cli::BatchSetup setup;
    setup.operatorName = "batch_bench";
    setup.serviceAccount = "svc-fleet";
    setup.addressCap = static_cast<std::size_t>(settings.maxPublicAddresses);

    sim->clearRequests();
    const auto start = Clock::now();
    const auto batch = gw::cli::runBatch(environments, entries, options, setup);
    if (!batch) throw std::runtime_error("batch: " + batch.error().message());
    const auto& outcomes = *batch;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    Figures f;
    f.wallSeconds = wall;
    for (const auto& outcome : outcomes) {
        if (outcome.result == gw::cli::EntryResult::Done) ++f.done;
    }
    f.tasks = static_cast<long>(sim->taskCount());
    long polls = 0;
    for (const auto& r : sim->requests()) {
        if (r.value("service", "") == "passwordManager") continue;
        ++f.requests;
        if (r.value("path", "").find("/api/task/") != std::string::npos) ++polls;
    }
    const double taskSeconds = static_cast<double>(f.tasks) * o.taskMs / 1000.0;
    f.ratio = taskSeconds > 0 ? wall / (taskSeconds / parallel) : 0;
    f.requestsPerSecond = static_cast<double>(f.requests) / wall;
    f.pollsPerTask = f.tasks > 0 ? static_cast<double>(polls) / static_cast<double>(f.tasks) : 0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kibibytes on Linux
    return f;
}

Json toJson(const Figures& f) {
    return {{"wall", f.wallSeconds}, {"ratio", f.ratio},     {"rps", f.requestsPerSecond}, {"polls", f.pollsPerTask},
            {"peak", f.peakMiB},     {"tasks", f.tasks},     {"requests", f.requests},     {"done", f.done}};
}

Figures fromJson(const Json& j) {
    Figures f;
    f.wallSeconds = j.at("wall");
    f.ratio = j.at("ratio");
    f.requestsPerSecond = j.at("rps");
    f.pollsPerTask = j.at("polls");
    f.peakMiB = j.at("peak");
    f.tasks = j.at("tasks");
    f.requests = j.at("requests");
    f.done = j.at("done");
    return f;
}

// One pass in a child process: its state directory and its output are its own.
Figures passInChild(const Options& o, int parallel, bool adaptive) {
    char dirTemplate[] = "/tmp/batch-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        setenv("XDG_STATE_HOME", dir, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::string out;
        int code = 0;
        try {
            out = toJson(pass(o, parallel, adaptive, dir)).dump();
        } catch (const std::exception& e) {
            out = Json{{"error", e.what()}}.dump();
            code = 1;
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        close(fds[1]);
        _exit(code);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(dir);
    const Json result = Json::parse(text.empty() ? "{\"error\":\"the pass ended without figures\"}" : text);
    if (result.contains("error")) throw std::runtime_error(result.at("error").get<std::string>());
    return fromJson(result);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<int> levels(const std::string& text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) out.push_back(std::max(1, std::atoi(part.c_str())));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        const std::map<std::string, int*> numbers{{"--tenants", &o.tenants},         {"--task-ms", &o.taskMs},
                                                  {"--firewall-rules", &o.firewallRules}, {"--ip-sets", &o.ipSets},
                                                  {"--networks", &o.networks},       {"--nat-rules", &o.natRules},
                                                  {"--repeat", &o.repeat}};
        if (auto it = numbers.find(option); it != numbers.end()) {
            *it->second = std::max(1, std::atoi(value.c_str()));
        } else if (option == "--parallel") {
            o.parallel = levels(value);
        } else if (option == "--schedule" && (value == "fixed" || value == "adaptive" || value == "both")) {
            o.schedules.clear();
            if (value != "adaptive") o.schedules.push_back(false);
            if (value != "fixed") o.schedules.push_back(true);
        } else {
            std::fprintf(stderr, "batch_bench: unknown option %s %s\n", option.c_str(), value.c_str());
            return 2;
        }
    }
    std::printf("%d tenants (%d firewall rules, %d IP sets, %d networks, %d NAT rules each), %d ms tasks\n",
                o.tenants, o.firewallRules, o.ipSets, o.networks, o.natRules, o.taskMs);
    std::printf("%-9s %-9s %6s %9s %8s %9s %7s %7s %10s %9s\n", "schedule", "parallel", "done", "wall s",
                "ratio", "tasks", "req", "req/s", "polls/task", "peak MiB");
    std::map<std::pair<bool, int>, std::vector<Figures>> all;
    try {
        // Alternating schedules and levels, so that a change of the machine's load falls on all alike.
        for (int r = 0; r < o.repeat; ++r) {
            for (const int parallel : o.parallel) {
                for (const bool adaptive : o.schedules) {
                    const Figures f = passInChild(o, parallel, adaptive);
                    all[{adaptive, parallel}].push_back(f);
                    std::printf("%-9s %-9d %3d/%-2d %9.1f %8.3f %9ld %7ld %7.0f %10.2f %9.1f\n",
                                adaptive ? "adaptive" : "fixed", parallel, f.done, o.tenants, f.wallSeconds, f.ratio,
                                f.tasks, f.requests, f.requestsPerSecond, f.pollsPerTask, f.peakMiB);
                    std::fflush(stdout);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "batch_bench: %s\n", e.what());
        return 1;
    }
    if (o.repeat > 1) {
        std::printf("\nmedians of %d passes\n", o.repeat);
        for (const auto& [key, figures] : all) {
            std::vector<double> walls, ratios, rps, polls, peaks;
            for (const Figures& f : figures) {
                walls.push_back(f.wallSeconds);
                ratios.push_back(f.ratio);
                rps.push_back(f.requestsPerSecond);
                polls.push_back(f.pollsPerTask);
                peaks.push_back(f.peakMiB);
            }
            std::printf("%-9s %-9d %6s %9.1f %8.3f %9s %7s %7.0f %10.2f %9.1f\n", key.first ? "adaptive" : "fixed",
                        key.second, "", median(walls), median(ratios), "", "", median(rps), median(polls),
                        median(peaks));
        }
    }
    return 0;
}
