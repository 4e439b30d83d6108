// vcd_bench (Google Benchmark): creates firewall groups one after another against
// gatewright-sim, every Cloud Director task taking 200 ms, and reports how long each
// create takes beyond the task's own 200 ms (request, task polling, logging) and how
// many times each task was polled, with the fixed poll schedule and with the adaptive
// one side by side (a new client for each run, so the adaptive one starts unlearned).
//
//   vcd_bench [--benchmark_repetitions=N] [--benchmark_...]
//
// Run from the build tree (it finds gatewright-sim and the certificates there); measure
// in a Release build.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/secret.h"
#include "one_tenant.h"
#include "sim_process.h"
#include "vcd/client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTaskMs = 200;
const char* const kEdge = "urn:vcloud:gateway:0b0d0000-0000-4000-8000-000000000001";

gw::test::SimProcess& simulator() {
    static const std::unique_ptr<gw::test::SimProcess> sim = gw::bench::startOneTenantSimulator(kEdge);
    return *sim;
}

std::size_t taskPolls(const gw::test::SimProcess& sim) {
    std::size_t polls = 0;
    for (const auto& r : sim.requests()) {
        if (r.value("path", "").find("/api/task/") != std::string::npos) ++polls;
    }
    return polls;
}

// state.range(0): 1 the adaptive schedule, 0 the fixed one.
void CreateFirewallGroups(benchmark::State& state) {
    auto& sim = simulator();
    sim.setTaskDuration(kTaskMs);
    gw::vcd::ClientOptions options;
    options.caFile = sim.caFile();
    options.adaptivePolling = state.range(0) != 0;
    gw::vcd::Client client(sim.environmentUrl("dst"), "37.1", options);
    if (auto st = client.Authenticate(gw::bench::kOneTenantUser, gw::Secret(gw::bench::kOneTenantPassword), "dst"); !st) {
        state.SkipWithError(st.error().message().c_str());
        return;
    }
    static int serial = 0;
    sim.clearRequests();
    Clock::duration total{};
    for (auto _ : state) {
        gw::model::FirewallGroup group;
        group.Name = "bench-" + std::to_string(++serial);
        group.OwnerRef = gw::model::NameID{"edge-gateway", kEdge};
        group.TypeValue = "IP_SET";
        group.IPAddresses.push_back("10.1.1.1");
        const auto start = Clock::now();
        auto st = client.CreateNewFirewallGroup(std::move(group));
        total += Clock::now() - start;
        if (!st) {
            state.SkipWithError(st.error().message().c_str());
            return;
        }
    }
    const double perCreateMs = std::chrono::duration<double, std::milli>(total).count() / state.iterations();
    state.counters["task_ms"] = kTaskMs;
    state.counters["beyond_task_ms"] = perCreateMs - kTaskMs;
    state.counters["polls_per_task"] = static_cast<double>(taskPolls(sim)) / static_cast<double>(state.iterations());
}

BENCHMARK(CreateFirewallGroups)
    ->ArgName("adaptive")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
