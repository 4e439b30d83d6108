// The endpoint table against Cloud Director's published CloudAPI definition, and the journal
// paths made from it and read back.

#include "vcd/endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace gw::vcd::testing {
namespace {

using json = nlohmann::json;

// Reads the definition from the path given by GW_CLOUDAPI_DEFINITION. A missing file fails the
// check here, and json::parse on the empty stream then throws, which fails the calling test too.
json definition() {
    std::ifstream in(GW_CLOUDAPI_DEFINITION);
    EXPECT_TRUE(in.good()) << GW_CLOUDAPI_DEFINITION;
    return json::parse(in);
}

// Splits the entry's space-separated methods. For "GET POST", the first pass takes "GET" and
// remove_prefix skips the space; the second finds no space, so end is npos and "POST" is taken
// whole. An empty methods text gives an empty list.
std::vector<std::string> methodsOf(const EndpointEntry& entry) {
    std::vector<std::string> out;
    std::string_view rest = entry.methods;
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        out.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

// Each table entry must be listed once and be a path of the definition. It may name only
// operations the definition has for that path and that allows accepts for its resource, and it
// must page no further than the definition lets it.
TEST(EndpointTableTest, EveryEntryIsAPublishedOperationAndEveryPageWithinItsMaximum) {
    const json def = definition();
    const json& paths = def.at("paths");
    std::set<std::string> seen;
    for (const EndpointEntry& entry : endpoints()) {
        const std::string path(entry.path);
        SCOPED_TRACE(path);
        EXPECT_TRUE(seen.insert(path).second) << "listed twice";
        ASSERT_TRUE(paths.contains(path)) << "not a published path";
        const std::vector<std::string> methods = methodsOf(entry);
        ASSERT_FALSE(methods.empty());
        for (const std::string& method : methods) {
            SCOPED_TRACE(method);
            ASSERT_TRUE(paths.at(path).contains(method)) << "not a published operation";
            EXPECT_TRUE(allows(entry.resource, method));
            const json& operation = paths.at(path).at(method);
            // An operation pages only if it is a GET whose definition lists a pageSize query
            // parameter. Such an entry needs a page size of at least 1, and no more than the
            // published maximum when one is given.
            const bool pages =
                method == "GET" && operation.contains("query") && operation.at("query").contains("pageSize");
            if (!pages) continue;
            const json& pageSize = operation.at("query").at("pageSize");
            EXPECT_GE(entry.pageSize, 1) << "a listing without a page size";
            if (pageSize.contains("maximum")) {
                EXPECT_LE(entry.pageSize, pageSize.at("maximum").get<int>());
            }
        }
        // This is the reverse rule: a page size on an entry without a GET is flagged.
        if (entry.pageSize > 0) {
            EXPECT_THAT(methods, ::testing::Contains("GET")) << "a page size for what is not read";
        }
    }
    // Listing the groups goes through the summaries endpoint, so the plain collection must not be
    // readable through the table.
    EXPECT_FALSE(allows(Resource::FirewallGroups, "GET")) << "the group collection is read through its summaries";
    // Networks are read 32 at a time, which the destination read tests see as pageSize=32 in the
    // query.
    EXPECT_EQ(entryOf(Resource::OrgVdcNetworks).pageSize, 32);
}

// journalPath percent-encodes each id: a space becomes %20, "/" becomes %2F and "?" becomes %3F,
// while the colons of a URN stay as they are. recognise reverses this and gives back the resource
// and the decoded ids.
TEST(EndpointTableTest, JournalPathsAreReadBackToTheirEndpointAndIds) {
    const std::string edge = "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777";
    const struct {
        Resource resource;
        std::vector<std::string> ids;
        const char* path;
    } cases[] = {
        {Resource::ApplicationPortProfiles, {}, "/cloudapi/1.0.0/applicationPortProfiles"},
        {Resource::FirewallGroups, {}, "/cloudapi/1.0.0/firewallGroups"},
        {Resource::FirewallGroupSummaries, {}, "/cloudapi/1.0.0/firewallGroups/summaries"},
        {Resource::FirewallGroup,
         {"urn:vcloud:firewallGroup:1"},
         "/cloudapi/1.0.0/firewallGroups/urn:vcloud:firewallGroup:1"},
        {Resource::FirewallRules,
         {edge},
         "/cloudapi/1.0.0/edgeGateways/"
         "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777/firewall/rules"},
        {Resource::NatRule,
         {edge, "rule 1/2"},
         "/cloudapi/1.0.0/edgeGateways/urn:vcloud:gateway:77777777-7777-4777-8777-777777777777/nat/rules/rule%201%2F2"},
        {Resource::EdgeGateway, {"a?b"}, "/cloudapi/1.0.0/edgeGateways/a%3Fb"},
        {Resource::ExternalNetwork, {"urn:vcloud:network:9"}, "/cloudapi/1.0.0/externalNetworks/urn:vcloud:network:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(journalPath(c.resource, c.ids), c.path);
        const auto back = recognise(c.path);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->resource, c.resource);
        EXPECT_EQ(back->ids, c.ids);
    }
    // Journals of earlier versions: the same paths, sometimes with a trailing "/".
    const auto slash = recognise("/cloudapi/1.0.0/orgVdcNetworks/");
    // A trailing "/" is still recognised.
    ASSERT_TRUE(slash.has_value());
    EXPECT_EQ(slash->resource, Resource::OrgVdcNetworks);
    // These are refused: a suffix no entry has, an empty id segment, a path outside the cloudapi
    // root, a broken percent escape, and another API version.
    for (const char* other : {"/cloudapi/1.0.0/edgeGateways/x/firewall", "/cloudapi/1.0.0/edgeGateways//nat/rules",
                              "/api/org", "/cloudapi/1.0.0/firewallGroups/%zz", "/cloudapi/2.0.0/orgVdcNetworks"}) {
        EXPECT_FALSE(recognise(other).has_value()) << other;
    }
}

}  // namespace
}  // namespace gw::vcd::testing
