// Network references of NSX-V rules, the distinct networks, the networks to create, and
// the lookup of a destination network by name.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "json/codec.h"
#include "model/schema.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;

// Built once as a function-local static and only read afterwards. The entries cover several cases:
// a group passed a nullptr gateway, which the cases below treat as having no subnet; a routed
// group; an isolated group; three groups sharing the id urn:vcloud:network:dup, the first without
// a subnet; and an id with no colon after "network".
const std::vector<model::NetworkGroup>& sourceNetworks() {
    static const std::vector<model::NetworkGroup> networks = {
        orgNetwork("urn:vcloud:network:empty", "no-subnet", "NAT_ROUTED", nullptr),
        orgNetwork("urn:vcloud:network:r1", "routed-1"),
        orgNetwork("urn:vcloud:network:iso", "isolated", "ISOLATED"),
        orgNetwork("urn:vcloud:network:dup", "dup-without-subnet", "NAT_ROUTED", nullptr),
        orgNetwork("urn:vcloud:network:dup", "dup-with-subnet", "NAT_ROUTED", "10.2.0.1"),
        orgNetwork("urn:vcloud:network:dup", "dup-later", "NAT_ROUTED", "10.3.0.1"),
        orgNetwork("urn:vcloud:networkx", "no-colon"),
    };
    return networks;
}

// One checkforNetworks case: the grouping object ids of the rule's target, the network names
// expected back in order, and the exact log lines expected.
struct NetworkRefCase {
    const char* what;
    Strings groupingObjects;
    Strings names;
    Strings log;
};

class CheckForNetworks : public ::testing::TestWithParam<NetworkRefCase> {};

// Names are compared as an ordered list, so a network referenced twice must come back twice.
// LogCapture records what is logged while it is alive, which here is the whole test body.
TEST_P(CheckForNetworks, ResolvesRoutedNetworksAndWarnsAboutTheRest) {
    const NetworkRefCase& c = GetParam();
    // The index is rebuilt from the shared source list in each case. The "first with a subnet
    // among equal ids" case therefore shows that the dup entry without a subnet is passed over and
    // the later dup-later is never reached.
    const NetworkIDIndex index(sourceNetworks());
    LogCapture log;
    Strings names;
    for (const Network& n : checkforNetworks(target(c.groupingObjects), index)) names.push_back(n.Name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(log.lines(), c.log);
}

// The "other objects" case shows that ids without the exact lowercase urn:vcloud:network prefix,
// such as ipset-1, a vm urn or an upper-case URN, give neither a network nor a warning. The
// "prefix without colon" case shows that urn:vcloud:networkx still resolves by exact id, while
// urn:vcloud:networky is warned about as unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckForNetworks,
    ::testing::Values(
        NetworkRefCase{"nothing", {}, {}, {}},
        NetworkRefCase{
            "routed, twice", {"urn:vcloud:network:r1", "urn:vcloud:network:r1"}, {"routed-1", "routed-1"}, {}},
        NetworkRefCase{"unknown id",
                       {"urn:vcloud:network:nope"},
                       {},
                       {"WARNING could not find network urn:vcloud:network:nope skipping it..."}},
        NetworkRefCase{"no subnet counts as unknown",
                       {"urn:vcloud:network:empty"},
                       {},
                       {"WARNING could not find network urn:vcloud:network:empty skipping it..."}},
        NetworkRefCase{"isolated",
                       {"urn:vcloud:network:iso"},
                       {},
                       {"WARNING network isolated is of unsupported type ISOLATED skipping it..."}},
        NetworkRefCase{"first with a subnet among equal ids", {"urn:vcloud:network:dup"}, {"dup-with-subnet"}, {}},
        NetworkRefCase{"prefix without colon is looked up by exact id",
                       {"urn:vcloud:networkx", "urn:vcloud:networky"},
                       {"no-colon"},
                       {"WARNING could not find network urn:vcloud:networky skipping it..."}},
        NetworkRefCase{"other objects are passed over silently",
                       {"ipset-1", "urn:vcloud:vm:1", "URN:vcloud:network:r1", "urn:vcloud:network:r1"},
                       {"routed-1"},
                       {}},
        NetworkRefCase{"warnings in member order",
                       {"urn:vcloud:network:iso", "urn:vcloud:network:r1", "urn:vcloud:network:gone"},
                       {"routed-1"},
                       {"WARNING network isolated is of unsupported type ISOLATED skipping it...",
                        "WARNING could not find network urn:vcloud:network:gone skipping it..."}}));

TEST(CheckNetworks, BuildsTheNetworkFromTheFirstSubnet) {
    model::NetworkGroup group = orgNetwork("urn:vcloud:network:r1", "routed-1");
    // Copying the first subnet and changing only its gateway makes the second subnet differ in
    // that one field, so any leak of it into the result would show in Gateway.
    model::Subnet second = group.Subnets.Values[0];
    second.Gateway = "10.7.0.1";
    group.Subnets.Values.push_back(second);

    const std::vector<model::NetworkGroup> one = {group};
    const auto network = checkNetworks(NetworkIDIndex(one), "urn:vcloud:network:r1");
    ASSERT_TRUE(network.has_value());
    EXPECT_EQ(network->Name, "routed-1");
    EXPECT_EQ(network->Type, "NAT_ROUTED");
    EXPECT_EQ(network->Gateway, "10.1.0.1");
    EXPECT_EQ(network->PrefixLength, 24);
    EXPECT_EQ(network->DNS1, "10.9.9.1");
    EXPECT_EQ(network->DNS2, "10.9.9.2");
    EXPECT_EQ(network->DNSSuffix, "corp.example");
    EXPECT_EQ(network->IPRanges, (json::List<model::IPRange>{range("10.1.0.10", "10.1.0.20")}));

    // Three edge cases follow: a group with no subnet gives nullopt even though its id exists, an
    // empty index gives nullopt, and among groups with equal ids the first one having a subnet is
    // chosen.
    const NetworkIDIndex source(sourceNetworks());
    EXPECT_FALSE(checkNetworks(source, "urn:vcloud:network:empty").has_value());
    const std::vector<model::NetworkGroup> none;
    EXPECT_FALSE(checkNetworks(NetworkIDIndex(none), "urn:vcloud:network:r1").has_value());
    EXPECT_EQ(checkNetworks(source, "urn:vcloud:network:dup")->Name, "dup-with-subnet");
}

// Builds a rule named "r" carrying the given source and destination network lists; the destination
// list defaults to empty.
FWRule withNetworks(std::vector<Network> source, std::vector<Network> destination = {}) {
    FWRule r = fwRule("r");
    r.Source.Networks = std::move(source);
    r.Destination.Networks = std::move(destination);
    return r;
}

TEST(UniqueNetworks, SourcesBeforeDestinationsAndLaterValuesKeepTheFirstPosition) {
    const NetworkMap map = GetUniqueNetworks({withNetworks({net("b"), net("a")}, {net("c"), net("b", "10.5.0.1")}),
                                              withNetworks({net("a", "10.6.0.1")}, {net("d")})});
    Strings names, gateways;
    for (const Network& n : map) {
        names.push_back(n.Name);
        gateways.push_back(n.Gateway);
    }
    EXPECT_EQ(names, (Strings{"b", "a", "c", "d"}));
    EXPECT_EQ(gateways, (Strings{"10.5.0.1", "10.6.0.1", "10.1.0.1", "10.1.0.1"}));
    ASSERT_NE(map.find("a"), nullptr);
    EXPECT_EQ(map.find("a")->Gateway, "10.6.0.1");
    EXPECT_EQ(map.find("zz"), nullptr);
    EXPECT_TRUE(GetUniqueNetworks({}).empty());
}

// OwnerRef and OrgVdc point at different vdcs so the test can tell which one becomes the owner of
// the created network.
model::EdgeGateway destinationEdge() {
    model::EdgeGateway e;
    e.ID = "urn:vcloud:gateway:dst";
    e.OwnerRef = model::NameID{"vdc", "urn:vcloud:vdc:owner"};
    e.OrgVdc = model::NameID{"vdc", "urn:vcloud:vdc:other"};
    return e;
}

// Three networks are inserted but only two groups come back: legacy-default is dropped, and app
// and odd follow insertion order.
TEST(ConvertToOrgVDCNetwork, RoutedNetworksAttachToTheDestinationEdge) {
    Network routed = net("app", "10.1.0.1");
    routed.DNS1 = "10.9.9.1";
    routed.DNS2 = "10.9.9.2";
    routed.DNSSuffix = "corp.example";
    routed.IPRanges = json::List<model::IPRange>{range("10.1.0.10", "10.1.0.20"), range("10.1.0.30", "10.1.0.30")};
    NetworkMap map;
    map.insertOrAssign(net("legacy-default", "172.30.0.1"));
    map.insertOrAssign(routed);
    map.insertOrAssign(net("odd", "10.4.0.1", "ISOLATED"));

    const auto groups = ConvertToOrgVDCNetwork(map, destinationEdge());
    ASSERT_EQ(groups.size(), 2u);
    const model::NetworkGroup& g = groups[0];
    EXPECT_EQ(g.Name, "app");
    EXPECT_EQ(g.NetworkType, "NAT_ROUTED");
    EXPECT_EQ(g.Description, "Migrated from NSXV to NSXT");
    // Only the id of the edge's OwnerRef is taken, and the "vdc" name is left blank; the OrgVdc id
    // is not used.
    EXPECT_EQ(g.OwnerRef, (model::NameID{"", "urn:vcloud:vdc:owner"}));
    EXPECT_EQ(g.Connection.RouterRef, (model::NameID{"", "urn:vcloud:gateway:dst"}));
    EXPECT_EQ(g.Connection.ConnectionTypeValue, "INTERNAL");
    EXPECT_FALSE(g.OrgVdcIsNsxTBacked);
    EXPECT_TRUE(g.ID.empty());
    // The network's gateway, DNS values, suffix and both IP ranges, in order, become exactly one
    // subnet.
    ASSERT_EQ(g.Subnets.Values.size(), 1u);
    model::Subnet expected;
    expected.Gateway = "10.1.0.1";
    expected.PrefixLength = 24;
    expected.DNSServer1 = "10.9.9.1";
    expected.DNSServer2 = "10.9.9.2";
    expected.DNSSuffix = "corp.example";
    expected.IPRanges.Values = routed.IPRanges;
    EXPECT_EQ(g.Subnets.Values[0], expected);

    // A network that is not routed gets no connection.
    EXPECT_EQ(groups[1].Name, "odd");
    EXPECT_EQ(groups[1].Connection, model::Connection{});

    // An empty map gives an empty list rather than an error.
    EXPECT_TRUE(ConvertToOrgVDCNetwork(NetworkMap(), destinationEdge()).empty());
}

TEST(ConvertToOrgVDCNetwork, EncodesAsTheCreateRequest) {
    NetworkMap map;
    map.insertOrAssign(net("app", "10.1.0.1"));
    const auto groups = ConvertToOrgVDCNetwork(map, destinationEdge());
    ASSERT_EQ(groups.size(), 1u);
    // Empty fields such as id are left out of the request, while orgVdcIsNsxTBacked is written as
    // false and an empty range list is written as a null values list.
    EXPECT_EQ(json::encode(groups[0]),
              R"({"name":"app","description":"Migrated from NSXV to NSXT","subnets":{"values":[{"gateway":"10.1.0.1",)"
              R"("ipRanges":{"values":null},"prefixLength":24}]},"networkType":"NAT_ROUTED",)"
              R"("ownerRef":{"id":"urn:vcloud:vdc:owner"},"orgVdcIsNsxTBacked":false,)"
              R"("connection":{"routerRef":{"id":"urn:vcloud:gateway:dst"},"connectionTypeValue":"INTERNAL"}})");

    // A static pool as the source answered it, with members the program does not model,
    // goes into the new network as built.
    auto source = json::decode<std::vector<model::NetworkGroup>>(
        R"([{"id":"urn:n:9","name":"web","networkType":"NAT_ROUTED","x-net":1,"subnets":{"values":[{)"
        R"("gateway":"10.2.0.1","prefixLength":24,"x-subnet":2,"ipRanges":{"x-pool":3,"values":[{)"
        R"("x-owner":"ipam","endAddress":"10.2.0.20","startAddress":"10.2.0.10"}]}}]}}])");
    // On a decode failure the assertion prints the codec's message. A failed decode would
    // otherwise hide the real cause behind later checks.
    ASSERT_TRUE(source) << source.error().message();
    const NetworkIDIndex index(*source);
    const auto network = checkNetworks(index, "urn:n:9");
    ASSERT_TRUE(network);
    NetworkMap fromSource;
    fromSource.insertOrAssign(*network);
    const auto created = ConvertToOrgVDCNetwork(fromSource, destinationEdge());
    ASSERT_EQ(created.size(), 1u);
    // startAddress is written before endAddress even though the source JSON gave them the other
    // way round, and the x- members of the source JSON are absent.
    EXPECT_EQ(json::encode(created[0].Subnets),
              R"({"values":[{"gateway":"10.2.0.1","ipRanges":{"values":[{"startAddress":"10.2.0.10",)"
              R"("endAddress":"10.2.0.20"}]},"prefixLength":24}]})");
}

// getNetworkURN returns the id of the first group whose name matches exactly. Two groups named
// "app" give urn:n:1, and "App" fails because the match is case-sensitive. The error carries
// NetworkNotFound and a message with the requested name.
TEST(NetworkURN, FirstExactMatchOrAnErrorNamingTheNetwork) {
    const std::vector<model::NetworkGroup> networks = {orgNetwork("urn:n:1", "app"), orgNetwork("urn:n:2", "db"),
                                                       orgNetwork("urn:n:3", "app")};
    const NetworkNameIndex index(networks);
    const auto found = getNetworkURN("app", index);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, "urn:n:1");
    const auto missing = getNetworkURN("App", index);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), Errc::NetworkNotFound);
    EXPECT_EQ(missing.error().message(), "no network was found with name App");
}

}  // namespace
}  // namespace gw::vtot
