// Undo against gatewright-sim: a run made by hand of every kind of write, each through a
// journal, is undone after it ran clean, after it stopped at a fault on each kind of write
// and after it died with its journal cut; the destination's state is compared with the
// state before the run (ids aside). An undo refuses when the destination changed since
// and names the change; --force goes on.

#include "migration/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <type_traits>

#include "json/codec.h"
#include "migration/journal.h"
#include "model/schema.h"
#include "run_harness.h"
#include "vcd/endpoints.h"

namespace gw::migration::testing {
namespace {

using ::testing::HasSubstr;

// The destination's VDC, edge gateway and organisation in the fixture; every hand-made write
// targets these.
const char* const kVdc = "urn:vcloud:vdc:b5000000-0000-4000-8000-000000000003";
const char* const kEdge = "urn:vcloud:gateway:b5000000-0000-4000-8000-000000000004";
const char* const kOrg = "urn:vcloud:org:b5000000-0000-4000-8000-000000000002";
const std::string kApi = "/cloudapi/1.0.0";

// The id of the first item named `name`, or "" when the listing failed or nothing bears that name.
template <class T>
std::string idNamed(const Result<std::vector<T>>& items, const std::string& name) {
    if (!items) return "";
    for (const auto& item : *items) {
        if (item.Name == name) return item.ID;
    }
    return "";
}

// Each CloudAPI request of the destination since the log was last cleared is an operation
// that the endpoint table holds, and so one that Cloud Director publishes.
void expectOnlyPublishedOperations(const std::vector<Json>& requests) {
    // Only requests of the destination to a /cloudapi/ path are checked; the count must end above
    // zero so that an empty or unrelated log cannot pass unchecked.
    int cloudApi = 0;
    for (const auto& r : requests) {
        const std::string path = r.value("path", "");
        if (r.value("service", "") != kDestinationEnv || !path.starts_with("/cloudapi/")) continue;
        ++cloudApi;
        // A path the endpoint table does not recognise, or a method it does not allow for the
        // resource, fails the expectation and is named in its message.
        const auto where = vcd::recognise(path);
        EXPECT_TRUE(where && vcd::allows(where->resource, r.value("method", "")))
            << r.value("method", "") << " " << path;
    }
    EXPECT_GT(cloudApi, 0);
}

// A run of every kind of write the migration makes, each announced to the journal.
class HandMadeRun {
public:
    // The plan is marked as both a firewall and a NAT run and handed to the journal before any
    // write is announced.
    HandMadeRun(vcd::Client& client, Journal& journal) : m_client(client), m_journal(journal) {
        m_plan.firewall = m_plan.nat = true;
        m_journal.planned(m_plan);
    }

    Status run() {
        // The order matters: the static group needs the network's id and the rule needs the IP
        // set's id, both kept by earlier steps, and the edge gateway's new address is the one the
        // NAT rules use.
        for (auto step :
             {&HandMadeRun::profile, &HandMadeRun::network, &HandMadeRun::ipSet, &HandMadeRun::staticGroup,
              &HandMadeRun::rules, &HandMadeRun::externalNetwork, &HandMadeRun::edgeGateway, &HandMadeRun::natRules}) {
            // The first failing step ends the journal with its status and stops the run, so later
            // steps are neither announced nor sent.
            if (auto status = (this->*step)(); !status) {
                m_journal.finished(m_plan, status);
                return status;
            }
        }
        // A default Status is success, as write() also relies on, so the journal's end records a
        // run that finished.
        m_journal.finished(m_plan, {});
        return {};
    }

    // A tenant-scoped port profile for TCP 8443 in the destination VDC; as a create it has no
    // previous body.
    Status profile() {
        model::ApplicationPortProfile p;
        p.Name = "journal-8443";
        p.Scope = "TENANT";
        p.ContextEntityID = kVdc;
        p.OrgRef = model::NameID{"Tenant", kOrg};
        p.ApplicationPorts.push_back({"", "TCP", json::List<std::string>{"8443"}});
        return write(ObjectKind::PortProfile, Action::Create, p.Name, "POST", kApi + "/applicationPortProfiles",
                     json::encode(p), "", [&] { return m_client.CreateAppPortProfile(p); });
    }

    Status network() {
        model::NetworkGroup n;
        n.Name = "journal-net";
        n.NetworkType = "NAT_ROUTED";
        n.OwnerRef = model::NameID{"vdc-t", kVdc};
        n.Connection.RouterRef = model::NameID{"edge-gateway", kEdge};
        model::Subnet subnet;
        subnet.Gateway = "10.20.0.1";
        subnet.PrefixLength = 24;
        subnet.IPRanges.Values.push_back({*net::IP::parse("10.20.0.10"), *net::IP::parse("10.20.0.20")});
        n.Subnets.Values.push_back(subnet);
        return write(ObjectKind::Network, Action::Create, n.Name, "POST", kApi + "/orgVdcNetworks", json::encode(n), "",
                     [&] { return keep(m_client.CreateOrgVDCNetwork(n), m_networkID); });
    }

    Status ipSet() {
        model::FirewallGroup g;
        g.Name = "journal-set";
        g.OwnerRef = model::NameID{"edge-gateway", kEdge};
        g.TypeValue = "IP_SET";
        g.IPAddresses.push_back("10.1.1.1");
        return write(ObjectKind::IPSetGroup, Action::Create, g.Name, "POST", kApi + "/firewallGroups", json::encode(g),
                     "", [&] { return keep(m_client.CreateNewFirewallGroup(g), m_setID); });
    }

    // Its one member is the network made before, named by the id network() kept.
    Status staticGroup() {
        model::FirewallGroup g;
        g.Name = "journal-static";
        g.OwnerRef = model::NameID{"edge-gateway", kEdge};
        g.TypeValue = "STATIC_MEMBERS";
        g.Members.push_back(model::NameID{"journal-net", m_networkID});
        return write(ObjectKind::StaticGroup, Action::Create, g.Name, "POST", kApi + "/firewallGroups", json::encode(g),
                     "", [&] { return m_client.CreateNewFirewallGroup(g); });
    }

    // A change of the whole rule document: the document as read goes to the journal as the
    // previous state, and the new one adds one ALLOW rule sourced from the IP set. A failed read
    // returns before anything is announced.
    Status rules() {
        auto current = m_client.GetFirewallRules(kEdge);
        if (!current) return current.error();
        const std::string previous = json::encode(*current);
        model::FirewallRules next = *current;
        model::Rule rule;
        rule.Name = "journal-rule";
        rule.Action = "ALLOW";
        rule.ActionValue = "ALLOW";
        rule.Direction = "IN_OUT";
        rule.IPProtocol = "IPV4_IPV6";
        rule.Enabled = true;
        rule.SourceFirewallGroups.push_back(model::NameID{"journal-set", m_setID});
        next.UserDefinedRules.push_back(rule);
        return write(ObjectKind::FirewallRule, Action::Change, "rule document", "PUT",
                     kApi + "/edgeGateways/" + kEdge + "/firewall/rules", json::encode(next), previous,
                     [&] { return m_client.PutFirewallRules(next, kEdge); });
    }

    Status externalNetwork() {
        auto networks = m_client.GetExternalNetworks();
        if (!networks) return networks.error();
        model::ExternalNetwork network = networks->at(0);
        const std::string previous = json::encode(network);
        network.Subnets.Values[0].IPRanges.Values.push_back(
            {*net::IP::parse("203.0.113.130"), *net::IP::parse("203.0.113.130")});
        return write(ObjectKind::Allocation, Action::Change, network.Name, "PUT",
                     kApi + "/externalNetworks/" + network.ID, json::encode(network), previous,
                     [&] { return m_client.PutExternalNetwork(network); });
    }

    Status edgeGateway() {
        auto edges = m_client.GetEdgeGatewaysForVDC(model::VDCRecord{.Name = "vdc-t", .ID = kVdc});
        if (!edges) return edges.error();
        model::EdgeGateway edge = edges->at("edge-gateway");
        const std::string previous = json::encode(edge);
        edge.EdgeGatewayUplinks[0].Subnets.Values[0].IPRanges.Values.push_back(
            {*net::IP::parse("203.0.113.105"), *net::IP::parse("203.0.113.105")});
        return write(ObjectKind::Allocation, Action::Change, edge.Name, "PUT", kApi + "/edgeGateways/" + kEdge,
                     json::encode(edge), previous, [&] { return m_client.PutEdgeGateway(edge); });
    }

    // Static so that the refusal test can rebuild a rule with the same name and another internal
    // address.
    static model::NSXTEdgeNatRule natRule(const std::string& name, const std::string& internal) {
        model::NSXTEdgeNatRule rule;
        rule.Name = name;
        rule.RuleType = "DNAT";
        rule.ExternalAddresses = "203.0.113.105";
        rule.InternalAddresses = internal;
        return rule;
    }

    Status natRules() {
        for (const auto& rule : {natRule("journal-dnat-1", "10.20.0.10"), natRule("journal-dnat-2", "10.20.0.11")}) {
            // Their create gives no id: the journal has none, undo finds them by name.
            if (auto status = write(ObjectKind::NATRule, Action::Create, rule.Name, "POST",
                                    kApi + "/edgeGateways/" + kEdge + "/nat/rules", json::encode(rule), "",
                                    [&] { return m_client.CreateNSXTNATRule(rule, kEdge); });
                !status) {
                return status;
            }
        }
        return {};
    }

private:
    // A create's id as its task named it, kept in `id` as well.
    static Result<std::string> keep(Result<std::string> created, std::string& id) {
        if (created) id = *created;
        return created;
    }

    // One write announced to the journal; a create's id (from its task) goes with its after.
    template <class Send>
    Status write(ObjectKind kind, Action action, const std::string& name, const std::string& method,
                 const std::string& path, const std::string& body, const std::string& previous, Send send) {
        // Each write adds one Pending plan item, and the Write refers to it by index: the profile
        // is item 0, the static group item 3 and the second NAT rule item 8, nine in all.
        m_plan.items.push_back(PlanItem{kind, action, name, "", "", Outcome::Pending});
        const Write w{method, path, {m_plan.items.size() - 1}, previous, body};
        // The announcement comes before the request; if the journal cannot keep it, nothing is
        // sent and the journal's status is returned.
        if (auto kept = m_journal.before(m_plan, w); !kept) return kept;
        auto sent = send();
        Status status;
        // A PUT's send gives a Status, a create's a Result with the id from its task; a create's
        // id is written into its plan item before the after entry.
        if constexpr (std::is_same_v<decltype(sent), Status>) {
            status = sent;
        } else if (!sent) {
            status = sent.error();
        } else {
            m_plan.items.back().id = *sent;
        }
        // The outcome is set before after(), so the entry written records whether the write
        // succeeded.
        m_plan.items.back().outcome = status ? Outcome::Done : Outcome::Failed;
        m_journal.after(m_plan, w, status);
        return status;
    }

    vcd::Client& m_client;
    Journal& m_journal;
    Plan m_plan;
    std::string m_networkID;
    std::string m_setID;
};

// One simulator serves the whole suite; SetUp clears faults, makes tasks end at once and snapshots
// the destination, so each test compares with the state at its own start, which any earlier test's
// leftovers would shift.
class UndoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_harness = new RunHarness(readFixture("runs.json")); }
    static void TearDownTestSuite() {
        delete s_harness;
        s_harness = nullptr;
    }

    void SetUp() override {
        h().sim().clearFaults();
        h().sim().setTaskDuration(0);
        m_before = undoComparable(h().destinationState());
    }

    static RunHarness& h() { return *s_harness; }
    vcd::Client& client() { return h().destination(); }

    // `undoes` holds the path of the journal an undo reverses, and stays empty for a run.
    JournalHeader header(std::vector<std::string> runs, std::string undoes = "") const {
        JournalHeader hd;
        hd.operatorName = "alice";
        hd.serviceAccount = "svc-gatewright";
        hd.program = "undo_test";
        hd.sourceEdge = {"edge-v", "urn:vcloud:gateway:a1000000-0000-4000-8000-000000000003"};
        hd.destinationEdge = {"edge-gateway", kEdge};
        hd.destinationVDCID = kVdc;
        hd.runs = std::move(runs);
        hd.undoes = std::move(undoes);
        return hd;
    }

    // Runs the hand-made run with its journal; returns the journal's path.
    std::string journaledRun(Status* result = nullptr) {
        auto journal = Journal::create(header({"firewall", "nat"}), m_state.path(), std::chrono::system_clock::now());
        if (!journal) throw std::runtime_error(journal.error().message());
        const Status status = HandMadeRun(client(), **journal).run();
        if (result) *result = status;
        return (*journal)->path();
    }

    // A journal that cannot be read returns its error before any undo journal is created;
    // otherwise the undo gets a journal of its own whose header names the path it undoes.
    Status undo(const std::string& path, bool force, std::string* undoJournal = nullptr) {
        auto run = readJournal(path);
        if (!run) return run.error();
        auto journal = Journal::create(header({"undo"}, path), m_state.path(), std::chrono::system_clock::now());
        if (!journal) return journal.error();
        if (undoJournal) *undoJournal = (*journal)->path();
        return undoRun(client(), *run, force, journal->get());
    }

    inline static RunHarness* s_harness = nullptr;
    // Each test's journals go into its own temporary directory.
    test::TempDir m_state;
    Json m_before;
};

TEST_F(UndoTest, ACleanRunIsUndoneAndTheUndoKeepsItsOwnJournal) {
    Status ran;
    const std::string path = journaledRun(&ran);
    ASSERT_TRUE(ran.ok()) << ran.error().message();
    // The run must have changed the destination, or the comparison after the undo would prove
    // nothing.
    ASSERT_NE(undoComparable(h().destinationState()), m_before);

    std::string undoJournal;
    // Cleared so that only the undo's requests are checked.
    h().sim().clearRequests();
    const Status undone = undo(path, false, &undoJournal);
    ASSERT_TRUE(undone.ok()) << (undone.ok() ? "" : undone.error().message());
    expectOnlyPublishedOperations(h().cloudDirectorRequests());
    EXPECT_EQ(undoComparable(h().destinationState()), m_before);

    // The undo's journal: the NAT rules deleted first, the profile last, every step done.
    auto record = readJournal(undoJournal);
    ASSERT_TRUE(record.ok()) << record.error().message();
    EXPECT_EQ(record->header.undoes, path);
    // Nine writes, as many as the items of the run's plan.
    ASSERT_EQ(record->writes.size(), 9u);
    EXPECT_EQ(record->writes.front().method, "DELETE");
    EXPECT_THAT(record->writes.front().path, HasSubstr("/nat/rules/"));
    EXPECT_THAT(record->writes.back().path, HasSubstr("/applicationPortProfiles/"));
    for (const auto& w : record->writes) EXPECT_TRUE(w.ok) << w.path;
    // ... which is not undone in turn.
    const Status again = undo(undoJournal, false);
    ASSERT_FALSE(again.ok());
    EXPECT_THAT(again.error().message(), HasSubstr("journal of an undo"));
}

TEST_F(UndoTest, ARunStoppedAtEachKindOfWriteIsUndone) {
    const struct {
        const char* write;
        const char* method;
        const char* path;
        int nth;
    } cases[] = {
        {"profile creation", "POST", "^/cloudapi/1\\.0\\.0/applicationPortProfiles$", 1},
        {"network creation", "POST", "^/cloudapi/1\\.0\\.0/orgVdcNetworks$", 1},
        {"IP set creation", "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 1},
        {"static group creation", "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 2},
        {"rule document PUT", "PUT", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/firewall/rules$", 1},
        {"external network PUT", "PUT", "^/cloudapi/1\\.0\\.0/externalNetworks/", 1},
        {"edge gateway PUT", "PUT", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$", 1},
        {"second NAT rule", "POST", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/nat/rules$", 2},
    };
    // Each case fails the nth request matching method and path with a 400 whose message names the
    // write; nth is 2 for the static group because the IP set's create is the first POST to
    // /firewallGroups, and 2 for the second NAT rule.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.write);
        h().sim().addFault({{"service", kDestinationEnv},
                            {"method", c.method},
                            {"path", c.path},
                            {"nth", c.nth},
                            {"action", "status"},
                            {"status", 400},
                            {"body",
                             {{"minorErrorCode", "BAD_REQUEST"},
                              {"message", std::string("simulated failure of ") + c.write},
                              {"majorErrorCode", 400},
                              {"stackTrace", ""}}}});
        Status ran;
        const std::string path = journaledRun(&ran);
        // Faults are cleared before the undo, so its own requests are not failed.
        h().sim().clearFaults();
        ASSERT_FALSE(ran.ok());
        // The run's error must carry the fault body's message, which ends with the write's name.
        EXPECT_THAT(ran.error().message(), HasSubstr(c.write));
        h().sim().clearRequests();
        const Status undone = undo(path, false);
        ASSERT_TRUE(undone.ok()) << undone.error().message();
        expectOnlyPublishedOperations(h().cloudDirectorRequests());
        // Whatever the run made before the fault is removed again: in the static group case, the
        // profile, the network and the IP set.
        EXPECT_EQ(undoComparable(h().destinationState()), m_before);
    }
}

TEST_F(UndoTest, ARunThatDiedWithItsJournalCutIsUndone) {
    const std::string path = journaledRun();
    // The run died while the last NAT rule's create was out: its after entry is half
    // written, and no end entry follows.
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // The journal ends with a newline; searching back from size - 2 skips it, so endLine is the
    // first byte of the last line, the end entry, and afterLine the first byte of the line before
    // it, the last NAT rule's after entry.
    const std::size_t endLine = text.rfind('\n', text.size() - 2) + 1;
    const std::size_t afterLine = text.rfind('\n', endLine - 2) + 1;
    // The file is cut halfway through that after entry: for an entry of 80 bytes with its newline,
    // 40 of them stay.
    std::filesystem::resize_file(path, afterLine + (endLine - afterLine) / 2);

    auto run = readJournal(path);
    ASSERT_TRUE(run.ok());
    // The reader must report the cut and the last write as never ended.
    ASSERT_TRUE(run->cut);
    ASSERT_FALSE(run->writes.back().ended);
    const Status undone = undo(path, false);
    ASSERT_TRUE(undone.ok()) << undone.error().message();
    EXPECT_EQ(undoComparable(h().destinationState()), m_before);
}

TEST_F(UndoTest, RefusesWhenTheDestinationChangedAndGoesOnWhenForced) {
    const struct {
        const char* what;
        std::function<void()> change;
        const char* listed;
    } cases[] = {
        {"a rule added",
         [&] {
             // A copy of the last rule, with its id and received fields cleared and a new name,
             // goes in as a new rule.
             auto rules = client().GetFirewallRules(kEdge);
             ASSERT_TRUE(rules.ok());
             model::Rule added = rules->UserDefinedRules.items().back();
             added.ID.clear();
             added.Received = {};
             added.Name = "added-since";
             rules->UserDefinedRules.push_back(added);
             ASSERT_TRUE(client().PutFirewallRules(*rules, kEdge).ok());
         },
         "the firewall rule document changed since the run"},
        {"an allocation edited",
         [&] {
             auto edges = client().GetEdgeGatewaysForVDC(model::VDCRecord{.Name = "vdc-t", .ID = kVdc});
             ASSERT_TRUE(edges.ok());
             model::EdgeGateway edge = edges->at("edge-gateway");
             edge.EdgeGatewayUplinks[0].Subnets.Values[0].IPRanges.Values.push_back(
                 {*net::IP::parse("203.0.113.107"), *net::IP::parse("203.0.113.107")});
             ASSERT_TRUE(client().PutEdgeGateway(edge).ok());
         },
         "the allocations of edge gateway \"edge-gateway\" changed since the run"},
        {"a NAT rule edited",
         [&] {
             // The edit is a delete and a create under the same name with another internal
             // address.
             auto rules = client().GetNSXTNATRules(kEdge);
             ASSERT_TRUE(rules.ok());
             ASSERT_TRUE(client().DeleteNSXTNATRule(idNamed(rules, "journal-dnat-1"), kEdge).ok());
             ASSERT_TRUE(client().CreateNSXTNATRule(HandMadeRun::natRule("journal-dnat-1", "10.20.0.99"), kEdge).ok());
         },
         "NAT rule \"journal-dnat-1\""},
    };
    // Each case makes a fresh run; the forced undo of the case before must have restored the
    // snapshot SetUp took, as its assertion checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = journaledRun();
        c.change();
        const Json changed = undoComparable(h().destinationState());

        const Status refused = undo(path, false);
        ASSERT_FALSE(refused.ok());
        EXPECT_THAT(refused.error().message(), HasSubstr(c.listed));
        EXPECT_THAT(refused.error().message(), HasSubstr("nothing was undone"));
        // A refused undo leaves the destination exactly as the change left it.
        EXPECT_EQ(undoComparable(h().destinationState()), changed);

        const Status forced = undo(path, true);
        ASSERT_TRUE(forced.ok()) << forced.error().message();
        // The forced undo puts back the states the journal kept, so the change made since is gone
        // as well.
        EXPECT_EQ(undoComparable(h().destinationState()), m_before);
    }
}

// Each rule of the document carries a version that moves on with every change, and an update
// naming an older one is refused: the document put back carries the versions its rules have
// when the undo runs, not those the journal kept.
TEST_F(UndoTest, TheRestoredRuleDocumentCarriesTheRulesCurrentVersions) {
    const std::string path = journaledRun();
    // An edit of every rule since the run moves their versions on.
    auto read = client().GetFirewallRules(kEdge);
    ASSERT_TRUE(read.ok());
    // Editing every rule's description moves every rule's version on.
    for (auto& rule : read->UserDefinedRules) rule.Description = "edited since the run";
    ASSERT_TRUE(client().PutFirewallRules(*read, kEdge).ok());
    auto moved = client().GetFirewallRules(kEdge);
    ASSERT_TRUE(moved.ok());
    ASSERT_FALSE(moved->UserDefinedRules.items().front().Version == read->UserDefinedRules.items().front().Version);
    std::map<std::string, Json> current;
    // The current version of each rule by id, as the rule's JSON encoding carries it.
    for (const auto& rule : moved->UserDefinedRules) {
        current[rule.ID] = Json::parse(json::encode(rule)).value("version", Json());
    }

    h().sim().clearRequests();
    // Forced, since the rule document changed after the run and an unforced undo refuses then.
    const Status undone = undo(path, true);
    ASSERT_TRUE(undone.ok()) << undone.error().message();
    int puts = 0;
    for (const auto& r : h().cloudDirectorRequests()) {
        // Only PUTs of the rule document count; exactly one is expected.
        if (r.value("method", "") != "PUT" || !r.value("path", "").ends_with("/firewall/rules")) continue;
        ++puts;
        const Json body = Json::parse(r.value("body", "{}"));
        int kept = 0;
        for (const auto& rule : body.value("userDefinedRules", Json::array())) {
            const auto it = current.find(rule.value("id", ""));
            // Rules whose id is not among the current ones are skipped; at least one must be
            // checked, so a document without known ids cannot pass.
            if (it == current.end()) continue;
            ++kept;
            EXPECT_EQ(rule.value("version", Json()), it->second) << rule.dump();
        }
        EXPECT_GT(kept, 0);
    }
    EXPECT_EQ(puts, 1);
    // As before the run, but for the versions, which moved on.
    const auto withoutVersions = [](Json state) {
        // Versions are erased from every edge's rule document on both sides before comparing.
        for (auto& [edge, document] : state["edgeFirewallRules"].items()) {
            for (auto& rule : document["userDefinedRules"]) rule.erase("version");
        }
        return state;
    };
    EXPECT_EQ(withoutVersions(undoComparable(h().destinationState())), withoutVersions(m_before));
}

TEST_F(UndoTest, TheAnnouncedWriteIsInTheJournalWhileItIsUnderWay) {
    auto journal = Journal::create(header({"firewall"}), m_state.path(), std::chrono::system_clock::now());
    ASSERT_TRUE(journal.ok());
    // Tasks now take 1500 ms, so the create is still under way while the journal is read.
    h().sim().setTaskDuration(1500);
    h().sim().clearRequests();
    HandMadeRun run(client(), **journal);
    Status created;
    // The create runs on its own thread so that this one can watch the simulator's log meanwhile.
    std::thread writer([&] { created = run.profile(); });
    // Wait until the create is at the server, then read the journal as it stands.
    bool sent = false;
    // Up to 100 polls 20 ms apart, about two seconds, for the POST to reach the server.
    for (int i = 0; i < 100 && !sent; ++i) {
        for (const auto& r : h().cloudDirectorRequests()) {
            if (r.value("method", "") == "POST" && r.value("path", "").ends_with("/applicationPortProfiles"))
                sent = true;
        }
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read before join(), while the create's task is still running.
    auto during = readJournal((*journal)->path());
    writer.join();
    // Tasks end at once again before any assertion can end the test.
    h().sim().setTaskDuration(0);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(during.ok());
    ASSERT_EQ(during->writes.size(), 1u);
    EXPECT_EQ(during->writes[0].path, kApi + "/applicationPortProfiles");
    // The before entry is there, and its write has not ended.
    EXPECT_FALSE(during->writes[0].ended);
    ASSERT_TRUE(created.ok()) << created.error().message();
    // The undo removes the profile from the shared simulator again.
    ASSERT_TRUE(undo((*journal)->path(), false).ok());
}

}  // namespace
}  // namespace gw::migration::testing
