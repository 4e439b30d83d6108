// Client: the edge and network resource operations, against gatewright-sim.

#include "vcd/operations.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "model/schema.h"
#include "sim_fixture.h"
#include "vcdapi/session.h"

namespace gw::vcd::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Returns the text after the last ':', so a URN gives its trailing UUID. Text without a ':' comes
// back whole, because rfind's npos plus one wraps to 0.
std::string shortId(const std::string& urn) { return urn.substr(urn.rfind(':') + 1); }

// The state is fetched fresh on every call, so a check sees everything the simulator has stored up
// to that moment.
json stateOf(const std::string& env) { return sim().state()["environments"][env]; }

// The element of a state collection with that name, or null.
json named(const json& collection, const std::string& name) {
    // An item without a "name" counts as named "", and the first match wins. The null returned on
    // no match is what callers test with is_null.
    for (const auto& item : collection) {
        if (item.value("name", "") == name) return item;
    }
    return nullptr;
}

// Collects the names in the order of the items, for any type with a Name member.
template <class R>
std::vector<std::string> namesOf(const std::vector<R>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.Name);
    return names;
}

// Builds an IP_SET group owned by the destination edge, holding one host address and one /24
// network. Its description is the one the create test looks for in the stored object.
model::FirewallGroup ipSetGroup(const std::string& name) {
    model::FirewallGroup group;
    group.Name = name;
    group.Description = "Migrated from NSXV to NSXT";
    group.OwnerRef = model::NameID{"edge-gateway", kDstEdge};
    group.TypeValue = "IP_SET";
    group.IPAddresses.push_back("10.1.1.1");
    group.IPAddresses.push_back("10.1.2.0/24");
    return group;
}

class SourceTest : public SimTest {
protected:
    // Each test gets a fresh client, logged into the source environment at API version 36.0 when
    // the member is built.
    std::unique_ptr<Client> m_client = loggedIn("src", "36.0");
};

class DestinationTest : public SimTest {
protected:
    // The client is logged into the destination environment at API version 37.1.
    std::unique_ptr<Client> m_client = loggedIn("dst", "37.1");
};

// ---- NSX-V reads -------------------------------------------------------------

TEST_F(SourceTest, FirewallRulesWithoutTheFirstAndTheLast) {
    // The version is set before the read, so the Accept header checked below shows that the change
    // reaches later requests.
    m_client->SetAPIVersion("37.1");
    test::CaptureStdout out;
    // Source reads take the short id, not the URN.
    auto rules = m_client->GetNSXVFirewallRules(shortId(kSrcEdge));
    ASSERT_TRUE(rules.ok()) << rules.error().message();
    EXPECT_EQ(namesOf(*rules), (std::vector<std::string>{"allow-web", "allow-mail", "allow-dns"}));
    EXPECT_EQ((*rules)[0].Application.Service[0].Port[0], "443");
    // The edge's firewall configuration is read once, and nothing else is read under the edges
    // path.
    const auto reads = requestsTo("/network/edges/");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["path"], "/network/edges/" + shortId(kSrcEdge) + "/firewall/config");
    EXPECT_EQ(reads[0]["headers"]["Accept"], "application/json;version=37.1");

    // Only the edge's own rule and the default rule: nothing in between.
    auto bare = m_client->GetNSXVFirewallRules(shortId(kSrcBareEdge));
    ASSERT_TRUE(bare.ok()) << bare.error().message();
    // With only those two rules, nothing is left between them.
    EXPECT_THAT(*bare, IsEmpty());
    // Neither read writes a log line.
    EXPECT_TRUE(logLines(out.text()).empty());
}

TEST_F(SourceTest, NatRulesAsReceived) {
    // Rules come back in the order received, dnat then snat, with no filtering.
    auto rules = m_client->GetNSXVNATRules(shortId(kSrcEdge));
    ASSERT_TRUE(rules.ok()) << rules.error().message();
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0].Action, "dnat");
    EXPECT_EQ((*rules)[0].OriginalAddress, "203.0.113.10");
    EXPECT_EQ((*rules)[1].Action, "snat");
    EXPECT_EQ(requestsTo("/network/edges/")[0]["path"], "/network/edges/" + shortId(kSrcEdge) + "/nat/config");
}

TEST_F(SourceTest, IPSetsWithoutTheEmptySystemSet) {
    auto sets = m_client->GetNSXVIPSets(shortId(kSrcVdc));
    ASSERT_TRUE(sets.ok()) << sets.error().message();
    // Both sets come back in the service's order, the system set included. The scope in the path
    // is the VDC's short id.
    EXPECT_EQ(namesOf(*sets), (std::vector<std::string>{"web-servers", "Sys-Empty-IPSet"}));
    // The addresses of a set arrive as one comma-separated text.
    EXPECT_EQ((*sets)[0].Value, "10.0.1.10,10.0.1.11");
    EXPECT_EQ(requestsTo("/network/services/")[0]["path"], "/network/services/ipset/scope/" + shortId(kSrcVdc));
}

TEST_F(SourceTest, UnknownEdgeIsAnError) {
    // The simulator answers an id it does not know with status 403, and the read fails with that
    // status.
    auto rules = m_client->GetNSXVFirewallRules("00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error().status(), 403);
}

TEST_F(SourceTest, OrgVDCNetworksOfTheSourceVDC) {
    // Source networks are read with the full VDC URN, and the single network found is routed
    // through the source edge.
    auto nets = m_client->GetOrgVDCNetworks(kSrcVdc);
    ASSERT_TRUE(nets.ok()) << nets.error().message();
    EXPECT_EQ(namesOf(*nets), (std::vector<std::string>{"app-net"}));
    EXPECT_EQ((*nets)[0].Connection.RouterRef.ID, kSrcEdge);
}

// ---- NSX-T reads -------------------------------------------------------------

TEST_F(DestinationTest, ReadsLogNothingAndUseTheirFilters) {
    // None of the three reads below writes a log line.
    test::CaptureStdout out;
    auto profiles = m_client->GetApplicationPortProfiles(kDstVdc);
    ASSERT_TRUE(profiles.ok()) << profiles.error().message();
    EXPECT_THAT(namesOf(*profiles), ::testing::IsSupersetOf({"HTTPS", "tenant-web"}));

    auto nets = m_client->GetOrgVDCNetworks(kDstVdc);
    ASSERT_TRUE(nets.ok()) << nets.error().message();
    EXPECT_THAT(namesOf(*nets), ::testing::Contains("default-network"));

    auto rules = m_client->GetFirewallRules(kDstEdge);
    ASSERT_TRUE(rules.ok()) << rules.error().message();
    ASSERT_EQ(rules->DefaultRules.size(), 1u);
    EXPECT_EQ(rules->DefaultRules[0].Name, "Default Incoming Rule");
    EXPECT_TRUE(logLines(out.text()).empty());

    // The filters are percent-encoded in the query: %3D%3D is "==" and %3A is ":", so this one
    // reads _context==<VDC URN>. Profiles are read 128 per page and networks 32 per page, as the
    // endpoint table sets.
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/applicationPortProfiles")[0]["query"],
              "filter=_context%3D%3Durn%3Avcloud%3Avdc%3A66666666-6666-4666-8666-666666666666&pageSize=128");
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/orgVdcNetworks")[0]["query"],
              "filter=ownerRef.id%3D%3Durn%3Avcloud%3Avdc%3A66666666-6666-4666-8666-666666666666&pageSize=32");
}

TEST_F(DestinationTest, FirewallGroupsByTheFirstTypeValueOnly) {
    // Only the first type value goes into the filter, so asking for IP_SET and STATIC_MEMBERS
    // yields IP_SET groups alone.
    auto sets = m_client->GetFirewallGroups(kDstEdge, {"IP_SET", "STATIC_MEMBERS"});
    ASSERT_TRUE(sets.ok()) << sets.error().message();
    EXPECT_THAT(namesOf(*sets), ::testing::Contains("existing-set"));
    EXPECT_THAT(namesOf(*sets), ::testing::Not(::testing::Contains("existing-static")));
    auto statics = m_client->GetFirewallGroups(kDstEdge, {"STATIC_MEMBERS"});
    ASSERT_TRUE(statics.ok()) << statics.error().message();
    EXPECT_THAT(namesOf(*statics), ElementsAre("existing-static"));

    const auto reads = requestsTo("/cloudapi/1.0.0/firewallGroups/summaries");
    ASSERT_EQ(reads.size(), 2u);
    // The filter joins the edge and the type with %3B, an encoded ";": _context==<edge
    // URN>;typeValue==IP_SET.
    EXPECT_EQ(reads[0]["query"],
              std::string("filter=_context%3D%3D") +
                  "urn%3Avcloud%3Agateway%3A77777777-7777-4777-8777-777777777777%3BtypeValue%3D%3DIP_SET"
                  "&pageSize=128");
}

// A service whose filter lets through more than was asked: a network owned by another VDC,
// a group of another edge gateway or of another type never reaches the caller, so a run
// cannot resolve another tenant's object that shares a name with its own.
TEST_F(DestinationTest, ReadsKeepOnlyWhatTheirFilterAsked) {
    const json state = stateOf("dst");
    // Wraps the given values as one complete page, in the shape of a collection reply.
    const auto page = [](const json& values) {
        return json{
            {"resultTotal", values.size()}, {"pageCount", 1}, {"page", 1}, {"pageSize", 128}, {"values", values}};
    };
    const char* const elsewhereVdc = "urn:vcloud:vdc:eeeeeeee-0000-4000-8000-000000000001";
    const char* const elsewhereEdge = "urn:vcloud:gateway:eeeeeeee-0000-4000-8000-000000000002";

    // The foreign network is a copy of a real one with a new id and another VDC's ownerRef, so
    // only ownership tells the two apart.
    const json network = named(state["orgVdcNetworks"], "default-network");
    ASSERT_TRUE(network.is_object());
    json foreignNetwork = network;
    foreignNetwork["id"] = "urn:vcloud:network:eeeeeeee-0000-4000-8000-000000000003";
    foreignNetwork["ownerRef"] = {{"name", "vdc-t"}, {"id", elsewhereVdc}};
    // With no nth, this fault answers every network read with the crafted page, foreign network
    // first.
    sim().addFault({{"path", "^/cloudapi/1.0.0/orgVdcNetworks$"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", page(json::array({foreignNetwork, network}))}});
    auto nets = m_client->GetOrgVDCNetworks(kDstVdc);
    ASSERT_TRUE(nets.ok()) << nets.error().message();
    // Only the network owned by the asked VDC is kept.
    ASSERT_EQ(nets->size(), 1u);
    EXPECT_EQ((*nets)[0].ID, network["id"]);

    const json group = named(state["firewallGroups"], "existing-set");
    ASSERT_TRUE(group.is_object());
    // Three copies of existing-set are made. One is owned by another edge and one is of another
    // type. The third has no ownerRef, but its edgeGatewayRef, copied from the original, still
    // names the destination edge.
    json ofOtherEdge = group;
    ofOtherEdge["id"] = "urn:vcloud:firewallGroup:eeeeeeee-0000-4000-8000-000000000004";
    ofOtherEdge["ownerRef"] = {{"name", "edge-gateway"}, {"id", elsewhereEdge}};
    ofOtherEdge["edgeGatewayRef"] = {{"name", "edge-gateway"}, {"id", elsewhereEdge}};
    json ofOtherType = group;
    ofOtherType["id"] = "urn:vcloud:firewallGroup:eeeeeeee-0000-4000-8000-000000000005";
    ofOtherType["typeValue"] = "STATIC_MEMBERS";
    json ownedOnlyByRef = group;  // a service that names the edge in edgeGatewayRef alone
    ownedOnlyByRef["id"] = "urn:vcloud:firewallGroup:eeeeeeee-0000-4000-8000-000000000006";
    ownedOnlyByRef.erase("ownerRef");
    sim().addFault({{"path", "^/cloudapi/1.0.0/firewallGroups/summaries$"},
                    {"action", "status"},
                    {"status", 200},
                    {"body", page(json::array({ofOtherEdge, group, ofOtherType, ownedOnlyByRef}))}});
    auto groups = m_client->GetFirewallGroups(kDstEdge, {"IP_SET"});
    ASSERT_TRUE(groups.ok()) << groups.error().message();
    std::vector<std::string> ids;
    for (const auto& g : *groups) ids.push_back(g.ID);
    // The original and the edgeGatewayRef-only copy pass, in the order sent. The other edge's copy
    // and the STATIC_MEMBERS copy are dropped.
    EXPECT_THAT(ids, ElementsAre(group["id"].get<std::string>(), ownedOnlyByRef["id"].get<std::string>()));

    // Without a type value there is no filter, and every group the session sees is kept.
    auto all = m_client->GetFirewallGroups(kDstEdge);
    ASSERT_TRUE(all.ok()) << all.error().message();
    // Four means the other edge's copy is kept here too, so the ownership check only comes with a
    // type value.
    EXPECT_EQ(all->size(), 4u);
}

TEST_F(DestinationTest, FirewallGroupsWithoutTypeValueAreAllGroups) {
    auto all = m_client->GetFirewallGroups(kDstEdge);
    ASSERT_TRUE(all.ok()) << all.error().message();
    // This is the simulator's total over all groups in the environment, whatever edge owns them.
    const std::size_t total = stateOf("dst")["firewallGroups"].size();
    EXPECT_EQ(all->size(), total);
    // The pg groups belong to the paging edges, which shows that the unfiltered read is not
    // limited to the given edge.
    EXPECT_THAT(namesOf(*all), ::testing::IsSupersetOf({"existing-set", "existing-static", "pg1-0", "pg300-299"}));
    // No summaries read carries a filter.
    for (const auto& r : requestsTo("/cloudapi/1.0.0/firewallGroups/summaries")) {
        EXPECT_EQ(r["query"].get<std::string>().find("filter"), std::string::npos) << r["query"];
    }
}

TEST_F(DestinationTest, CollectionsAreReadPageByPage) {
    // For each size n, pagingEdgeId(n) names an edge holding n IP_SET groups called pg<n>-0 to
    // pg<n>-(n-1).
    for (int n : kPagingSizes) {
        // Requests are cleared per size, so the read count below belongs to that size alone.
        sim().clearRequests();
        auto groups = m_client->GetFirewallGroups(pagingEdgeId(n), {"IP_SET"});
        ASSERT_TRUE(groups.ok()) << groups.error().message();
        ASSERT_EQ(groups->size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            // The order of the groups is kept across pages.
            ASSERT_EQ((*groups)[i].Name, "pg" + std::to_string(n) + "-" + std::to_string(i));
        }
        // There is one read per 128 groups, rounded up, and one even for none. So n = 0 gives 1,
        // 128 gives 1, 129 gives 2, and 300 gives (300 + 127) / 128 = 3.
        const std::size_t pages = std::max(1, (n + 127) / 128);
        EXPECT_EQ(requestsTo("/cloudapi/1.0.0/firewallGroups").size(), pages) << n << " groups";
    }
}

TEST_F(DestinationTest, NatRulesOfEveryPage) {
    test::CaptureStdout out;
    auto rules = m_client->GetNSXTNATRules(kDstEdge);
    ASSERT_TRUE(rules.ok()) << rules.error().message();
    // The first kNatRules rules are nat-0 onward, in order.
    ASSERT_GE(rules->size(), static_cast<std::size_t>(kNatRules));
    for (int i = 0; i < kNatRules; ++i) EXPECT_EQ((*rules)[i].Name, "nat-" + std::to_string(i));
    // Index 299 lies on the third page, after 2 × 128 = 256 rules.
    EXPECT_EQ((*rules)[299].InternalAddresses, "10.0.0.50");
    const auto reads = requestsTo("/cloudapi/1.0.0/edgeGateways/");
    // There are three reads of NAT rules under the edges path, one per page.
    ASSERT_EQ(reads.size(), 3u);
    // The later pages are reached through the cursor of the nextPage link.
    EXPECT_NE(reads[1]["query"].get<std::string>().find("cursor="), std::string::npos) << reads[1]["query"];
    EXPECT_NE(reads[2]["query"].get<std::string>().find("cursor="), std::string::npos) << reads[2]["query"];
    // The whole read writes one DEBUG line, not one per page.
    EXPECT_THAT(logLines(out.text()), ElementsAre(std::string("[DEBUG] getting NAT rules for ") + kDstEdge));

    // The totals of a cursor page count for nothing: a page without a nextPage link is the last.
    sim().clearRequests();
    // With nth 1, only the first read gets this page. It claims 300 results over 3 pages but has
    // no nextPage link.
    sim().addFault({{"path", "/nat/rules$"},
                    {"nth", 1},
                    {"action", "status"},
                    {"status", 200},
                    {"body",
                     {{"resultTotal", 300},
                      {"pageCount", 3},
                      {"page", 1},
                      {"pageSize", 128},
                      {"values", {{{"name", "nat-0"}, {"ruleType", "DNAT"}}}}}}});
    rules = m_client->GetNSXTNATRules(kDstEdge);
    ASSERT_TRUE(rules.ok()) << rules.error().message();
    // The read stops after that page: one rule from one request.
    EXPECT_EQ(namesOf(*rules), (std::vector<std::string>{"nat-0"}));
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/edgeGateways/").size(), 1u);
}

TEST_F(DestinationTest, CollectionBeyondTheByteBoundIsAnError) {
    // The first of the three pages of NAT rules, as the client reads it.
    auto first =
        (*detail::session(*m_client))->cloudApiUrl(std::string("1.0.0/edgeGateways/") + kDstEdge + "/nat/rules");
    ASSERT_TRUE(first.ok());
    first->query = "pageSize=128";
    auto page = (*detail::session(*m_client))->getBody(*first);
    ASSERT_TRUE(page.ok()) << page.error().message();

    ClientOptions bounded = simOptions();
    // The bound is one and a half pages. After the first page the total is below it; after the
    // second the total is about two pages and above it. A first page of 40000 bytes gives a bound
    // of 60000. Multiplying before dividing keeps the half: 7 * 3 / 2 is 10.
    bounded.maxCollectionBytes = page->size() * 3 / 2;
    auto client = loggedIn("dst", "37.1", bounded);
    sim().clearRequests();
    auto rules = client->GetNSXTNATRules(kDstEdge);
    ASSERT_FALSE(rules.ok());
    // The error names the collection's path.
    EXPECT_EQ(rules.error().code(), Errc::ResponseTooLarge);
    EXPECT_NE(rules.error().message().find("/nat/rules"), std::string::npos) << rules.error().message();
    // The page that crossed the bound was the last one asked for.
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/edgeGateways/").size(), 2u);
}

TEST_F(DestinationTest, ExternalNetworks) {
    test::CaptureStdout out;
    auto nets = m_client->GetExternalNetworks();
    ASSERT_TRUE(nets.ok()) << nets.error().message();
    ASSERT_EQ(nets->size(), 1u);
    // The single external network is the provider's, and its first range ends at 203.0.113.20.
    EXPECT_EQ((*nets)[0].ID, kProvider);
    EXPECT_EQ((*nets)[0].Subnets.Values[0].IPRanges.Values[0].EndAddress.toString(), "203.0.113.20");
    // The read writes one DEBUG line, capitalised, unlike the NAT read's.
    EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] Getting external networks"));
}

TEST_F(DestinationTest, UnknownIdIs403) {
    // An unknown edge URN gives an HTTP status error of 403, for the firewall read and the NAT
    // read alike.
    auto rules = m_client->GetFirewallRules("urn:vcloud:gateway:00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error().code(), Errc::HttpStatus);
    EXPECT_EQ(rules.error().status(), 403);
    auto nat = m_client->GetNSXTNATRules("urn:vcloud:gateway:00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(nat.ok());
    EXPECT_EQ(nat.error().status(), 403);
}

// ---- Creates -----------------------------------------------------------------

TEST_F(DestinationTest, CreatesLogBeforeAndAfter) {
    model::ApplicationPortProfile profile;
    profile.Name = "migrated-8443";
    profile.Description = "Migrated from NSXV to NSXT";
    profile.Scope = "TENANT";
    profile.ContextEntityID = kDstVdc;
    profile.OrgRef = model::NameID{"Tenant", kDstOrg};
    // The profile has one TCP port entry, for port 8443.
    profile.ApplicationPorts.push_back({"", "TCP", gw::json::List<std::string>{"8443"}});

    model::NetworkGroup network;
    network.Name = "migrated-net";
    network.Description = "Migrated from NSXV to NSXT";
    network.NetworkType = "NAT_ROUTED";
    network.OwnerRef = model::NameID{"vdc-t", kDstVdc};
    network.Connection.RouterRef = model::NameID{"edge-gateway", kDstEdge};
    model::Subnet subnet;
    subnet.Gateway = "10.20.0.1";
    subnet.PrefixLength = 24;
    // Ranges hold parsed addresses, not texts.
    subnet.IPRanges.Values.push_back({*net::IP::parse("10.20.0.10"), *net::IP::parse("10.20.0.20")});
    network.Subnets.Values.push_back(subnet);

    model::NSXTEdgeNatRule rule;
    rule.Name = "nat-migrated";
    rule.Description = "Migrated NAT rule from NSXV web";
    rule.RuleType = "DNAT";
    rule.Enabled = true;
    rule.ExternalAddresses = "203.0.113.11";
    rule.InternalAddresses = "10.0.1.10";

    struct Case {
        const char* what;
        std::function<gw::Result<std::string>()> create;  // the new object's id, as the task names it
        std::vector<std::string> lines;
        const char* collection;
        const char* name;
    };
    // Each case creates an object and gives the log lines it expects, plus the state collection
    // and name to look the object up by. The NAT rule case has no collection, because its create
    // returns a status and not an id.
    const Case cases[] = {
        {"profile",
         [&] { return m_client->CreateAppPortProfile(profile); },
         {"[DEBUG] Creating Application Port Profile migrated-8443",
          "[INFO] Created Application Port Profile migrated-8443"},
         "applicationPortProfiles",
         "migrated-8443"},
        {"group",
         [&] { return m_client->CreateNewFirewallGroup(ipSetGroup("migrated-set")); },
         {"[DEBUG] Creating firewall group migrated-set", "[INFO] Created firewall group migrated-set"},
         "firewallGroups",
         "migrated-set"},
        {"network",
         [&] { return m_client->CreateOrgVDCNetwork(network); },
         {"[DEBUG] Creating network migrated-net", "[INFO] Created network migrated-net"},
         "orgVdcNetworks",
         "migrated-net"},
        {"NAT rule",
         [&]() -> gw::Result<std::string> {
             // The status is turned into the case's result type: an error passes through, and
             // success gives an empty id that no check reads.
             if (auto st = m_client->CreateNSXTNATRule(rule, kDstEdge); !st) return st.error();
             return std::string();
         },
         {"[DEBUG] creating NAT rule nat-migrated"},
         nullptr,
         nullptr},
    };
    // Tasks no longer finish at once, so each create must wait for its task before the state check
    // can find the object.
    sim().setTaskDuration(100);
    for (const auto& c : cases) {
        test::CaptureStdout out;
        auto st = c.create();
        ASSERT_TRUE(st.ok()) << c.what << ": " << st.error().message();
        // Each create writes a DEBUG line before and an INFO line after; the NAT rule writes only
        // its DEBUG line.
        EXPECT_EQ(logLines(out.text()), c.lines) << c.what;
        if (c.collection) {
            const json made = named(stateOf("dst")[c.collection], c.name);
            ASSERT_FALSE(made.is_null()) << c.what;
            EXPECT_EQ(made["description"], "Migrated from NSXV to NSXT") << c.what;
            // The id returned by the create is the one stored.
            EXPECT_EQ(*st, made["id"].get<std::string>()) << c.what;
        }
    }
    // NAT rules are stored per edge, under the edge's URN.
    const json nat = named(stateOf("dst")["edgeNatRules"][kDstEdge], "nat-migrated");
    ASSERT_FALSE(nat.is_null());
    EXPECT_EQ(nat["internalAddresses"], "10.0.1.10");
    EXPECT_EQ(nat["description"], "Migrated NAT rule from NSXV web");

    // What was made can be read back by name.
    auto profiles = m_client->GetApplicationPortProfiles(kDstVdc);
    ASSERT_TRUE(profiles.ok());
    EXPECT_THAT(namesOf(*profiles), ::testing::Contains("migrated-8443"));
    auto groups = m_client->GetFirewallGroups(kDstEdge, {"IP_SET"});
    ASSERT_TRUE(groups.ok());
    EXPECT_THAT(namesOf(*groups), ::testing::Contains("migrated-set"));
}

TEST_F(DestinationTest, FailedCreateLogsNoInfoLine) {
    struct Case {
        const char* what;
        json fault;  // null: none
        const char* group;
        int status;
        const char* message;
    };
    // The cases cover three ways a create fails. A failed task has no HTTP status, so it reports
    // 0. The simulator refuses a name already taken with 400. A 400 in the published error shape
    // has its message shown after "status 400: ".
    const Case cases[] = {
        {"task ends in error",
         {{"path", "^/cloudapi/1.0.0/firewallGroups$"},
          {"method", "POST"},
          {"action", "failTask"},
          {"message", "group refused by NSX-T"}},
         "doomed-set",
         0,
         "group refused by NSX-T"},
        {"duplicate name", nullptr, "existing-set", 400, "already exists"},
        // Cloud Director's published error: minorErrorCode, message and a stack trace, which
        // is never shown.
        {"published error shape",
         {{"path", "^/cloudapi/1.0.0/firewallGroups$"},
          {"method", "POST"},
          {"action", "status"},
          {"status", 400},
          {"body",
           {{"minorErrorCode", "BAD_REQUEST"},
            {"message", "[ 5e1d ] Invalid firewall group."},
            {"stackTrace",
             "com.vmware.vcloud.api.presentation.service.BadRequestException: Invalid firewall "
             "group.\n\tat com.vmware.Groups.create(Groups.java:77)"}}}},
         "refused-set",
         400,
         "status 400: [ 5e1d ] Invalid firewall group."},
    };
    for (const auto& c : cases) {
        // Faults are cleared per case, so one case's fault cannot answer the next case's request.
        sim().clearFaults();
        if (!c.fault.is_null()) sim().addFault(c.fault);
        test::CaptureStdout out;
        auto st = m_client->CreateNewFirewallGroup(ipSetGroup(c.group));
        ASSERT_FALSE(st.ok()) << c.what;
        EXPECT_EQ(st.error().status(), c.status) << c.what;
        EXPECT_NE(st.error().message().find(c.message), std::string::npos) << st.error().message();
        // The stack trace never reaches the message.
        EXPECT_THAT(st.error().message(), ::testing::Not(::testing::HasSubstr("Exception"))) << c.what;
        // Only the DEBUG line appears, because the INFO line is written only after a create
        // succeeds.
        EXPECT_THAT(logLines(out.text()), ElementsAre(std::string("[DEBUG] Creating firewall group ") + c.group))
            << c.what;
    }
    // A failed task leaves no group behind.
    EXPECT_TRUE(named(stateOf("dst")["firewallGroups"], "doomed-set").is_null());
}

// ---- Deletes -----------------------------------------------------------------

TEST_F(DestinationTest, DeletesLogBeforeAndAfterAndRemoveTheObject) {
    model::ApplicationPortProfile profile;
    profile.Name = "undo-8443";
    profile.Scope = "TENANT";
    profile.ContextEntityID = kDstVdc;
    profile.OrgRef = model::NameID{"Tenant", kDstOrg};
    profile.ApplicationPorts.push_back({"", "TCP", gw::json::List<std::string>{"8443"}});
    model::NetworkGroup network;
    network.Name = "undo-net";
    network.NetworkType = "NAT_ROUTED";
    network.OwnerRef = model::NameID{"vdc-t", kDstVdc};
    network.Connection.RouterRef = model::NameID{"edge-gateway", kDstEdge};
    model::Subnet subnet;
    subnet.Gateway = "10.50.0.1";
    subnet.PrefixLength = 24;
    // The network gets a subnet with no IP ranges.
    network.Subnets.Values.push_back(subnet);
    model::NSXTEdgeNatRule rule;
    rule.Name = "undo-nat";
    rule.RuleType = "DNAT";
    rule.ExternalAddresses = "203.0.113.12";
    rule.InternalAddresses = "10.0.1.12";
    // The objects to delete are made first.
    ASSERT_TRUE(m_client->CreateAppPortProfile(profile).ok());
    ASSERT_TRUE(m_client->CreateOrgVDCNetwork(network).ok());
    ASSERT_TRUE(m_client->CreateNewFirewallGroup(ipSetGroup("undo-set")).ok());
    ASSERT_TRUE(m_client->CreateNSXTNATRule(rule, kDstEdge).ok());

    // The ids, read back as a run reads them.
    auto idOf = [](const auto& items, const std::string& name) {
        for (const auto& item : items.value()) {
            if (item.Name == name) return item.ID;
        }
        throw std::runtime_error("no " + name);
    };
    const std::string profileId = idOf(m_client->GetApplicationPortProfiles(kDstVdc), "undo-8443");
    const std::string networkId = idOf(m_client->GetOrgVDCNetworks(kDstVdc), "undo-net");
    const std::string groupId = idOf(m_client->GetFirewallGroups(kDstEdge, {"IP_SET"}), "undo-set");
    const std::string ruleId = idOf(m_client->GetNSXTNATRules(kDstEdge), "undo-nat");

    struct Case {
        const char* what;
        std::function<gw::Status()> remove;
        std::vector<std::string> lines;
        std::string item;  // the object's own path
        std::string id;
    };
    // The NAT rule's own path lies under its edge.
    const std::string edgePath = std::string("1.0.0/edgeGateways/") + kDstEdge;
    const Case cases[] = {
        {"NAT rule",
         [&] { return m_client->DeleteNSXTNATRule(ruleId, kDstEdge); },
         {"[DEBUG] Deleting NAT rule " + ruleId, "[INFO] Deleted NAT rule " + ruleId},
         edgePath + "/nat/rules/" + ruleId,
         ruleId},
        {"profile",
         [&] { return m_client->DeleteAppPortProfile(profileId); },
         {"[DEBUG] Deleting Application Port Profile " + profileId,
          "[INFO] Deleted Application Port Profile " + profileId},
         "1.0.0/applicationPortProfiles/" + profileId,
         profileId},
        {"group",
         [&] { return m_client->DeleteFirewallGroup(groupId); },
         {"[DEBUG] Deleting firewall group " + groupId, "[INFO] Deleted firewall group " + groupId},
         "1.0.0/firewallGroups/" + groupId,
         groupId},
        {"network",
         [&] { return m_client->DeleteOrgVDCNetwork(networkId); },
         {"[DEBUG] Deleting network " + networkId, "[INFO] Deleted network " + networkId},
         "1.0.0/orgVdcNetworks/" + networkId,
         networkId},
    };
    // Reads an object's own path through the session and gives 200 on success, or else the error's
    // status. The simulator answers 403 once the object is gone.
    auto statusOf = [&](const std::string& path) {
        auto body = (*detail::session(*m_client))->getBody((*detail::session(*m_client))->cloudApiUrl(path).value());
        return body.ok() ? 200 : body.error().status();
    };
    sim().setTaskDuration(100);
    for (const auto& c : cases) {
        // The object must exist before the delete, so a 403 afterwards can only come from the
        // delete.
        ASSERT_EQ(statusOf(c.item), 200) << c.what;
        // Requests are cleared so the delete is the first request seen below.
        sim().clearRequests();
        test::CaptureStdout out;
        auto st = c.remove();
        ASSERT_TRUE(st.ok()) << c.what << ": " << st.error().message();
        EXPECT_EQ(logLines(out.text()), c.lines) << c.what;
        const auto requests = sim().requests();
        ASSERT_FALSE(requests.empty());
        // The first request is the DELETE, and its path holds the object's id.
        EXPECT_EQ(requests[0]["method"], "DELETE") << c.what;
        EXPECT_NE(requests[0]["path"].get<std::string>().find(c.id), std::string::npos) << requests[0]["path"];
        EXPECT_EQ(statusOf(c.item), 403) << c.what << " is still there";
    }

    // Gone is gone: a second delete is refused, and only the DEBUG line is written.
    test::CaptureStdout out;
    auto again = m_client->DeleteFirewallGroup(groupId);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().status(), 403);
    // Only the DEBUG line is written, as for a failed create.
    EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] Deleting firewall group " + groupId));
}

TEST_F(DestinationTest, DeleteOfWhatIsStillInUseIsRefused) {
    std::string network;
    const auto networks = m_client->GetOrgVDCNetworks(kDstVdc);
    ASSERT_TRUE(networks.ok()) << networks.error().message();
    for (const auto& n : *networks) {
        // default-network is picked out by name.
        if (n.Name == "default-network") network = n.ID;
    }
    ASSERT_FALSE(network.empty());
    // The simulator refuses to delete a network that the group existing-static still uses. It
    // answers with 400, and the message names that group.
    auto st = m_client->DeleteOrgVDCNetwork(network);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), Errc::HttpStatus);
    EXPECT_EQ(st.error().status(), 400);
    EXPECT_NE(st.error().message().find("existing-static"), std::string::npos) << st.error().message();
    // The network can still be read afterwards.
    auto still = (*detail::session(*m_client))
                     ->getBody((*detail::session(*m_client))->cloudApiUrl("1.0.0/orgVdcNetworks/" + network).value());
    EXPECT_TRUE(still.ok()) << still.error().message();
}

// ---- Updates -----------------------------------------------------------------

TEST_F(DestinationTest, FirewallRuleDocumentIsReplacedAndWaitedFor) {
    auto groups = m_client->GetFirewallGroups(kDstEdge, {"IP_SET"});
    ASSERT_TRUE(groups.ok());
    std::string setId;
    for (const auto& g : *groups) {
        // This is the id of existing-set, for the new rule to point to.
        if (g.Name == "existing-set") setId = g.ID;
    }
    auto rules = m_client->GetFirewallRules(kDstEdge);
    ASSERT_TRUE(rules.ok());
    model::Rule rule;
    rule.Name = "allow-web";
    rule.ActionValue = "ALLOW";
    rule.Direction = "IN_OUT";
    rule.IPProtocol = "IPV4";
    rule.Enabled = true;
    rule.Comments = "Migrated from NSXV to NSXT";
    // The new rule refers to the group by both name and id.
    rule.SourceFirewallGroups.push_back({"existing-set", setId});
    // The rule is appended to the document as read, default rules included, and the whole document
    // is sent back.
    rules->UserDefinedRules.push_back(rule);

    // The PUT's task takes time, so the Updated line can only be written after waiting for it.
    sim().setTaskDuration(150);
    test::CaptureStdout out;
    auto st = m_client->PutFirewallRules(*rules, kDstEdge);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_THAT(logLines(out.text()),
                ElementsAre(std::string("[DEBUG] Updating firewall rules on EdgeGateway ") + kDstEdge,
                            std::string("[DEBUG] Updated firewall rules on EdgeGateway ") + kDstEdge));
    const json doc = stateOf("dst")["edgeFirewallRules"][kDstEdge];
    ASSERT_EQ(doc["userDefinedRules"].size(), 1u);
    EXPECT_EQ(doc["userDefinedRules"][0]["name"], "allow-web");
    // The stored document holds the new rule with the group's id.
    EXPECT_EQ(doc["userDefinedRules"][0]["sourceFirewallGroups"][0]["id"], setId);

    // A task that fails: the first line only.
    sim().addFault(
        {{"path", "/firewall/rules$"}, {"method", "PUT"}, {"action", "failTask"}, {"message", "rule refused"}});
    test::CaptureStdout failed;
    st = m_client->PutFirewallRules(*rules, kDstEdge);
    ASSERT_FALSE(st.ok());
    // The task's message reaches the error.
    EXPECT_NE(st.error().message().find("rule refused"), std::string::npos);
    EXPECT_THAT(logLines(failed.text()),
                ElementsAre(std::string("[DEBUG] Updating firewall rules on EdgeGateway ") + kDstEdge));
}

// A create whose kept-open connection closes without an answer is an error, and the
// request is not sent again on a new connection: the service may have made the group.
TEST_F(DestinationTest, CreateOverADroppedConnectionIsSentOnce) {
    ASSERT_TRUE(m_client->GetFirewallGroups(kDstEdge).ok());  // the session's connection is open now
    sim().clearRequests();
    // nth 1 drops only the first POST; a repeat would have gone through and made the group.
    sim().addFault({{"path", "^/cloudapi/1.0.0/firewallGroups$"}, {"method", "POST"}, {"nth", 1}, {"action", "drop"}});
    auto st = m_client->CreateNewFirewallGroup(ipSetGroup("dropped-set"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), Errc::Connection) << st.error().message();
    // Only POSTs to the collection path itself are counted, so the other requests made on the way
    // do not count.
    int posts = 0;
    for (const auto& r : sim().requests()) {
        if (r["method"] == "POST" && r["path"] == "/cloudapi/1.0.0/firewallGroups") ++posts;
    }
    EXPECT_EQ(posts, 1);
    // No group was made.
    EXPECT_TRUE(named(stateOf("dst")["firewallGroups"], "dropped-set").is_null());
}

// A write refused because the edge gateway is busy is sent again; each pause is one
// WARNING line that names the request, the attempt, the pause and the service's message.
TEST_F(SimTest, ABusyEdgeIsWrittenAfterOneWarningPerRetry) {
    ClientOptions options = simOptions();
    // The retry starts with a 100 ms pause and allows at most 4 attempts.
    options.busyRetryFirstWait = std::chrono::milliseconds(100);
    options.busyRetryAttempts = 4;
    auto client = loggedIn("dst", "37.1", options);
    // The service's text is quoted and escaped: it cannot end the line or its quotes.
    const std::string message =
        "[ 9f1e ] The entity EdgeGateway \"edge-gateway\" is busy completing an operation.\n[ERROR] forged";
    json rules = json::array();
    // The first and second POSTs are refused, so the third attempt goes through.
    for (int nth : {1, 2}) {
        rules.push_back(
            {{"path", "/nat/rules$"},
             {"method", "POST"},
             {"nth", nth},
             {"action", "status"},
             {"status", 400},
             // The second refusal in the published shape: no majorErrorCode, a stack trace.
             {"body", nth == 1 ? json{{"minorErrorCode", "BUSY_ENTITY"}, {"message", message}, {"majorErrorCode", 400}}
                               : json{{"minorErrorCode", "BUSY_ENTITY"},
                                      {"message", message},
                                      {"stackTrace",
                                       "com.vmware.vcloud.api.BusyEntityException\n\tat "
                                       "com.vmware.Edge.lock(Edge.java:42)"}}}});
    }
    // Both faults are added in one call, as an array.
    sim().addFault(rules);
    model::NSXTEdgeNatRule rule;
    rule.Name = "nat-after-busy";
    rule.RuleType = "SNAT";
    rule.Enabled = true;
    rule.ExternalAddresses = "203.0.113.11";
    rule.InternalAddresses = "10.0.1.0/24";

    test::CaptureStdout out;
    auto st = client->CreateNSXTNATRule(rule, kDstEdge);
    ASSERT_TRUE(st.ok()) << st.error().message();
    const auto posts = requestsTo(std::string("/cloudapi/1.0.0/edgeGateways/") + kDstEdge + "/nat/rules");
    // There are three POSTs: two refused and one accepted.
    ASSERT_EQ(posts.size(), 3u);
    // The warning names the method and the full URL, the environment's base included.
    const std::string request = "[WARNING] POST " + sim().environmentUrl("dst") + "/cloudapi/1.0.0/edgeGateways/";
    // Quote marks in the message become \" and its newline becomes \n, so the forged "[ERROR]"
    // stays inside the quotes and on the same line.
    const std::string quoted =
        "\"[ 9f1e ] The entity EdgeGateway \\\"edge-gateway\\\" is busy completing an operation.\\n[ERROR] forged\"";
    // The pause grows from 100 ms in the first warning to 200 ms in the second, and each warning
    // names its attempt out of 4. The third, successful attempt writes no warning.
    EXPECT_THAT(
        logLines(out.text()),
        ElementsAre("[DEBUG] creating NAT rule nat-after-busy",
                    AllOf(StartsWith(request),
                          EndsWith("/nat/rules: attempt 1 of 4 refused, the entity is busy; trying again in 100 "
                                   "ms: " +
                                   quoted)),
                    AllOf(StartsWith(request),
                          EndsWith("/nat/rules: attempt 2 of 4 refused, the entity is busy; trying again in 200 "
                                   "ms: " +
                                   quoted))));
    // The rule exists after the retries.
    EXPECT_FALSE(named(stateOf("dst")["edgeNatRules"][kDstEdge], "nat-after-busy").is_null());
}

// A task poll that fails on the way is one WARNING line, and the wait goes on.
TEST_F(DestinationTest, AFailedPollIsAWarningAndTheWaitGoesOn) {
    // Only the first task poll fails, with status 503.
    sim().addFault(
        {{"path", "^/api/task/"}, {"nth", 1}, {"action", "status"}, {"status", 503}, {"body", {{"message", "down"}}}});
    test::CaptureStdout out;
    auto st = m_client->CreateNewFirewallGroup(ipSetGroup("polled-twice"));
    ASSERT_TRUE(st.ok()) << st.error().message();
    // The failed poll gives one WARNING with the task's GET URL, the status and the message. The
    // create then ends with its INFO line as usual.
    EXPECT_THAT(logLines(out.text()),
                ElementsAre("[DEBUG] Creating firewall group polled-twice",
                            AllOf(StartsWith("[WARNING] the status of a task could not be read; asking again: GET " +
                                             sim().environmentUrl("dst") + "/api/task/"),
                                  EndsWith(": status 503: down")),
                            "[INFO] Created firewall group polled-twice"));
}

TEST_F(DestinationTest, EdgeGatewayIsSentWholeAnd200Or202Both) {
    // A 200 and a 202 answer to the PUT must both count as success.
    for (int putStatus : {200, 202}) {
        sim().setPutStatus(putStatus);
        // The VDC's edge gateways are looked up by the edge's name.
        auto edges = m_client->GetEdgeGatewaysForVDC("vdc-t");
        ASSERT_TRUE(edges.ok());
        model::EdgeGateway edgeGW = edges->at("edge-gateway");
        const json before = named(stateOf("dst")["edgeGateways"], "edge-gateway");
        // Each pass uses a different end, so the second pass is also a real change.
        const std::string end = putStatus == 200 ? "203.0.113.13" : "203.0.113.14";
        edgeGW.EdgeGatewayUplinks[0].Subnets.Values[0].IPRanges.Values[0].EndAddress = *net::IP::parse(end);

        test::CaptureStdout out;
        auto st = m_client->PutEdgeGateway(edgeGW);
        ASSERT_TRUE(st.ok()) << st.error().message();
        EXPECT_THAT(logLines(out.text()), ElementsAre(std::string("[DEBUG] Updating edge gateway ") + kDstEdge,
                                                      std::string("[DEBUG] Updated edge gateway ") + kDstEdge));
        const json after = named(stateOf("dst")["edgeGateways"], "edge-gateway");
        EXPECT_EQ(after["edgeGatewayUplinks"][0]["subnets"]["values"][0]["ipRanges"]["values"][0]["endAddress"], end);
        // Members the program does not know travel unchanged.
        EXPECT_EQ(after["edgeClusterConfig"], before["edgeClusterConfig"]);
        EXPECT_EQ(after["serviceNetworkDefinition"], "192.168.255.225/27");
        // These are the requests to the edge's own path.
        const auto puts = requestsTo(std::string("/cloudapi/1.0.0/edgeGateways/") + kDstEdge);
        ASSERT_FALSE(puts.empty());
        // This takes the PUT's body: the last request if it was the PUT, else the one before it.
        // It shows the client sent the unmodelled member, not that the simulator merely left it in
        // place.
        EXPECT_EQ(json::parse(puts.back()["method"] == "PUT" ? puts.back()["body"].get<std::string>()
                                                             : puts[puts.size() - 2]["body"].get<std::string>())
                      .value("serviceNetworkDefinition", ""),
                  "192.168.255.225/27");
        // Requests are cleared so the next pass looks only at its own.
        sim().clearRequests();
    }
}

TEST_F(DestinationTest, ExternalNetworkUpdate) {
    auto nets = m_client->GetExternalNetworks();
    ASSERT_TRUE(nets.ok());
    model::ExternalNetwork network = nets->front();
    // The provider network's first range is widened to end at 203.0.113.30.
    network.Subnets.Values[0].IPRanges.Values[0].EndAddress = *net::IP::parse("203.0.113.30");
    test::CaptureStdout out;
    auto st = m_client->PutExternalNetwork(network);
    ASSERT_TRUE(st.ok()) << st.error().message();
    // Both lines appear only on success.
    EXPECT_THAT(logLines(out.text()), ElementsAre(std::string("[DEBUG] Updating external network ") + kProvider,
                                                  std::string("[DEBUG] Updated external network ") + kProvider));
    EXPECT_EQ(stateOf("dst")["externalNetworks"][0]["subnets"]["values"][0]["ipRanges"]["values"][0]["endAddress"],
              "203.0.113.30");

    // A range that no longer holds the addresses an edge uses is refused at once.
    network.Subnets.Values[0].IPRanges.Values[0].StartAddress = *net::IP::parse("203.0.113.25");
    test::CaptureStdout refused;
    st = m_client->PutExternalNetwork(network);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().status(), 400);
    // A refused update writes only the first line.
    EXPECT_THAT(logLines(refused.text()), ElementsAre(std::string("[DEBUG] Updating external network ") + kProvider));
}

// ---- Time limits -------------------------------------------------------------

TEST_F(SimTest, TimeLimitsOfRequestsAndTasks) {
    ClientOptions options = simOptions();
    // Each request and each task is limited to one second.
    options.requestTimeout = std::chrono::seconds(1);
    options.taskTimeout = std::chrono::seconds(1);
    auto client = loggedIn("dst", "37.1", options);

    // The external networks read is held for four seconds, well past the request limit.
    sim().addFault({{"path", "^/cloudapi/1.0.0/externalNetworks$"}, {"action", "delay"}, {"delayMs", 4000}});
    auto start = std::chrono::steady_clock::now();
    auto nets = client->GetExternalNetworks();
    ASSERT_FALSE(nets.ok());
    EXPECT_EQ(nets.error().code(), Errc::Timeout);
    // Three seconds is below the four-second delay, so the limit, not the reply, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));

    // The task is set to outlast the one-second task limit.
    sim().setTaskDuration(60000);
    test::CaptureStdout out;
    start = std::chrono::steady_clock::now();
    // On an edge of its own: the endless task keeps its edge busy for the rest of the suite.
    model::FirewallGroup slow = ipSetGroup("slow-set");
    // The group gets an owner other than kDstEdge.
    slow.OwnerRef = model::NameID{"twin", "urn:vcloud:gateway:dddddddd-0000-4000-8000-000000000001"};
    auto st = client->CreateNewFirewallGroup(slow);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), Errc::Timeout);
    // The timeout error names the task's URN.
    EXPECT_NE(st.error().message().find("urn:vcloud:task:"), std::string::npos) << st.error().message();
    // This is far below the task's duration, so the task limit, not the task, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    // Only the DEBUG line is written; a create that timed out writes no INFO line.
    EXPECT_THAT(logLines(out.text()), ElementsAre("[DEBUG] Creating firewall group slow-set"));
}

}  // namespace
}  // namespace gw::vcd::testing
