// Conversion of NSX-V NAT rules: DNAT, SNAT, other actions, skipped ranges and the
// profile lookup failure.

#include <gtest/gtest.h>

#include <optional>

#include "fixtures.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace {

using namespace gw::vtot::testing;

// A user NAT rule with any protocol, any ports, any SNAT match and the description web; cases
// change only what they test.
model::NatRulesDtos natRule(std::int64_t id, std::string action, std::string original, std::string translated) {
    model::NatRulesDtos r;
    r.RuleID = id;
    r.RuleType = "user";
    r.Action = std::move(action);
    r.Description = "web";
    r.OriginalAddress = std::move(original);
    r.TranslatedAddress = std::move(translated);
    r.OriginalPort = "any";
    r.TranslatedPort = "any";
    r.Protocol = "any";
    r.SnatMatchDestinationAddress = "any";
    return r;
}

// Takes the rule by value, so kDNAT and kSNAT stay as they are.
template <class Change>
model::NatRulesDtos changed(model::NatRulesDtos r, Change change) {
    change(r);
    return r;
}

// tcp_443 is listed twice and the first id is expected; ICMPv4_any serves the ICMP case whose
// translated port is any.
const std::vector<model::ApplicationPortProfile> kProfiles = {
    profile("tcp_443", "urn:pp:443"), profile("ICMPv4_any", "urn:pp:icmp"), profile("tcp_443", "urn:pp:443-later")};

// The fields that differ between the cases; the rest is checked once per case.
struct Expected {
    std::string type;
    std::string external;
    std::string internal;
    std::string externalPort;
    // nullopt means no profile reference is expected at all.
    std::optional<std::string> profileID;
    std::string snatDestination;
    std::string firewallMatch;
    std::int64_t priority;
};

struct NatCase {
    const char* what;
    model::NatRulesDtos in;
    Expected out;
};

class ConvertNATRules : public ::testing::TestWithParam<NatCase> {};

// Name is the rule id in decimal, and Enabled is expected true even for the disabled input.
// RuleType and Type both hold the upper-case action, and InternalPort is always empty.
TEST_P(ConvertNATRules, MapsEachActionToItsFields) {
    const NatCase& c = GetParam();
    const auto out = ConvertToNSXTNATRules({c.in}, kProfiles);
    ASSERT_TRUE(out.ok()) << out.error().message();
    ASSERT_EQ(out->size(), 1u);
    const model::NSXTEdgeNatRule& r = out->front();
    EXPECT_EQ(r.Name, std::to_string(c.in.RuleID));
    EXPECT_EQ(r.Description, "Migrated NAT rule from NSXV " + c.in.Description);
    EXPECT_TRUE(r.Enabled);
    EXPECT_EQ(r.RuleType, c.out.type);
    EXPECT_EQ(r.Type, c.out.type);
    EXPECT_EQ(r.Logging, c.in.LoggingEnabled);
    EXPECT_EQ(r.ExternalAddresses, c.out.external);
    EXPECT_EQ(r.InternalAddresses, c.out.internal);
    EXPECT_EQ(r.DnatExternalPort, c.out.externalPort);
    EXPECT_EQ(r.InternalPort, "");
    if (c.out.profileID) {
        EXPECT_EQ(r.ApplicationPortProfile, (model::NameID{"", *c.out.profileID}));
    } else {
        EXPECT_FALSE(r.ApplicationPortProfile.has_value());
    }
    EXPECT_EQ(r.SnatDestinationAddresses, c.out.snatDestination);
    EXPECT_EQ(r.FirewallMatch, c.out.firewallMatch);
    EXPECT_EQ(r.Priority, c.out.priority);
    EXPECT_TRUE(r.ID.empty() && !r.SystemRule && !r.Version && !r.AppliedTo);
}

const model::NatRulesDtos kDNAT = natRule(42, "dnat", "203.0.113.5", "10.0.0.5");
const model::NatRulesDtos kSNAT = natRule(43, "snat", "10.0.0.0/24", "203.0.113.6");

// SNAT swaps the roles: the translated address goes outside and the original inside, matched on
// the internal address. Priority is 99 when the original address has exactly one slash, and 0 for
// a single address or for two slashes. A SNAT match of any becomes empty and any other value is
// copied; DNAT drops it. Any other action gets its upper-cased name as type, empty addresses and
// the external match.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertNATRules,
    ::testing::Values(
        NatCase{"DNAT with ports and a profile",
                changed(kDNAT,
                        [](auto& r) {
                            // DNAT puts the original address and port outside and the translated
                            // address inside; tcp with translated port 443 selects the first
                            // tcp_443 profile.
                            r.Protocol = "tcp";
                            r.OriginalPort = "8443";
                            r.TranslatedPort = "443";
                            r.TranslatedAddress = "10.0.0.5";
                        }),
                {"DNAT", "203.0.113.5", "10.0.0.5", "8443", "urn:pp:443", "", "MATCH_EXTERNAL_ADDRESS", 0}},
        NatCase{"DNAT of any protocol and port",
                kDNAT,
                {"DNAT", "203.0.113.5", "10.0.0.5", "", std::nullopt, "", "MATCH_EXTERNAL_ADDRESS", 0}},
        NatCase{"DNAT in upper case, ICMP, logging, disabled, empty description",
                changed(kDNAT,
                        [](auto& r) {
                            // An upper-case action works like a lower-case one, logging is copied,
                            // and an empty description still gets the prefix.
                            r.Action = "DNAT";
                            r.Protocol = "icmp";
                            r.LoggingEnabled = true;
                            r.Enabled = false;
                            r.Description = "";
                        }),
                {"DNAT", "203.0.113.5", "10.0.0.5", "", "urn:pp:icmp", "", "MATCH_EXTERNAL_ADDRESS", 0}},
        NatCase{"DNAT ignores the SNAT match address",
                changed(kDNAT, [](auto& r) { r.SnatMatchDestinationAddress = "192.0.2.0/24"; }),
                {"DNAT", "203.0.113.5", "10.0.0.5", "", std::nullopt, "", "MATCH_EXTERNAL_ADDRESS", 0}},
        NatCase{"SNAT of a prefix",
                kSNAT,
                {"SNAT", "203.0.113.6", "10.0.0.0/24", "", std::nullopt, "", "MATCH_INTERNAL_ADDRESS", 99}},
        NatCase{"SNAT of one address with a destination match",
                changed(kSNAT,
                        [](auto& r) {
                            // SNAT ignores protocol and ports, so a port with no profile causes no
                            // failure here.
                            r.OriginalAddress = "10.0.0.7";
                            r.SnatMatchDestinationAddress = "192.0.2.0/24";
                            r.Protocol = "tcp";
                            r.TranslatedPort = "9999";  // SNAT never looks for a profile
                            r.OriginalPort = "80";
                        }),
                {"SNAT", "203.0.113.6", "10.0.0.7", "", std::nullopt, "192.0.2.0/24", "MATCH_INTERNAL_ADDRESS", 0}},
        NatCase{"SNAT with two slashes gets no priority",
                changed(kSNAT, [](auto& r) { r.OriginalAddress = "10.0.0.0/24/8"; }),
                {"SNAT", "203.0.113.6", "10.0.0.0/24/8", "", std::nullopt, "", "MATCH_INTERNAL_ADDRESS", 0}},
        NatCase{"SNAT with an empty match keeps it empty",
                changed(kSNAT, [](auto& r) { r.SnatMatchDestinationAddress = ""; }),
                {"SNAT", "203.0.113.6", "10.0.0.0/24", "", std::nullopt, "", "MATCH_INTERNAL_ADDRESS", 99}},
        NatCase{"another action gets the common fields only",
                changed(kDNAT,
                        [](auto& r) {
                            // tcp with port 1 has no profile, so this case shows that other
                            // actions do not look one up.
                            r.Action = "noNat";
                            r.Protocol = "tcp";
                            r.TranslatedPort = "1";
                        }),
                {"NONAT", "", "", "", std::nullopt, "", "MATCH_EXTERNAL_ADDRESS", 0}}));

// Ranges in the original address are skipped for both DNAT and SNAT, each with a warning naming
// the rule id and the range. The remaining rules keep their input order.
TEST(ConvertNATRules, SkipsRangesWithAWarningAndKeepsOrder) {
    LogCapture log;
    const auto out = ConvertToNSXTNATRules({kDNAT, natRule(7, "dnat", "203.0.113.5-203.0.113.9", "10.0.0.5"), kSNAT,
                                            natRule(8, "snat", "10.0.0.1-10.0.0.3", "203.0.113.6")},
                                           kProfiles);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].Name, "42");
    EXPECT_EQ((*out)[1].Name, "43");
    EXPECT_EQ(
        log.lines(),
        (Strings{"WARNING skipping NAT rule 7: IP ranges are not supported in NSXT. Range: 203.0.113.5-203.0.113.9",
                 "WARNING skipping NAT rule 8: IP ranges are not supported in NSXT. Range: 10.0.0.1-10.0.0.3"}));
}

TEST(ConvertNATRules, EmptyInputGivesNothingAndNoLog) {
    LogCapture log;
    const auto out = ConvertToNSXTNATRules({}, kProfiles);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->empty());
    EXPECT_TRUE(log.lines().empty());
}

// No pair has a profile in kProfiles, including upper-case TCP with 443. So the second rule fails
// the call, and the first, convertible rule is not returned either.
TEST(ConvertNATRules, MissingProfileFailsTheWholeConversion) {
    for (const auto& service : {std::pair{"icmp", "8"}, std::pair{"tcp", "80"}, std::pair{"TCP", "443"}}) {
        const auto out = ConvertToNSXTNATRules({kDNAT, changed(kDNAT,
                                                               [&](auto& r) {
                                                                   r.Protocol = service.first;
                                                                   r.TranslatedPort = service.second;
                                                               })},
                                               kProfiles);
        ASSERT_FALSE(out.ok()) << service.first << "_" << service.second;
        EXPECT_EQ(out.error().code(), Errc::PortProfileNotFound);
        EXPECT_EQ(out.error().message(), "no machting port profile was found");
    }
}

}  // namespace
}  // namespace gw::vtot
