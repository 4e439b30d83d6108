// gatewright-cli batch end to end: the real program against gatewright-sim and the test
// directory, two tenants whose edge gateways have the same names.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "cli_harness.h"
#include "run_harness.h"

namespace gw::cli::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using migration::testing::stateOfOrg;
using migration::testing::twoTenantsFixture;

std::string describe(const CliOutcome& o) { return "exit " + std::to_string(o.code) + "\n" + o.out + o.err; }

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isWrite(const Json& r) {
    const std::string method = r.value("method", "");
    return method != "GET" && method != "HEAD" && r.value("path", "").find("/sessions") == std::string::npos;
}

std::vector<std::string> writesOf(const CliSetup& setup) {
    std::vector<std::string> writes;
    for (const auto& r : setup.cloudDirectorRequests()) {
        if (isWrite(r)) writes.push_back(r.value("method", "") + " " + r.value("path", ""));
    }
    return writes;
}

// One entry of the batch file, per tenant of the two-tenant fixture.
struct Tenant {
    const char* entry;
    const char* org;
    const char* replace;
};
constexpr Tenant kAcme{"acme", "acme-corp", "198.51.100.10=198.51.100.101"};
constexpr Tenant kOther{"other", migration::testing::kOtherTenant, "198.51.100.40=198.51.100.141"};

std::string entryText(const Tenant& t, const std::string& runs = "both", const char* replace = nullptr,
                      const std::string& destinationEnv = "de-5") {
    std::ostringstream out;
    out << "[[migration]]\nname = \"" << t.entry << "\"\n"
        << "source = \"de-1/" << t.org << "/acme-vdc-01/acme-edge-01\"\n"
        << "destination = \"" << destinationEnv << "/" << t.org << "/acme-vdc-t01/edge-gateway\"\n"
        << "runs = \"" << runs << "\"\n"
        << "replace = [\"" << (replace ? replace : t.replace) << "\"]\n"
        << "enable_nat_rules = true\n\n";
    return out.str();
}

// The destination edge gateway of an organisation.
std::string edgeOf(const CliSetup& setup, const std::string& org) {
    const Json state = setup.sim().state();
    for (const auto& edge : state.at("environments").at("de-5").at("edgeGateways")) {
        if (edge["orgRef"].value("name", "") == org && edge.value("name", "") == "edge-gateway") return edge["id"];
    }
    throw std::runtime_error("no destination edge gateway of " + org);
}

Json destinationOf(const CliSetup& setup, const std::string& org) {
    return stateOfOrg(setup.sim().state().at("environments").at("de-5"), org);
}

// A batch file and the report of its last run.
class BatchRun {
public:
    explicit BatchRun(const std::string& text) : m_file(m_dir.write("wave.toml", text, 0600)) {}

    CliOutcome run(const CliSetup& setup, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"batch", m_file, "--report", report()};
        args.insert(args.end(), options.begin(), options.end());
        std::remove(report().c_str());
        return setup.run(args);
    }
    std::string file() const { return m_file; }
    std::string report() const { return m_dir.path() + "/report.json"; }
    // The report's entries by name.
    std::map<std::string, Json> entries() const {
        const Json report = Json::parse(fileText(this->report()));
        std::map<std::string, Json> out;
        for (const auto& entry : report.at("entries")) out[entry.at("name")] = entry;
        return out;
    }

private:
    test::TempDir m_dir;
    std::string m_file;
};

// The journal's entries; every write announced in it has ended (an after of the same seq),
// and it ends with the run's end.
std::vector<Json> consistentJournal(const std::string& path) {
    std::vector<Json> entries;
    for (const auto& line : linesOf(fileText(path))) entries.push_back(Json::parse(line));
    std::set<long> before, after;
    for (const auto& e : entries) {
        if (e["entry"] == "before") before.insert(e["seq"].get<long>());
        if (e["entry"] == "after") after.insert(e["seq"].get<long>());
    }
    EXPECT_EQ(before, after) << path;
    EXPECT_FALSE(entries.empty());
    if (!entries.empty()) {
        EXPECT_EQ(entries.back()["entry"], "end") << path;
    }
    return entries;
}

std::size_t beforeEntries(const std::vector<Json>& journal) {
    return static_cast<std::size_t>(
        std::count_if(journal.begin(), journal.end(), [](const Json& e) { return e["entry"] == "before"; }));
}

// The demo's golden rules on acme-corp's destination (the desktop program's "Migrate Both").
void expectTheDemoGoldenResult(const CliSetup& setup) {
    const Json state = setup.sim().state().at("environments").at("de-5");
    std::string edgeID, vdcID;
    for (const auto& edge : state.at("edgeGateways")) {
        if (edge["orgRef"].value("name", "") == "acme-corp" && edge.value("name", "") == "edge-gateway") {
            edgeID = edge["id"];
            vdcID = edge["orgVdc"]["id"];
        }
    }
    const auto golden = [](const std::string& name) {
        return Json::parse(fileText(test::sourceDir() + "/tests/migration/golden/" + name));
    };
    const Json gotFirewall = migration::testing::normalisedFirewallState(state, edgeID, vdcID);
    EXPECT_TRUE(gotFirewall == golden("demo_firewall.json"))
        << Json::diff(golden("demo_firewall.json"), gotFirewall).dump(1);
    // The address ranges are left out: the provider gateway holds the other tenant's too.
    const Json gotNAT = migration::testing::normalisedNATRules(state, edgeID);
    const Json wantNAT = golden("demo_nat.json").at("natRules");
    EXPECT_TRUE(gotNAT == wantNAT) << Json::diff(wantNAT, gotNAT).dump(1);
}

// One tenant's NAT rules fail to be made: the other tenant's migration finishes, the batch
// ends with 1 naming the failed one. The same batch again completes the failed one and
// leaves the finished one alone; a third time writes nothing at all.
TEST(CliBatch, AFailingEntryLetsTheOthersFinishAndARunAgainConverges) {
    CliSetup setup(twoTenantsFixture());
    BatchRun batch(entryText(kAcme) + entryText(kOther));
    setup.sim().addFault({{"service", "de-5"},
                          {"method", "POST"},
                          {"path", "^/cloudapi/1.0.0/edgeGateways/" + edgeOf(setup, kOther.org) + "/nat/rules$"},
                          {"action", "failTask"},
                          {"message", "nat engine down"}});
    const CliOutcome first = batch.run(setup, {"--parallel", "2"});
    ASSERT_EQ(first.code, 1) << describe(first);
    EXPECT_THAT(first.linesWith("ERROR").back(),
                HasSubstr("1 of 2 migrations did not finish: other (failed)"));
    EXPECT_THAT(first.out, HasSubstr("[ERROR] [other] "));
    EXPECT_THAT(first.out, HasSubstr("nat engine down"));
    expectTheDemoGoldenResult(setup);

    auto entries = batch.entries();
    EXPECT_EQ(entries["acme"]["result"], "done");
    EXPECT_EQ(entries["other"]["result"], "failed");
    EXPECT_THAT(entries["other"]["error"].get<std::string>(), HasSubstr("nat engine down"));
    EXPECT_GT(entries["acme"]["created"].get<int>(), 0);
    EXPECT_EQ(entries["other"]["failed"], 1);
    const auto acmeJournal = consistentJournal(entries["acme"]["journal"]);
    const auto otherJournal = consistentJournal(entries["other"]["journal"]);
    EXPECT_EQ(acmeJournal.back()["ok"], true);
    EXPECT_EQ(otherJournal.back()["ok"], false);
    EXPECT_EQ(otherJournal.front()["destinationEdge"]["id"], edgeOf(setup, kOther.org));
    // Each migration's own log holds its lines only.
    const std::string acmeLog = entries["acme"]["journal"].get<std::string>();
    const std::string log = fileText(acmeLog.substr(0, acmeLog.size() - 6) + ".log");
    EXPECT_THAT(log, HasSubstr("[INFO] [acme] Migration of NAT rules finished\n"));
    EXPECT_THAT(log, Not(HasSubstr("[other]")));
    // The summary table names both with their journals.
    EXPECT_THAT(first.out, HasSubstr("ENTRY  EDGES"));
    EXPECT_THAT(first.out, HasSubstr(entries["other"]["journal"].get<std::string>()));

    setup.sim().clearFaults();
    const Json acmeBefore = destinationOf(setup, kAcme.org);
    const CliOutcome second = batch.run(setup, {"--parallel", "2"});
    ASSERT_EQ(second.code, 0) << describe(second);
    entries = batch.entries();
    EXPECT_EQ(entries["acme"]["result"], "done");
    EXPECT_EQ(entries["other"]["result"], "done");
    EXPECT_EQ(entries["acme"]["created"], 0);
    EXPECT_EQ(beforeEntries(consistentJournal(entries["acme"]["journal"])), 0u);
    EXPECT_GT(beforeEntries(consistentJournal(entries["other"]["journal"])), 0u);
    EXPECT_EQ(destinationOf(setup, kAcme.org), acmeBefore);

    setup.sim().clearRequests();
    const CliOutcome third = batch.run(setup, {"--parallel", "2"});
    ASSERT_EQ(third.code, 0) << describe(third);
    EXPECT_THAT(writesOf(setup), IsEmpty());
    for (auto& [name, entry] : batch.entries()) EXPECT_EQ(entry["created"], 0) << name;
}

// Two entries for one destination edge gateway are refused before anything is written:
// by their paths before any login, by the edge gateway's id when two environment names
// reach the same Cloud Director.
TEST(CliBatch, TwoEntriesForOneEdgeGatewayAreRefusedBeforeAnyWrite) {
    CliSetup setup(twoTenantsFixture());
    const std::string aliased =
        setup.writeSettings({.privateKey = true, .aliases = {{"de-6", "de-5"}}});
    Tenant again = kAcme;
    again.entry = "again";
    struct Case {
        std::string text;
        std::string settings;
        bool anyRequest;  // whether Cloud Director is asked at all
    };
    const std::vector<Case> cases = {
        {entryText(kAcme) + entryText(kOther) + entryText(again, "nat"), setup.settingsFile(), false},
        {entryText(kAcme) + entryText(again, "firewall", nullptr, "de-6"), aliased, true},
    };
    for (const auto& c : cases) {
        setup.sim().clearRequests();
        BatchRun batch(c.text);
        const CliOutcome o = setup.run({"--config", c.settings, "batch", batch.file()});
        EXPECT_EQ(o.code, 1) << describe(o);
        EXPECT_THAT(o.linesWith("ERROR"),
                    Contains(AllOf(HasSubstr("entries \"acme\" and \"again\" both write the edge gateway"),
                                   HasSubstr("edge-gateway"))))
            << describe(o);
        EXPECT_THAT(writesOf(setup), IsEmpty());
        EXPECT_EQ(setup.cloudDirectorRequests().empty(), !c.anyRequest);
        EXPECT_THAT(o.out, Not(HasSubstr("Journal:")));
    }
}

// --plan writes nothing; a plan with a problem holds every entry back, unless
// --keep-going runs the clean ones.
TEST(CliBatch, PlansComeFirstAndAProblemHoldsTheWrites) {
    CliSetup setup(twoTenantsFixture());
    const std::string clean = entryText(kAcme) + entryText(kOther);
    // 203.0.113.99 is no address of the other tenant's destination edge gateway.
    const std::string broken = entryText(kAcme) + entryText(kOther, "both", "198.51.100.40=203.0.113.99");
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> options;
        int code;
        std::map<std::string, std::string> results;
        bool acmeWritten;
    };
    const std::vector<Case> cases = {
        {"plan", clean, {"--plan"}, 0, {{"acme", "planned"}, {"other", "planned"}}, false},
        {"plan with a problem", broken, {"--plan"}, 1, {{"acme", "planned"}, {"other", "refused"}}, false},
        {"a problem", broken, {}, 1, {{"acme", "held"}, {"other", "refused"}}, false},
        {"keep going", broken, {"--keep-going"}, 1, {{"acme", "done"}, {"other", "refused"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setup.sim().clearRequests();
        BatchRun batch(c.text);
        const CliOutcome o = batch.run(setup, c.options);
        EXPECT_EQ(o.code, c.code) << describe(o);
        std::map<std::string, std::string> results;
        for (const auto& [name, entry] : batch.entries()) results[name] = entry["result"];
        EXPECT_EQ(results, c.results);
        const auto writes = writesOf(setup);
        EXPECT_EQ(!writes.empty(), c.acmeWritten) << ::testing::PrintToString(writes);
        for (const auto& w : writes) EXPECT_THAT(w, Not(HasSubstr(edgeOf(setup, kOther.org))));
        if (c.options == std::vector<std::string>{"--plan"}) {
            EXPECT_THAT(o.out, AllOf(HasSubstr("Entry acme ("), HasSubstr("Entry other (")));
            EXPECT_THAT(o.out, HasSubstr("firewall rule"));
        }
        if (c.code == 1 && c.options != std::vector<std::string>{"--plan"}) {
            EXPECT_THAT(o.out, HasSubstr("other (refused)"));
        }
    }
}

// A source rule with an action no conversion knows is a problem of that entry's plan: the
// entry is refused with the rule named, the batch goes on to its report, and with --keep-going
// the other entry is carried out.
TEST(CliBatch, AnUnknownRuleActionRefusesItsEntryAlone) {
    Json fixture = twoTenantsFixture();
    bool changed = false;
    for (auto& env : fixture.at("environments")) {
        if (env.at("name") != "de-1") continue;
        for (auto& org : env.at("orgs")) {
            if (org.value("name", "") != kOther.org) continue;
            for (auto& vdc : org.at("vdcs")) {
                if (vdc.value("name", "") != "acme-vdc-01") continue;
                for (auto& edge : vdc.at("edgeGateways")) {
                    if (edge["gateway"].value("name", "") != "acme-edge-01") continue;
                    edge.at("nsxvFirewall").at(0)["action"] = "bounce";
                    changed = true;
                }
            }
        }
    }
    ASSERT_TRUE(changed);
    CliSetup setup(fixture);
    BatchRun batch(entryText(kAcme) + entryText(kOther));
    const CliOutcome o = batch.run(setup, {"--keep-going", "--parallel", "2"});
    EXPECT_EQ(o.code, 1) << describe(o);
    auto entries = batch.entries();
    EXPECT_EQ(entries["acme"]["result"], "done");
    EXPECT_EQ(entries["other"]["result"], "refused");
    EXPECT_THAT(describe(o), HasSubstr("unknown action \"bounce\""));
    expectTheDemoGoldenResult(setup);
    for (const auto& w : writesOf(setup)) EXPECT_THAT(w, Not(HasSubstr(edgeOf(setup, kOther.org))));
}

std::uint32_t addressValue(const std::string& text) {
    std::uint32_t value = 0;
    std::istringstream in(text);
    for (int i = 0; i < 4; ++i) {
        unsigned part = 0;
        char dot = '.';
        if (i > 0) in >> dot;
        in >> part;
        value = (value << 8) | part;
    }
    return value;
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The address ranges of an external network's subnets.
Ranges rangesOf(const Json& network) {
    Ranges out;
    for (const auto& subnet : network.at("subnets").at("values")) {
        for (const auto& range : subnet.at("ipRanges").at("values")) {
            out.emplace_back(addressValue(range.at("startAddress")), addressValue(range.at("endAddress")));
        }
    }
    return out;
}

// Both NAT runs add their kept addresses to the one provider gateway, side by side. They take
// turns from reading its ranges to putting them back, so neither write takes back the other's
// addresses; the firewall runs and the NAT rules do not wait.
TEST(CliBatch, NATRunsSharingAProviderGatewayKeepEachOthersAddresses) {
    CliSetup setup(twoTenantsFixture());
    setup.sim().setTaskDuration(200);
    BatchRun batch(entryText(kAcme) + entryText(kOther));
    const CliOutcome o = batch.run(setup, {"--parallel", "2"});
    ASSERT_EQ(o.code, 0) << describe(o);

    // The NAT rules of the two edge gateways were created side by side.
    const auto writes = writesOf(setup);
    std::map<std::string, std::pair<std::size_t, std::size_t>> ruleWrites;  // first and last, by edge
    for (std::size_t i = 0; i < writes.size(); ++i) {
        for (const Tenant* t : {&kAcme, &kOther}) {
            if (writes[i] != "POST /cloudapi/1.0.0/edgeGateways/" + edgeOf(setup, t->org) + "/nat/rules") continue;
            ruleWrites.try_emplace(t->entry, i, i).first->second.second = i;
        }
    }
    ASSERT_EQ(ruleWrites.size(), 2U) << ::testing::PrintToString(writes);
    EXPECT_LT(ruleWrites["acme"].first, ruleWrites["other"].second) << ::testing::PrintToString(writes);
    EXPECT_LT(ruleWrites["other"].first, ruleWrites["acme"].second) << ::testing::PrintToString(writes);

    // Every range either run put on an external network is on it at the end.
    std::map<std::string, Ranges> put;  // by the network's path
    std::set<std::string> putBy;
    for (const auto& [name, entry] : batch.entries()) {
        for (const auto& e : consistentJournal(entry.at("journal"))) {
            if (e["entry"] != "before" || e["method"] != "PUT") continue;
            const std::string path = e["path"];
            if (path.find("/externalNetworks/") == std::string::npos) continue;
            putBy.insert(name);
            const Ranges ranges = rangesOf(e["body"]);
            put[path].insert(put[path].end(), ranges.begin(), ranges.end());
        }
    }
    ASSERT_EQ(putBy, (std::set<std::string>{"acme", "other"})) << "both runs allocate on a provider gateway";
    const Json networks = setup.sim().state().at("environments").at("de-5").at("externalNetworks");
    for (const auto& [networkPath, ranges] : put) {
        const std::string& path = networkPath;
        const auto network = std::find_if(networks.begin(), networks.end(), [&](const Json& n) {
            return path.ends_with("/externalNetworks/" + n.value("id", ""));
        });
        ASSERT_NE(network, networks.end()) << path;
        const Ranges now = rangesOf(*network);
        for (const auto& range : ranges) {
            const bool covered = std::any_of(now.begin(), now.end(), [&](const auto& r) {
                return r.first <= range.first && range.second <= r.second;
            });
            EXPECT_TRUE(covered) << path << ": lost " << range.first << "-" << range.second << "\n" << network->dump();
        }
    }
}

// Ctrl-C while the first of two migrations makes a change: the change is finished, the
// second migration never starts, the exit code is 1 and the journal is whole. The batch
// run again completes both.
TEST(CliBatch, CtrlCStartsNothingNewAndLetsTheChangeUnderWayFinish) {
    constexpr int kDelayMs = 2000;
    CliSetup setup(twoTenantsFixture());
    setup.sim().addFault({{"service", "de-5"},
                          {"method", "POST"},
                          {"path", "^/cloudapi/1.0.0/orgVdcNetworks$"},
                          {"action", "delay"},
                          {"delayMs", kDelayMs},
                          {"nth", 1}});
    BatchRun batch(entryText(kAcme) + entryText(kOther));
    TerminalRun t({"--config", setup.settingsFile(), "batch", batch.file(), "--parallel", "1", "--report",
                   batch.report()},
                  setup.environment({"GATEWRIGHT_USERNAME=gw-cli", "GATEWRIGHT_PASSWORD=" + setup.password()}));
    ASSERT_TRUE(setup.waitForRequest("POST", "/cloudapi/1.0.0/orgVdcNetworks")) << t.output();
    ::kill(t.pid(), SIGINT);
    const int code = t.finish();
    EXPECT_EQ(code, 1) << t.output();
    // On the terminal, the running migration's line showed its step.
    EXPECT_THAT(t.output(), HasSubstr("acme: [")) << t.output();
    EXPECT_THAT(t.output(), Not(HasSubstr("other: ["))) << t.output();

    const auto writes = writesOf(setup);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "POST /cloudapi/1.0.0/orgVdcNetworks");
    for (const auto& w : writes) EXPECT_THAT(w, Not(HasSubstr(edgeOf(setup, kOther.org))));
    auto entries = batch.entries();
    EXPECT_EQ(entries["acme"]["result"], "stopped");
    EXPECT_EQ(entries["other"]["result"], "not started");
    EXPECT_FALSE(entries["other"].contains("journal"));
    const auto journal = consistentJournal(entries["acme"]["journal"]);
    EXPECT_EQ(journal.back()["ok"], false);
    EXPECT_THAT(journal.back()["error"].get<std::string>(), HasSubstr("migration stopped at step"));
    EXPECT_THAT(t.output(), HasSubstr("2 of 2 migrations did not finish"));

    const CliOutcome again = batch.run(setup, {"--parallel", "2"});
    ASSERT_EQ(again.code, 0) << describe(again);
    expectTheDemoGoldenResult(setup);
}

}  // namespace
}  // namespace gw::cli::testing
