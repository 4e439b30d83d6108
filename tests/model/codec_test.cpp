// The Cloud Director records under the codec's rules: omission of empty members, absent versus
// empty lists, optional and opaque members, addresses, and decoding errors that
// name the member path.

#include "json/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/schema.h"

namespace json = gw::json;
namespace model = gw::model;

namespace {

// Dereferences the parse result without checking it, so every caller must pass text that parses as
// an address; the tests only give it literal IPv4 and IPv6 addresses.
gw::net::IP ip(const char* text) { return *gw::net::IP::parse(text); }

// ---- Records built by the program --------------------------------------------

struct BuiltCase {
    // Becomes the gtest instance name through the generator in INSTANTIATE_TEST_SUITE_P, so each
    // name must be unique in the table and made only of letters, digits and underscores.
    const char* name;
    // Runs only when the test body calls it, so building and encoding happen inside the test and
    // not during static initialisation.
    std::function<std::string()> encode;
    // Compared byte for byte with the encoder's output, so member order, spacing and escapes in
    // these strings are part of what is tested.
    const char* expected;
};

class Built : public ::testing::TestWithParam<BuiltCase> {};

// The whole encoded text is compared, so a member written in a different position fails as surely
// as a wrong value.
TEST_P(Built, IsWrittenByTheOmissionRules) { EXPECT_EQ(GetParam().encode(), GetParam().expected); }

const BuiltCase kBuiltCases[] = {
    {"EmptyNameID", [] { return json::encode(model::NameID{}); }, "{}"},
    {"NameIDWithIdOnly",
     [] {
         // The first NameID field is the name and the second the id, as the "g"/"urn:g" case below
         // shows; the empty name is left out and only "id" is written.
         return json::encode(model::NameID{"", "urn:vcloud:gateway:1"});
     },
     R"({"id":"urn:vcloud:gateway:1"})"},
    {"EmptyIPRange", [] { return json::encode(model::IPRange{}); }, "{}"},
    {"IPRangeAddresses",
     [] {
         // The IPv6 end address is given fully expanded and must come out compressed,
         // 2001:db8:0:0:0:0:0:1 becoming 2001:db8::1.
         return json::encode(model::IPRange{ip("192.0.2.1"), ip("2001:db8:0:0:0:0:0:1")});
     },
     R"({"startAddress":"192.0.2.1","endAddress":"2001:db8::1"})"},
    {"RuleBuiltByTheProgram",
     [] {
         // Only scalar fields are set, yet the expected text writes the three never-filled group
         // lists as null and logging as false, while the unset comments member is left out
         // entirely.
         model::Rule r;
         r.Name = "web-in";
         r.IPProtocol = "IPV4_IPV6";
         r.Action = "ALLOW";
         r.Direction = "IN_OUT";
         r.Enabled = true;
         return json::encode(r);
     },
     R"({"name":"web-in","sourceFirewallGroups":null,"destinationFirewallGroups":null,"applicationPortProfiles":null,)"
     R"("ipProtocol":"IPV4_IPV6","action":"ALLOW","direction":"IN_OUT","logging":false,"enabled":true})"},
    {"RuleWithFilledLists",
     [] {
         model::Rule r;
         r.Name = "r";
         // Pushing an element makes the list present, so it is written as an array of NameID
         // objects.
         r.SourceFirewallGroups.push_back({"g", "urn:g"});
         // A present but empty list is written as [] where an untouched list gives null; here
         // Action is left empty and, unlike ipProtocol and direction, the "action" member is then
         // omitted.
         r.ApplicationPortProfiles.markPresent();
         r.Comments = "Migrated from NSXV to NSXT";
         return json::encode(r);
     },
     R"({"name":"r","sourceFirewallGroups":[{"name":"g","id":"urn:g"}],"destinationFirewallGroups":null,)"
     R"("applicationPortProfiles":[],"ipProtocol":"","direction":"","logging":false,"enabled":false,)"
     R"("comments":"Migrated from NSXV to NSXT"})"},
    {"VersionPresentWithZeroIsWritten",
     [] {
         model::Rule r;
         // A Version holding zero still counts as present and writes {"version":0}, while the
         // default Version below writes {}, so presence is tracked apart from the number.
         r.Version = model::Version{0};
         // Encodes only the Version member, not the whole Rule.
         return json::encode(r.Version);
     },
     R"({"version":0})"},
    {"VersionPresentWithoutNumber", [] { return json::encode(model::Version{}); }, "{}"},
    {"IPSetGroup",
     [] {
         model::FirewallGroup g;
         g.OwnerRef = model::NameID{"", "urn:vcloud:gateway:1"};
         g.Name = "ipset-a";
         g.Description = "Migrated from NSXV to NSXT";
         g.TypeValue = "IP_SET";
         // ipAddresses gets one CIDR entry; the empty Type is left out of the output while
         // description, set here, is written.
         g.IPAddresses.push_back("192.0.2.0/24");
         return json::encode(g);
     },
     R"({"ownerRef":{"id":"urn:vcloud:gateway:1"},"name":"ipset-a","description":"Migrated from NSXV to NSXT",)"
     R"("typeValue":"IP_SET","ipAddresses":["192.0.2.0/24"]})"},
    {"StaticGroupSendsNullAddresses",
     [] {
         model::FirewallGroup g;
         g.OwnerRef = model::NameID{"", "urn:vcloud:gateway:1"};
         g.Name = "net-web";
         g.Type = "SECURITY_GROUP";
         g.TypeValue = "STATIC_MEMBERS";
         // Only Members is filled; ipAddresses was never touched and is still written as null,
         // because that list member is written even when absent.
         g.Members.push_back({"", "urn:vcloud:network:1"});
         return json::encode(g);
     },
     R"({"ownerRef":{"id":"urn:vcloud:gateway:1"},"name":"net-web","type":"SECURITY_GROUP",)"
     R"("typeValue":"STATIC_MEMBERS","ipAddresses":null,"members":[{"id":"urn:vcloud:network:1"}]})"},
    {"GroupWithoutOwnerWritesNull", [] { return json::encode(model::FirewallGroup{}); },
     R"({"ownerRef":null,"name":"","typeValue":"","ipAddresses":null})"},
    {"NetworkWithoutConnection",
     [] {
         model::NetworkGroup n;
         n.Name = "net-iso";
         n.NetworkType = "ISOLATED";
         // emplace_back creates the subnet in place; its untouched ipRanges is still written as
         // {"values":null}, and the unset connection still appears as {"routerRef":{}}.
         n.Subnets.Values.emplace_back().Gateway = "10.0.0.1";
         n.OwnerRef.ID = "urn:vcloud:vdc:1";
         return json::encode(n);
     },
     R"({"name":"net-iso","subnets":{"values":[{"gateway":"10.0.0.1","ipRanges":{"values":null}}]},)"
     R"("networkType":"ISOLATED","ownerRef":{"id":"urn:vcloud:vdc:1"},"orgVdcIsNsxTBacked":false,)"
     R"("connection":{"routerRef":{}}})"},
    {"ProviderGatewayWithoutDedicatedOrg",
     [] {
         model::ExternalNetwork e;
         // Only the id is set; the nested records networkBackings, dedicatedOrg and
         // dedicatedEdgeGateway are written as empty objects and subnets as {"values":null}.
         e.ID = "urn:vcloud:network:1";
         return json::encode(e);
     },
     R"({"id":"urn:vcloud:network:1","subnets":{"values":null},"networkBackings":{},"dedicatedOrg":{},)"
     R"("dedicatedEdgeGateway":{}})"},
    {"NatRuleWithoutPriority",
     [] {
         // No priority is set and none appears in the expected text, while the empty address
         // strings and false flags are written.
         model::NSXTEdgeNatRule r;
         r.Name = "n";
         r.RuleType = "DNAT";
         r.Type = "DNAT";
         r.ApplicationPortProfile = model::NameID{"", "urn:p"};
         return json::encode(r);
     },
     R"({"name":"n","enabled":false,"ruleType":"DNAT","type":"DNAT","applicationPortProfile":{"id":"urn:p"},)"
     R"("externalAddresses":"","internalAddresses":"","logging":false,"systemRule":false})"},
    {"PortProfile",
     [] {
         model::ApplicationPortProfile p;
         p.OrgRef.ID = "urn:vcloud:org:1";
         p.ContextEntityID = "urn:vcloud:vdc:1";
         p.Name = "TCP-443";
         p.Scope = "TENANT";
         // The ApplicationPort aggregate is name, protocol, destinationPorts; its empty name is
         // written as "", unlike the empty name of a NameID.
         p.ApplicationPorts.push_back({"", "TCP", {"443"}});
         p.UsableForNAT = true;
         return json::encode(p);
     },
     R"({"orgRef":{"id":"urn:vcloud:org:1"},"contextEntityId":"urn:vcloud:vdc:1","name":"TCP-443","scope":"TENANT",)"
     R"("applicationPorts":[{"name":"","protocol":"TCP","destinationPorts":["443"]}],"usableForNAT":true})"},
    {"EdgeGatewayAlwaysWritesEverything", [] { return json::encode(model::EdgeGateway{}); },
     R"({"status":"","id":"","name":"","description":null,"edgeGatewayUplinks":null,)"
     R"("distributedRoutingEnabled":false,"orgVdcNetworkCount":0,"gatewayBacking":{"backingId":"",)"
     R"("gatewayType":"","networkProvider":{}},"orgVdc":{},"ownerRef":{},"orgRef":{},)"
     R"("serviceNetworkDefinition":null,"edgeClusterConfig":null})"},
    {"NsxvTargetLeavesOutEmptyLists", [] { return json::encode(model::Target{}); }, R"({"id":0,"exclude":false})"},
    {"TopLevelListAbsentAndEmpty",
     [] {
         // A default-constructed List is absent and encodes as null.
         json::List<model::IPSet> absent;
         json::List<model::IPSet> empty;
         // markPresent alone turns the same empty list into [], so the two encodings concatenate
         // to "null[]".
         empty.markPresent();
         return json::encode(absent) + json::encode(empty);
     },
     "null[]"},
    {"TextIsEscaped",
     [] {
         model::NameID n;
         n.Name = "a\"b\\c\n\t\x01/é";
         return json::encode(n);
     },
     "{\"name\":\"a\\\"b\\\\c\\n\\t\\u0001/é\"}"},
    {"InvalidUtf8IsReplaced",
     [] {
         model::NameID n;
         // 0xff is never valid UTF-8 and 0xc3 starts a two-byte sequence cut off by the end of the
         // string, so each becomes its own U+FFFD (EF BF BD), giving two replacement characters.
         n.Name = "a\xff\xc3";
         return json::encode(n);
     },
     "{\"name\":\"a\xef\xbf\xbd\xef\xbf\xbd\"}"},
};

// The generator lambda turns each case's name into the test's name so failures report which record
// failed.
INSTANTIATE_TEST_SUITE_P(Records, Built, ::testing::ValuesIn(kBuiltCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- Documents read and written back as built ----------------------------------

// A record read from a document and then made to forget what it received is written
// by its table alone, as if the program had built it with the fields read.
struct ReadWriteCase {
    const char* name;
    // Points at one instantiation of the roundTrip template below, so a single table can mix
    // record types.
    std::string (*roundTrip)(const std::string&);
    const char* input;
    const char* expected;
};

template <class T>
std::string roundTrip(const std::string& text) {
    // Decodes the input as T; the result converts to false on failure and carries an error.
    auto decoded = json::decode<T>(text);
    // A decoding failure is turned into text so it shows up as a mismatch with the expected
    // string.
    if (!decoded) return "error: " + decoded.error().message();
    // Drops what was kept from the received document, so the encoder falls back to its table
    // rules; in the WrittenBack tests, which skip this step, the received text comes back as it
    // was read.
    json::forgetReceived(*decoded);
    return json::encode(*decoded);
}

class ReadWrite : public ::testing::TestWithParam<ReadWriteCase> {};

TEST_P(ReadWrite, WritesBackTheExpectedText) {
    const auto& c = GetParam();
    // The round trip's output must equal the expected text exactly.
    EXPECT_EQ(c.roundTrip(c.input), c.expected);
}

// Each case pairs an input document with the text written after forgetting what was received; e.g.
// Subnet's false flags vanish while true ones come back in table order, not input order.
const ReadWriteCase kReadWriteCases[] = {
    {"SubnetFalseFlagsAreLeftOut", roundTrip<model::Subnet>,
     R"({"enabled":false,"autoAllocateIpRanges":false,"gateway":"10.0.0.1","ipRanges":{"values":[]}})",
     R"({"gateway":"10.0.0.1","ipRanges":{"values":[]}})"},
    {"SubnetTrueFlagsStay", roundTrip<model::Subnet>, R"({"enabled":true,"autoAllocateIpRanges":true})",
     R"({"autoAllocateIpRanges":true,"enabled":true,"ipRanges":{"values":null}})"},
    {"EmptyAddressStrings", roundTrip<model::IPRange>, R"({"startAddress":"","endAddress":""})", "{}"},
    {"NullAddresses", roundTrip<model::IPRange>, R"({"startAddress":null})", "{}"},
    {"IPv6IsCompressed", roundTrip<model::IPRange>,
     R"({"startAddress":"2001:0DB8:0000:0000:0001:0000:0000:0001","endAddress":"::FFFF:192.0.2.1"})",
     R"({"startAddress":"2001:db8::1:0:0:1","endAddress":"192.0.2.1"})"},
    {"ListInAlwaysWrittenMember", roundTrip<model::Rule>,
     R"({"name":"r","sourceFirewallGroups":[],"destinationFirewallGroups":null})",
     R"({"name":"r","sourceFirewallGroups":[],"destinationFirewallGroups":null,"applicationPortProfiles":null,)"
     R"("ipProtocol":"","direction":"","logging":false,"enabled":false})"},
    {"ListInOmittedMember", roundTrip<model::Target>,
     R"({"vnicGroupId":[],"groupingObjectId":null,"ipAddress":["10.0.0.1"]})",
     R"({"id":0,"exclude":false,"ipAddress":["10.0.0.1"]})"},
    {"IsDefaultNetworkNullIsLeftOut", roundTrip<model::NetworkGroup>, R"({"isDefaultNetwork":null})",
     R"({"name":"","subnets":{"values":null},"networkType":"","ownerRef":{},"orgVdcIsNsxTBacked":false,)"
     R"("connection":{"routerRef":{}}})"},
    {"IsDefaultNetworkFalseStays", roundTrip<model::NetworkGroup>, R"({"isDefaultNetwork":false})",
     R"({"name":"","subnets":{"values":null},"networkType":"","ownerRef":{},"orgVdcIsNsxTBacked":false,)"
     R"("connection":{"routerRef":{}},"isDefaultNetwork":false})"},
    {"OpaqueKeepsNumbersAndOrder", roundTrip<model::Version>, R"({"version":7,"ignored":{"b":1}})", R"({"version":7})"},
    {"OpaqueNumbersKeepTheirDigits", roundTrip<model::NSXVNATConfig>,
     R"({"nat64Rules":[123456789012345678901234567890,1.50,1e5,-0.0,1E+2,-9223372036854775809,0.1]})",
     R"({"featureType":"","version":0,"enabled":false,"rules":{"natRulesDtos":null},)"
     R"("nat64Rules":[123456789012345678901234567890,1.50,1e5,-0.0,1E+2,-9223372036854775809,0.1]})"},
    {"OpaqueObjectKeepsMemberOrderAndDuplicates", roundTrip<model::NSXVNATConfig>,
     R"({"nat64Rules":{ "z" : 1, "a" : [ true, null, "x" ], "z" : {} }})",
     R"({"featureType":"","version":0,"enabled":false,"rules":{"natRulesDtos":null},)"
     R"("nat64Rules":{"z":1,"a":[true,null,"x"],"z":{}}})"},
    {"UnlistedMembersGoWithWhatWasReceived", roundTrip<model::NameID>,
     R"({"href":"https://x","name":"a","extra":[1,{"deep":[null]}],"id":"b"})", R"({"name":"a","id":"b"})"},
    {"LastOfRepeatedKeysWins", roundTrip<model::NameID>, R"({"name":"a","name":"b"})", R"({"name":"b"})"},
    {"RepeatedListKeyReplacesTheList", roundTrip<model::Application>,
     R"({"service":[{"protocol":"tcp"},{"protocol":"udp"}],"service":[{"protocol":"icmp"}]})",
     R"({"service":[{"protocol":"icmp","port":null,"sourcePort":null}]})"},
    {"NullReadsAsEmpty", roundTrip<model::FirewallRule>,
     R"({"ruleId":null,"name":null,"enabled":null,"source":null,"application":null})",
     R"({"ruleId":0,"ruleTag":0,"name":"","ruleType":"","enabled":false,"loggingEnabled":false,"action":"",)"
     R"("source":{"id":0,"exclude":false},"destination":{"id":0,"exclude":false},"application":{"service":null}})"},
    {"NullListElementsReadAsEmptyValues", roundTrip<model::FWService>, R"({"port":[null,"80"]})",
     R"({"protocol":"","port":["","80"],"sourcePort":null})"},
    {"NegativeAndLargeIntegers", roundTrip<model::GlobalConfig>,
     R"({"tcpTimeoutOpen":-1,"udpTimeout":9223372036854775807,"icmpTimeout":-9223372036854775808})",
     R"({"tcpPickOngoingConnections":false,"enableFtpLooseMode":false,"tcpAllowOutOfWindowPackets":false,)"
     R"("tcpSendResetForClosedVsePorts":false,"dropInvalidTraffic":false,"logInvalidTraffic":false,)"
     R"("tcpTimeoutOpen":-1,"tcpTimeoutEstablished":0,"tcpTimeoutClose":0,"udpTimeout":9223372036854775807,)"
     R"("icmpTimeout":-9223372036854775808,"icmp6Timeout":0,"ipGenericTimeout":0,"enableSynFloodProtection":false,)"
     R"("logIcmpErrors":false,"dropIcmpReplays":false,"enableSnmpAlg":false,"enableFtpAlg":false,)"
     R"("enableTftpAlg":false})"},
    {"StringEscapesAreDecoded", roundTrip<model::NameID>, R"({"name":"caf\u00e9 \ud83d\ude00 \"q\" \/"})",
     "{\"name\":\"café \xf0\x9f\x98\x80 \\\"q\\\" /\"}"},
    {"OptionalRecordsPresentAndAbsent", roundTrip<model::FirewallGroup>,
     R"({"orgRef":{},"edgeGatewayRef":null,"ownerRef":{"name":"e"}})",
     R"({"orgRef":{},"ownerRef":{"name":"e"},"name":"","typeValue":"","ipAddresses":null})"},
};

// Named by case like the Built suite, under the Documents prefix.
INSTANTIATE_TEST_SUITE_P(Documents, ReadWrite, ::testing::ValuesIn(kReadWriteCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- Documents read, changed and written back -----------------------------------

// What the updates send: the record as it was read, with the program's changes in place.
TEST(WrittenBack, FirewallRuleDocumentKeepsTheExistingRulesAndAppendsBuiltOnes) {
    // The received document carries members no record field covers (x-doc, x-ref, x-v,
    // relativePosition) and nulls such as "description":null on a default rule; all of them must
    // survive unchanged.
    const std::string received =
        R"({"systemRules":null,"x-doc":{"etag":"3"},"userDefinedRules":[{"id":"r1","name":"keep-out",)"
        R"("sourceFirewallGroups":[{"name":"bad","id":"urn:g1","x-ref":1}],"sourceFirewallGroupsExcluded":true,)"
        R"("destinationFirewallGroups":null,"applicationPortProfiles":null,"ipProtocol":"IPV4","action":"DROP",)"
        R"("actionValue":"DROP","direction":"IN_OUT","logging":false,"enabled":true,"description":"",)"
        R"("version":{"version":4,"x-v":null},"relativePosition":{"rule":null}}],)"
        R"("defaultRules":[{"name":"Default Incoming Rule","description":null,"comments":null}]})";
    // Decoded without forgetReceived, so each rule read keeps what it received.
    auto doc = json::decode<model::FirewallRules>(received);
    // On failure the error message is streamed so the report shows why decoding failed.
    ASSERT_TRUE(doc) << doc.error().message();
    // emplace_back returns the new rule by reference; it was built by the program, so it is
    // written by the table rules alone.
    model::Rule& added = doc->UserDefinedRules.emplace_back();
    added.Name = "web";
    added.ActionValue = "ALLOW";
    added.SourceFirewallGroups.push_back({"", "urn:g2"});
    // Everything before the end of userDefinedRules must come back byte for byte; the built rule
    // is spliced in after it, writing actionValue while leaving the empty action out, and
    // defaultRules follow exactly as received.
    EXPECT_EQ(json::encode(*doc),
              received.substr(0, received.find(R"(],"defaultRules")")) +
                  R"(,{"name":"web","sourceFirewallGroups":[{"id":"urn:g2"}],"destinationFirewallGroups":null,)"
                  R"("applicationPortProfiles":null,"ipProtocol":"","actionValue":"ALLOW",)"
                  R"("direction":"","logging":false,"enabled":false}],"defaultRules":[{"name":"Default Incoming Rule",)"
                  R"("description":null,"comments":null}]})");
}

TEST(WrittenBack, EdgeGatewayKeepsItsSettingsWhenRangesAreReplaced) {
    // Holds values the codec must not normalise: 65001.0 inside an unlisted member, a null
    // dnsSuffix, a false enabled flag, and x-note and x-pool beside the ranges.
    const std::string before =
        R"({"id":"urn:vcloud:gateway:1","name":"edge","edgeClusterConfig":{"primaryEdgeCluster":{"backingId":"b"}},)"
        R"("distributedRoutingEnabled":true,"x-router":{"bgp":{"asn":65001.0}},"edgeGatewayUplinks":[{)"
        R"("uplinkName":"up","backingType":"NSXT_TIER0","subnets":{"values":[{"gateway":"192.0.2.1","prefixLength":24,)"
        R"("enabled":false,"dnsSuffix":null,"ipRanges":{"values":[{"startAddress":"192.0.2.10",)"
        R"("endAddress":"192.0.2.10","x-note":"kept"}],"x-pool":1}}]},"quickAddAllocatedIpCount":null}]})";
    auto edge = json::decode<model::EdgeGateway>(before);
    ASSERT_TRUE(edge) << edge.error().message();
    // Indexing with [0] assumes the document above has one uplink and one subnet, which it does.
    auto& ranges = edge->EdgeGatewayUplinks[0].Subnets.Values[0].IPRanges.Values;
    // The appended range was built by the program, so only its start and end addresses are
    // expected in the output.
    ranges.push_back(model::IPRange{ip("192.0.2.20"), ip("192.0.2.21"), {}});
    const std::string oldRange = R"("x-note":"kept"})";
    // Points just past the closing brace of the received range; find must succeed here, as the
    // literal appears once in before.
    const std::size_t at = before.find(oldRange) + oldRange.size();
    // The output is the received text with only the new range inserted after the old one, so
    // neither the old range's x-note nor the gateway's other settings are lost.
    EXPECT_EQ(json::encode(*edge),
              before.substr(0, at) + R"(,{"startAddress":"192.0.2.20","endAddress":"192.0.2.21"})" + before.substr(at));
}

// ---- Decoding errors ----------------------------------------------------------

struct ErrorCase {
    const char* name;
    // Returns a Status that is ok on success, so a case can only pass when decoding fails.
    gw::Status (*decode)(const std::string&);
    // A std::string rather than a literal so that inputs with 100000 brackets can be built at run
    // time.
    std::string input;
    const char* message;  // the whole message, or its start when it ends in "..."
};

template <class T>
gw::Status decodeOnly(const std::string& text) {
    // The decoded value is thrown away; only whether decoding failed and its error matter.
    auto r = json::decode<T>(text);
    if (!r) return r.error();
    // An empty Status stands for success, which the test then rejects with ASSERT_FALSE.
    return {};
}

class DecodeError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DecodeError, NamesThePath) {
    const auto& c = GetParam();
    const gw::Status status = c.decode(c.input);
    // Stops the case if decoding succeeded, since there is then no error to inspect.
    ASSERT_FALSE(status.ok());
    // Every failure in this table must carry the Decode code, whatever its cause.
    EXPECT_EQ(status.error().code(), gw::Errc::Decode);
    std::string expected = c.message;
    // A trailing "..." switches to a prefix match: "JSON decoding failed at name: parse error..."
    // checks its first characters and ignores the parser's detail; a message of "..." alone is
    // compared whole.
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        expected.resize(expected.size() - 3);
        // The full message is streamed so a mismatch shows the text actually produced.
        EXPECT_EQ(status.error().message().substr(0, expected.size()), expected) << status.error().message();
    } else {
        EXPECT_EQ(status.error().message(), expected);
    }
}

// Paths join member names with dots and array positions as [i], and an error at the root reads
// "top level"; truncated or malformed input reports the deepest member or element reached before
// the parse failed.
const ErrorCase kErrorCases[] = {
    {"BadAddressDeepInside", decodeOnly<model::EdgeGateway>,
     R"({"edgeGatewayUplinks":[{"subnets":{"values":[{},{"ipRanges":{"values":[{"startAddress":"10.0.0.300"}]}}]}}]})",
     "JSON decoding failed at edgeGatewayUplinks[0].subnets.values[1].ipRanges.values[0].startAddress: "
     "\"10.0.0.300\" is not an IP address"},
    {"AddressWithZone", decodeOnly<model::IPRange>, R"({"endAddress":"fe80::1%eth0"})",
     "JSON decoding failed at endAddress: \"fe80::1%eth0\" is not an IP address"},
    {"AddressNotAString", decodeOnly<model::IPRange>, R"({"startAddress":167772161})",
     "JSON decoding failed at startAddress: expected an address string, got a number"},
    {"TextGetsNumber", decodeOnly<model::EdgeGateway>, R"({"name":5})",
     "JSON decoding failed at name: expected a string, got a number"},
    {"BooleanGetsText", decodeOnly<model::NSXTEdgeNatRule>, R"({"enabled":"true"})",
     "JSON decoding failed at enabled: expected a boolean, got a string"},
    {"IntegerGetsFraction", decodeOnly<model::Firewall>,
     R"({"firewallRules":{"firewallRules":[{"ruleId":1},{"ruleId":1.5}]}})",
     "JSON decoding failed at firewallRules.firewallRules[1].ruleId: expected an integer, got 1.5"},
    {"IntegerGetsExponent", decodeOnly<model::Subnet>, R"({"prefixLength":2e1})",
     "JSON decoding failed at prefixLength: expected an integer, got 2e1"},
    {"IntegerTooLarge", decodeOnly<model::IPSet>, R"({"revision":9223372036854775808})",
     "JSON decoding failed at revision: integer 9223372036854775808 out of range"},
    {"IntegerTooSmall", decodeOnly<model::IPSet>, R"({"revision":-9223372036854775809})",
     "JSON decoding failed at revision: integer -9223372036854775809 out of range"},
    {"OptionalIntegerGetsText", decodeOnly<model::Rule>, R"({"version":{"version":"3"}})",
     "JSON decoding failed at version.version: expected an integer, got a string"},
    {"ListGetsObject", decodeOnly<model::EdgeGateway>, R"({"edgeGatewayUplinks":{}})",
     "JSON decoding failed at edgeGatewayUplinks: expected an array, got an object"},
    {"TextListGetsNumberElement", decodeOnly<model::FirewallGroup>, R"({"ipAddresses":["10.0.0.1",7]})",
     "JSON decoding failed at ipAddresses[1]: expected a string, got a number"},
    {"RecordGetsArray", decodeOnly<model::EdgeGateway>, R"({"gatewayBacking":[]})",
     "JSON decoding failed at gatewayBacking: expected an object, got an array"},
    {"TopLevelRecordGetsArray", decodeOnly<model::EdgeGateway>, "[]",
     "JSON decoding failed at top level: expected an object, got an array"},
    {"TopLevelListGetsObject", decodeOnly<json::List<model::IPSet>>, "{}",
     "JSON decoding failed at top level: expected an array, got an object"},
    {"ListElementGetsWrongType", decodeOnly<json::List<model::IPSet>>, R"([{},{"scope":"x"}])",
     "JSON decoding failed at [1].scope: expected an object, got a string"},
    {"Truncated", decodeOnly<model::EdgeGateway>, R"({"edgeGatewayUplinks":[{"uplinkName":"a")",
     "JSON decoding failed at edgeGatewayUplinks[0]: parse error..."},
    {"TruncatedInsideAString", decodeOnly<model::EdgeGateway>, R"({"edgeGatewayUplinks":[{"uplinkName":"a)",
     "JSON decoding failed at edgeGatewayUplinks[0].uplinkName: parse error..."},
    {"TruncatedArray", decodeOnly<json::List<model::IPSet>>, R"([{},{},)",
     "JSON decoding failed at [2]: parse error..."},
    {"Malformed", decodeOnly<model::NameID>, R"({"name": tru})", "JSON decoding failed at name: parse error..."},
    {"Empty", decodeOnly<model::NameID>, "", "JSON decoding failed at top level: parse error..."},
    {"TrailingText", decodeOnly<model::NameID>, "{} {}", "JSON decoding failed at top level: parse error..."},
    {"InvalidUtf8", decodeOnly<model::NameID>, "{\"name\":\"a\xff\"}", "JSON decoding failed at name: parse error..."},
    {"LoneSurrogate", decodeOnly<model::NameID>, R"({"name":"\ud800"})",
     "JSON decoding failed at name: parse error..."},
    // The parser refuses numbers beyond the range of a double, even inside opaque values.
    {"NumberBeyondDoubleRange", decodeOnly<model::NSXVNATConfig>, R"({"nat64Rules":1e999})",
     "JSON decoding failed at nat64Rules: number overflow parsing '1e999'"},
    {"DeepArrays", decodeOnly<model::EdgeGateway>, std::string(100000, '['), "JSON decoding failed at [0][0][0]..."},
    {"DeepArraysClosed", decodeOnly<json::List<model::IPSet>>, std::string(100000, '[') + std::string(100000, ']'),
     "JSON decoding failed at [0][0]..."},
    {"DeepObjectsInOpaque", decodeOnly<model::EdgeGateway>,
     [] {
         // Opens 100000 objects inside edgeClusterConfig and never closes them, so the failure
         // must come from the depth limit, with a path of repeated ".a" members.
         std::string s = R"({"edgeClusterConfig":)";
         for (int i = 0; i < 100000; ++i) s += R"({"a":)";
         return s;
     }(),
     "JSON decoding failed at edgeClusterConfig.a.a.a..."},
};

// Shares the Documents prefix with the round-trip cases; the suite name keeps the instances apart.
INSTANTIATE_TEST_SUITE_P(Documents, DecodeError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DecodeDepth, AcceptsTheDeepestAllowedNestingAndRefusesOneMore) {
    // nested(n) nests n levels in all, the outer object plus n-1 arrays; e.g. nested(3) is
    // {"nat64Rules":[[]]}.
    const auto nested = [](std::size_t levels) {
        // An object (level 1) whose opaque member holds levels-1 nested arrays.
        return R"({"nat64Rules":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // Exactly kMaxDepth levels must still decode.
    auto deepest = json::decode<model::NSXVNATConfig>(nested(json::kMaxDepth));
    ASSERT_TRUE(deepest) << deepest.error().message();
    const std::string text = json::encode(*deepest);
    // The opaque arrays must be written back in full, so kMaxDepth-1 opening brackets appear in
    // the output.
    EXPECT_NE(text.find(std::string(json::kMaxDepth - 1, '[')), std::string::npos);

    // One level more than the limit must be refused.
    auto tooDeep = json::decode<model::NSXVNATConfig>(nested(json::kMaxDepth + 1));
    ASSERT_FALSE(tooDeep);
    // The expected text names 512 literally, so it has to change whenever kMaxDepth does.
    EXPECT_NE(tooDeep.error().message().find("nesting deeper than 512 levels"), std::string::npos)
        << tooDeep.error().message();
}

TEST(DecodeErrors, LongKeysAreShortenedInThePath) {
    // A 1000-character key whose array is cut off after "[", so decoding fails inside it at index
    // 0.
    const std::string key(1000, 'k');
    auto r = json::decode<model::NameID>("{\"" + key + "\":[");
    ASSERT_FALSE(r);
    // The key in the path is cut to its first 64 characters followed by "...", then the [0] index
    // follows as usual.
    const std::string expected = "JSON decoding failed at " + std::string(64, 'k') + "...[0]: ";
    EXPECT_EQ(r.error().message().substr(0, expected.size()), expected) << r.error().message();
}

}  // namespace
