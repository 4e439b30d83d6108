// The firewall run against gatewright-sim: what it creates, the document it writes,
// its steps and progress, its log lines and the order of its requests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The destination ids feed normalisation. The source values are bare UUIDs, without the urn
// prefix, as they appear in the NSX-V request paths.
constexpr const char* kDestinationEdgeID = "urn:vcloud:gateway:b5000000-0000-4000-8000-000000000004";
constexpr const char* kDestinationVDCID = "urn:vcloud:vdc:b5000000-0000-4000-8000-000000000003";
constexpr const char* kSourceEdgeUUID = "a1000000-0000-4000-8000-000000000003";
constexpr const char* kSourceVDCUUID = "a1000000-0000-4000-8000-000000000002";

// Throws a runtime_error naming the file when it cannot be opened, so a missing golden file gives
// a clear failure.
Json readGolden(const std::string& name) {
    std::ifstream in(test::sourceDir() + "/tests/migration/golden/" + name);
    if (!in) throw std::runtime_error("cannot read golden file " + name);
    return Json::parse(in);
}

// Everything the tests inspect from one firewall run: its status, progress, log lines, final
// destination state and recorded requests.
struct FirewallRunResult {
    Status status;
    ProgressRecorder progress;
    std::vector<std::string> log;
    Json state;
    std::vector<Json> requests;
};

// Each call builds its own harness from fixture, so runs never share simulator state. The inner
// runFirewall call resolves to the four-argument run by its argument types.
void runFirewall(const Json& fixture, const std::map<std::string, std::string>& replacements, FirewallRunResult& out) {
    RunHarness h(fixture);
    const auto source = h.sourceEdge("vdc-v", "edge-v");
    const auto destination = h.destinationEdge("vdc-t", "edge-gateway");
    // Clearing after the two edge lookups keeps their reads out of out.requests, which then holds
    // only the run's requests.
    h.sim().clearRequests();
    LogCapture log;
    out.status = runFirewall(h.context("vdc-t", replacing(replacements)), source, destination, &out.progress);
    log.finish();
    // The log, state and requests are copied only after log.finish(), once the run has ended.
    out.log = log.lines();
    out.state = h.destinationState();
    out.requests = h.cloudDirectorRequests();
}

// Returns "METHOD path" for each write, in the order sent, without query or body.
std::vector<std::string> writesOf(const std::vector<Json>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        if (isWrite(r)) out.push_back(r.value("method", "") + " " + r.value("path", ""));
    }
    return out;
}

// One run on the common fixture, shared by the tests that look at it from different sides.
class FirewallRunOnFixture : public ::testing::Test {
protected:
    // The run happens once per suite, on the heap, and every test of the suite reads the same
    // result.
    static void SetUpTestSuite() {
        s_result = new FirewallRunResult;
        runFirewall(readFixture("runs.json"), {}, *s_result);
    }
    static void TearDownTestSuite() {
        delete s_result;
        s_result = nullptr;
    }
    // Each test stops at once with the run's own error message if the shared run failed, instead
    // of checking its data.
    void SetUp() override { ASSERT_TRUE(s_result->status.ok()) << s_result->status.error().message(); }

    static FirewallRunResult* s_result;
};
FirewallRunResult* FirewallRunOnFixture::s_result = nullptr;

TEST_F(FirewallRunOnFixture, CreatesWhatTheRulesNeedAndWritesTheRuleDocument) {
    const FirewallRunResult& r = *s_result;

    const Json want = readGolden("runs_firewall.json");
    const Json got = normalisedFirewallState(r.state, kDestinationEdgeID, kDestinationVDCID);
    // On mismatch, the JSON diff from golden to outcome is printed.
    EXPECT_TRUE(got == want) << "changes from the golden file to the outcome: " << Json::diff(want, got).dump(1);

    // Rules that allow anything, the destination's own included, are gone with a warning each;
    // rules that are not user rules are skipped with one.
    EXPECT_THAT(r.log, Contains("WARNING skipping FW rule 131076 edge-internal: not a user generated rule"));
    // The firewall run also reads the source NAT configuration and logs a skip for a NAT rule that
    // is not user generated.
    EXPECT_THAT(r.log, Contains("WARNING skipping NAT rule 196613: not a user generated rule"));
    EXPECT_THAT(r.log, Contains("WARNING skipping rule existing-allow-all: source: any, destination: any, protocol: "
                                "any, action: allow"));
    EXPECT_THAT(r.log, Contains("WARNING skipping rule anything-goes: source: any, destination: any, protocol: any, "
                                "action: allow"));
    // The two static groups are logged as they are created.
    EXPECT_THAT(r.log, Contains("DEBUG creating static group app-net"));
    EXPECT_THAT(r.log, Contains("DEBUG creating static group db-net"));
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "INFO Migration of firewall rules finished");
}

TEST_F(FirewallRunOnFixture, ReportsEveryStepAndEndsAtExactlyOne) {
    const FirewallRunResult& r = *s_result;

    // The progress display is shown exactly once for the whole run.
    EXPECT_EQ(r.progress.shows(), 1);
    EXPECT_EQ(r.progress.greeting(), "Please wait for the FW migration to finish...");
    EXPECT_THAT(r.progress.steps(), ElementsAreArray({
                                        "retrieving NSXV firewall rules",
                                        "getting NSXV org vdc networks",
                                        "converting NSXV FW rules",
                                        "creating app port profiles",
                                        "getting unique networks",
                                        "converting networks to org vdc networks",
                                        "creating org vdc networks",
                                        "converting NSXV IP sets to NSXT firewall groups",
                                        "extracting IP sets from NSXT rules",
                                        "creating firewall groups",
                                        "retrieving firewall rules from NSXT",
                                        "retrieving IP sets from NSXT",
                                        "retrieving Org VDC networks from NSXT",
                                        "retrieving NSXT app port profiles",
                                        "extracting static groups from NSXT rules",
                                        "creating static groups in NSXT",
                                        "retrieving static groups from NSXT",
                                        "converting rules to NSXT rules",
                                        "putting firewall rules to NSXT",
                                    }));
    // 4 profiles, 2 networks, 4 IP-set groups, 2 static groups.
    const std::vector<double> want = {0.05,  0.1125, 0.175, 0.2375, 0.3, 0.35, 0.425, 0.5,  0.55, 0.5875,
                                      0.625, 0.6625, 0.7,   0.75,   0.8, 0.85, 0.9,   0.95, 1.0};
    // One fraction per step, so the count must match the 19 steps above. Values are compared with
    // a 1e-9 tolerance because they are computed as doubles.
    ASSERT_EQ(r.progress.fractions().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(r.progress.fractions()[i], want[i], 1e-9) << i;
    EXPECT_EQ(r.progress.last(), 1.0);
}

TEST_F(FirewallRunOnFixture, ReadsTheSourceFirstAndCreatesInOrderBeforeTheOnePut) {
    const FirewallRunResult& r = *s_result;

    // The NSX-V reads use the short ids; all of them come before the first write.
    std::vector<std::string> sourceReads;
    // requests.size() means "no write seen yet". firstWrite is set only on the first write and
    // never moved after it.
    std::size_t firstWrite = r.requests.size();
    for (std::size_t i = 0; i < r.requests.size(); ++i) {
        if (isWrite(r.requests[i]) && firstWrite == r.requests.size()) firstWrite = i;
        // A source read at or after the first write fails the test, so all planning reads come
        // before any change.
        if (r.requests[i].value("service", "") == kSourceEnv) {
            EXPECT_LT(i, firstWrite) << "a source read after the first write";
            sourceReads.push_back(r.requests[i].value("path", ""));
        }
    }
    // The NSX-V paths use the short ids: the edge and VDC UUIDs without their urn prefix.
    EXPECT_THAT(sourceReads, Contains(std::string("/network/edges/") + kSourceEdgeUUID + "/firewall/config"));
    EXPECT_THAT(sourceReads, Contains(std::string("/network/edges/") + kSourceEdgeUUID + "/nat/config"));
    EXPECT_THAT(sourceReads, Contains(std::string("/network/services/ipset/scope/") + kSourceVDCUUID));

    const std::string profiles = "POST /cloudapi/1.0.0/applicationPortProfiles";
    const std::string networks = "POST /cloudapi/1.0.0/orgVdcNetworks";
    const std::string groups = "POST /cloudapi/1.0.0/firewallGroups";
    const std::string put = std::string("PUT /cloudapi/1.0.0/edgeGateways/") + kDestinationEdgeID + "/firewall/rules";
    // An exact order: four profiles, two networks, six groups (four IP-set groups, then two static
    // groups), and the rule document PUT once, last.
    EXPECT_THAT(writesOf(r.requests), ElementsAreArray({profiles, profiles, profiles, profiles, networks, networks,
                                                        groups, groups, groups, groups, groups, groups, put}));
}

TEST(FirewallRun, RenumberedAddressesChangeGroupsAndRulesAlike) {
    FirewallRunResult r;
    // One single address and one whole CIDR are renumbered.
    runFirewall(readFixture("runs.json"), {{"203.0.113.10", "203.0.113.105"}, {"198.51.100.0/28", "198.51.100.16/28"}},
                r);
    ASSERT_TRUE(r.status.ok()) << r.status.error().message();

    const Json fw = normalisedFirewallState(r.state, kDestinationEdgeID, kDestinationVDCID);
    std::map<std::string, Json> groups;
    // Groups are keyed by name. std::map::operator[] inserts a null for an absent name, so the
    // count check below reads before any insertion.
    for (const auto& g : fw["firewallGroups"]) groups[g["name"]] = g["ipAddresses"];
    // The group named after the old address is gone, and one named after the new address holds it.
    EXPECT_EQ(groups.count("203.0.113.10"), 0u);
    EXPECT_EQ(groups["203.0.113.105"], Json::array({"203.0.113.105"}));
    // An IP set keeps its name; a whole-text match replaces its entry.
    EXPECT_EQ(groups["office"], Json::array({"198.51.100.16/28"}));
    const Json& rules = fw["firewallRules"]["userDefinedRules"];
    // Five user rules are expected, so index 4 is the last one, public-web.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[4]["name"], "public-web");
    EXPECT_EQ(rules[4]["destinationFirewallGroups"], Json::array({"203.0.113.105"}));

    const auto steps = r.progress.steps();
    // The replacing step follows straight after the extraction, and appears only when there are
    // replacements (see the test below).
    const auto extracting = std::find(steps.begin(), steps.end(), "extracting IP sets from NSXT rules");
    ASSERT_NE(extracting, steps.end());
    EXPECT_EQ(*(extracting + 1), "replacing IPs in firewall rules and IP sets");
    EXPECT_EQ(r.progress.last(), 1.0);
}

TEST(FirewallRun, WithoutUserRulesStillMakesTheIPSetsAndTheNATProfilesAndRewritesTheDocument) {
    Json fixture = readFixture("runs.json");
    // Empties the source edge gateway's NSX-V firewall rule list; its IP sets and NAT rules stay.
    fixture["environments"][0]["orgs"][0]["vdcs"][0]["edgeGateways"][0]["nsxvFirewall"] = Json::array();
    FirewallRunResult r;
    runFirewall(fixture, {}, r);
    ASSERT_TRUE(r.status.ok()) << r.status.error().message();

    const Json fw = normalisedFirewallState(r.state, kDestinationEdgeID, kDestinationVDCID);
    std::vector<std::string> profiles, groups, rules;
    for (const auto& p : fw["applicationPortProfiles"]) profiles.push_back(p["name"]);
    for (const auto& g : fw["firewallGroups"]) groups.push_back(g["name"]);
    for (const auto& rule : fw["firewallRules"]["userDefinedRules"]) rules.push_back(rule["name"]);
    EXPECT_THAT(profiles, ElementsAreArray({"tcp_443"}));  // what the DNAT rule needs
    // The destination's existing set plus the source IP sets.
    EXPECT_THAT(groups, ElementsAreArray({"existing-set", "office", "web-servers"}));
    // Only the destination's pre-existing rule remains, since the source has no user rules.
    EXPECT_THAT(rules, ElementsAreArray({"existing-drop"}));
    EXPECT_EQ(fw["orgVdcNetworks"].size(), 1u);  // only the destination's own
    // The rule document is still PUT even with no user rules to add.
    EXPECT_THAT(writesOf(r.requests), Contains(HasSubstr("/firewall/rules")));
    // Without replacements, the replacing step does not appear.
    EXPECT_THAT(r.progress.steps(), Not(Contains("replacing IPs in firewall rules and IP sets")));
    EXPECT_EQ(r.progress.last(), 1.0);
}

// Cloud Director lists org VDC networks in pages of at most 32 and refuses a larger page.
// A destination VDC with 100 networks is read in such pages, and to its end: the run finds
// the networks it created among them and the groups that hold them.
TEST(FirewallRun, ReadsTheOrgVDCNetworksOfALargeVDCInPagesOfAtMost32) {
    Json fixture = readFixture("runs.json");
    Json& networks = fixture["environments"][1]["orgs"][0]["vdcs"][0]["networks"];
    // 100 ISOLATED networks, each with its own /24 gateway 10.200.i.1, added to the destination
    // VDC.
    for (int i = 0; i < 100; ++i) {
        networks.push_back({{"name", "tenant-net-" + std::to_string(i)},
                            {"networkType", "ISOLATED"},
                            {"subnets",
                             {{"values",
                               {{{"gateway", "10.200." + std::to_string(i) + ".1"},
                                 {"prefixLength", 24},
                                 {"ipRanges", {{"values", Json::array()}}}}}}}}});
    }
    FirewallRunResult r;
    runFirewall(fixture, {}, r);
    ASSERT_TRUE(r.status.ok()) << r.status.error().message();

    std::vector<int> sizes;
    for (const auto& request : r.requests) {
        if (request.value("service", "") != kDestinationEnv || request.value("method", "") != "GET" ||
            request.value("path", "") != "/cloudapi/1.0.0/orgVdcNetworks") {
            continue;
        }
        const std::string query = request.value("query", "");
        // The number after "pageSize=" (9 characters) is parsed by stoi, which stops at the next
        // '&'. The test fails if any list request lacks a page size.
        const std::size_t at = query.find("pageSize=");
        ASSERT_NE(at, std::string::npos) << query;
        sizes.push_back(std::stoi(query.substr(at + 9)));
        // Every page must be answered with 200; a page larger than 32 would be refused.
        EXPECT_EQ(request.value("status", 0), 200) << query;
    }
    // 101 networks before the run (planning) and 103 after it (the read-back): 4 pages each.
    EXPECT_EQ(sizes.size(), 8u);
    for (int size : sizes) EXPECT_THAT(size, ::testing::AllOf(::testing::Ge(1), ::testing::Le(32)));
    const Json fw = normalisedFirewallState(r.state, kDestinationEdgeID, kDestinationVDCID);
    // Even with the large VDC, the rules match the golden file, so the created networks were found
    // on the later pages.
    EXPECT_EQ(fw["firewallRules"], readGolden("runs_firewall.json")["firewallRules"]);
}

TEST(FirewallRun, ShortIDsKeepIDsWithoutTheirPrefix) {
    // Only the exact lowercase "urn:vcloud:gateway:" prefix is removed. An id without it, or with
    // another prefix, comes back unchanged.
    EXPECT_EQ(edgeShortID("urn:vcloud:gateway:abc-1"), "abc-1");
    EXPECT_EQ(edgeShortID("abc-1"), "abc-1");
    EXPECT_EQ(edgeShortID("urn:vcloud:vdc:abc-1"), "urn:vcloud:vdc:abc-1");
    // vdcShortID works the same way with "urn:vcloud:vdc:", and is case sensitive.
    EXPECT_EQ(vdcShortID("urn:vcloud:vdc:abc-2"), "abc-2");
    EXPECT_EQ(vdcShortID("URN:vcloud:vdc:abc-2"), "URN:vcloud:vdc:abc-2");
}

TEST(FirewallRun, FillReplacementsKeepsOnlyChosenRows) {
    const Renumbering renumbering = {
        {"203.0.113.10", "198.51.100.1"}, {"203.0.113.11", ""}, {"203.0.113.12", "198.51.100.1"}};
    const std::map<std::string, std::string> want = {{"203.0.113.10", "198.51.100.1"},
                                                     {"203.0.113.12", "198.51.100.1"}};
    // Only rows with a non-empty choice become replacements, and two addresses may map to the same
    // new address.
    EXPECT_EQ(replacementMap(readdressed(renumbering)), want);
    EXPECT_TRUE(replacementMap({}).empty());
    // Rows with an empty choice are the kept addresses, returned as parsed IPs.
    EXPECT_EQ(keptAddresses(readdressed(renumbering)), std::vector<net::IP>{*net::IP::parse("203.0.113.11")});
}

}  // namespace
}  // namespace gw::migration::testing
