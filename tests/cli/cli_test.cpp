// gatewright-cli end to end: the real program as a child process against gatewright-sim
// (Cloud Director and the password manager) and the test directory (Samba).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "cli_harness.h"
#include "process_probe.h"
#include "run_harness.h"

namespace gw::cli::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kDemoSource = "de-1/acme-corp/acme-vdc-01/acme-edge-01";
constexpr const char* kDemoDestination = "de-5/acme-corp/acme-vdc-t01/edge-gateway";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string describe(const CliOutcome& o) { return "exit " + std::to_string(o.code) + "\n" + o.out + o.err; }

// A request that changes something in Cloud Director; logins and reads do not.
bool isWrite(const Json& r) {
    const std::string method = r.value("method", "");
    return method != "GET" && method != "HEAD" && r.value("path", "").find("/sessions") == std::string::npos;
}

// ---- against the demo fixture, read-only ------------------------------------------------

class CliOnDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_setup = new CliSetup(demoFixture()); }
    static void TearDownTestSuite() {
        delete s_setup;
        s_setup = nullptr;
    }
    void SetUp() override {
        s_setup->sim().clearRequests();
        s_setup->sim().clearFaults();
    }
    CliSetup& setup() { return *s_setup; }

    static CliSetup* s_setup;
};
CliSetup* CliOnDemo::s_setup = nullptr;

TEST_F(CliOnDemo, ListsWhatTheSelectionPageOffersOneNameALine) {
    // More environments of both kinds, to see the order by number; de-3 has no URL.
    const std::string settings =
        setup().writeSettings({.aliases = {{"de-42", "de-1"}, {"de-2", "de-1"}, {"de-11", "de-5"}, {"de-6", "de-5"}}});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"environments"}, {"de-1", "de-2", "de-42", "de-5", "de-6", "de-11"}},
        {{"environments", "--source"}, {"de-1", "de-2", "de-42"}},
        {{"environments", "--destination"}, {"de-5", "de-6", "de-11"}},
        {{"orgs", "de-1"}, {"acme-corp"}},  // never "System"
        {{"vdcs", "de-1", "acme-corp"}, {"acme-vdc-01"}},
        {{"edges", "de-1", "acme-corp", "acme-vdc-01"}, {"acme-edge-01"}},
        {{"edges", "de-5", "acme-corp", "acme-vdc-t01"}, {"edge-gateway"}},
        {{"public-ips", "de-1", "acme-corp", "acme-vdc-01", "acme-edge-01"},
         {"198.51.100.10", "198.51.100.11", "198.51.100.12", "198.51.100.13", "198.51.100.14", "198.51.100.20",
          "198.51.100.21"}},
        {{"public-ips", "de-5", "acme-corp", "acme-vdc-t01", "edge-gateway"},
         {"203.0.113.10", "203.0.113.11", "203.0.113.12", "203.0.113.13", "203.0.113.14", "203.0.113.15",
          "203.0.113.16", "203.0.113.17", "203.0.113.18", "203.0.113.19", "198.51.100.100", "198.51.100.101",
          "198.51.100.102", "198.51.100.103", "198.51.100.104"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--config", settings};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliOutcome o = setup().run(args);
        EXPECT_EQ(o.code, 0) << ::testing::PrintToString(c.args) << describe(o);
        EXPECT_EQ(linesOf(o.out), c.want) << ::testing::PrintToString(c.args);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(CliOnDemo, PicksEnvironmentsAsTheSelectionPageDoes) {
    const CliOutcome source = setup().run({"edges", "de-1", "acme-corp", "acme-vdc-01"});
    ASSERT_EQ(source.code, 0) << describe(source);
    const CliOutcome destination = setup().run({"orgs", "de-5"});
    ASSERT_EQ(destination.code, 0) << describe(destination);

    // Each environment logs in with the version of its kind; afterwards a source session
    // declares 37.1. The chain is walked as on the page: organisations, their VDCs, edges.
    std::vector<std::string> seen;
    for (const auto& r : setup().cloudDirectorRequests()) {
        const std::string path = r["path"];
        const bool login = path.find("/sessions") != std::string::npos;
        seen.push_back(r.value("service", "") + (login ? " login " : " ") +
                       r["headers"].value("Accept", "").substr(std::string("application/json;").size()));
    }
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "de-1 login version=36.0");
    EXPECT_THAT(seen, Contains("de-5 login version=37.1"));
    for (const auto& s : seen) {
        if (s.starts_with("de-1 ") && s != "de-1 login version=36.0") {
            EXPECT_EQ(s, "de-1 version=37.1");
        }
        if (s.starts_with("de-5 ")) {
            EXPECT_THAT(s, HasSubstr("version=37.1"));
        }
    }
    std::vector<std::string> paths;
    for (const auto& r : setup().cloudDirectorRequests()) {
        if (r["service"] == "de-1") paths.push_back(r["path"]);
    }
    EXPECT_THAT(paths, Contains("/api/org"));
    EXPECT_THAT(paths, Contains("/api/query"));
    EXPECT_THAT(paths, Contains("/cloudapi/1.0.0/edgeGateways"));
}

TEST_F(CliOnDemo, ANameThatIsNotOfferedEndsThroughTheFatalPath) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"orgs", "de-9"}, "environment \"de-9\" has no Cloud Director URL in the settings"},
        {{"orgs", "xx-1"}, "no environment \"xx-1\"; environments: de-1, de-5"},
        {{"vdcs", "de-1", "System"}, "no organization \"System\" in environment \"de-1\""},
        {{"edges", "de-1", "acme-corp", "acme-vdc-t01"},
         "no virtual datacenter \"acme-vdc-t01\" in organization \"acme-corp\""},
        {{"public-ips", "de-5", "acme-corp", "acme-vdc-t01", "edge-v"},
         "no edge gateway \"edge-v\" in virtual datacenter \"acme-vdc-t01\""},
        {{"migrate", "--source", kDemoDestination, "--destination", kDemoDestination},
         "\"de-5\" is not a source environment; source environments: de-1"},
        {{"migrate", "--source", kDemoSource, "--destination", kDemoSource},
         "\"de-1\" is not a destination environment; destination environments: de-5"},
    };
    for (const auto& c : cases) {
        const CliOutcome o = setup().run(c.args);
        EXPECT_EQ(o.code, 1) << describe(o);
        EXPECT_THAT(o.linesWith("ERROR"), ElementsAre(HasSubstr(c.error))) << describe(o);
    }
    for (const auto& r : setup().cloudDirectorRequests()) EXPECT_FALSE(isWrite(r)) << r.dump();
}

TEST_F(CliOnDemo, AReplacementOfAnAddressThatIsNotTheEdgeGatewaysEndsBeforeAnyWrite) {
    struct Case {
        std::string replace;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"198.51.100.99=203.0.113.12",
         "--replace 198.51.100.99=203.0.113.12: 198.51.100.99 is not a public address of the source edge gateway "
         "\"acme-edge-01\""},
        {"198.51.100.10=198.51.100.11",
         "--replace 198.51.100.10=198.51.100.11: 198.51.100.11 is not a public address of the destination edge "
         "gateway \"edge-gateway\""},
    };
    for (const auto& c : cases) {
        const CliOutcome o = setup().run(
            {"migrate", "--source", kDemoSource, "--destination", kDemoDestination, "--replace", c.replace});
        EXPECT_EQ(o.code, 1) << describe(o);
        EXPECT_THAT(o.linesWith("ERROR"), ElementsAre(HasSubstr(c.error))) << describe(o);
    }
    const auto requests = setup().cloudDirectorRequests();
    EXPECT_FALSE(requests.empty());  // the edge gateways were looked up
    for (const auto& r : requests) EXPECT_FALSE(isWrite(r)) << r.dump();
}

TEST_F(CliOnDemo, ARefusedDirectoryLoginEndsBeforeAnyCloudDirectorRequest) {
    struct Case {
        std::string user;
        std::optional<std::string> password;  // nullopt: the test users' password
    };
    const std::vector<Case> cases = {{"gw-cli-outsider", std::nullopt}, {"gw-cli", "Wrong-Password-1"}};
    for (const auto& c : cases) {
        setup().sim().clearRequests();
        const CliOutcome o =
            setup().run({"migrate", "--source", kDemoSource, "--destination", kDemoDestination}, c.user, c.password);
        EXPECT_EQ(o.code, 1) << describe(o);
        EXPECT_THAT(o.linesWith("WARNING"), ElementsAre(HasSubstr("user not part of group"))) << describe(o);
        EXPECT_THAT(o.linesWith("ERROR"), ElementsAre(HasSubstr("login of \"" + c.user + "\" refused")));
        // The service account came first; Cloud Director was never asked.
        const auto all = setup().sim().requests();
        EXPECT_FALSE(all.empty()) << "the password manager was not asked";
        EXPECT_THAT(setup().cloudDirectorRequests(), IsEmpty());
        EXPECT_THAT(o.out + o.err, Not(HasSubstr(setup().password())));
    }
}

TEST_F(CliOnDemo, WithoutThePrivateKeyNothingIsAskedOfAnyone) {
    const std::string settings = setup().writeSettings({.privateKey = false});
    const CliOutcome o = setup().run({"--config", settings, "environments"});
    EXPECT_EQ(o.code, 1) << describe(o);
    EXPECT_THAT(o.linesWith("ERROR"), ElementsAre(HasSubstr("both password-manager API keys")));
    EXPECT_THAT(setup().sim().requests(), IsEmpty());
}

TEST_F(CliOnDemo, WithoutALoginInTheEnvironmentOrATerminalItEndsWithoutAsking) {
    const CliOutcome o = setup().run({"environments"}, "");
    EXPECT_EQ(o.code, 1) << describe(o);
    EXPECT_THAT(o.linesWith("ERROR"), ElementsAre(HasSubstr("set GATEWRIGHT_USERNAME and GATEWRIGHT_PASSWORD")));
    EXPECT_THAT(setup().cloudDirectorRequests(), IsEmpty());
}

TEST_F(CliOnDemo, ACommandLineThatCannotBeReadEndsWithTwoBeforeAnything) {
    const CliOutcome o = setup().run({"migrate", "--source", kDemoSource});
    EXPECT_EQ(o.code, 2) << describe(o);
    EXPECT_THAT(o.err, HasSubstr("migrate needs --destination"));
    EXPECT_THAT(setup().sim().requests(), IsEmpty());
}

// ---- migrations, each on a fresh simulator ------------------------------------------------

Json readGolden(const std::string& name) {
    std::ifstream in(test::sourceDir() + "/tests/migration/golden/" + name);
    if (!in) throw std::runtime_error("cannot read golden file " + name);
    return Json::parse(in);
}

// The destination edge gateway's id and its VDC's id, from the simulator's state.
std::pair<std::string, std::string> edgeAndVDC(const Json& state, const std::string& edgeName, const std::string& vdc,
                                               const std::string& org = "acme-corp") {
    for (const auto& edge : state.at("edgeGateways")) {
        if (edge.value("name", "") == edgeName && edge["orgVdc"].value("name", "") == vdc &&
            edge["orgRef"].value("name", "") == org) {
            return {edge["id"], edge["orgVdc"]["id"]};
        }
    }
    throw std::runtime_error("no edge gateway " + edgeName + " in " + vdc + " of " + org);
}

std::vector<std::string> writesOf(const CliSetup& setup) {
    std::vector<std::string> writes;
    for (const auto& r : setup.cloudDirectorRequests()) {
        if (isWrite(r)) writes.push_back(r.value("method", "") + " " + r.value("path", ""));
    }
    return writes;
}

const std::vector<std::string> kDemoRenumbering = {"--replace", "198.51.100.10=198.51.100.101", "--enable-nat-rules"};

std::vector<std::string> migrateArgs(std::vector<std::string> options) {
    std::vector<std::string> args = {"migrate", "--source", kDemoSource, "--destination", kDemoDestination};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), kDemoRenumbering.begin(), kDemoRenumbering.end());
    return args;
}

// The desktop program's "Migrate Both" of the demo, with 198.51.100.10 renumbered and the
// NAT rules enabled, has golden results in tests/migration.
void expectTheDemoGoldenResult(const CliSetup& setup) {
    const Json state = setup.sim().state().at("environments").at("de-5");
    const auto [edgeID, vdcID] = edgeAndVDC(state, "edge-gateway", "acme-vdc-t01");
    const Json wantFirewall = readGolden("demo_firewall.json");
    const Json gotFirewall = migration::testing::normalisedFirewallState(state, edgeID, vdcID);
    EXPECT_TRUE(gotFirewall == wantFirewall) << Json::diff(wantFirewall, gotFirewall).dump(1);
    const Json wantNAT = readGolden("demo_nat.json");
    const Json gotNAT = {{"natRules", migration::testing::normalisedNATRules(state, edgeID)},
                         {"ranges", migration::testing::rangesOf(state, edgeID)}};
    EXPECT_TRUE(gotNAT == wantNAT) << Json::diff(wantNAT, gotNAT).dump(1);
}

TEST(CliMigrate, MigratesBothAsTheDesktopProgramDoesWithTheSameResult) {
    CliSetup setup(demoFixture());
    const CliOutcome o = setup.run(migrateArgs({}));
    ASSERT_EQ(o.code, 0) << describe(o);
    expectTheDemoGoldenResult(setup);

    // Firewall first, then NAT, then the journal's path; standard error is no terminal here,
    // so it stays empty.
    const auto info = o.linesWith("INFO");
    ASSERT_GE(info.size(), 3u);
    EXPECT_THAT(info[info.size() - 3], HasSubstr("Migration of firewall rules finished"));
    EXPECT_THAT(info[info.size() - 2], HasSubstr("Migration of NAT rules finished"));
    EXPECT_THAT(info.back(), HasSubstr("[INFO] Journal: "));
    EXPECT_THAT(o.linesWith("ERROR"), IsEmpty());
    EXPECT_EQ(o.err, "");
}

// The path that the last INFO line names ("Journal: PATH").
std::string journalOf(const CliOutcome& o) {
    const auto info = o.linesWith("INFO");
    if (info.empty()) return "";
    const std::string& last = info.back();
    const std::size_t at = last.find("Journal: ");
    return at == std::string::npos ? "" : last.substr(at + 9);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CliMigrate, KeepsAJournalWithItsLogAndWritesTheReportsAskedFor) {
    CliSetup setup(demoFixture());
    test::TempDir out;
    const Json before = setup.sim().state().at("environments").at("de-5");
    const CliOutcome o =
        setup.run(migrateArgs({"--report", out.path() + "/report.json", "--report-csv", out.path() + "/skipped.csv"}));
    ASSERT_EQ(o.code, 0) << describe(o);

    const std::string journal = journalOf(o);
    ASSERT_THAT(journal, HasSubstr("/.local/state/gatewright/runs/")) << describe(o);
    EXPECT_THAT(journal, HasSubstr("_acme-edge-01_to_edge-gateway.jsonl"));
    struct stat st {};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Json header = Json::parse(linesOf(fileText(journal)).at(0));
    EXPECT_EQ(header["entry"], "header");
    EXPECT_EQ(header["operator"], "gw-cli");
    EXPECT_EQ(header["destinationEdge"]["name"], "edge-gateway");
    EXPECT_EQ(header["runs"], Json::array({"firewall", "nat"}));
    EXPECT_THAT(fileText(journal), Not(HasSubstr(setup.password())));

    // The log file beside it has the run's lines as the console had them.
    const std::string log = fileText(journal.substr(0, journal.size() - 6) + ".log");
    EXPECT_THAT(log, HasSubstr("[INFO] Migration of firewall rules finished\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Migration of NAT rules finished\n"));
    for (const auto& line : linesOf(log)) EXPECT_THAT(o.out, HasSubstr(line));

    EXPECT_TRUE(Json::accept(fileText(out.path() + "/report.json")));
    EXPECT_THAT(fileText(out.path() + "/skipped.csv"), ::testing::StartsWith("kind,name,reason\r\n"));

    // Each create's outcome names the new object's id: at once from its task, a NAT rule's
    // (whose task names its edge gateway) read back at the end of its run.
    const Json state = setup.sim().state().at("environments").at("de-5");
    std::set<std::string> ids;
    for (const auto& [collection, objects] : state.items()) {
        const auto collect = [&ids](const Json& list) {
            for (const auto& object : list) {
                if (object.is_object() && object.contains("id")) ids.insert(object["id"].get<std::string>());
            }
        };
        if (objects.is_array()) collect(objects);
        if (collection == "edgeNatRules") {
            for (const auto& [edge, rules] : objects.items()) collect(rules);
        }
    }
    int creates = 0, natCreates = 0;
    for (const auto& line : linesOf(fileText(journal))) {
        const Json entry = Json::parse(line);
        if (entry["entry"] == "after" && entry["method"] == "POST" &&
            !entry["path"].get<std::string>().ends_with("/nat/rules")) {
            ++creates;
            ASSERT_EQ(entry["items"].size(), 1u) << line;
            EXPECT_TRUE(ids.contains(entry["items"][0].value("id", ""))) << line;
        }
        if (entry["entry"] == "end" && entry["plan"]["nat"] == true) {
            for (const auto& item : entry["plan"]["items"]) {
                if (item["kind"] != "NAT rule" || item["action"] != "create") continue;
                ++natCreates;
                EXPECT_TRUE(ids.contains(item.value("id", ""))) << item.dump();
            }
        }
    }
    EXPECT_GT(creates, 0);
    EXPECT_GT(natCreates, 0);

    // Every write was announced; undo gives the destination back as it was.
    EXPECT_THAT(fileText(journal), HasSubstr("\"entry\":\"before\""));
    const CliOutcome undone = setup.run({"undo", journal});
    ASSERT_EQ(undone.code, 0) << describe(undone);
    EXPECT_EQ(migration::testing::stateOfOrg(setup.sim().state().at("environments").at("de-5"), "acme-corp"),
              migration::testing::stateOfOrg(before, "acme-corp"))
        << describe(undone);
}

// The JSON document that ends standard output (log lines, if any, come before it).
Json planOf(const CliOutcome& o) {
    const std::size_t start = o.out.starts_with("{") ? 0 : o.out.find("\n{");
    if (start == std::string::npos) throw std::runtime_error("no JSON plan in the output:\n" + o.out);
    return Json::parse(o.out.substr(start));
}

std::vector<std::string> planArgs(std::vector<std::string> options) {
    std::vector<std::string> args = migrateArgs(std::move(options));
    args[0] = "plan";
    return args;
}

TEST(CliPlan, WritesNothingThenAfterTheMigrationFindsEverythingInPlace) {
    CliSetup setup(demoFixture());
    setup.sim().clearRequests();
    const CliOutcome before = setup.run(planArgs({"--format", "json"}));
    ASSERT_EQ(before.code, 0) << describe(before);
    EXPECT_THAT(writesOf(setup), IsEmpty());
    const Json plan = planOf(before);
    EXPECT_THAT(plan["problems"], IsEmpty());
    std::vector<std::string> created;
    for (const auto& item : plan["items"]) {
        if (item["action"] == "create")
            created.push_back(item["kind"].get<std::string>() + " " + item["name"].get<std::string>());
    }
    EXPECT_THAT(created, Contains(HasSubstr("port profile ")));
    EXPECT_THAT(created, Contains(HasSubstr("NAT rule ")));

    ASSERT_EQ(setup.run(migrateArgs({})).code, 0);
    expectTheDemoGoldenResult(setup);

    const CliOutcome after = setup.run(planArgs({"--format", "json"}));
    ASSERT_EQ(after.code, 0) << describe(after);
    const Json afterPlan = planOf(after);
    for (const auto& item : afterPlan.at("items")) {
        EXPECT_THAT(item["action"].get<std::string>(), ::testing::AnyOf("reuse", "skip")) << item.dump();
    }
    const CliOutcome text = setup.run(planArgs({}));
    ASSERT_EQ(text.code, 0) << describe(text);
    EXPECT_THAT(text.out, HasSubstr("KIND"));
    EXPECT_THAT(text.out, HasSubstr("no problems"));
}

TEST_F(CliOnDemo, APlanWithProblemsListsThemAndEndsWithOneABadLineWithTwo) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string shown;  // in standard output (code 1) or error (code 2)
    };
    const std::vector<Case> cases = {
        {{"plan", "--source", kDemoSource, "--destination", kDemoDestination, "--replace",
          "198.51.100.99=203.0.113.12"},
         1,
         "problem: --replace 198.51.100.99=203.0.113.12: 198.51.100.99 is not a public address of the source edge "
         "gateway"},
        {{"plan", "--source", kDemoSource, "--destination", kDemoDestination, "--format", "yaml"},
         2,
         "--format: \"yaml\" is neither text nor json"},
        {{"plan", "--source", kDemoSource}, 2, "plan needs --destination"},
    };
    for (const auto& c : cases) {
        const CliOutcome o = setup().run(c.args);
        EXPECT_EQ(o.code, c.code) << describe(o);
        EXPECT_THAT(c.code == 2 ? o.err : o.out, HasSubstr(c.shown)) << describe(o);
    }
    for (const auto& r : setup().cloudDirectorRequests()) EXPECT_FALSE(isWrite(r)) << r.dump();
}

TEST(CliMigrate, FirewallThenNATInTwoCommandsRunOneRunEachWithTheSameResult) {
    CliSetup setup(demoFixture());
    const CliOutcome firewall = setup.run(migrateArgs({"--firewall"}));
    ASSERT_EQ(firewall.code, 0) << describe(firewall);
    auto writes = writesOf(setup);
    EXPECT_THAT(writes, Contains(HasSubstr("/firewall/rules")));
    EXPECT_THAT(writes, Not(Contains(HasSubstr("/nat/rules"))));
    EXPECT_THAT(firewall.out, Not(HasSubstr("Migration of NAT rules finished")));

    setup.sim().clearRequests();
    const CliOutcome nat = setup.run(migrateArgs({"--nat"}));
    ASSERT_EQ(nat.code, 0) << describe(nat);
    writes = writesOf(setup);
    EXPECT_THAT(writes, Contains(HasSubstr("/nat/rules")));
    EXPECT_THAT(writes, Not(Contains(HasSubstr("/firewall"))));
    EXPECT_THAT(writes, Not(Contains(HasSubstr("applicationPortProfiles"))));
    EXPECT_THAT(nat.out, Not(HasSubstr("Migration of firewall rules finished")));

    expectTheDemoGoldenResult(setup);
}

TEST(CliMigrate, AFaultMidRunEndsWithExitCodeOneAndOneErrorLine) {
    CliSetup setup(demoFixture());
    setup.sim().addFault({{"service", "de-5"},
                          {"method", "POST"},
                          {"path", "^/cloudapi/1.0.0/firewallGroups$"},
                          {"nth", 2},
                          {"action", "failTask"},
                          {"message", "group refused by the test"}});
    const CliOutcome o = setup.run({"migrate", "--source", kDemoSource, "--destination", kDemoDestination});
    EXPECT_EQ(o.code, 1) << describe(o);
    EXPECT_THAT(o.linesWith("ERROR"), ElementsAre(HasSubstr("group refused by the test"))) << describe(o);
    EXPECT_THAT(o.out, Not(HasSubstr("Migration of firewall rules finished")));

    // Something was created before the fault; the rule document and the NAT run never came.
    const auto writes = writesOf(setup);
    EXPECT_THAT(writes, Contains("POST /cloudapi/1.0.0/firewallGroups"));
    for (const auto& w : writes) {
        EXPECT_THAT(w, AllOf(Not(HasSubstr("/firewall/rules")), Not(HasSubstr("/nat/rules")),
                             Not(HasSubstr("externalNetworks"))));
    }
}

// `gatewright-cli migrate … | head -c 100`: the output that can no longer be written is
// dropped, the run is not cut off, and the exit code is the run's.
TEST(CliMigrate, AClosedOutputPipeDoesNotEndTheRun) {
    for (const bool fault : {false, true}) {
        SCOPED_TRACE(fault ? "a NAT rule refused" : "no fault");
        CliSetup setup(demoFixture());
        if (fault) {
            setup.sim().addFault({{"service", "de-5"},
                                  {"method", "POST"},
                                  {"path", "/nat/rules$"},
                                  {"nth", 3},
                                  {"action", "failTask"},
                                  {"message", "NAT rule refused by the test"}});
        }
        const CliOutcome o = setup.runIntoClosedPipe(migrateArgs({}), 100);
        EXPECT_EQ(o.out.size(), 100u);
        EXPECT_EQ(o.code, fault ? 1 : 0) << describe(o);
        const auto writes = writesOf(setup);
        if (fault) {
            // The run went on to its third NAT rule, long after the pipe was closed.
            ASSERT_FALSE(writes.empty());
            EXPECT_THAT(writes.back(), HasSubstr("/nat/rules"));
        } else {
            expectTheDemoGoldenResult(setup);
        }
    }
}

// A task of another client holds the destination edge gateway from the first group on.
Json busyEdge(int ms) {
    return {{"service", "de-5"}, {"method", "POST"}, {"path", "^/cloudapi/1.0.0/firewallGroups$"},
            {"nth", 1},          {"action", "busy"}, {"edge", "edge-gateway"},
            {"durationMs", ms}};
}

std::vector<std::string> busyWarnings(const CliOutcome& o) {
    std::vector<std::string> out;
    for (const auto& line : o.linesWith("WARNING")) {
        if (line.find("the entity is busy") != std::string::npos) out.push_back(line);
    }
    return out;
}

std::vector<int> groupPostStatuses(const CliSetup& setup) {
    std::vector<int> out;
    for (const auto& r : setup.cloudDirectorRequests()) {
        if (r.value("method", "") == "POST" && r.value("path", "") == "/cloudapi/1.0.0/firewallGroups") {
            out.push_back(r.value("status", 0));
        }
    }
    return out;
}

TEST(CliMigrate, ABusyEdgeDelaysTheRunAndItFinishesWithTheSameResult) {
    CliSetup setup(demoFixture());
    setup.sim().addFault(busyEdge(1500));
    const CliOutcome o =
        setup.run(migrateArgs({}), "gw-cli", std::nullopt, {"GATEWRIGHT_VCD_BUSY_RETRY_MAX_WAIT=1"});
    ASSERT_EQ(o.code, 0) << describe(o);
    expectTheDemoGoldenResult(setup);
    EXPECT_THAT(o.linesWith("ERROR"), IsEmpty());

    const auto statuses = groupPostStatuses(setup);
    const auto refused = static_cast<std::size_t>(std::count(statuses.begin(), statuses.end(), 400));
    EXPECT_GE(refused, 1u);
    const auto warnings = busyWarnings(o);
    ASSERT_EQ(warnings.size(), refused) << describe(o);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_THAT(warnings[i], AllOf(HasSubstr("/cloudapi/1.0.0/firewallGroups: attempt " + std::to_string(i + 1) +
                                                 " of 8 refused, the entity is busy; trying again in 1 s: \"["),
                                       HasSubstr("The entity EdgeGateway \\\"edge-gateway\\\"")));
    }
}

TEST(CliMigrate, AnEdgeThatStaysBusyEndsWithOneErrorLineAfterTheAttempts) {
    CliSetup setup(demoFixture());
    setup.sim().addFault(busyEdge(60000));
    const CliOutcome o = setup.run(migrateArgs({}), "gw-cli", std::nullopt,
                                   {"GATEWRIGHT_VCD_BUSY_RETRY_ATTEMPTS=3", "GATEWRIGHT_VCD_BUSY_RETRY_MAX_WAIT=1"});
    EXPECT_EQ(o.code, 1) << describe(o);
    EXPECT_THAT(
        o.linesWith("ERROR"),
        ElementsAre(AllOf(HasSubstr("POST "), HasSubstr("/cloudapi/1.0.0/firewallGroups: status 400: "),
                          HasSubstr("is busy completing an operation"), HasSubstr("(still busy after 3 attempts)"))))
        << describe(o);
    EXPECT_THAT(busyWarnings(o), ElementsAre(HasSubstr("attempt 1 of 3 refused"), HasSubstr("attempt 2 of 3 refused")));
    EXPECT_EQ(groupPostStatuses(setup), (std::vector<int>{400, 400, 400}));
    for (const auto& w : writesOf(setup)) {
        EXPECT_THAT(w, AllOf(Not(HasSubstr("/firewall/rules")), Not(HasSubstr("/nat/rules")))) << w;
    }
}

// ---- two tenants whose VDCs and edge gateways share their names --------------------------

using migration::testing::idsOfOrg;
using migration::testing::kFilterCharacterVDCs;
using migration::testing::kOtherOnlyEdge;
using migration::testing::kOtherTenant;
using migration::testing::stateOfOrg;
using migration::testing::twoTenantsFixture;

// The requests (path and query) that name any of `ids`.
std::vector<std::string> requestsNaming(const CliSetup& setup, const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& r : setup.cloudDirectorRequests()) {
        const std::string request = r.value("method", "") + " " + r.value("path", "") + "?" + r.value("query", "");
        for (const auto& id : ids) {
            if (request.find(id) != std::string::npos) out.push_back(request);
        }
    }
    return out;
}

class CliTwoTenants : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_setup = new CliSetup(twoTenantsFixture()); }
    static void TearDownTestSuite() {
        delete s_setup;
        s_setup = nullptr;
    }
    void SetUp() override { s_setup->sim().clearRequests(); }
    CliSetup& setup() { return *s_setup; }

    static CliSetup* s_setup;
};
CliSetup* CliTwoTenants::s_setup = nullptr;

TEST_F(CliTwoTenants, ListingsShowTheChosenOrganisationsObjectsOnly) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> want;
    };
    std::vector<Case> cases = {
        {{"vdcs", "de-1", kOtherTenant}, {"acme-vdc-01"}},
        {{"edges", "de-1", "acme-corp", "acme-vdc-01"}, {"acme-edge-01"}},
        {{"edges", "de-1", kOtherTenant, "acme-vdc-01"}, {"acme-edge-01", kOtherOnlyEdge}},
        {{"edges", "de-5", "acme-corp", "acme-vdc-t01"}, {"edge-gateway"}},
        {{"public-ips", "de-1", "acme-corp", "acme-vdc-01", "acme-edge-01"},
         {"198.51.100.10", "198.51.100.11", "198.51.100.12", "198.51.100.13", "198.51.100.14", "198.51.100.20",
          "198.51.100.21"}},
        {{"public-ips", "de-1", kOtherTenant, "acme-vdc-01", "acme-edge-01"},
         {"198.51.100.40", "198.51.100.41", "198.51.100.42", "198.51.100.43", "198.51.100.44"}},
        {{"public-ips", "de-5", "acme-corp", "acme-vdc-t01", "edge-gateway"},
         {"203.0.113.10", "203.0.113.11", "203.0.113.12", "203.0.113.13", "203.0.113.14", "203.0.113.15",
          "203.0.113.16", "203.0.113.17", "203.0.113.18", "203.0.113.19", "198.51.100.100", "198.51.100.101",
          "198.51.100.102", "198.51.100.103", "198.51.100.104"}},
        {{"public-ips", "de-5", kOtherTenant, "acme-vdc-t01", "edge-gateway"},
         {"203.0.113.30", "203.0.113.31", "203.0.113.32", "203.0.113.33", "203.0.113.34", "198.51.100.140",
          "198.51.100.141", "198.51.100.142", "198.51.100.143", "198.51.100.144"}},
    };
    // A name holding a character of the filter syntax lists its own VDC's edge gateway only.
    for (const auto& named : kFilterCharacterVDCs)
        cases.push_back({{"edges", "de-1", "acme-corp", named.vdc}, {named.edge}});
    for (const auto& c : cases) {
        const CliOutcome o = setup().run(c.args);
        EXPECT_EQ(o.code, 0) << ::testing::PrintToString(c.args) << describe(o);
        EXPECT_EQ(linesOf(o.out), c.want) << ::testing::PrintToString(c.args);
    }
}

// "Migrate Both" of one tenant while the other tenant's VDCs and edge gateways have the same
// names: nothing names the other tenant's objects, and its state stays as it was.
TEST(CliTwoTenantsMigrate, WritesOnlyToTheChosenTenant) {
    struct Case {
        const char* chosen;
        const char* other;
        const char* replace;
    };
    const Case cases[] = {
        {"acme-corp", kOtherTenant, "198.51.100.10=198.51.100.101"},  // the other tenant comes later
        {kOtherTenant, "acme-corp", "198.51.100.40=198.51.100.141"},  // the other tenant comes first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        CliSetup setup(twoTenantsFixture());
        const Json before = setup.sim().state().at("environments");
        std::vector<std::string> otherIDs;
        for (const char* env : {"de-1", "de-5"}) {
            const auto ids = idsOfOrg(before.at(env), c.other);
            otherIDs.insert(otherIDs.end(), ids.begin(), ids.end());
        }
        const std::string tenant = c.chosen;
        const CliOutcome o =
            setup.run({"migrate", "--source", "de-1/" + tenant + "/acme-vdc-01/acme-edge-01", "--destination",
                       "de-5/" + tenant + "/acme-vdc-t01/edge-gateway", "--replace", c.replace, "--enable-nat-rules"});
        ASSERT_EQ(o.code, 0) << describe(o);
        EXPECT_THAT(o.out, HasSubstr("Migration of NAT rules finished"));

        EXPECT_THAT(requestsNaming(setup, otherIDs), IsEmpty());
        const Json after = setup.sim().state().at("environments");
        for (const char* env : {"de-1", "de-5"}) {
            EXPECT_TRUE(stateOfOrg(after.at(env), c.other) == stateOfOrg(before.at(env), c.other))
                << env << ": " << Json::diff(stateOfOrg(before.at(env), c.other), stateOfOrg(after.at(env), c.other));
        }
        // The chosen tenant's destination edge gateway got the rules.
        const auto [edgeID, vdcID] = edgeAndVDC(after.at("de-5"), "edge-gateway", "acme-vdc-t01", tenant);
        EXPECT_THAT(writesOf(setup), Contains("PUT /cloudapi/1.0.0/edgeGateways/" + edgeID + "/firewall/rules"));
        EXPECT_THAT(writesOf(setup), Contains("POST /cloudapi/1.0.0/edgeGateways/" + edgeID + "/nat/rules"));
        if (tenant == "acme-corp") expectTheDemoGoldenResult(setup);
    }
}

// ---- on a terminal ------------------------------------------------------------------------

TEST(CliOnATerminal, AsksForTheLoginWithoutEchoThenShowsTheProgressInPlace) {
    CliSetup setup(demoFixture());
    TerminalRun t(
        {"--config", setup.settingsFile(), "migrate", "--source", kDemoSource, "--destination", kDemoDestination},
        setup.environment({}));
    ASSERT_TRUE(t.waitFor("Username: ")) << t.output();
    EXPECT_TRUE(t.echoing());
    t.type("gw-cli\n");
    ASSERT_TRUE(t.waitFor("Password: ")) << t.output();
    EXPECT_FALSE(t.echoing());
    t.type(setup.password() + "\n");
    ASSERT_EQ(t.finish(), 0) << t.output();
    EXPECT_TRUE(t.echoing());

    const std::string& out = t.output();
    EXPECT_THAT(out, HasSubstr("gw-cli"));  // the user name is echoed
    EXPECT_THAT(out, Not(HasSubstr(setup.password())));
    // The log scrolls above the last row, where each run's progress is drawn and redrawn.
    EXPECT_THAT(out, HasSubstr("\x1b[1;23r"));
    EXPECT_THAT(out, HasSubstr("\x1b[24;1H\x1b[2K[100%] putting firewall rules to NSXT"));
    EXPECT_THAT(out, HasSubstr("%] creating firewall groups"));
    EXPECT_THAT(out, HasSubstr("[100%] creating NSXT NAT rules"));
    EXPECT_THAT(out, Not(HasSubstr("Please wait for the migration to finish...")));
    EXPECT_THAT(out, HasSubstr("Migration of NAT rules finished"));
    // The whole screen scrolls again at the end.
    const auto reset = out.rfind("\x1b[r");
    ASSERT_NE(reset, std::string::npos);
    EXPECT_GT(reset, out.rfind("[100%] creating NSXT NAT rules"));
}

// The rows a terminal shows for `out`, as far as the log and a progress line use it: a
// carriage return goes back to the start of the row, ESC [K erases the rest of it, other
// escape sequences (colours) draw nothing, and the remaining characters overwrite.
std::vector<std::string> renderedRows(const std::string& out) {
    std::vector<std::string> rows;
    std::string row;
    std::size_t column = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.push_back(row);
            row.clear();
            column = 0;
        } else if (c == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < out.size() && !(out[end] >= '@' && out[end] <= '~')) ++end;
            if (end < out.size() && out[end] == 'K') row.resize(std::min(row.size(), column));
            i = end;
        } else {
            if (column < row.size()) {
                row[column] = c;
            } else {
                row.push_back(c);
            }
            ++column;
        }
    }
    if (!row.empty()) rows.push_back(row);
    return rows;
}

// Where the progress line cannot have a row of its own (a screen of 2 rows, one whose size
// is unknown), it shares the log's row: each log line clears it first, stands on a row of
// its own, and the progress line comes back below it.
TEST(CliOnATerminal, LogLinesStandOnRowsOfTheirOwnAboveTheProgressLine) {
    for (const unsigned short rows : {0, 2}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        CliSetup setup(demoFixture());
        TerminalRun t(
            {"--config", setup.settingsFile(), "migrate", "--source", kDemoSource, "--destination", kDemoDestination},
            setup.environment({"GATEWRIGHT_USERNAME=gw-cli", "GATEWRIGHT_PASSWORD=" + setup.password()}), false,
            rows);
        ASSERT_EQ(t.finish(), 0) << t.output();
        const std::string& out = t.output();

        std::vector<std::string> logRows;
        for (const auto& row : renderedRows(out)) {
            if (row.find("] [WARNING] ") == std::string::npos && row.find("] [INFO] ") == std::string::npos) continue;
            logRows.push_back(row);
            EXPECT_TRUE(row.starts_with("[20")) << "a log line does not start its row: " << row;
            EXPECT_EQ(row.find("%] "), std::string::npos) << "a progress line shares the row: " << row;
        }
        EXPECT_THAT(logRows, Contains(HasSubstr("[WARNING]")));  // the demo skips rules
        EXPECT_THAT(logRows, Contains(HasSubstr("Migration of NAT rules finished")));

        // After a warning in the middle of the firewall run, the progress line is drawn again.
        const auto warning = out.find("] [WARNING] ");
        ASSERT_NE(warning, std::string::npos) << out;
        const auto lineEnd = out.find('\n', warning);
        ASSERT_NE(lineEnd, std::string::npos);
        const auto redrawn = out.find("\r\x1b[K[", lineEnd);
        ASSERT_NE(redrawn, std::string::npos) << out;
        EXPECT_EQ(out.find("] [", lineEnd), out.find("] [", redrawn)) << "no log line came before the redraw";
    }
}

TEST(CliOnATerminal, ASignalAtThePasswordPromptLeavesTheEchoOn) {
    CliSetup setup(demoFixture());
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        TerminalRun t({"--config", setup.settingsFile(), "environments"},
                      setup.environment({"GATEWRIGHT_USERNAME=gw-cli"}));
        ASSERT_TRUE(t.waitFor("Password: ")) << t.output();
        ASSERT_FALSE(t.echoing());
        ::kill(t.pid(), signo);
        EXPECT_EQ(t.finish(), 128 + signo) << t.output();
        EXPECT_TRUE(t.echoing());
    }
    EXPECT_THAT(setup.cloudDirectorRequests(), IsEmpty());
}

TEST(CliOnATerminal, ASignalDuringARunGivesTheWholeScreenBackToScrolling) {
    CliSetup setup(demoFixture());
    setup.sim().addFault({{"service", "de-5"},
                          {"method", "POST"},
                          {"path", "^/cloudapi/1.0.0/orgVdcNetworks$"},
                          {"action", "delay"},
                          {"delayMs", 20000}});
    TerminalRun t(
        {"--config", setup.settingsFile(), "migrate", "--source", kDemoSource, "--destination", kDemoDestination},
        setup.environment({"GATEWRIGHT_USERNAME=gw-cli", "GATEWRIGHT_PASSWORD=" + setup.password()}));
    ASSERT_TRUE(t.waitFor("%] creating org vdc networks")) << t.output();
    ::kill(t.pid(), SIGTERM);
    EXPECT_EQ(t.finish(), 128 + SIGTERM) << t.output();
    const std::string& out = t.output();
    const auto reset = out.rfind("\x1b[r");
    ASSERT_NE(reset, std::string::npos) << out;
    EXPECT_GT(reset, out.rfind("%] creating org vdc networks"));
}

// Ctrl-C during a run: the change under way (an org VDC network, held back 3 s by the
// simulator) is finished, then the run stops, and the program ends with one ERROR line
// naming the step, exit code 1 and the terminal as it was. A second Ctrl-C ends it at once,
// without waiting for the change under way.
TEST(CliOnATerminal, CtrlCDuringARunFinishesTheChangeUnderWayThenEndsWithOne) {
    constexpr int kDelayMs = 3000;
    for (const int presses : {1, 2}) {
        SCOPED_TRACE(std::to_string(presses) + " Ctrl-C");
        CliSetup setup(demoFixture());
        setup.sim().addFault({{"service", "de-5"},
                              {"method", "POST"},
                              {"path", "^/cloudapi/1.0.0/orgVdcNetworks$"},
                              {"action", "delay"},
                              {"delayMs", kDelayMs}});
        TerminalRun t(
            {"--config", setup.settingsFile(), "migrate", "--source", kDemoSource, "--destination", kDemoDestination},
            setup.environment({"GATEWRIGHT_USERNAME=gw-cli"}));
        ASSERT_TRUE(t.waitFor("Password: ")) << t.output();
        t.type(setup.password() + "\n");  // asked for without echo
        ASSERT_TRUE(t.waitFor("%] creating org vdc networks")) << t.output();
        // The first network is under way: at the simulator, held back.
        ASSERT_TRUE(setup.waitForRequest("POST", "/cloudapi/1.0.0/orgVdcNetworks")) << t.output();
        const auto pressed = std::chrono::steady_clock::now();
        for (int i = 0; i < presses; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // two signals, not one
            t.type("\x03");
        }
        const int code = t.finish();
        const auto took = std::chrono::steady_clock::now() - pressed;
        const std::string& out = t.output();

        // The terminal: the whole screen scrolls again after the last progress line, and
        // the echo is on.
        const auto reset = out.rfind("\x1b[r");
        ASSERT_NE(reset, std::string::npos) << out;
        EXPECT_GT(reset, out.rfind("%] creating org vdc networks"));
        EXPECT_TRUE(t.echoing());

        std::vector<std::string> networkPosts;
        for (const auto& w : writesOf(setup)) {
            if (w == "POST /cloudapi/1.0.0/orgVdcNetworks") networkPosts.push_back(w);
        }
        if (presses == 2) {
            EXPECT_EQ(code, 128 + SIGINT) << out;
            EXPECT_LT(took, std::chrono::milliseconds(kDelayMs - 1000));
            EXPECT_THAT(out, Not(HasSubstr("[ERROR]")));
            continue;
        }
        EXPECT_EQ(code, 1) << out;
        EXPECT_GE(took, std::chrono::milliseconds(kDelayMs - 600));  // the change was waited for
        std::vector<std::string> errors;
        for (const auto& line : linesOf(out)) {
            if (line.find("[ERROR]") != std::string::npos) errors.push_back(line);
        }
        EXPECT_THAT(errors, ElementsAre(HasSubstr(
                                "[ERROR] migration stopped at step \"creating org vdc networks\": no change after it "
                                "was made")))
            << out;
        // The network under way was made (its task waited for); nothing was written after it.
        EXPECT_THAT(networkPosts, ElementsAre("POST /cloudapi/1.0.0/orgVdcNetworks"));
        const auto writes = writesOf(setup);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), "POST /cloudapi/1.0.0/orgVdcNetworks");
        const Json networks = setup.sim().state().at("environments").at("de-5").at("orgVdcNetworks");
        EXPECT_EQ(networks.size(), 2u) << "the network under way was not made: " << networks.dump(1);
    }
}

// The fatal path while the progress line is drawn (a rule action that no conversion knows
// stops the run before its first change) gives the terminal back before its line: the
// whole screen scrolls again. The action, text from Cloud Director, is escaped.
TEST(CliOnATerminal, TheFatalPathDuringARunGivesTheTerminalBack) {
    Json fixture = demoFixture();
    fixture["environments"][0]["orgs"][1]["vdcs"][0]["edgeGateways"][0]["nsxvFirewall"][0]["action"] = "reject\x1b[2J";
    CliSetup setup(fixture);
    TerminalRun t(
        {"--config", setup.settingsFile(), "migrate", "--source", kDemoSource, "--destination", kDemoDestination},
        setup.environment({"GATEWRIGHT_USERNAME=gw-cli", "GATEWRIGHT_PASSWORD=" + setup.password()}));
    EXPECT_EQ(t.finish(), 1) << t.output();
    const std::string& out = t.output();
    const auto line = out.find(R"([ERROR] the migration cannot be carried out, nothing was changed: )"
                               R"(firewall rule "allow-https-to-web": unknown action "reject\x1b[2J")");
    ASSERT_NE(line, std::string::npos) << out;
    const auto drawn = out.rfind("%] ", line);
    ASSERT_NE(drawn, std::string::npos) << out;
    const auto reset = out.find("\x1b[r", drawn);
    ASSERT_NE(reset, std::string::npos) << out;
    EXPECT_LT(reset, line);
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

// Names and messages from Cloud Director with escape sequences and control characters in
// them (a VDC, a provider gateway, an IP set, a task's error) arrive escaped in the log and
// on the progress line; none of them reaches the terminal as it is.
TEST(CliOnATerminal, TextFromServersArrivesEscaped) {
    const std::string vdc = "acme-vdc-\x1b[2J\x07t01";
    const std::string network = "ext-\x1b]0;owned\x07-de5";
    const std::string ipSet = "web\x1b[31m-servers";
    const std::string message = "NAT rule refused\x1b[5m\302\2331m\rover";
    Json fixture = demoFixture();
    for (auto& env : fixture["environments"]) {
        if (env["name"] == "de-5") {
            env["orgs"][1]["vdcs"][0]["name"] = vdc;
            // The provider gateway, and the edge gateway's uplink that names it.
            std::string text = env.dump();
            const std::string from = Json("ext-migration-de5").dump(), to = Json(network).dump();
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
            env = Json::parse(text);
        } else {
            env["orgs"][1]["vdcs"][0]["ipSets"][0]["name"] = ipSet;
        }
    }
    CliSetup setup(fixture);
    setup.sim().addFault({{"service", "de-5"},
                          {"method", "POST"},
                          {"path", "/nat/rules$"},
                          {"nth", 1},
                          {"action", "failTask"},
                          {"message", message}});
    TerminalRun t({"--config", setup.settingsFile(), "migrate", "--source", kDemoSource, "--destination",
                   "de-5/acme-corp/" + vdc + "/edge-gateway"},
                  setup.environment({"GATEWRIGHT_USERNAME=gw-cli", "GATEWRIGHT_PASSWORD=" + setup.password(),
                                     "LOGLEVEL=DEBUG"}));
    EXPECT_EQ(t.finish(), 1) << t.output();
    const std::string& out = t.output();

    // The log.
    EXPECT_THAT(out, HasSubstr(R"([INFO] Created firewall group web\x1b[31m-servers)"));
    EXPECT_THAT(out, HasSubstr(R"([DEBUG] Try to PUT network ext-\x1b]0;owned\x07-de5)"));
    EXPECT_THAT(out, HasSubstr(R"(number of edge gateways in VDC acme-vdc-\x1b[2J\x07t01)"));
    EXPECT_THAT(out, HasSubstr(R"(NAT rule refused\x1b[5m\u009b1m\rover)"));
    // The progress line.
    EXPECT_THAT(out, HasSubstr(R"(%] updating external network ext-\x1b]0;owned\x07-de5)"));
    EXPECT_THAT(out, HasSubstr(R"(%] retrieving edge gateways for VDC acme-vdc-\x1b[2J\x07t01)"));
    for (const std::string raw : {"\x1b[2J", "\x1b]0;", "\x07", "\x1b[31m", "\x1b[5m", "\xc2\x9b", "\rover"}) {
        EXPECT_EQ(out.find(raw), std::string::npos) << ::testing::PrintToString(raw);
    }
}

TEST(CliOnATerminal, APasswordFromTheEnvironmentIsWipedFromIt) {
    CliSetup setup(demoFixture());
    TerminalRun t({"--config", setup.settingsFile(), "environments"},
                  setup.environment({"GATEWRIGHT_PASSWORD=" + setup.password()}));
    // The user name is asked for after the password was taken from the environment.
    ASSERT_TRUE(t.waitFor("Username: ")) << t.output();
    std::ifstream in("/proc/" + std::to_string(t.pid()) + "/environ");
    const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(environ, HasSubstr("LOGLEVEL=INFO"));  // the block was read
    EXPECT_THAT(environ, Not(HasSubstr(setup.password())));
    t.type("gw-cli\n");
    EXPECT_EQ(t.finish(), 0) << t.output();
    EXPECT_THAT(t.output(), HasSubstr("de-5"));
}

// While it runs, the program's memory stays its own: no core file can be written, no other
// process of its user may read its memory or environment, and the private key given in
// the environment is gone from its environment block.
TEST(CliOnATerminal, KeepsItsSecretsFromCoreFilesPeersAndItsEnvironment) {
    const Json fixture = demoFixture();
    CliSetup setup(fixture);
    const std::string key = fixture.at("passwordManager").at("privateKey");
    const std::string settings = setup.writeSettings({.privateKey = false});
    // The sanitizer would turn core files off by itself: it is told not to, so that what
    // the limit shows is the program's own doing.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> environment =
        setup.environment({"GATEWRIGHT_TPM_PRIV_KEY=" + key, "GATEWRIGHT_PASSWORD=" + setup.password(),
                           std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? std::string(sanitizer) + ":" : "") +
                               "disable_coredump=0"});

    {
        TerminalRun t({"--config", settings, "environments"}, environment, true);
        // Asked once the service account was fetched with the key.
        ASSERT_TRUE(t.waitFor("Username: ")) << t.output();
        const std::string block = test::environmentBlock(t.pid());
        EXPECT_THAT(block, HasSubstr("LOGLEVEL=INFO"));  // the block was read
        EXPECT_THAT(block, Not(HasSubstr(key)));
        EXPECT_EQ(test::coreLimits(t.pid()), "0 0");
        EXPECT_FALSE(test::peerCanRead(t.pid()));
        t.type("gw-cli\n");
        EXPECT_EQ(t.finish(), 0) << t.output();
        EXPECT_THAT(t.output(), HasSubstr("de-5"));
    }

    // The same start for a program that does none of this: a peer reads it, and its core
    // limit is the one it was started with.
    test::TempDir dir;
    test::ChildProcess plain({"/bin/sleep", "30"}, environment, dir.path() + "/sleep.out",
                             test::ChildProcess::Ordinary);
    ASSERT_TRUE(plain.waitUntilStarted());
    EXPECT_TRUE(test::peerCanRead(plain.pid()));
    EXPECT_NE(test::coreLimits(plain.pid()), "0 0");
    EXPECT_THAT(test::environmentBlock(plain.pid()), HasSubstr(key));
}

}  // namespace
}  // namespace gw::cli::testing
