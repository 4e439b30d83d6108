// Realistic Cloud Director documents read and written back, compared byte for byte
// with the expected texts under golden/ (written by hand from the member tables) for
// records written as built, and with the documents themselves for records written
// back as read.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "capture.h"
#include "json/codec.h"
#include "model/schema.h"

namespace json = gw::json;
namespace model = gw::model;

namespace {

// Opens the file in binary so the compared bytes are exactly those on disk. A file that cannot be
// opened fails the test but still returns an empty string, so the caller carries on.
std::string readFile(const std::string& name) {
    const std::string path = gw::test::sourceDir() + "/tests/model/golden/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a record read from `text` writes: as read (every member it received), or as
// built once it forgets what it received (its table alone).
enum class Form { AsRead, AsBuilt };

// Decodes into T, optionally drops what the record received, then encodes again. A decode failure
// comes back as text rather than an error, so the equality checks print the message beside the
// expected document.
template <class T>
std::string roundTrip(const std::string& text, Form form) {
    auto decoded = json::decode<T>(text);
    if (!decoded) return "decode error: " + decoded.error().message();
    if (form == Form::AsBuilt) json::forgetReceived(*decoded);
    return json::encode(*decoded);
}

// Parsing and dumping gives the input in the encoder's compact layout, which is what a record that
// kept everything it read should write back. A parse failure is returned as text so the comparison
// shows it.
std::string compact(const std::string& text) {
    auto parsed = json::Json::parse(text);
    return parsed ? parsed->dump() : "parse error: " + parsed.error().message();
}

// `name` picks <name>.json and <name>.expected.json, and `roundTrip` is the instantiation for the
// record type. It is a plain function pointer, so one parameterised test covers every type.
struct GoldenCase {
    const char* name;
    std::string (*roundTrip)(const std::string&, Form);
    // CloudAPI records keep what they read; the NSX-V ones, which are never written back, do not.
    bool keepsWhatItReads;
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// The first check writes the input as built against the expected text. The next two make the
// expected text a fixed point both ways. Read-back equals the compact input only for records that
// keep what they read; the others fall back to their table and so to the expected text.
TEST_P(Golden, RoundTripsExactly) {
    const auto& c = GetParam();
    const std::string input = readFile(std::string(c.name) + ".json");
    const std::string expected = readFile(std::string(c.name) + ".expected.json");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c.roundTrip(input, Form::AsBuilt), expected);
    // What the program writes reads back into the same text.
    EXPECT_EQ(c.roundTrip(expected, Form::AsBuilt), expected);
    EXPECT_EQ(c.roundTrip(expected, Form::AsRead), expected);
    // Written back as read: the document itself, compact.
    EXPECT_EQ(c.roundTrip(input, Form::AsRead), c.keepsWhatItReads ? compact(input) : expected);
}

// Each case's file stem becomes the test name, so stems must stay letters, digits and underscores.
// The two NAT pages round-trip separately here; their joined list is checked further down.
INSTANTIATE_TEST_SUITE_P(
    Documents, Golden,
    ::testing::Values(GoldenCase{"edge_gateway", roundTrip<model::EdgeGateway>, true},
                      GoldenCase{"provider_gateway", roundTrip<model::ExternalNetwork>, true},
                      GoldenCase{"firewall_groups", roundTrip<json::List<model::FirewallGroup>>, true},
                      GoldenCase{"firewall_rules", roundTrip<model::FirewallRules>, true},
                      GoldenCase{"app_port_profiles", roundTrip<json::List<model::ApplicationPortProfile>>, true},
                      GoldenCase{"org_vdc_networks", roundTrip<json::List<model::NetworkGroup>>, true},
                      GoldenCase{"nat_rules_page1", roundTrip<model::EdgeNatRules>, true},
                      GoldenCase{"nat_rules_page2", roundTrip<model::EdgeNatRules>, true},
                      GoldenCase{"nsxv_firewall", roundTrip<model::Firewall>, false},
                      GoldenCase{"nsxv_nat_null64", roundTrip<model::NSXVNATConfig>, false},
                      GoldenCase{"nsxv_nat_object64", roundTrip<model::NSXVNATConfig>, false},
                      GoldenCase{"ipsets", roundTrip<json::List<model::IPSet>>, false},
                      GoldenCase{"ipsets_empty", roundTrip<json::List<model::IPSet>>, false},
                      GoldenCase{"ipsets_null", roundTrip<json::List<model::IPSet>>, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The fields that later steps read come out of the documents where they belong.
TEST(GoldenFields, EdgeGatewayAddressesAreHeldIn16ByteForm) {
    auto edge = json::decode<model::EdgeGateway>(readFile("edge_gateway.json"));
    ASSERT_TRUE(edge) << edge.error().message();
    ASSERT_EQ(edge->EdgeGatewayUplinks.size(), 2u);
    const auto& v4 = edge->EdgeGatewayUplinks[0].Subnets.Values[0].IPRanges.Values[0].StartAddress;
    EXPECT_TRUE(v4.is4());
    const gw::net::IP::Bytes mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 203, 0, 113, 10};
    EXPECT_EQ(v4.bytes(), mapped);
    const auto& v6 = edge->EdgeGatewayUplinks[1].Subnets.Values[0].IPRanges.Values[0].StartAddress;
    EXPECT_FALSE(v6.is4());
    EXPECT_EQ(v6.toString(), "2001:db8:100::10");
    // The second subnet has no IP ranges, and the list reads as absent rather than as an empty
    // list.
    EXPECT_TRUE(edge->EdgeGatewayUplinks[1].Subnets.Values[1].IPRanges.Values.absent());
    EXPECT_EQ(edge->OrgVdc.ID, "urn:vcloud:vdc:11111111-2222-4333-8444-555555555555");
}

TEST(GoldenFields, NsxvFirewallRulesAndTargets) {
    auto fw = json::decode<model::Firewall>(readFile("nsxv_firewall.json"));
    ASSERT_TRUE(fw) << fw.error().message();
    const auto& rules = fw->FirewallRules.FirewallRules;
    ASSERT_EQ(rules.size(), 3u);
    // The key is "ipAddress", the field IPAddresses.
    EXPECT_EQ(rules[1].Source.IPAddresses, (json::List<std::string>{"198.51.100.0/24", "192.0.2.5"}));
    EXPECT_TRUE(rules[1].Destination.Exclude);
    // No description and no destination: empty values.
    EXPECT_EQ(rules[0].Destination, model::Target{});
    // A rule without an application has an absent service list. The second rule's list keeps its
    // port texts, single ports and ranges alike, unparsed.
    EXPECT_TRUE(rules[0].Application.Service.absent());
    EXPECT_EQ(rules[1].Description, "");
    EXPECT_EQ(rules[1].Application.Service[0].Port, (json::List<std::string>{"443", "8080-8090"}));
}

TEST(GoldenFields, IPSetAnswers) {
    auto sets = json::decode<json::List<model::IPSet>>(readFile("ipsets.json"));
    ASSERT_TRUE(sets) << sets.error().message();
    ASSERT_EQ(sets->size(), 2u);
    EXPECT_EQ((*sets)[0].ObjectID, "ipset-3");
    EXPECT_EQ((*sets)[0].Value, "198.51.100.0/24,192.0.2.5-192.0.2.9,192.0.2.77");
    EXPECT_EQ((*sets)[1].ExtendedAttributes.size(), 3u);

    // "[]" and "null" both give zero elements, but only null marks the list absent.
    auto empty = json::decode<json::List<model::IPSet>>("[]");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->absent());
    EXPECT_EQ(empty->size(), 0u);
    auto none = json::decode<json::List<model::IPSet>>("null");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->absent());
    EXPECT_EQ(none->size(), 0u);
}

TEST(GoldenFields, NatRulePagesConcatenateBeforeDecoding) {
    json::Json::Array values;
    // Both pages' values arrays are appended in page order and decoded once, so page 1's rule
    // comes first.
    for (const char* page : {"nat_rules_page1.json", "nat_rules_page2.json"}) {
        auto parsed = json::Json::parse(readFile(page));
        ASSERT_TRUE(parsed) << parsed.error().message();
        const json::Json* pageValues = parsed->find("values");
        ASSERT_NE(pageValues, nullptr);
        for (const auto& v : pageValues->arrayValue()) values.push_back(v);
    }
    auto rules = json::decodeValue<json::List<model::NSXTEdgeNatRule>>(json::Json::fromArray(values));
    ASSERT_TRUE(rules) << rules.error().message();
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0].Name, "dnat-web");
    EXPECT_EQ((*rules)[1].Name, "snat-out");
    EXPECT_EQ((*rules)[1].Priority, 100);
    // Version is optional and is checked before dereferencing. A missing application port profile
    // leaves its optional empty.
    ASSERT_TRUE((*rules)[0].Version.has_value());
    EXPECT_EQ((*rules)[0].Version->Version, 1);
    EXPECT_FALSE((*rules)[1].ApplicationPortProfile.has_value());
}

TEST(GoldenFields, NsxvNatRulesAndNat64) {
    auto withNull = json::decode<model::NSXVNATConfig>(readFile("nsxv_nat_null64.json"));
    ASSERT_TRUE(withNull) << withNull.error().message();
    // A null Nat64Rules reads as empty, while an object is kept as a JSON value. NatRulesDtos can
    // be present yet hold no rules.
    EXPECT_TRUE(withNull->Nat64Rules.empty());
    ASSERT_EQ(withNull->Rules.NatRulesDtos.size(), 3u);
    EXPECT_EQ(withNull->Rules.NatRulesDtos[0].Action, "dnat");
    EXPECT_EQ(withNull->Rules.NatRulesDtos[1].SnatMatchDestinationAddress, "any");

    auto withObject = json::decode<model::NSXVNATConfig>(readFile("nsxv_nat_object64.json"));
    ASSERT_TRUE(withObject) << withObject.error().message();
    EXPECT_TRUE(withObject->Nat64Rules.value().isObject());
    EXPECT_EQ(withObject->Rules.NatRulesDtos.size(), 0u);
    EXPECT_FALSE(withObject->Rules.NatRulesDtos.absent());
}

}  // namespace
