// Firewall groups from IP sets, literal addresses and networks; renumbering of public
// addresses; group lookup by name.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "json/codec.h"
#include "model/schema.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;

// Owner id that every converted group must carry.
const std::string kEdge = "urn:vcloud:gateway:dst";

FWRule withAddresses(const Strings& source, const Strings& destination) {
    FWRule r = fwRule("r");
    r.Source.IPAddresses = source;
    r.Destination.IPAddresses = destination;
    return r;
}

FWRule withNetworks(std::vector<Network> source, std::vector<Network> destination = {}) {
    FWRule r = fwRule("r");
    r.Source.Networks = std::move(source);
    r.Destination.Networks = std::move(destination);
    return r;
}

// Every IP-set group, whether it comes from an NSX-V set or from a literal address, is expected to
// share this shape, with Type left empty and ID unset.
void expectIPSetGroup(const model::FirewallGroup& g, const std::string& name, const Strings& addresses) {
    EXPECT_EQ(g.Name, name);
    EXPECT_FALSE(g.IPAddresses.absent());
    EXPECT_EQ(g.IPAddresses.items(), addresses);
    EXPECT_EQ(g.TypeValue, "IP_SET");
    EXPECT_EQ(g.Type, "");
    EXPECT_EQ(g.Description, "Migrated from NSXV to NSXT");
    EXPECT_EQ(g.OwnerRef, (model::NameID{"", kEdge}));
    EXPECT_FALSE(g.OrgRef || g.EdgeGatewayRef);
    EXPECT_TRUE(g.Members.absent() && g.VMCriteria.absent());
    EXPECT_TRUE(g.ID.empty());
}

// Each value is split at commas only. The blank after a comma is kept, an empty value yields one
// empty entry, and CIDRs and ranges stay whole. Groups keep input order.
TEST(ConvertToNSXTFWGroup, SplitsValuesAtCommasWithoutTrimming) {
    const auto groups = ConvertToNSXTFWGroup(
        {ipSet("ipset-1", "mixed", "10.0.0.1,10.1.0.0/16"), ipSet("ipset-2", "blanks", "10.0.0.1, 10.0.0.2"),
         ipSet("ipset-3", "empty", ""), ipSet("ipset-4", "range", "10.0.0.1-10.0.0.5")},
        kEdge);
    ASSERT_EQ(groups.size(), 4u);
    expectIPSetGroup(groups[0], "mixed", {"10.0.0.1", "10.1.0.0/16"});
    expectIPSetGroup(groups[1], "blanks", {"10.0.0.1", " 10.0.0.2"});
    expectIPSetGroup(groups[2], "empty", {""});
    expectIPSetGroup(groups[3], "range", {"10.0.0.1-10.0.0.5"});
}

TEST(ExtractIPSetsFromRules, OneGroupPerDistinctAddressFirstSeenFirst) {
    std::vector<FWRule> rules;
    for (int i = 0; i < 5; ++i) rules.push_back(withAddresses({"203.0.113.5"}, {}));
    rules.push_back(withAddresses({"10.0.0.0/8"}, {"198.51.100.1", "203.0.113.5"}));
    rules.push_back(withAddresses({}, {"10.0.0.1-10.0.0.9", "198.51.100.1"}));
    const auto groups = ExtractIPSetsFromRules(rules, kEdge);
    ASSERT_EQ(groups.size(), 4u);
    expectIPSetGroup(groups[0], "203.0.113.5", {"203.0.113.5"});
    expectIPSetGroup(groups[1], "10.0.0.0/8", {"10.0.0.0/8"});
    expectIPSetGroup(groups[2], "198.51.100.1", {"198.51.100.1"});
    expectIPSetGroup(groups[3], "10.0.0.1-10.0.0.9", {"10.0.0.1-10.0.0.9"});
    EXPECT_TRUE(ExtractIPSetsFromRules({fwRule("any")}, kEdge).empty());
}

// The duplicate web group shows that the first listed entry wins. A different case, an empty name
// and a trailing space all miss, and the error message echoes the name.
TEST(FirewallGroupURN, FirstExactMatchOrAnErrorNamingTheGroup) {
    const std::vector<model::FirewallGroup> groups = {group("web", "urn:g:1"), group("10.0.0.1", "urn:g:2"),
                                                      group("web", "urn:g:3")};
    const GroupIndex index(groups);
    const auto found = getFirewallGroupURN("web", index);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, "urn:g:1");
    for (const std::string name : {"Web", "", "10.0.0.1 "}) {
        const auto r = getFirewallGroupURN(name, index);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), Errc::FirewallGroupNotFound);
        EXPECT_EQ(r.error().message(), "no firewall group with name " + name + " was found");
    }
}

// The id must contain ipset- followed by a digit, anywhere and case-sensitively. ipset-x-ipset-3
// matches through its second occurrence, while ipset--1 fails because a dash follows the prefix.
TEST(IPSetResolution, PatternIsFoundAnywhereAndNeedsADigit) {
    const std::pair<const char*, bool> cases[] = {
        {"ipset-12", true},  {"vdc-1:ipset-7", true},    {"ipset-x-ipset-3", true}, {"ipset-", false},
        {"ipset-x", false},  {"securitygroup-9", false}, {"IPSET-1", false},        {"urn:vcloud:network:ipset", false},
        {"xipset-0y", true}, {"ipset--1", false},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(hasIPSetID(id), expected) << id;
}

// Only grouping objects that look like IP set ids are looked up, so the security group and the
// machine are skipped. ipset-99 names no set and gives an empty name, and a duplicate id resolves
// to its first set. findIPSet returns the name with the value split at commas, or an empty pair.
TEST(IPSetResolution, NamesInOrderWithEmptyNameForUnknownIds) {
    const std::vector<model::IPSet> ipSets = {ipSet("ipset-1", "first", "10.0.0.1,10.0.0.2"),
                                              ipSet("ipset-1", "shadowed", "10.9.9.9"), ipSet("ipset-2", "second", "")};
    const model::Target t = target({"ipset-2", "securitygroup-1", "urn:vcloud:vm:x", "ipset-99", "ipset-1"});
    const IPSetIndex index(ipSets);
    EXPECT_EQ(checkForIPSets(t, index), (Strings{"second", "", "first"}));
    EXPECT_TRUE(checkForIPSets(target({}), index).empty());

    EXPECT_EQ(findIPSet("ipset-1", index), (std::pair<std::string, Strings>{"first", {"10.0.0.1", "10.0.0.2"}}));
    EXPECT_EQ(findIPSet("ipset-3", index), (std::pair<std::string, Strings>{}));
}

TEST(ReplaceIPs, RenumbersAddressGroupsAndRuleAddressesOnly) {
    const ReplacementMap map = {{"203.0.113.5", "198.51.100.5"}, {"203.0.113.6", "198.51.100.6"}};
    std::vector<model::FirewallGroup> groups = ConvertToNSXTFWGroup(
        {ipSet("ipset-1", "publics", "203.0.113.5,10.0.0.1"), ipSet("ipset-2", "203.0.113.6", "203.0.113.6,10.0.0.2"),
         ipSet("ipset-3", "nets", "203.0.113.5/32,203.0.113.5-203.0.113.9")},
        kEdge);
    for (auto& g : ExtractIPSetsFromRules({withAddresses({"203.0.113.5"}, {"10.0.0.7"})}, kEdge)) groups.push_back(g);

    FWRule rule = withAddresses({"203.0.113.5", "203.0.113.5/32"}, {"10.0.0.7", "203.0.113.6"});
    // A set name and a network name equal to an old address, to show that names are not
    // renumbered.
    rule.Source.IPSets = {"203.0.113.5"};
    rule.Source.Networks = {net("203.0.113.5")};

    auto [outGroups, outRules] = ReplaceIPs(groups, {rule}, map);
    ASSERT_EQ(outGroups.size(), 5u);
    // An IP set keeps its name, with the new address in place of the old one.
    expectIPSetGroup(outGroups[0], "publics", {"198.51.100.5", "10.0.0.1"});
    // A group named like one of its addresses follows that address.
    expectIPSetGroup(outGroups[1], "198.51.100.6", {"198.51.100.6", "10.0.0.2"});
    // Entries that merely contain an old address stay.
    expectIPSetGroup(outGroups[2], "nets", {"203.0.113.5/32", "203.0.113.5-203.0.113.9"});
    // Address groups are renamed together with their address.
    expectIPSetGroup(outGroups[3], "198.51.100.5", {"198.51.100.5"});
    expectIPSetGroup(outGroups[4], "10.0.0.7", {"10.0.0.7"});

    ASSERT_EQ(outRules.size(), 1u);
    EXPECT_EQ(outRules[0].Source.IPAddresses, (Strings{"198.51.100.5", "203.0.113.5/32"}));
    EXPECT_EQ(outRules[0].Destination.IPAddresses, (Strings{"10.0.0.7", "198.51.100.6"}));
    EXPECT_EQ(outRules[0].Source.IPSets, Strings{"203.0.113.5"});
    EXPECT_EQ(outRules[0].Source.Networks[0].Name, "203.0.113.5");

    // Without entries nothing changes.
    auto [sameGroups, sameRules] = ReplaceIPs(groups, {rule}, {});
    EXPECT_EQ(sameGroups, groups);
    EXPECT_EQ(sameRules, std::vector<FWRule>{rule});
}

TEST(ReplaceIPs, GroupNameIsComparedWithItsNameBeforeRenaming) {
    // Once renamed after its first address, the group must not be renamed again by a later
    // address that equals the new name.
    const ReplacementMap map = {{"1.1.1.1", "2.2.2.2"}, {"2.2.2.2", "3.3.3.3"}};
    model::FirewallGroup g = ExtractIPSetsFromRules({withAddresses({"1.1.1.1"}, {})}, kEdge)[0];
    g.IPAddresses.push_back("2.2.2.2");
    auto [out, rules] = ReplaceIPs({g}, {}, map);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Name, "2.2.2.2");
    EXPECT_EQ(out[0].IPAddresses.items(), (Strings{"2.2.2.2", "3.3.3.3"}));
}

TEST(ReplaceNATIPs, ChangesExternalAddressesOnly) {
    const ReplacementMap map = {{"203.0.113.5", "198.51.100.5"}};
    model::NSXTEdgeNatRule dnat;
    dnat.Type = "DNAT";
    dnat.ExternalAddresses = "203.0.113.5";
    dnat.InternalAddresses = "203.0.113.5";
    model::NSXTEdgeNatRule snat;
    snat.Type = "SNAT";
    snat.ExternalAddresses = "203.0.113.5";
    snat.InternalAddresses = "10.0.0.0/24";
    snat.SnatDestinationAddresses = "203.0.113.5";
    model::NSXTEdgeNatRule other = snat;
    other.ExternalAddresses = "203.0.113.50";

    const auto out = ReplaceNATIPs({dnat, snat, other}, map);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].ExternalAddresses, "198.51.100.5");
    EXPECT_EQ(out[0].InternalAddresses, "203.0.113.5");
    EXPECT_EQ(out[1].ExternalAddresses, "198.51.100.5");
    EXPECT_EQ(out[1].SnatDestinationAddresses, "203.0.113.5");
    EXPECT_EQ(out[2], other);
}

struct StaticCase {
    const char* what;
    std::vector<FWRule> rules;
    std::vector<std::pair<std::string, std::string>> groups;  // name, member id
};

class StaticGroups : public ::testing::TestWithParam<StaticCase> {};

// The destination list has two networks named net-a with different ids, plus one default-network.
// Each group has exactly one member, an id with an empty name, taken from the destination network.
TEST_P(StaticGroups, OneGroupPerNetworkNamePointingAtTheDestinationNetwork) {
    const std::vector<model::NetworkGroup> destination = {
        orgNetwork("urn:net:a1", "net-a"), orgNetwork("urn:net:b", "net-b"), orgNetwork("urn:net:a2", "net-a"),
        orgNetwork("urn:net:def", "default-network")};
    const auto groups = ExtractStaticGroupsFromRules(GetParam().rules, destination, kEdge);
    ASSERT_TRUE(groups.ok()) << groups.error().message();
    ASSERT_EQ(groups->size(), GetParam().groups.size());
    for (std::size_t i = 0; i < groups->size(); ++i) {
        const model::FirewallGroup& g = (*groups)[i];
        EXPECT_EQ(g.Name, GetParam().groups[i].first);
        EXPECT_EQ(g.Members, (json::List<model::NameID>{{"", GetParam().groups[i].second}}));
        EXPECT_EQ(g.Type, "SECURITY_GROUP");
        EXPECT_EQ(g.TypeValue, "STATIC_MEMBERS");
        EXPECT_TRUE(g.IPAddresses.absent());
        EXPECT_EQ(g.Description, "Migrated from NSXV to NSXT");
        EXPECT_EQ(g.OwnerRef, (model::NameID{"", kEdge}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaticGroups,
    ::testing::Values(
        StaticCase{"no networks", {withNetworks({})}, {}},
        StaticCase{"one group for a network used twice, first listed destination network",
                   {withNetworks({net("net-a")}), withNetworks({}, {net("net-a")})},
                   {{"net-a", "urn:net:a1"}}},
        StaticCase{"sources before destinations, first seen first",
                   {withNetworks({net("net-b")}, {net("net-a")}), withNetworks({net("net-a")}, {net("net-b")})},
                   {{"net-b", "urn:net:b"}, {"net-a", "urn:net:a1"}}},
        StaticCase{"the default gateway points at default-network under the NSX-V name",
                   {withNetworks({net("legacy-default", "172.30.0.1")})},
                   {{"legacy-default", "urn:net:def"}}},
        StaticCase{"a later network of the same name replaces the earlier one in its place",
                   {withNetworks({net("net-a"), net("net-b")}), withNetworks({}, {net("net-a", "172.30.0.1")})},
                   {{"net-a", "urn:net:def"}, {"net-b", "urn:net:b"}}}));

// One unmatched network fails the whole call even though net-a resolves. The message names the
// name that was looked up, which for the default gateway is default-network.
TEST(StaticGroups, MissingDestinationNetworkFailsTheWholeStep) {
    const std::vector<model::NetworkGroup> destination = {orgNetwork("urn:net:a1", "net-a")};
    struct Case {
        Network network;
        std::string message;
    };
    for (const Case& c : {Case{net("net-zz"), "no network was found with name net-zz"},
                          Case{net("net-a", "172.30.0.1"), "no network was found with name default-network"}}) {
        const auto groups = ExtractStaticGroupsFromRules({withNetworks({net("net-a"), c.network})}, destination, kEdge);
        ASSERT_FALSE(groups.ok());
        EXPECT_EQ(groups.error().code(), Errc::NetworkNotFound);
        EXPECT_EQ(groups.error().message(), c.message);
    }
}

// The absent address list is encoded as null rather than left out. Empty fields such as the owner
// name, the id and the org and edge refs do not appear.
TEST(StaticGroups, StaticGroupIsWrittenWithNullAddresses) {
    const auto groups =
        ExtractStaticGroupsFromRules({withNetworks({net("net-a")})}, {orgNetwork("urn:net:a1", "net-a")}, kEdge);
    ASSERT_TRUE(groups.ok());
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ(
        json::encode((*groups)[0]),
        R"({"ownerRef":{"id":"urn:vcloud:gateway:dst"},"name":"net-a","description":"Migrated from NSXV to NSXT",)"
        R"("type":"SECURITY_GROUP","typeValue":"STATIC_MEMBERS","ipAddresses":null,"members":[{"id":"urn:net:a1"}]})");
}

}  // namespace
}  // namespace gw::vtot
