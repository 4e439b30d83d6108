// Normalisation of NSX-V firewall rules: skipping of vNIC/VM-only targets with its
// warnings, services, literal addresses, and the resolution of IP sets and networks.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;

// kVM and kVM2 carry the machine prefix that the skip check matches case-sensitively;
// kSecurityGroup is a grouping object that is neither a machine, an IP set nor a network.
constexpr const char* kVM = "urn:vcloud:vm:11111111-aaaa";
constexpr const char* kVM2 = "urn:vcloud:vm:22222222-bbbb";
constexpr const char* kSecurityGroup = "securitygroup-17";

// One rule per case: whether it survives, the complete expected log, and the kept rule's source
// addresses.
struct SkipCase {
    const char* what;
    model::Target source;
    model::Target destination;
    bool kept;
    Strings log;
    Strings sourceAddresses;  // of the kept rule
};

class ConvertFWRulesSkipping : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ConvertFWRulesSkipping, SkipsVnicAndVMOnlyTargetsWithWarningsInOrder) {
    const SkipCase& c = GetParam();
    LogCapture log;
    // One rule, ID 7 named web, with no IP sets or networks to resolve against. The whole log is
    // compared, so both the count and the order of warnings matter.
    const auto rules = ConvertFWRules({nsxvRule(7, "web", c.source, c.destination)}, {}, {});
    ASSERT_TRUE(rules.ok());
    ASSERT_EQ(rules->size(), c.kept ? 1u : 0u);
    EXPECT_EQ(log.lines(), c.log);
    if (c.kept) {
        EXPECT_EQ(rules->front().Source.IPAddresses, c.sourceAddresses);
        EXPECT_TRUE(rules->front().Source.IPSets.empty());
        EXPECT_TRUE(rules->front().Source.Networks.empty());
    }
}

// Machine targets and vNIC targets are reported with differently worded lines, and each line
// carries the rule ID.
const std::string kVMLine = std::string("WARNING can't migrate firewall target ") + kVM + " of firewall ID: 7";
const std::string kVM2Line = std::string("WARNING can't migrate firewall target ") + kVM2 + " of firewall ID: 7";
const std::string kVnicLine = "WARNING can't migrate firewall interface target vnic-0 of NSXV firewall ID: 7";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertFWRulesSkipping,
    ::testing::Values(
        SkipCase{"source of machines and vNICs, destination never looked at",
                 target({kVM}, {"vnic-0"}),
                 target({kVM2}, {"vnic-1"}),
                 false,
                 {kVMLine, kVnicLine, "WARNING skipping rule 7 web: source only contains vNICs or VMs"},
                 {}},
        SkipCase{"source of one vNIC only",
                 target({}, {"vnic-0"}),
                 target({}),
                 false,
                 {kVnicLine, "WARNING skipping rule 7 web: source only contains vNICs or VMs"},
                 {}},
        SkipCase{"destination of machines only, after the source's warnings",
                 target({kVM}, {}, {"10.0.0.1"}),
                 target({kVM2}),
                 false,
                 {kVMLine, kVM2Line, "WARNING skipping rule 7 web: destination only contains vNICs or VMs"},
                 {}},
        SkipCase{"machines plus an address keep the address",
                 target({kVM}, {"vnic-0"}, {"10.0.0.1"}),
                 target({}),
                 true,
                 {kVMLine, kVnicLine},
                 {"10.0.0.1"}},
        SkipCase{"machines plus any keep the rule as any", target({kVM}, {}, {"any"}), target({}), true, {kVMLine}, {}},
        SkipCase{"empty targets are any", target({}), target({}), true, {}, {}},
        SkipCase{"security groups keep the rule and convert to any without a warning of their own",
                 target({kVM, kSecurityGroup}),
                 target({kSecurityGroup}),
                 true,
                 {kVMLine},
                 {}},
        SkipCase{"the machine prefix is case-sensitive", target({"URN:vcloud:vm:x"}), target({}), true, {}, {}}));

TEST(ConvertFWRules, EmptyInputGivesNothingAndNoLog) {
    LogCapture log;
    const auto rules = ConvertFWRules({}, {}, {});
    ASSERT_TRUE(rules.ok());
    EXPECT_TRUE(rules->empty());
    EXPECT_TRUE(log.lines().empty());
}

// The Exclude flag and the target ID have no effect on the result: both conversions compare equal.
TEST(ConvertFWRules, ExcludedTargetConvertsLikeAnOtherOne) {
    model::Target excluded = addresses({"10.0.0.1"});
    excluded.Exclude = true;
    excluded.ID = 99;
    const auto a = ConvertFWRules({nsxvRule(1, "r", excluded, target({}))}, {}, {});
    const auto b = ConvertFWRules({nsxvRule(1, "r", addresses({"10.0.0.1"}), target({}))}, {}, {});
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
}

TEST(ConvertFWRules, CopiesRuleFieldsAndResolvesMembersInOrder) {
    model::FirewallRule rule =
        nsxvRule(12, "db access",
                 target({"ipset-2", "urn:vcloud:network:aaa", "ipset-404", "ipset-1"}, {}, {"any", "192.0.2.7"}),
                 target({"urn:vcloud:network:missing", "urn:vcloud:network:iso", "urn:vcloud:network:aaa"}, {},
                        {"198.51.100.0/24"}),
                 {service("tcp", {"5432"}, {"any"})}, "deny");
    rule.Description = "database";
    rule.Enabled = true;
    rule.LoggingEnabled = true;
    const std::vector<model::IPSet> ipSets = {ipSet("ipset-1", "admins", "10.0.0.1"),
                                              ipSet("ipset-2", "apps", "10.0.0.2,10.0.0.3"),
                                              ipSet("ipset-2", "apps-shadowed", "10.0.0.9")};
    const std::vector<model::NetworkGroup> networks = {orgNetwork("urn:vcloud:network:aaa", "net-a"),
                                                       orgNetwork("urn:vcloud:network:iso", "net-iso", "ISOLATED")};
    LogCapture log;
    const auto rules = ConvertFWRules({rule}, ipSets, networks);
    ASSERT_TRUE(rules.ok());
    ASSERT_EQ(rules->size(), 1u);
    const FWRule& r = rules->front();
    EXPECT_EQ(r.Name, "db access");
    EXPECT_EQ(r.Description, "database");
    EXPECT_EQ(r.Action, "deny");
    EXPECT_TRUE(r.Enabled);
    EXPECT_TRUE(r.LoggingEnabled);
    // Service order is protocol, source ports, destination ports.
    EXPECT_EQ(r.Services, (std::vector<Service>{{"tcp", "any", "5432"}}));

    EXPECT_EQ(r.Source.IPAddresses, Strings{"192.0.2.7"});
    // An IP set id that names no set gives an empty name in its place.
    EXPECT_EQ(r.Source.IPSets, (Strings{"apps", "", "admins"}));
    ASSERT_EQ(r.Source.Networks.size(), 1u);
    EXPECT_EQ(r.Source.Networks[0].Name, "net-a");
    // The raw grouping object and vNIC lists are not carried into the output.
    EXPECT_TRUE(r.Source.VnicGroupID.empty() && r.Source.GroupingObjectID.empty());

    EXPECT_EQ(r.Destination.IPAddresses, Strings{"198.51.100.0/24"});
    EXPECT_TRUE(r.Destination.IPSets.empty());
    ASSERT_EQ(r.Destination.Networks.size(), 1u);
    EXPECT_EQ(r.Destination.Networks[0].Name, "net-a");

    // The source resolves without warnings, so only the destination's two appear, in its member
    // order.
    EXPECT_EQ(log.lines(), (Strings{"WARNING could not find network urn:vcloud:network:missing skipping it...",
                                    "WARNING network net-iso is of unsupported type ISOLATED skipping it..."}));
}

// Unlike a machine-only side, a side whose only network cannot be found keeps the rule and becomes
// any.
TEST(ConvertFWRules, DroppedNetworkLeavesTheSideAsAny) {
    LogCapture log;
    const auto rules = ConvertFWRules({nsxvRule(3, "r", target({"urn:vcloud:network:gone"}), target({}))}, {}, {});
    ASSERT_TRUE(rules.ok());
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_TRUE(rules->front().Source.isAny());
    EXPECT_EQ(log.lines(), Strings{"WARNING could not find network urn:vcloud:network:gone skipping it..."});
}

struct ServiceCase {
    const char* what;
    std::vector<model::FWService> in;
    std::vector<Service> out;
};

class ServicesForRule : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServicesForRule, NormalisesProtocolAndFirstPorts) {
    EXPECT_EQ(getServicesForRule(GetParam().in), GetParam().out);
}

// Only the first destination port and the first source port are kept, so {80, 443} and
// {1024-65535, 22} give 80 and 1024-65535. Exact lower-case tcp, udp and icmp stay as they are.
// Any other spelling, including TCP and ICMP, becomes any but keeps its ports, while lower-case
// icmp alone drops both ports to empty strings. Absent lists read as any, and duplicate services
// are not merged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServicesForRule,
    ::testing::Values(
        ServiceCase{
            "first ports only", {service("tcp", {"80", "443"}, {"1024-65535", "22"})}, {{"tcp", "1024-65535", "80"}}},
        ServiceCase{"udp", {service("udp", {"53"}, {"any"})}, {{"udp", "any", "53"}}},
        ServiceCase{"icmp drops ports", {service("icmp", {"8"}, {"0"})}, {{"icmp", "", ""}}},
        ServiceCase{"upper case is any but keeps ports", {service("TCP", {"22"}, {"any"})}, {{"any", "any", "22"}}},
        ServiceCase{"other protocol is any", {service("gre", {"any"}, {"any"})}, {{"any", "any", "any"}}},
        ServiceCase{"ICMP upper case keeps ports", {service("ICMP", {"8"}, {"0"})}, {{"any", "0", "8"}}},
        ServiceCase{"empty port lists read as any", {service("tcp", {}, {})}, {{"tcp", "any", "any"}}},
        ServiceCase{"empty source ports only", {service("udp", {"161"}, {})}, {{"udp", "any", "161"}}},
        ServiceCase{"duplicates stay",
                    {service("tcp", {"80"}, {"any"}), service("tcp", {"80"}, {"any"})},
                    {{"tcp", "any", "80"}, {"tcp", "any", "80"}}},
        ServiceCase{"no services", {}, {}}));

// A list that is present but empty reads as any, like an absent one.
TEST(ServicesForRule, PresentButEmptyPortListReadsAsAny) {
    model::FWService s{"tcp", json::List<std::string>{}, json::List<std::string>{}};
    EXPECT_EQ(getServicesForRule({s}), (std::vector<Service>{{"tcp", "any", "any"}}));
}

// Only the exact lower-case any is removed, every occurrence of it; other entries keep their order
// and spelling, with no trimming or format check.
TEST(CheckForIPs, DropsOnlyExactAnyAndCopiesTheRest) {
    EXPECT_EQ(checkForIPs(addresses({"any", "10.0.0.1", "Any", " 10.0.0.2", "10.0.0.0/8", "10.0.0.1-10.0.0.9", "any"})),
              (Strings{"10.0.0.1", "Any", " 10.0.0.2", "10.0.0.0/8", "10.0.0.1-10.0.0.9"}));
    EXPECT_TRUE(checkForIPs(target({})).empty());
}

// True needs at least one machine or vNIC, and every grouping object must be a machine. One IP set
// or network beside them gives false, as does a target with only addresses or with nothing.
TEST(IsVnicOrVMRule, TrueOnlyWhenEveryGroupingObjectIsAMachine) {
    struct Case {
        model::Target target;
        bool expected;
    };
    const Case cases[] = {
        {target({}), false},
        {addresses({"10.0.0.1"}), false},
        {target({kVM}), true},
        {target({}, {"vnic-0"}), true},
        {target({kVM, kVM2}, {"vnic-0"}), true},
        {target({kVM, "ipset-1"}), false},
        {target({"urn:vcloud:network:x"}, {"vnic-0"}), false},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps whatever the check writes out of the test run's output.
        LogCapture log;
        EXPECT_EQ(isVnicOrVMRule(c.target, 1), c.expected)
            << ::testing::PrintToString(c.target.GroupingObjectID.items());
    }
}

}  // namespace
}  // namespace gw::vtot
