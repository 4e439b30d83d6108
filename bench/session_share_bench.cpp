// session_share_bench: several worker threads reading from one Cloud Director (gatewright-sim)
// on one login, two ways: all of them sharing one session (its connections handed out per
// request), or each with its own session made by share() (its own connection, the same
// token and bound). Prints the wall time and the requests per second of each, and of the
// shared session held to one request at a time.
//
//   session_share_bench [WORKERS [REQUESTS_PER_WORKER]]     (default 4 200)
//
// Run from the build tree (it finds gatewright-sim and the certificates there); measure in
// a Release build.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/secret.h"
#include "one_tenant.h"
#include "sim_process.h"
#include "vcdapi/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using gw::vcdapi::Session;

std::unique_ptr<Session> login(const gw::test::SimProcess& sim, int bound) {
    gw::vcdapi::SessionOptions options;
    options.caFile = sim.caFile();
    options.maxConcurrentRequests = bound;
    auto session = Session::create(sim.environmentUrl("dst") + "/api", options);
    if (!session) throw std::runtime_error(session.error().message());
    (*session)->setAPIVersion("37.1");
    if (auto st = (*session)->login(gw::bench::kOneTenantUser, gw::Secret(gw::bench::kOneTenantPassword), "system"); !st) {
        throw std::runtime_error(st.error().message());
    }
    return std::move(session).value();
}

// Each worker reads the edge gateways `requests` times; the wall time of all of them.
double run(Session& session, bool ownSessions, int workers, int requests) {
    const auto url = session.cloudApiUrl("1.0.0/edgeGateways").value();
    std::vector<std::unique_ptr<Session>> own;
    for (int w = 0; w < workers && ownSessions; ++w) own.push_back(session.share());
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int w = 0; w < workers; ++w) {
        Session& on = ownSessions ? *own[static_cast<std::size_t>(w)] : session;
        threads.emplace_back([&on, &url, requests] {
            for (int i = 0; i < requests; ++i) {
                if (!on.getBody(url)) std::abort();
            }
        });
    }
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int workers = argc > 1 ? std::atoi(argv[1]) : 4;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 200;
    const auto sim = gw::bench::startOneTenantSimulator();
    struct Variant {
        const char* name;
        int bound;
        bool own;
    };
    const Variant variants[] = {{"one session, shared", 8, false},
                                {"a session per worker (share())", 8, true},
                                {"one session, one request at a time", 1, false}};
    for (int round = 0; round < 2; ++round) {  // the first round warms up
        for (const Variant& v : variants) {
            auto session = login(*sim, v.bound);
            run(*session, v.own, workers, 5);  // connections made
            const double seconds = run(*session, v.own, workers, requests);
            if (round == 1) {
                std::printf("%-38s %d workers x %d requests: %.3f s, %.0f requests/s\n", v.name, workers, requests,
                            seconds, workers * requests / seconds);
            }
        }
    }
    return 0;
}
