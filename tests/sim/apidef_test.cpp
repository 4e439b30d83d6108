// gw_apidef: the published CloudAPI definition as a referee. Small tables of cases: the
// operations of concrete paths, query bounds, bodies against schemas at API versions, and
// the transformations the simulator makes (members of a version, read-only members).

#include "apidef.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw::apidef {
namespace {

// Every test reads the same built-in published definition through this function.
const Definition& api() { return Definition::published(); }

// "problem at where" texts of findings, for comparing with a table's expectation.
std::vector<std::string> summary(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    // Builds texts such as "bad parameter @query pageSize". An empty where gives a bare "@", as in
    // "unknown path @".
    for (const auto& f : findings) out.push_back(std::string(problemName(f.problem)) + " @" + f.where);
    return out;
}

// Used only in failure messages, listing each finding's full text, or "(none)" when there are
// none.
std::string describe(const std::vector<Finding>& findings) {
    std::string out;
    for (const auto& f : findings) out += "  " + f.text() + "\n";
    return out.empty() ? "  (none)\n" : out;
}

TEST(ApiDefinition, LoadsTheEmbeddedFile) {
    // The built-in definition reports 37.2 and holds no Task schema.
    EXPECT_EQ(api().version(), "37.2");
    EXPECT_TRUE(api().hasSchema("EdgeFirewallRules"));
    EXPECT_TRUE(api().hasSchema("Error"));
    EXPECT_FALSE(api().hasSchema("Task"));
}

TEST(ApiDefinition, FindsTheOperationOfAConcretePath) {
    struct Case {
        const char* method;
        const char* path;
        Lookup lookup;
        const char* pathTemplate;
    };
    // The cases show that lookup ignores a leading /cloudapi and a trailing slash and matches the
    // method in any case. An empty segment makes a path unknown.
    const Case cases[] = {
        {"GET", "/cloudapi/1.0.0/edgeGateways", Lookup::Found, "/1.0.0/edgeGateways"},
        {"GET", "/cloudapi/1.0.0/edgeGateways/", Lookup::Found, "/1.0.0/edgeGateways"},
        {"GET", "/1.0.0/edgeGateways", Lookup::Found, "/1.0.0/edgeGateways"},
        {"PUT", "/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:1/firewall/rules", Lookup::Found,
         "/1.0.0/edgeGateways/{gatewayId}/firewall/rules"},
        {"put", "/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:1/nat/rules/r1", Lookup::Found,
         "/1.0.0/edgeGateways/{gatewayId}/nat/rules/{ruleId}"},
        // A literal segment beats a parameter.
        {"GET", "/cloudapi/1.0.0/firewallGroups/summaries", Lookup::Found, "/1.0.0/firewallGroups/summaries"},
        {"GET", "/cloudapi/1.0.0/firewallGroups/urn:vcloud:firewallGroup:1", Lookup::Found,
         "/1.0.0/firewallGroups/{firewallGroupId}"},
        // Only POST is published on the collection; listing is summaries.
        {"GET", "/cloudapi/1.0.0/firewallGroups", Lookup::MethodNotPublished, "/1.0.0/firewallGroups"},
        {"PATCH", "/cloudapi/1.0.0/edgeGateways/x", Lookup::MethodNotPublished, "/1.0.0/edgeGateways/{gatewayId}"},
        {"GET", "/cloudapi/1.0.0/noSuchThing", Lookup::UnknownPath, ""},
        {"GET", "/cloudapi/1.0.0/edgeGateways/x/y/z/w", Lookup::UnknownPath, ""},
        {"GET", "/cloudapi/1.0.0/edgeGateways//firewall/rules", Lookup::UnknownPath, ""},
        // Published, but not described by this subset.
        {"GET", "/cloudapi/1.0.0/auditTrail", Lookup::NotDescribed, "/1.0.0/auditTrail"},
    };
    for (const auto& c : cases) {
        const Match m = api().find(c.method, c.path);
        EXPECT_EQ(m.lookup, c.lookup) << c.method << " " << c.path;
        EXPECT_EQ(m.pathTemplate, c.pathTemplate) << c.method << " " << c.path;
        // An operation pointer is set only on Found. The other outcomes may still give a template.
        EXPECT_EQ(m.operation != nullptr, c.lookup == Lookup::Found) << c.method << " " << c.path;
    }
    // Values of the braced template segments are captured by name. answers maps a status code to a
    // schema name.
    const Match rule = api().find("GET", "/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:9/nat/rules/abc");
    EXPECT_EQ(rule.parameters.at("gatewayId"), "urn:vcloud:gateway:9");
    EXPECT_EQ(rule.parameters.at("ruleId"), "abc");
    EXPECT_EQ(rule.operation->answers.at(200), "EdgeNatRule");
    const Match groups = api().find("GET", "/cloudapi/1.0.0/firewallGroups");
    // When the method is not published, methods lists the ones that are, here only POST.
    EXPECT_EQ(groups.methods, std::vector<std::string>{"POST"});
}

TEST(ApiDefinition, ChecksQueryParametersAgainstTheirBounds) {
    struct Case {
        const char* name;
        const char* path;
        const char* query;
        std::vector<std::string> expected;
    };
    // Bounds vary by path, 32 for networks and 128 for edge gateways. page must be at least 1,
    // while pageSize 0 is accepted. NAT rules page by cursor, so page and filter are unknown
    // there.
    const Case cases[] = {
        {"networks at their maximum", "/1.0.0/orgVdcNetworks", "page=1&pageSize=32", {}},
        {"networks above their maximum", "/1.0.0/orgVdcNetworks", "pageSize=64", {"bad parameter @query pageSize"}},
        {"edges at 128", "/1.0.0/edgeGateways", "pageSize=128&filter=name%3D%3Dx", {}},
        {"edges above 128", "/1.0.0/edgeGateways", "pageSize=129", {"bad parameter @query pageSize"}},
        {"page zero", "/1.0.0/edgeGateways", "page=0", {"bad parameter @query page"}},
        {"page size zero", "/1.0.0/edgeGateways", "pageSize=0", {}},
        {"not a number", "/1.0.0/edgeGateways", "pageSize=ten", {"bad parameter @query pageSize"}},
        {"unknown parameter", "/1.0.0/edgeGateways", "pageSiz=10", {"unknown parameter @query pageSiz"}},
        {"NAT rules take a cursor", "/1.0.0/edgeGateways/e/nat/rules", "cursor=abc&pageSize=128", {}},
        {"NAT rules take no page", "/1.0.0/edgeGateways/e/nat/rules", "page=2", {"unknown parameter @query page"}},
        {"NAT rules take no filter",
         "/1.0.0/edgeGateways/e/nat/rules",
         "filter=x",
         {"unknown parameter @query filter"}},
        {"boolean", "/1.0.0/orgs/o", "", {}},
    };
    for (const auto& c : cases) {
        const Match m = api().find("GET", c.path);
        ASSERT_EQ(m.lookup, Lookup::Found) << c.name;
        EXPECT_EQ(summary(api().checkQuery(*m.operation, parseQuery(c.query))), c.expected) << c.name;
    }
    // force on DELETE is checked as a boolean, so "yes" is a bad parameter.
    const Match del = api().find("DELETE", "/1.0.0/orgs/o");
    EXPECT_EQ(summary(api().checkQuery(*del.operation, parseQuery("force=yes"))),
              std::vector<std::string>{"bad parameter @query force"});
    const auto too = api().checkQuery(*api().find("GET", "/1.0.0/orgVdcNetworks").operation, parseQuery("pageSize=33"));
    ASSERT_EQ(too.size(), 1u);
    // The full text gives the member, the value and the published maximum.
    EXPECT_EQ(too[0].text(), "query pageSize: 33 is above the published maximum 32");
}

TEST(ApiDefinition, DecodesQueries) {
    using Q = std::vector<std::pair<std::string, std::string>>;
    // %3D decodes to "=" and "+" to a space. An empty pair between "&&" is dropped, and a key
    // without "=" gets an empty value.
    EXPECT_EQ(parseQuery("filter=name%3D%3Da+b&pageSize=5&flag&&x="),
              (Q{{"filter", "name==a b"}, {"pageSize", "5"}, {"flag", ""}, {"x", ""}}));
    EXPECT_EQ(parseQuery(""), Q{});
    // Bad or cut-off escapes such as "%zz" and "%4" are kept as written.
    EXPECT_EQ(parseQuery("a=%zz%4"), (Q{{"a", "%zz%4"}}));
}

TEST(ApiDefinition, ComparesVersions) {
    EXPECT_EQ(compareVersions("37.1", "37.2"), -1);
    // Parts are compared as numbers, so 10 beats 2. A missing part counts as zero, so "36" equals
    // "36.0".
    EXPECT_EQ(compareVersions("37.10", "37.2"), 1);
    EXPECT_EQ(compareVersions("36.0", "36"), 0);
    EXPECT_EQ(compareVersions("38.0", "37.2"), 1);
}

Json rule(Json extra = Json::object()) {
    // A minimal firewall rule that passes at 37.1. Members of extra are added or replace these.
    Json r{{"name", "web"}, {"actionValue", "ALLOW"}, {"direction", "IN_OUT"}, {"ipProtocol", "IPV4"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// An edge gateway whose uplink subnet has a prefix length of the wrong type and a range with
// a member IpRange does not have.
Json uplinkEdge() {
    Json range = Json::object();
    range["start"] = "x";
    Json subnet = Json::object();
    subnet["gateway"] = "1.1.1.1";
    // A string where the schema wants a number, giving the wrong-type finding expected below.
    subnet["prefixLength"] = "24";
    subnet["ipRanges"]["values"] = Json::array({range});
    Json uplink = Json::object();
    uplink["uplinkId"] = "u";
    uplink["subnets"]["values"] = Json::array({subnet});
    Json edge = Json::object();
    edge["name"] = "e";
    edge["edgeGatewayUplinks"] = Json::array({uplink});
    return edge;
}

TEST(ApiDefinition, ChecksBodiesAgainstSchemasAtAVersion) {
    struct Case {
        const char* name;
        const char* schema;
        const char* version;
        Json body;
        std::vector<std::string> expected;
    };
    // Several cases turn on version gates. comments arrives in 36.2, and appliedTo is not yet
    // added at 37.0. internalPort is still valid at 34.0 but removed by 36.0. A null member counts
    // as absent, and action satisfies the requirement in place of actionValue.
    const Case cases[] = {
        {"a good rule document",
         "EdgeFirewallRules",
         "37.1",
         Json{{"userDefinedRules", Json::array({rule(), rule({{"id", "r2"}, {"version", {{"version", 3}}}})})}},
         {}},
        {"wrong type",
         "EdgeFirewallRules",
         "37.1",
         Json{{"userDefinedRules", Json::array({rule({{"logging", "yes"}})})}},
         {"wrong type @userDefinedRules[0].logging"}},
        {"bad enum",
         "EdgeFirewallRules",
         "37.1",
         Json{{"userDefinedRules", Json::array({rule({{"direction", "BOTH"}})})}},
         {"not in enum @userDefinedRules[0].direction"}},
        {"value the description does not list",
         "EdgeFirewallRules",
         "37.1",
         Json{{"userDefinedRules", Json::array({rule(), rule(), rule(), rule({{"actionValue", "ACCEPT"}})})}},
         {"not in enum @userDefinedRules[3].actionValue"}},
        {"missing required name",
         "EdgeFirewallRules",
         "37.1",
         Json{{"userDefinedRules", Json::array({Json{{"actionValue", "DROP"}}})}},
         {"missing required member @userDefinedRules[0].name"}},
        {"neither action nor actionValue",
         "EdgeFirewallRule",
         "37.1",
         Json{{"name", "x"}},
         {"missing required member @actionValue"}},
        {"action alone will do", "EdgeFirewallRule", "37.1", Json{{"name", "x"}, {"action", "DROP"}}, {}},
        {"unknown member",
         "EdgeFirewallRules",
         "37.1",
         Json{{"userDefinedRules", Json::array({rule({{"sourceFirewallGroupsExcluded", false}})})}},
         {"unknown member @userDefinedRules[0].sourceFirewallGroupsExcluded"}},
        {"member newer than the version",
         "EdgeFirewallRules",
         "36.0",
         Json{{"userDefinedRules", Json::array({rule({{"comments", "c"}})})}},
         {"member not yet added @userDefinedRules[0].comments"}},
        {"the same member at its version",
         "EdgeFirewallRules",
         "36.2",
         Json{{"userDefinedRules", Json::array({rule({{"comments", "c"}})})}},
         {}},
        {"annotation of the including definition",
         "EdgeFirewallRule",
         "37.0",
         rule({{"appliedTo", {{"id", "urn:vcloud:vdc:1"}}}}),
         {"member not yet added @appliedTo"}},
        {"a removed member",
         "EdgeNatRule",
         "36.0",
         Json{{"name", "n"},
              {"externalAddresses", "1.2.3.4"},
              {"internalAddresses", "10.0.0.1"},
              {"internalPort", "80"}},
         {"member removed @internalPort"}},
        {"the removed member before its removal",
         "EdgeNatRule",
         "34.0",
         Json{{"name", "n"},
              {"externalAddresses", "1.2.3.4"},
              {"internalAddresses", "10.0.0.1"},
              {"internalPort", "80"}},
         {}},
        {"NAT rule without addresses",
         "EdgeNatRule",
         "37.1",
         Json{{"name", "n"}, {"type", "DNAT"}},
         {"missing required member @externalAddresses", "missing required member @internalAddresses"}},
        {"null counts as absent",
         "EdgeNatRule",
         "37.1",
         Json{
             {"name", "n"}, {"externalAddresses", nullptr}, {"internalAddresses", "1.1.1.1"}, {"description", nullptr}},
         {"missing required member @externalAddresses"}},
        {"enum definition",
         "EdgeNatRule",
         "37.1",
         Json{{"name", "n"}, {"externalAddresses", "a"}, {"internalAddresses", "b"}, {"ruleType", "REFLEXIVE"}},
         {"not in enum @ruleType"}},
        {"number out of range",
         "EdgeNatRule",
         "37.1",
         Json{{"name", "n"}, {"externalAddresses", "a"}, {"internalAddresses", "b"}, {"priority", -1}},
         {"out of range @priority"}},
        {"version without its number",
         "EdgeNatRule",
         "37.1",
         Json{{"name", "n"}, {"externalAddresses", "a"}, {"internalAddresses", "b"}, {"version", Json::object()}},
         {"missing required member @version.version"}},
        {"allOf: a member of the base",
         "FirewallGroupDetails",
         "37.1",
         Json{{"name", "g"},
              {"typeValue", "IP_SET"},
              {"ownerRef", {{"id", "e"}}},
              {"ipAddresses", Json::array({"10.0.0.1", 5})}},
         {"wrong type @ipAddresses[1]"}},
        {"nested references",
         "EdgeGateway",
         "37.1",
         uplinkEdge(),
         {"wrong type @edgeGatewayUplinks[0].subnets.values[0].prefixLength",
          "unknown member @edgeGatewayUplinks[0].subnets.values[0].ipRanges.values[0].start"}},
        {"not an object", "EdgeNatRule", "37.1", Json::array(), {"wrong type @"}},
        {"string too long",
         "EdgeFirewallRule",
         "37.1",
         rule({{"comments", std::string(2049, 'c')}}),
         {"too long @comments"}},
        {"error shape",
         "Error",
         "37.1",
         Json{{"minorErrorCode", "BAD_REQUEST"}, {"message", "m"}, {"stackTrace", nullptr}},
         {}},
        {"error with majorErrorCode",
         "Error",
         "37.1",
         Json{{"minorErrorCode", "BAD_REQUEST"}, {"message", "m"}, {"majorErrorCode", 400}},
         {"unknown member @majorErrorCode"}},
    };
    for (const auto& c : cases) {
        // Request direction, so read-only members would be skipped. The cases here do not use any.
        const auto findings = api().checkBody(c.body, c.schema, c.version, Direction::Request);
        EXPECT_EQ(summary(findings), c.expected) << c.name << ":\n" << describe(findings);
    }
}

TEST(ApiDefinition, ArraysKeepTheirBounds) {
    Json rules = Json::array();
    // 1001 rules is above the array's published item bound, and the finding names the array rather
    // than any item.
    for (int i = 0; i < 1001; ++i) rules.push_back(rule({{"name", "r" + std::to_string(i)}}));
    EXPECT_EQ(
        summary(api().checkBody(Json{{"userDefinedRules", rules}}, "EdgeFirewallRules", "37.1", Direction::Request)),
        std::vector<std::string>{"too many items @userDefinedRules"});
    // An empty rules list inside a vmCriteria item is below its minimum item count.
    Json criteria = Json{{"name", "g"}, {"vmCriteria", Json::array({{{"rules", Json::array()}}})}};
    EXPECT_EQ(summary(api().checkBody(criteria, "FirewallGroupDetails", "37.1", Direction::Request)),
              std::vector<std::string>{"too few items @vmCriteria[0].rules"});
}

TEST(ApiDefinition, ReadOnlyMembersAreIgnoredInRequestsAndCheckedInAnswers) {
    const Json doc{{"systemRules", "not a list"}, {"status", "SOMETHING"}, {"userDefinedRules", Json::array()}};
    // systemRules and status are read-only, so their bad values are ignored in a request and
    // reported only in an answer.
    EXPECT_EQ(summary(api().checkBody(doc, "EdgeFirewallRules", "37.1", Direction::Request)),
              std::vector<std::string>{});
    EXPECT_EQ(summary(api().checkBody(doc, "EdgeFirewallRules", "37.1", Direction::Answer)),
              (std::vector<std::string>{"wrong type @systemRules", "not in enum @status"}));
}

TEST(ApiDefinition, NamesTheMemberInEveryFinding) {
    const auto findings = api().checkBody(
        Json{{"userDefinedRules", Json::array({rule(), rule(), rule(), rule({{"actionValue", "ACCEPT"}})})}},
        "EdgeFirewallRules", "37.1", Direction::Request);
    ASSERT_EQ(findings.size(), 1u);
    // The text gives the path, the quoted value and the allowed enum values in order.
    EXPECT_EQ(findings[0].text(), "userDefinedRules[3].actionValue: \"ACCEPT\" is not one of ALLOW, DROP, REJECT");
    const auto newer = api().checkBody(rule({{"comments", "c"}}), "EdgeFirewallRule", "36.0", Direction::Request);
    ASSERT_EQ(newer.size(), 1u);
    // Gives the schema, the version that added the member and the declared version.
    EXPECT_EQ(newer[0].text(), "comments: was added to EdgeFirewallRule in API 36.2, after the declared 36.0");
}

TEST(ApiDefinition, ChecksWholeRequests) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        const char* query;
        std::string body;
        const char* version;
        std::vector<std::string> expected;
    };
    const std::string nat =
        R"({"name":"n","type":"DNAT","externalAddresses":"1.2.3.4","internalAddresses":"10.0.0.1"})";
    // checkRequest finds the operation, checks the query, parses and checks the body against the
    // operation's schema, and checks the operation's own version. Some cases give a single finding
    // for the step that fails.
    const Case cases[] = {
        {"good create", "POST", "/cloudapi/1.0.0/edgeGateways/e/nat/rules", "", nat, "37.1", {}},
        {"unknown path", "GET", "/cloudapi/1.0.0/nothing", "", "", "37.1", {"unknown path @"}},
        {"unpublished method", "GET", "/cloudapi/1.0.0/firewallGroups", "", "", "37.1", {"method not published @"}},
        {"page too large",
         "GET",
         "/cloudapi/1.0.0/orgVdcNetworks",
         "pageSize=128",
         "",
         "37.1",
         {"bad parameter @query pageSize"}},
        {"body not JSON", "POST", "/cloudapi/1.0.0/edgeGateways/e/nat/rules", "", "{", "37.1", {"not JSON @"}},
        {"body missing", "PUT", "/cloudapi/1.0.0/edgeGateways/e/firewall/rules", "", "", "37.1", {"missing body @"}},
        {"body member of another version",
         "POST",
         "/cloudapi/1.0.0/edgeGateways/e/nat/rules",
         "",
         R"({"name":"n","type":"DNAT","externalAddresses":"1","internalAddresses":"2","appliedTo":{"id":"x"}})",
         "36.0",
         {"member not yet added @appliedTo"}},
        {"operation newer than the version",
         "DELETE",
         "/cloudapi/1.0.0/sessions/current",
         "",
         "",
         "35.0",
         {"operation not yet added @"}},
        {"login", "POST", "/cloudapi/1.0.0/sessions/provider", "", "", "37.1", {}},
    };
    for (const auto& c : cases) {
        const auto findings = api().checkRequest(c.method, c.path, c.query, c.body, c.version);
        EXPECT_EQ(summary(findings), c.expected) << c.name << ":\n" << describe(findings);
    }
}

TEST(ApiDefinition, ChecksAnswers) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        int status;
        std::string body;
        std::vector<std::string> expected;
    };
    // checkAnswer matches the status to the documented answers and checks the body against the
    // schema found for it.
    const Case cases[] = {
        {"NAT page", "GET", "/cloudapi/1.0.0/edgeGateways/e/nat/rules", 200, R"({"values":[]})", {}},
        {"NAT page with page totals",
         "GET",
         "/cloudapi/1.0.0/edgeGateways/e/nat/rules",
         200,
         R"({"resultTotal":0,"values":[]})",
         {"unknown member @resultTotal"}},
        {"collection page",
         "GET",
         "/cloudapi/1.0.0/edgeGateways",
         200,
         R"({"resultTotal":0,"pageCount":0,"page":1,"pageSize":25,"associations":null,"values":[]})",
         {}},
        {"task", "PUT", "/cloudapi/1.0.0/edgeGateways/e/firewall/rules", 202, "", {}},
        {"documented error",
         "PUT",
         "/cloudapi/1.0.0/edgeGateways/e/firewall/rules",
         400,
         R"({"minorErrorCode":"BAD_REQUEST","message":"m","stackTrace":null})",
         {}},
        {"undocumented status",
         "PUT",
         "/cloudapi/1.0.0/edgeGateways/e",
         200,
         R"({"name":"e"})",
         {"undocumented status @"}},
        {"undocumented error of another shape",
         "GET",
         "/cloudapi/1.0.0/edgeGateways",
         400,
         R"({"minorErrorCode":"X","message":"m","majorErrorCode":400})",
         {"undocumented status @", "unknown member @majorErrorCode"}},
        {"missing body", "GET", "/cloudapi/1.0.0/edgeGateways/e", 200, "", {"missing body @"}},
        {"login refused", "POST", "/cloudapi/1.0.0/sessions/provider", 401, "", {}},
    };
    for (const auto& c : cases) {
        const auto findings = api().checkAnswer(c.method, c.path, c.status, c.body, "37.1");
        EXPECT_EQ(summary(findings), c.expected) << c.name << ":\n" << describe(findings);
    }
}

TEST(ApiDefinition, LeavesOutMembersOfOtherVersions) {
    const Json stored{{"name", "n"},    {"externalAddresses", "1.2.3.4"}, {"internalAddresses", "10.0.0.1"},
                      {"type", "DNAT"}, {"internalPort", "80"},           {"appliedTo", nullptr},
                      {"x-kept", 1}};
    // At 36.0, internalPort (removed) and appliedTo (not yet added, here null) are dropped. x-kept
    // is kept.
    EXPECT_EQ(api().forVersion(stored, "EdgeNatRule", "36.0"), (Json{{"name", "n"},
                                                                     {"externalAddresses", "1.2.3.4"},
                                                                     {"internalAddresses", "10.0.0.1"},
                                                                     {"type", "DNAT"},
                                                                     {"x-kept", 1}}));
    // At 34.0 type is not yet a member and is dropped, while internalPort is still kept.
    EXPECT_EQ(api().forVersion(stored, "EdgeNatRule", "34.0").contains("type"), false);
    EXPECT_EQ(api().forVersion(stored, "EdgeNatRule", "34.0").contains("internalPort"), true);
    const Json page{{"values", Json::array({stored})}};
    // The filtering reaches into the items of a page schema.
    EXPECT_FALSE(api().forVersion(page, "EdgeNatRules", "36.0")["values"][0].contains("appliedTo"));
}

TEST(ApiDefinition, ReadOnlyMembersOfAWriteComeFromTheStoredObject) {
    const Json current{{"id", "urn:vcloud:gateway:1"},
                       {"name", "e"},
                       {"status", "REALIZED"},
                       {"edgeGatewayUplinks", Json::array({{{"uplinkId", "u"}, {"uplinkName", "provider"}}})}};
    const Json body{{"id", "urn:vcloud:gateway:2"},
                    {"name", "renamed"},
                    {"status", "PENDING"},
                    {"edgeGatewayUplinks", Json::array({{{"uplinkId", "u"}, {"uplinkName", "other"}},
                                                        {{"uplinkId", "v"}, {"uplinkName", "new"}}})}};
    // Read-only members such as id and status come from the stored object, and writable ones such
    // as name come from the body. An uplink item that has no stored counterpart loses its
    // read-only uplinkName.
    EXPECT_EQ(api().keepReadOnly(body, current, "EdgeGateway"),
              (Json{{"id", "urn:vcloud:gateway:1"},
                    {"name", "renamed"},
                    {"status", "REALIZED"},
                    {"edgeGatewayUplinks",
                     Json::array({{{"uplinkId", "u"}, {"uplinkName", "provider"}}, {{"uplinkId", "v"}}})}}));
    const Json doc{{"systemRules", Json::array({{{"name", "sneaked in"}}})}, {"userDefinedRules", Json::array()}};
    // The stored empty systemRules replaces the one in the body.
    EXPECT_EQ(api().keepReadOnly(doc, Json{{"systemRules", Json::array()}}, "EdgeFirewallRules"),
              (Json{{"systemRules", Json::array()}, {"userDefinedRules", Json::array()}}));
    // A read-only member absent from the stored object is removed.
    EXPECT_EQ(api().keepReadOnly(doc, Json::object(), "EdgeFirewallRules"),
              (Json{{"userDefinedRules", Json::array()}}));
}

TEST(ApiDefinition, LoadsOtherDefinitionsAndRefusesWhatIsNone) {
    // A small definition given as text. Thing takes the required, read-only id from Base through
    // allOf, and size is added in 1.1.
    const auto small = Definition::fromText(R"({
        "source": {"apiVersion": "1.0"},
        "paths": {"/1.0.0/things": {"POST": {"body": {"schema": {"ref": "Thing"}, "required": true},
                                              "responses": {"202": {}}}}},
        "definitions": {
          "Base": {"type": "object", "properties": {"id": {"type": "string"}}, "required": ["id"],
                   "annotations": {"id": {"readOnly": true}}},
          "Thing": {"type": "object", "allOf": ["Base"], "properties": {"size": {"type": "integer", "addedIn": "1.1"}}}
        }})");
    EXPECT_EQ(small->version(), "1.0");
    // id is read-only and so skipped in a request, leaving only size, which is newer than 1.0.
    EXPECT_EQ(summary(small->checkRequest("POST", "/cloudapi/1.0.0/things", "", R"({"size":1})", "1.0")),
              std::vector<std::string>{"member not yet added @size"});
    EXPECT_EQ(summary(small->checkAnswer("GET", "/1.0.0/things", 200, "", "1.0")),
              std::vector<std::string>{"method not published @"});
    // In an answer the read-only id is checked, so its absence is reported.
    EXPECT_EQ(summary(small->checkBody(Json::object(), "Thing", "1.1", Direction::Answer)),
              std::vector<std::string>{"missing required member @id"});
    // Malformed JSON, an empty object, an allOf that names itself and an unreadable file are each
    // refused with std::runtime_error.
    EXPECT_THROW(Definition::fromText("{"), std::runtime_error);
    EXPECT_THROW(Definition::fromText("{}"), std::runtime_error);
    EXPECT_THROW(Definition::fromText(R"({"paths":{},"definitions":{"A":{"allOf":["A"]}}})"), std::runtime_error);
    EXPECT_THROW(Definition::fromFile("/nonexistent/definition.json"), std::runtime_error);
}

}  // namespace
}  // namespace gw::apidef
