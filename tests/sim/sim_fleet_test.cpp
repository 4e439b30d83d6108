// A fleet of tenants: the fixture that gatewright-sim-fleet writes, and many clients working
// on the simulator at once, each keeping its connection open as the program does.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "sim_process.h"
#include "tpmclient/tpm.h"
#include "vcdapi/session.h"

namespace gw::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;

// Per-organisation counts handed to the fleet generator as its options, plus taskMs, the task
// duration the simulator reports back as settings.taskDurationMs.
struct FleetSize {
    int orgs;
    int firewallRules;
    int ipSets;
    int networks;
    int natRules;
    int taskMs;
};

// The generator is looked for at the simulator's path with "-fleet" appended.
std::string fleetProgram() { return SimProcess::programPath() + "-fleet"; }

// Writes the fixture of `size` into `dir`; its path.
std::string writeFleet(const std::string& dir, const FleetSize& size) {
    const std::string path = dir + "/fleet.json";
    // Program and output paths are wrapped in single quotes so spaces in the temporary directory
    // survive the shell; any non-zero status throws, so the caller never reads a file that was not
    // written.
    const std::string command = "'" + fleetProgram() + "' --orgs " + std::to_string(size.orgs) + " --firewall-rules " +
                                std::to_string(size.firewallRules) + " --ip-sets " + std::to_string(size.ipSets) +
                                " --networks " + std::to_string(size.networks) + " --nat-rules " +
                                std::to_string(size.natRules) + " --task-ms " + std::to_string(size.taskMs) +
                                " --output '" + path + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    return path;
}

json readJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// Counts rules whose ruleType is "user"; a rule without ruleType reads as an empty string, so
// other rule types stay out of the comparison with firewallRules.
std::size_t userRules(const json& document) {
    std::size_t n = 0;
    for (const auto& rule : document["firewallRules"]["firewallRules"]) {
        if (rule.value("ruleType", "") == "user") ++n;
    }
    return n;
}

TEST(SimFleetTest, FixtureHasEveryTenantInBothEnvironments) {
    TempDir dir;
    // The first case is one organisation with nothing else and no task delay; the others scale
    // every count, so 12 organisations with 4 networks each must give 48 legacy networks.
    const FleetSize cases[] = {{1, 0, 0, 0, 0, 0}, {3, 7, 5, 2, 4, 250}, {12, 20, 10, 4, 10, 100}};
    for (const FleetSize& size : cases) {
        SCOPED_TRACE(std::to_string(size.orgs) + " organisations");
        const std::string path = writeFleet(dir.path(), size);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the fixture holds the service account's password";
        const json fixture = readJson(path);
        auto sim = SimProcess::fromFile(path);
        EXPECT_EQ(sim->state()["settings"]["taskDurationMs"], size.taskMs);
        const json legacy = sim->state()["environments"]["legacy"];
        const json active = sim->state()["environments"]["active"];
        // Each organisation gets one edge gateway per environment, NSX-V backed in legacy and
        // NSX-T backed in active; the legacy firewall, NAT and IP set documents are keyed by an id
        // the failure messages print, one firewall document per organisation.
        ASSERT_EQ(legacy["edgeGateways"].size(), static_cast<std::size_t>(size.orgs));
        ASSERT_EQ(active["edgeGateways"].size(), static_cast<std::size_t>(size.orgs));
        EXPECT_EQ(legacy["orgVdcNetworks"].size(), static_cast<std::size_t>(size.orgs * size.networks));
        for (const auto& edge : legacy["edgeGateways"]) {
            EXPECT_EQ(edge["gatewayBacking"]["gatewayType"], "NSXV_BACKED") << edge["name"];
        }
        for (const auto& edge : active["edgeGateways"]) {
            EXPECT_EQ(edge["gatewayBacking"]["gatewayType"], "NSXT_BACKED") << edge["name"];
        }
        for (const auto& [uuid, document] : legacy["nsxvFirewall"].items()) {
            EXPECT_EQ(userRules(document), static_cast<std::size_t>(size.firewallRules)) << uuid;
        }
        EXPECT_EQ(legacy["nsxvFirewall"].size(), static_cast<std::size_t>(size.orgs));
        for (const auto& [uuid, document] : legacy["nsxvNat"].items()) {
            EXPECT_EQ(document["rules"]["natRulesDtos"].size(), static_cast<std::size_t>(size.natRules)) << uuid;
        }
        for (const auto& [uuid, sets] : legacy["ipSets"].items()) {
            EXPECT_EQ(sets.size(), static_cast<std::size_t>(size.ipSets)) << uuid;
        }
        // Every organisation logs in to both with the same generated service account.
        const json admin = fixture["environments"][0]["admin"];
        // The account comes from the first environment's admin entry but must log in to both, with
        // a password of at least 32 characters.
        EXPECT_GE(admin["password"].get<std::string>().size(), 32u);
        for (const char* env : {"legacy", "active"}) {
            vcdapi::SessionOptions o;
            o.caFile = sim->caFile();
            auto session = vcdapi::Session::create(sim->environmentUrl(env) + "/api", o);
            ASSERT_TRUE(session.ok());
            (*session)->setAPIVersion("37.1");
            EXPECT_TRUE(
                (*session)
                    ->login(admin["user"].get<std::string>(), Secret(admin["password"].get<std::string>()), "system")
                    .ok())
                << env;
            auto orgs = (*session)->listOrgs();
            ASSERT_TRUE(orgs.ok()) << orgs.error().message();
            // listOrgs returns the generated tenants plus the System organisation, so one tenant
            // gives 2.
            EXPECT_EQ(orgs->size(), static_cast<std::size_t>(size.orgs) + 1) << env << ": the tenants and System";
        }
        // The password manager gives that account under the default search term, to requests
        // signed with the fixture's random key.
        const json pm = fixture["passwordManager"];
        // The private key must be 64 characters and differ from the public one; the client signs
        // with it, and the search under the default term must return the single account whose
        // username and revealed password equal the fixture's admin.
        ASSERT_EQ(pm["privateKey"].get<std::string>().size(), 64u);
        EXPECT_NE(pm["privateKey"], pm["publicKey"]);
        const auto tpm = tpmclient::NewTPM(sim->passwordManagerUrl(), pm["publicKey"],
                                           Secret(pm["privateKey"].get<std::string>()), sim->caFile());
        auto found = tpm.GetPasswords("zedudu-duviziri", {}, 1);
        ASSERT_TRUE(found.ok()) << found.error().message();
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().Username, admin["user"].get<std::string>());
        EXPECT_EQ(found->front().Password.reveal(), admin["password"].get<std::string>());
    }
}

// The exit code of `program` with `args`, its output thrown away.
int exitCode(const std::string& program, const std::string& args) {
    // std::system returns a wait status; WIFEXITED separates a normal exit, whose code is
    // returned, from death by a signal, reported as -1 so it matches no expected code.
    const int status = std::system(("'" + program + "' " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimFleetTest, CommandLinesAreChecked) {
    TempDir dir;
    const std::string out = dir.path() + "/f.json";
    // Code 0 is success, 2 a rejected command line (missing option or value, zero or too large a
    // count, non-numeric or trailing text, a negative duration, an unknown option) and 1 a failure
    // to write into a directory that does not exist.
    const struct {
        std::string program;
        std::string args;
        int code;
    } cases[] = {
        {fleetProgram(), "--help", 0},
        {fleetProgram(), "--orgs 2 --output '" + out + "'", 0},
        {fleetProgram(), "", 2},
        {fleetProgram(), "--orgs", 2},
        {fleetProgram(), "--orgs 0", 2},
        {fleetProgram(), "--orgs 4097", 2},
        {fleetProgram(), "--orgs two", 2},
        {fleetProgram(), "--orgs 2x", 2},
        {fleetProgram(), "--orgs 2 --networks 101", 2},
        {fleetProgram(), "--orgs 2 --task-ms -1", 2},
        {fleetProgram(), "--orgs 2 --colour red", 2},
        {fleetProgram(), "--orgs 2 --output '" + dir.path() + "/missing/f.json'", 1},
        {SimProcess::programPath(), "--fixture '" + out + "' --cert-dir '" + dir.path() + "' --threads 0", 2},
        {SimProcess::programPath(), "--fixture '" + out + "' --cert-dir '" + dir.path() + "' --threads many", 2},
        {SimProcess::programPath(), "--fixture '" + out + "' --cert-dir '" + dir.path() + "' --threads 99999", 2},
        {SimProcess::programPath(), "--fixture '" + out + "' --cert-dir '" + dir.path() + "' --threads", 2},
    };
    // Row order matters: the second row writes out, which the simulator rows load as their fixture
    // and the checks below read, so each simulator row can fail only on its --threads value.
    for (const auto& c : cases) {
        EXPECT_EQ(exitCode(c.program, c.args), c.code) << c.program << " " << c.args;
    }
    // The one that succeeded wrote two tenants, with the password it made up.
    const json fixture = readJson(out);
    EXPECT_EQ(fixture["environments"][0]["orgs"].size(), 2u);
    EXPECT_EQ(fixture["environments"][1]["orgs"].size(), 2u);
    // Both environments share one admin entry, and a second run writing g.json must make up a
    // different password.
    EXPECT_EQ(fixture["environments"][0]["admin"], fixture["environments"][1]["admin"]);
    const std::string other = dir.path() + "/g.json";
    ASSERT_EQ(exitCode(fleetProgram(), "--orgs 1 --output '" + other + "'"), 0);
    EXPECT_NE(readJson(other)["environments"][0]["admin"]["password"], fixture["environments"][0]["admin"]["password"])
        << "no password is built in";
}

// Many clients at once, each on its own tenant's edge gateway: log in, then create a few
// firewall groups with a pause between them, waiting for each task. The worst wait of any
// step beyond its own task is what a client starved of a worker would feel.
TEST(SimFleetTest, ManyClientsKeepingTheirConnectionsAreServedAtOnce) {
    // Sixteen clients each create three groups, so 48 firewall groups must exist afterwards; each
    // task takes 150 ms, which is subtracted from every timed create.
    constexpr int kClients = 16;
    constexpr int kTaskMs = 150;
    constexpr int kCreates = 3;
    TempDir dir;
    const std::string path = writeFleet(dir.path(), {kClients, 0, 0, 0, 0, kTaskMs});
    const json admin = readJson(path)["environments"][1]["admin"];

    const struct {
        const char* name;
        std::vector<std::string> args;
        bool starved;
    } cases[] = {
        // cpp-httplib's own pool on a small machine: the clients after the eighth wait.
        {"8 workers", {"--threads", "8"}, true},
        {"the default", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its own simulator from the same fixture with the case's extra
        // arguments, so the final group count belongs to that case alone.
        auto sim = SimProcess::fromFile(path, c.args);
        const json edges = sim->state()["environments"]["active"]["edgeGateways"];
        ASSERT_EQ(edges.size(), static_cast<std::size_t>(kClients));

        std::mutex mu;
        long long worstMs = 0;
        std::vector<std::string> failures;
        std::vector<std::thread> clients;
        // Each thread owns its session and edges[i], so no two clients touch one gateway; shared
        // results pass only through note, under mu.
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&, i] {
                // note keeps the largest wait seen by any client and appends non-empty failure
                // messages; returning its void result lets a thread record a failure and stop in
                // one statement.
                auto note = [&](long long waited, const std::string& failure) {
                    std::lock_guard lock(mu);
                    worstMs = std::max(worstMs, waited);
                    if (!failure.empty()) failures.push_back(failure);
                };
                vcdapi::SessionOptions o;
                o.caFile = sim->caFile();
                auto created = vcdapi::Session::create(sim->environmentUrl("active") + "/api", o);
                if (!created) return note(0, created.error().message());
                auto& session = **created;
                session.setAPIVersion("37.1");
                // Login time is recorded whole, as it has no task to subtract.
                auto start = Clock::now();
                if (auto st = session.login(admin["user"].get<std::string>(),
                                            Secret(admin["password"].get<std::string>()), "system");
                    !st) {
                    return note(0, st.error().message());
                }
                note(std::chrono::duration_cast<ms>(Clock::now() - start).count(), "");
                const auto groups = session.cloudApiUrl("1.0.0/firewallGroups").value();
                for (int k = 0; k < kCreates; ++k) {
                    // The pause keeps the session's connection open but idle between creates; the
                    // starved case relies on such open connections tying up a fixed pool of
                    // workers while other clients wait.
                    std::this_thread::sleep_for(ms(300));
                    const json group = {{"name", "g-" + std::to_string(k)},
                                        {"typeValue", "IP_SET"},
                                        {"ipAddresses", {"10.0.0.1"}},
                                        {"ownerRef", {{"id", edges[i]["id"]}}}};
                    start = Clock::now();
                    auto task = session.postItemAsync(groups, group.dump());
                    if (!task) return note(0, task.error().message());
                    if (auto done = session.waitTask(*task); !done) return note(0, done.error().message());
                    // A create that finishes together with its 150 ms task records 0; one measured
                    // at 2000 ms records 1850.
                    note(std::chrono::duration_cast<ms>(Clock::now() - start).count() - kTaskMs, "");
                }
            });
        }
        for (auto& t : clients) t.join();
        // gtest builds the streamed message only when the expectation fails, so front() is read
        // only when failures holds an entry.
        EXPECT_TRUE(failures.empty()) << failures.front();
        std::printf("%s: the worst step waited %lld ms beyond its task\n", c.name, worstMs);
        // With 8 workers some step must wait over 1500 ms beyond its task; with the default thread
        // count every step must stay under 800 ms.
        if (c.starved) {
            EXPECT_GT(worstMs, 1500) << "the test no longer sees a starved client";
        } else {
            EXPECT_LT(worstMs, 800);
        }
        const std::size_t created = sim->state()["environments"]["active"]["firewallGroups"].size();
        EXPECT_EQ(created, static_cast<std::size_t>(kClients * kCreates));
    }
}

}  // namespace
}  // namespace gw::test
