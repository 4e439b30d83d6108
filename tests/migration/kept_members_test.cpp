// "Migrate Both" against gatewright-sim with fixtures full of members the program does
// not model (at every depth, with nulls, empty values and numbers of every form): each
// update (the provider gateways, the edge gateway, the firewall rule document) sends
// back what the server answered, compared member by member with the answer, except
// where the run means to change something: the allocated address ranges and the
// rules it adds. A later read answers the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/json.h"
#include "run_harness.h"
#include "vcd/edgegateway_ips.h"
#include "vcd/operations.h"
#include "vcdapi/session.h"
#include "vcdapi/url.h"

namespace gw::migration::testing {
namespace {

// The documents as sent, with member order and number texts as they are.
using Wire = gw::json::Json;

Wire parseWire(const std::string& text) {
    auto parsed = Wire::parse(text);
    if (!parsed) throw std::runtime_error("not JSON: " + parsed.error().message());
    return std::move(parsed).value();
}

const Wire& member(const Wire& object, const char* key) {
    static const Wire kNull;
    const Wire* found = object.find(key);
    return found ? *found : kNull;
}

// What the destination answers for a GET of `path` (under /cloudapi/).
Wire answer(vcd::Client& client, const std::string& path) {
    auto session = vcd::detail::session(client);
    if (!session) throw std::runtime_error(session.error().message());
    auto url = (*session)->cloudApiUrl(path);
    if (!url) throw std::runtime_error(url.error().message());
    auto body = (*session)->getBody(*url);
    if (!body) throw std::runtime_error("GET " + path + ": " + body.error().message());
    return parseWire(*body);
}

std::string edgePath(const std::string& id) { return "1.0.0/edgeGateways/" + vcdapi::encodePathSegment(id); }
std::string rulesPath(const std::string& edgeID) { return edgePath(edgeID) + "/firewall/rules"; }
std::string networkPath(const std::string& id) { return "1.0.0/externalNetworks/" + vcdapi::encodePathSegment(id); }

// The member paths at which `b` differs from `a`: a value of another kind or text, an
// object whose member names or their order differ, an array of another length.
void differences(const Wire& a, const Wire& b, const std::string& path, std::vector<std::string>& out) {
    if (a.kind() != b.kind()) {
        out.push_back(path);
    } else if (a.isObject()) {
        const auto& am = a.objectValue();
        const auto& bm = b.objectValue();
        const bool sameNames = std::equal(am.begin(), am.end(), bm.begin(), bm.end(),
                                          [](const auto& x, const auto& y) { return x.first == y.first; });
        if (!sameNames) {
            out.push_back(path);
            return;
        }
        for (std::size_t i = 0; i < am.size(); ++i) {
            differences(am[i].second, bm[i].second, path.empty() ? am[i].first : path + "." + am[i].first, out);
        }
    } else if (a.isArray()) {
        if (a.arrayValue().size() != b.arrayValue().size()) {
            out.push_back(path);
            return;
        }
        for (std::size_t i = 0; i < a.arrayValue().size(); ++i) {
            differences(a.arrayValue()[i], b.arrayValue()[i], path + "[" + std::to_string(i) + "]", out);
        }
    } else if (!(a == b)) {
        out.push_back(path);
    }
}

std::vector<std::string> differences(const Wire& a, const Wire& b) {
    std::vector<std::string> out;
    differences(a, b, "", out);
    return out;
}

// The value at a path that `differences` gave, e.g. "edgeGatewayUplinks[1].subnets.values".
const Wire& at(const Wire& root, const std::string& path) {
    const Wire* node = &root;
    std::size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '.') ++pos;
        if (path[pos] == '[') {
            const std::size_t end = path.find(']', pos);
            node = &node->arrayValue().at(std::stoul(path.substr(pos + 1, end - pos - 1)));
            pos = end + 1;
        } else {
            const std::size_t end = path.find_first_of(".[", pos);
            node = &member(*node, path.substr(pos, end - pos).c_str());
            pos = end == std::string::npos ? path.size() : end;
        }
    }
    return *node;
}

std::vector<std::string> names(const Wire& object) {
    std::vector<std::string> out;
    for (const auto& m : object.objectValue()) out.push_back(m.first);
    return out;
}

// The keys of a record the program builds, in the order it writes them.
const std::vector<std::string> kRangeKeys{"startAddress", "endAddress"};
const std::vector<std::string> kRuleKeys{"id",
                                         "name",
                                         "description",
                                         "sourceFirewallGroups",
                                         "destinationFirewallGroups",
                                         "applicationPortProfiles",
                                         "ipProtocol",
                                         "action",
                                         "actionValue",
                                         "direction",
                                         "logging",
                                         "networkContextProfiles",
                                         "enabled",
                                         "version",
                                         "comments"};

// True when the object's member names all come from `table`, in its order.
bool writtenAsBuilt(const Wire& object, const std::vector<std::string>& table) {
    auto next = table.begin();
    for (const auto& name : names(object)) {
        next = std::find(next, table.end(), name);
        if (next == table.end()) return false;
        ++next;
    }
    return true;
}

// The allocation changes the ranges of a subnet and nothing else; the ranges received
// are sent unchanged (the addresses added touch none of them), the new ones as built.
void expectOnlyRangesChanged(const Wire& received, const Wire& sent, const std::string& what) {
    const auto changed = differences(received, sent);
    EXPECT_FALSE(changed.empty()) << what << " was sent unchanged";
    for (const std::string& path : changed) {
        ASSERT_TRUE(path.ends_with(".ipRanges.values")) << what << " changed at " << path;
        const Wire& before = at(received, path);
        const Wire& after = at(sent, path);
        for (const Wire& range : before.arrayValue()) {
            EXPECT_NE(std::find(after.arrayValue().begin(), after.arrayValue().end(), range), after.arrayValue().end())
                << what << ": the range " << range.dump() << " at " << path << " was not sent back as received";
        }
        for (const Wire& range : after.arrayValue()) {
            const bool old =
                std::find(before.arrayValue().begin(), before.arrayValue().end(), range) != before.arrayValue().end();
            if (!old) {
                EXPECT_EQ(names(range), kRangeKeys) << what << ": new range " << range.dump();
            }
        }
    }
}

// One fixture and the edge gateways the run goes between.
struct Scenario {
    const char* name;
    Json (*fixture)();
    const char* sourceVDC;
    const char* sourceEdge;
    const char* destinationVDC;
    std::vector<std::string> droppedRules;  // the destination's rules that allow anything
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

Json demoFixture() {
    std::ifstream in(test::sourceDir() + "/sim/fixtures/demo.json");
    Json fixture = Json::parse(in);
    fixture["settings"]["taskDurationMs"] = 0;
    return fixture;
}

Json runsFixture() { return readFixture("runs.json"); }

const Scenario kScenarios[] = {
    {"Demo", demoFixture, "acme-vdc-01", "acme-edge-01", "acme-vdc-t01", {}},
    {"Runs", runsFixture, "vdc-v", "edge-v", "vdc-t", {"existing-allow-all"}},
};

// What the destination answered before the run, what the run sent, what it answers after.
struct Outcome {
    Status firewall;
    Status nat;
    std::string edgeID;
    Wire edgeBefore, edgeAfter;
    Wire rulesBefore, rulesAfter;
    std::map<std::string, Wire> networksBefore, networksAfter;  // by id
    std::vector<std::pair<std::string, Wire>> puts;             // path and body, in order
};

Outcome migrateBoth(const Scenario& s) {
    Outcome o;
    RunHarness h(s.fixture());
    const auto source = h.sourceEdge(s.sourceVDC, s.sourceEdge);
    const auto destination = h.destinationEdge(s.destinationVDC, "edge-gateway");
    o.edgeID = destination.ID;
    vcd::Client& client = h.destination();
    const auto networkIDs = [&] {
        std::vector<std::string> ids;
        const Wire listing = answer(client, "1.0.0/externalNetworks");
        for (const Wire& n : member(listing, "values").arrayValue()) {
            ids.push_back(member(n, "id").stringValue());
        }
        return ids;
    }();

    // The options page: every public address of the source keeps its number.
    std::vector<RenumberRow> form;
    for (const auto& address : vcd::GetEdgeGWPublicIPs(source)) form.push_back({address, ""});
    const RunContext ctx = h.context(s.destinationVDC, Renumbering(form));
    h.sim().clearRequests();
    LogCapture log;
    ProgressRecorder firewallProgress, natProgress;

    // Each run reads what it updates when it starts: the firewall run the rule document,
    // the NAT run the provider gateways and the edge gateway (whose count of networks
    // the firewall run changes).
    o.rulesBefore = answer(client, rulesPath(o.edgeID));
    o.firewall = runFirewall(ctx, source, destination, &firewallProgress);
    o.edgeBefore = answer(client, edgePath(o.edgeID));
    for (const auto& id : networkIDs) o.networksBefore[id] = answer(client, networkPath(id));
    if (o.firewall.ok()) o.nat = runNAT(ctx, source, destination, &natProgress);
    log.finish();
    for (const auto& r : h.cloudDirectorRequests()) {
        if (r.value("method", "") == "PUT") o.puts.emplace_back(r.value("path", ""), parseWire(r.value("body", "")));
    }

    o.edgeAfter = answer(client, edgePath(o.edgeID));
    o.rulesAfter = answer(client, rulesPath(o.edgeID));
    for (const auto& id : networkIDs) o.networksAfter[id] = answer(client, networkPath(id));
    return o;
}

class KeptMembers : public ::testing::TestWithParam<Scenario> {
protected:
    static void SetUpTestSuite() {
        s_outcomes = new std::map<std::string, Outcome>;
        for (const Scenario& s : kScenarios) (*s_outcomes)[s.name] = migrateBoth(s);
    }
    static void TearDownTestSuite() {
        delete s_outcomes;
        s_outcomes = nullptr;
    }
    void SetUp() override {
        const Outcome& o = outcome();
        ASSERT_TRUE(o.firewall.ok()) << o.firewall.error().message();
        ASSERT_TRUE(o.nat.ok()) << o.nat.error().message();
    }

    const Outcome& outcome() const { return s_outcomes->at(GetParam().name); }
    // The bodies of the PUTs to `path`.
    std::vector<Wire> putsTo(const std::string& path) const {
        std::vector<Wire> out;
        for (const auto& [p, body] : outcome().puts) {
            if (p == path) out.push_back(body);
        }
        return out;
    }

    static std::map<std::string, Outcome>* s_outcomes;
};
std::map<std::string, Outcome>* KeptMembers::s_outcomes = nullptr;

TEST_P(KeptMembers, EdgeGatewayIsSentBackWithOnlyTheAllocatedRangesChanged) {
    const Outcome& o = outcome();
    const auto puts = putsTo("/cloudapi/" + edgePath(o.edgeID));
    ASSERT_EQ(puts.size(), 1u);
    expectOnlyRangesChanged(o.edgeBefore, puts[0], "the edge gateway");
    // Stored as sent; the service counts the addresses of each subnet anew.
    for (const std::string& path : differences(puts[0], o.edgeAfter)) {
        EXPECT_TRUE(path.ends_with(".totalIpCount")) << "the stored edge gateway differs at " << path;
    }
}

TEST_P(KeptMembers, ProviderGatewaysAreSentBackWithOnlyTheAllocatedRangesChanged) {
    const Outcome& o = outcome();
    std::size_t updated = 0;
    for (const auto& [id, before] : o.networksBefore) {
        const auto puts = putsTo("/cloudapi/" + networkPath(id));
        ASSERT_LE(puts.size(), 1u) << id;
        if (puts.empty()) {
            EXPECT_TRUE(differences(before, o.networksAfter.at(id)).empty()) << id << " changed without an update";
            continue;
        }
        ++updated;
        expectOnlyRangesChanged(before, puts[0], "provider gateway " + id);
        EXPECT_TRUE(differences(puts[0], o.networksAfter.at(id)).empty()) << id;
    }
    EXPECT_EQ(updated, 1u);
}

TEST_P(KeptMembers, RuleDocumentIsSentBackWithTheNewRulesAppended) {
    const Outcome& o = outcome();
    const auto puts = putsTo("/cloudapi/" + rulesPath(o.edgeID));
    ASSERT_EQ(puts.size(), 1u);
    const Wire& sent = puts[0];
    EXPECT_EQ(differences(o.rulesBefore, sent), std::vector<std::string>{"userDefinedRules"});

    // The destination's own rules, less those that allow anything, unchanged and in order;
    // then the converted ones, as built.
    std::vector<Wire> kept;
    for (const Wire& rule : member(o.rulesBefore, "userDefinedRules").arrayValue()) {
        const auto& dropped = GetParam().droppedRules;
        if (std::find(dropped.begin(), dropped.end(), member(rule, "name").stringValue()) == dropped.end()) {
            kept.push_back(rule);
        }
    }
    const auto& rules = member(sent, "userDefinedRules").arrayValue();
    ASSERT_GT(rules.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(differences(kept[i], rules[i]), std::vector<std::string>{}) << "existing rule " << i;
    }
    for (std::size_t i = kept.size(); i < rules.size(); ++i) {
        EXPECT_TRUE(writtenAsBuilt(rules[i], kRuleKeys)) << "new rule " << rules[i].dump();
    }

    // A later read answers what was sent, with the ids the service gave the new rules.
    for (const std::string& path : differences(sent, o.rulesAfter)) {
        EXPECT_TRUE(path.starts_with("userDefinedRules[")) << "the stored document differs at " << path;
    }
    EXPECT_EQ(member(o.rulesAfter, "userDefinedRules").arrayValue().size(), rules.size());
}

// The fixtures hold what the comparisons are about, so that none of them passes for want of it.
TEST_P(KeptMembers, FixtureHoldsMembersTheProgramDoesNotModel) {
    const Outcome& o = outcome();
    const std::string edge = o.edgeBefore.dump();
    const std::string rules = o.rulesBefore.dump();
    for (const char* text : {"\"x-test-range-label\"", "\"x-test-subnet-source\"", "\"x-test-edge-tags\"",
                             "\"edgeClusterConfig\"", "\"dnsSuffix\":null", "\"backingType\""}) {
        EXPECT_NE(edge.find(text), std::string::npos) << text;
    }
    for (const char* text : {"\"x-test-document-etag\"", "\"version\":{\"version\":"}) {
        EXPECT_NE(rules.find(text), std::string::npos) << text;
    }
    bool providerMeta = false;
    for (const auto& [id, network] : o.networksBefore) {
        providerMeta = providerMeta || network.dump().find("\"x-test-provider-meta\"") != std::string::npos;
    }
    EXPECT_TRUE(providerMeta);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, KeptMembers, ::testing::ValuesIn(kScenarios),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace gw::migration::testing
