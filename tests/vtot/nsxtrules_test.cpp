// Assembly of NSX-T firewall rules: fixed fields, actions, the order of group references,
// profile references, failures, and the unknown-action fatal path.

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "json/codec.h"
#include "model/schema.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;
using Refs = json::List<model::NameID>;

// Turns ids into references with empty names, the form in which built rules point at groups and
// profiles.
Refs refs(const Strings& ids) {
    Refs out;
    for (const std::string& id : ids) out.push_back(model::NameID{"", id});
    return out;
}

// The destination objects the conversion looks names up in. "apps" and "tcp_443" each appear twice
// with different ids so tests can show the earlier entry wins. Some IP set groups are named after
// an address or CIDR, which is how addresses are resolved.
struct Destination {
    std::vector<model::FirewallGroup> ipSets = {group("apps", "urn:ip:apps"), group("203.0.113.5", "urn:ip:addr5"),
                                                group("admins", "urn:ip:admins"), group("10.0.0.0/8", "urn:ip:ten"),
                                                group("apps", "urn:ip:apps-later")};
    std::vector<model::FirewallGroup> staticGroups = {group("net-a", "urn:st:a"), group("net-b", "urn:st:b")};
    std::vector<model::ApplicationPortProfile> profiles = {
        profile("tcp_443", "urn:pp:443"), profile("tcp_any", "urn:pp:tcpany"), profile("ICMPv4_any", "urn:pp:icmp"),
        profile("udp_53", "urn:pp:53"), profile("tcp_443", "urn:pp:443-later")};

    // The document is taken by value and moved into the conversion. A failure comes back as an
    // error Result, never as a partly built document.
    Result<model::FirewallRules> convert(const std::vector<FWRule>& rules, model::FirewallRules doc = {}) const {
        return ConvertToNSXTFWRules(std::move(doc), rules, ipSets, staticGroups, profiles);
    }
};

// An existing rule with id, ALLOW action and version 3. Equality checks can then prove such rules
// pass through untouched.
model::Rule existingRule(std::string name) {
    model::Rule r;
    r.ID = "urn:rule:" + name;
    r.Name = std::move(name);
    r.Action = "ALLOW";
    r.Version = model::Version{3};
    return r;
}

// With no rules to add, the output equals the input, and UserDefinedRules stays absent instead of
// becoming an empty list.
TEST(ConvertToNSXTFWRules, NothingToAddLeavesTheDocumentAlone) {
    model::FirewallRules doc;
    doc.Status = "REALIZED";
    doc.SystemRules = json::List<model::Rule>{existingRule("sys")};
    const auto out = Destination().convert({}, doc);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, doc);
    EXPECT_TRUE(out->UserDefinedRules.absent());
}

// accept becomes ALLOW and deny becomes DROP, while protocol IPV4, direction IN_OUT and the
// comment text are fixed. A service whose protocol is any adds no profile, so
// ApplicationPortProfiles stays absent, and no side referencing anything leaves both group lists
// absent.
TEST(ConvertToNSXTFWRules, FixedFieldsActionsAndAnyLists) {
    FWRule allow = fwRule("allow all", "accept");
    allow.Description = "d";
    allow.Enabled = true;
    allow.LoggingEnabled = true;
    allow.Services = {{"any", "any", "any"}};
    FWRule deny = fwRule("deny all", "deny");

    const auto out = Destination().convert({allow, deny});
    ASSERT_TRUE(out.ok()) << out.error().message();
    ASSERT_EQ(out->UserDefinedRules.size(), 2u);
    const model::Rule& a = out->UserDefinedRules[0];
    EXPECT_EQ(a.Name, "allow all");
    EXPECT_EQ(a.Description, "d");
    EXPECT_EQ(a.Action, "ALLOW");
    EXPECT_TRUE(a.Enabled);
    EXPECT_TRUE(a.Logging);
    EXPECT_EQ(a.IPProtocol, "IPV4");
    EXPECT_EQ(a.Direction, "IN_OUT");
    EXPECT_EQ(a.Comments, "Migrated from NSXV to NSXT");
    EXPECT_TRUE(a.ID.empty() && a.ActionValue.empty() && !a.Version && a.NetworkContextProfiles.empty());
    EXPECT_TRUE(a.SourceFirewallGroups.absent());
    EXPECT_TRUE(a.DestinationFirewallGroups.absent());
    EXPECT_TRUE(a.ApplicationPortProfiles.absent());

    const model::Rule& d = out->UserDefinedRules[1];
    EXPECT_EQ(d.Action, "DROP");
    EXPECT_FALSE(d.Enabled);
    EXPECT_FALSE(d.Logging);
    EXPECT_TRUE(d.SourceFirewallGroups.absent() && d.DestinationFirewallGroups.absent() &&
                d.ApplicationPortProfiles.absent());
}

// Absent lists are written as null, and empty strings such as id and description are left out.
TEST(ConvertToNSXTFWRules, BuiltRuleIsWrittenWithNullLists) {
    const auto out = Destination().convert({fwRule("r", "deny")});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(json::encode(out->UserDefinedRules[0]),
              R"({"name":"r","sourceFirewallGroups":null,"destinationFirewallGroups":null,)"
              R"("applicationPortProfiles":null,"ipProtocol":"IPV4","action":"DROP","direction":"IN_OUT",)"
              R"("logging":false,"enabled":false,"comments":"Migrated from NSXV to NSXT"})");
}

// Output order per side is groups for networks, then IP sets, then addresses. The profiles are
// 443, then icmp, then tcp_any; the {"any","",""} service adds nothing, and the repeated tcp 443
// is referenced again. The tcp service with source port 1024 and destination any maps to tcp_any,
// so the source port is ignored.
TEST(ConvertToNSXTFWRules, ReferencesStaticThenIPSetThenAddressGroupsPerSide) {
    FWRule r = fwRule("mixed");
    r.Source.IPAddresses = {"203.0.113.5", "203.0.113.5"};
    r.Source.IPSets = {"apps"};
    r.Source.Networks = {net("net-a")};
    r.Destination.IPAddresses = {"10.0.0.0/8"};
    r.Destination.IPSets = {"admins", "apps"};
    r.Destination.Networks = {net("net-b"), net("net-a")};
    r.Services = {{"tcp", "any", "443"},  {"any", "", ""},       {"icmp", "", ""},
                  {"tcp", "1024", "any"}, {"tcp", "any", "443"}, {"udp", "any", "53"}};

    const auto out = Destination().convert({r});
    ASSERT_TRUE(out.ok()) << out.error().message();
    const model::Rule& rule = out->UserDefinedRules[0];
    // Duplicates stay; with two groups or profiles of one name, the first listed one is used.
    EXPECT_EQ(rule.SourceFirewallGroups, refs({"urn:st:a", "urn:ip:apps", "urn:ip:addr5", "urn:ip:addr5"}));
    EXPECT_EQ(rule.DestinationFirewallGroups,
              refs({"urn:st:b", "urn:st:a", "urn:ip:admins", "urn:ip:apps", "urn:ip:ten"}));
    EXPECT_EQ(rule.ApplicationPortProfiles,
              refs({"urn:pp:443", "urn:pp:icmp", "urn:pp:tcpany", "urn:pp:443", "urn:pp:53"}));
}

// New rules are appended after the existing user-defined rules. Status, system and default rules
// are copied unchanged, and existing rules keep their ids and versions.
TEST(ConvertToNSXTFWRules, NewRulesFollowTheExistingOnes) {
    model::FirewallRules doc;
    doc.Status = "REALIZED";
    doc.SystemRules = json::List<model::Rule>{existingRule("sys")};
    doc.UserDefinedRules = json::List<model::Rule>{existingRule("old-1"), existingRule("old-2")};
    doc.DefaultRules = json::List<model::Rule>{existingRule("default")};

    const auto out = Destination().convert({fwRule("new-1"), fwRule("new-2", "deny")}, doc);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->Status, doc.Status);
    EXPECT_EQ(out->SystemRules, doc.SystemRules);
    EXPECT_EQ(out->DefaultRules, doc.DefaultRules);
    Strings names;
    for (const model::Rule& rule : out->UserDefinedRules) names.push_back(rule.Name);
    EXPECT_EQ(names, (Strings{"old-1", "old-2", "new-1", "new-2"}));
    EXPECT_EQ(out->UserDefinedRules[0], doc.UserDefinedRules[0]);
}

// One failure case: the rule to place between a good rule and a later one, plus the exact error
// code and message expected.
struct FailureCase {
    const char* what;
    FWRule rule;
    Errc code;
    std::string message;
};

// Builds a rule named "bad" and applies the change. The plain function pointer lets the
// captureless lambdas below convert to it.
FWRule failing(void (*change)(FWRule&)) {
    FWRule r = fwRule("bad");
    change(r);
    return r;
}

class ConvertToNSXTFWRulesFailure : public ::testing::TestWithParam<FailureCase> {};

// One bad rule fails the whole conversion even with a good rule before it, and the failure is
// returned as an error without logging anything.
TEST_P(ConvertToNSXTFWRulesFailure, StopsWithTheLookupError) {
    const FailureCase& c = GetParam();
    LogCapture log;
    const auto out = Destination().convert({fwRule("fine"), c.rule, fwRule("after", "deny")});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code(), c.code);
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_TRUE(log.lines().empty());
}

// An empty IP set name yields a message with two spaces where the name goes. Networks resolve only
// against static groups and addresses only against IP set groups, so a name valid in the other
// list still fails. An unknown action returns Errc::Generic.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertToNSXTFWRulesFailure,
    ::testing::Values(FailureCase{"missing profile", failing([](FWRule& r) {
                                      r.Services = {{"tcp", "any", "8080"}};
                                  }),
                                  Errc::PortProfileNotFound, "no machting port profile was found"},
                      FailureCase{"ICMP with a port has no profile", failing([](FWRule& r) {
                                      // The ICMP service with a port builds a name that has no
                                      // profile, unlike the portless ICMP service.
                                      r.Services = {{"icmp", "", "8"}};
                                  }),
                                  Errc::PortProfileNotFound, "no machting port profile was found"},
                      FailureCase{"unresolved IP set gives an empty name",
                                  failing([](FWRule& r) { r.Destination.IPSets = {""}; }), Errc::FirewallGroupNotFound,
                                  "no firewall group with name  was found"},
                      FailureCase{"an action that is neither accept nor deny",
                                  failing([](FWRule& r) { r.Action = "reject"; }), Errc::Generic,
                                  "unknown rule action reject this should not happen!"},
                      FailureCase{"missing static group",
                                  failing([](FWRule& r) { r.Source.Networks = {net("net-zz")}; }),
                                  Errc::FirewallGroupNotFound, "no firewall group with name net-zz was found"},
                      FailureCase{"networks are looked up among the static groups only",
                                  failing([](FWRule& r) { r.Source.Networks = {net("apps")}; }),
                                  Errc::FirewallGroupNotFound, "no firewall group with name apps was found"},
                      FailureCase{"addresses are looked up among the IP set groups only",
                                  failing([](FWRule& r) { r.Destination.IPAddresses = {"net-a"}; }),
                                  Errc::FirewallGroupNotFound, "no firewall group with name net-a was found"},
                      FailureCase{"the first failing lookup in order is reported", failing([](FWRule& r) {
                                      // The reported error names the destination IP set "nope",
                                      // not the unresolvable source address, so destination IP
                                      // sets are looked up before source addresses.
                                      r.Source.IPAddresses = {"192.0.2.1"};
                                      r.Destination.IPSets = {"nope"};
                                  }),
                                  Errc::FirewallGroupNotFound, "no firewall group with name nope was found"}));

}  // namespace
}  // namespace gw::vtot
