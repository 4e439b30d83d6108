// Application port profiles: naming, the ICMP special cases, the profile fields, and the
// first-match lookup by name.

#include <gtest/gtest.h>

#include <optional>

#include "fixtures.h"
#include "json/codec.h"
#include "model/schema.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;

// Builds a dnat NAT rule with only its protocol and translated port set.
model::NatRulesDtos natRule(std::string protocol, std::string translatedPort) {
    model::NatRulesDtos r;
    r.Action = "dnat";
    r.Protocol = std::move(protocol);
    r.TranslatedPort = std::move(translatedPort);
    return r;
}

FWRule withServices(std::vector<Service> services) {
    FWRule r = fwRule("r");
    r.Services = std::move(services);
    return r;
}

model::EdgeGateway destinationEdge() {
    model::EdgeGateway e;
    e.ID = "urn:vcloud:gateway:dst";
    e.OrgRef = model::NameID{"org", "urn:vcloud:org:o1"};
    e.OrgVdc = model::NameID{"vdc", "urn:vcloud:vdc:v1"};
    e.OwnerRef = model::NameID{"vdc", "urn:vcloud:vdc:v1"};
    return e;
}

// One expected profile: its name, the name and protocol of its single port entry, and the
// destination ports.
struct Expected {
    std::string name;
    std::string entryName;
    std::string protocol;
    std::optional<Strings> ports;  // nullopt: no list at all
};

struct ProfileCase {
    const char* what;
    std::vector<Service> services;
    std::vector<model::NatRulesDtos> nat;
    std::vector<Expected> profiles;
};

class UniqueAppPortProfiles : public ::testing::TestWithParam<ProfileCase> {};

// Each profile is expected to carry exactly one application port entry, and its destination ports
// list is either absent or equal to the expected strings.
TEST_P(UniqueAppPortProfiles, NamesAndEntries) {
    const ProfileCase& c = GetParam();
    const auto profiles = GetUniqueAppPortProfiles({withServices(c.services)}, c.nat, destinationEdge());
    ASSERT_EQ(profiles.size(), c.profiles.size());
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        SCOPED_TRACE(c.profiles[i].name);
        EXPECT_EQ(profiles[i].Name, c.profiles[i].name);
        ASSERT_EQ(profiles[i].ApplicationPorts.size(), 1u);
        const model::ApplicationPorts& entry = profiles[i].ApplicationPorts[0];
        EXPECT_EQ(entry.Name, c.profiles[i].entryName);
        EXPECT_EQ(entry.Protocol, c.profiles[i].protocol);
        if (c.profiles[i].ports) {
            EXPECT_FALSE(entry.DestinationPorts.absent());
            EXPECT_EQ(entry.DestinationPorts.items(), *c.profiles[i].ports);
        } else {
            EXPECT_TRUE(entry.DestinationPorts.absent());
        }
    }
}

// Names are the lowercase protocol, an underscore and the destination or translated port, while
// entry protocols are upper-cased. For example, tcp with 443 gives tcp_443 and TCP. ICMP services
// and ICMP NAT rules collapse to ICMPv4_any or ICMPv6_any with no port list, and protocol any
// makes nothing. An empty translated port gives tcp_ with one empty port. NAT rules come before
// services, and repeated names are kept once at their first position.
INSTANTIATE_TEST_SUITE_P(
    Cases, UniqueAppPortProfiles,
    ::testing::Values(
        ProfileCase{"nothing", {}, {}, {}},
        ProfileCase{"service and DNAT share tcp_443",
                    {{"tcp", "any", "443"}},
                    {natRule("tcp", "443")},
                    {{"tcp_443", "tcp", "TCP", Strings{"443"}}}},
        ProfileCase{"source port plays no part",
                    {{"tcp", "1024-65535", "any"}, {"tcp", "22", "any"}},
                    {},
                    {{"tcp_any", "tcp", "TCP", Strings{"any"}}}},
        ProfileCase{"ICMP service and ICMP NAT rule share ICMPv4_any",
                    {{"icmp", "", ""}},
                    {natRule("icmp", "8")},
                    {{"ICMPv4_any", "ICMPv4", "ICMPv4", std::nullopt}}},
        ProfileCase{
            "ICMPv6 NAT rule", {}, {natRule("ICMPv6", "any")}, {{"ICMPv6_any", "ICMPv6", "ICMPv6", std::nullopt}}},
        ProfileCase{"empty translated port", {}, {natRule("tcp", "")}, {{"tcp_", "tcp", "TCP", Strings{""}}}},
        ProfileCase{"any makes nothing", {{"any", "any", "80"}}, {natRule("any", "80")}, {}},
        ProfileCase{"other NAT protocol is upper-cased",
                    {},
                    {natRule("gre", "any")},
                    {{"gre_any", "gre", "GRE", Strings{"any"}}}},
        ProfileCase{"a port range stays one port entry",
                    {{"udp", "any", "1000-2000"}},
                    {},
                    {{"udp_1000-2000", "udp", "UDP", Strings{"1000-2000"}}}},
        ProfileCase{"NAT rules first, then services, first seen first",
                    {{"udp", "any", "53"}, {"tcp", "any", "80"}, {"udp", "any", "53"}},
                    {natRule("tcp", "8080"), natRule("tcp", "80")},
                    {{"tcp_8080", "tcp", "TCP", Strings{"8080"}},
                     {"tcp_80", "tcp", "TCP", Strings{"80"}},
                     {"udp_53", "udp", "UDP", Strings{"53"}}}}));

// OrgRef carries only the org id, and the context entity is the destination vdc id. Scope is
// TENANT and the profile is marked usable for NAT, while id, status and provider scope stay empty.
TEST(UniqueAppPortProfiles, ProfileFieldsPointAtTheDestination) {
    const auto profiles = GetUniqueAppPortProfiles({withServices({{"tcp", "any", "443"}})}, {}, destinationEdge());
    ASSERT_EQ(profiles.size(), 1u);
    const model::ApplicationPortProfile& p = profiles[0];
    EXPECT_EQ(p.OrgRef, (model::NameID{"", "urn:vcloud:org:o1"}));
    EXPECT_EQ(p.ContextEntityID, "urn:vcloud:vdc:v1");
    EXPECT_EQ(p.Description, "Migrated from NSXV to NSXT");
    EXPECT_EQ(p.Scope, "TENANT");
    EXPECT_TRUE(p.UsableForNAT);
    EXPECT_TRUE(p.ID.empty() && p.Status.empty() && p.NetworkProviderScope.empty());
}

// ICMP entries are written with destinationPorts null, and empty fields such as id are left out.
TEST(UniqueAppPortProfiles, ICMPProfileIsWrittenWithNullPorts) {
    const auto profiles = GetUniqueAppPortProfiles({withServices({{"icmp", "", ""}})}, {}, destinationEdge());
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(json::encode(profiles[0]),
              R"({"orgRef":{"id":"urn:vcloud:org:o1"},"contextEntityId":"urn:vcloud:vdc:v1","name":"ICMPv4_any",)"
              R"("description":"Migrated from NSXV to NSXT","scope":"TENANT","applicationPorts":[{"name":"ICMPv4",)"
              R"("protocol":"ICMPv4","destinationPorts":null}],"usableForNAT":true})");
}

// One lookup: the name to resolve, and the expected id or nullopt when the lookup must fail.
struct LookupCase {
    std::string name;
    std::optional<std::string> id;  // nullopt: ErrPortProfileNotFound
};

// Lookup is exact and case-sensitive, and the first of equal names wins. icmp_ and icmp_any
// resolve to the ICMPv4_any profile, but icmp_8 does not. Every failure returns
// PortProfileNotFound with the same fixed message whatever name was asked for.
TEST(AppPortProfileURN, FirstExactMatchWithICMPAliases) {
    const std::vector<model::ApplicationPortProfile> profiles = {
        profile("tcp_443", "urn:p:1"), profile("ICMPv4_any", "urn:p:2"), profile("tcp_443", "urn:p:3"),
        profile("udp_any", "urn:p:4")};
    const LookupCase cases[] = {
        {"tcp_443", "urn:p:1"},   // first of two with the same name
        {"icmp_", "urn:p:2"},     // a normalised ICMP service
        {"icmp_any", "urn:p:2"},  // an ICMP NAT rule
        {"ICMPv4_any", "urn:p:2"},  {"udp_any", "urn:p:4"},
        {"icmp_8", std::nullopt},   {"TCP_443", std::nullopt},  // case-sensitive
        {"tcp_443 ", std::nullopt},                             // exact
        {"", std::nullopt},
    };
    const ProfileIndex index(profiles);
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = getAppPortProfileURN(c.name, index);
        if (c.id) {
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(*result, *c.id);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().code(), Errc::PortProfileNotFound);
            EXPECT_EQ(result.error().message(), "no machting port profile was found");
        }
    }
}

}  // namespace
}  // namespace gw::vtot
