// The simulator's Cloud Director: login, versions, paging, filters, refusals, tasks and faults,
// exercised with a plain HTTPS client.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "capture.h"
#include "https_client.h"
#include "sim_process.h"

namespace gw::test {
namespace {

using nlohmann::json;

// The fixture-based tests expect the loaded fixture's edge gateway, VDC and provider network to
// carry these ids; natFixture also gives its edge kEdge.
const std::string kEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777";
const std::string kVdc = "urn:vcloud:vdc:66666666-6666-4666-8666-666666666666";
const std::string kProvider = "urn:vcloud:network:44444444-4444-4444-8444-444444444444";

// EVP_EncodeBlock writes 4 characters for every 3 input bytes plus a terminating NUL, so the
// buffer holds 4*ceil(n/3)+1. It returns the length without the NUL, and the resize cuts that off.
// For example, 10 bytes give a 17-byte buffer and 16 characters.
std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Percent-encodes every byte except letters, digits and "-_.~". For example, "orgVdc.name==p25"
// becomes "orgVdc.name%3D%3Dp25", and a backslash becomes "%5C", so filter escapes reach the
// server intact.
std::string escapeQuery(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The links of an answer's Link header fields: target and relation types. Enough for the
// simulator's own fields ("<url>;rel=\"a b\";type=\"...\", <url2>;rel=add"): targets hold no
// "<" or ">", and parameter values no comma.
std::vector<std::pair<std::string, std::set<std::string>>> links(const HttpReply& reply) {
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    for (const auto& field : reply.headerValues("link")) {
        // Each "<" opens one link. Its target runs to the next ">", and its parameters run to the
        // next ", <" or to the end of the field.
        for (std::size_t open = field.find('<'); open != std::string::npos; open = field.find('<', open + 1)) {
            const std::size_t close = field.find('>', open);
            const std::size_t end = std::min(field.find(", <", close), field.size());
            std::set<std::string> relations;
            const std::size_t rel = field.find("rel=", close);
            if (rel < end) {
                // The rel value ends at the next ";" or at the end of this link, whichever comes
                // first, so a ";" of a later link is never taken. For example, in
                // "<u1>;rel=\"firstPage previousPage\";type=..., <u2>;rel=nextPage", u1 gets both
                // words and u2 gets nextPage.
                std::string value = field.substr(rel + 4, std::min(field.find(';', rel), end) - rel - 4);
                // Quotes are removed by cutting the first and last characters, and the words
                // inside are then split on white space.
                if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
                std::istringstream words(value);
                for (std::string word; words >> word;) relations.insert(word);
            }
            out.emplace_back(field.substr(open + 1, close - open - 1), relations);
        }
    }
    return out;
}

// One Cloud Director session against an environment of the simulator.
class Session {
public:
    // Logs in at construction and throws unless the answer is 200. The bearer token comes from the
    // access-token header, and the version goes into every Accept header the session sends.
    Session(const SimProcess& sim, const std::string& env, const std::string& password, std::string version = "37.1")
        : m_sim(sim), m_base(sim.environmentUrl(env)), m_version(std::move(version)) {
        auto r = login("svc-gatewright@System", password);
        if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
        m_token = r.header("x-vmware-vcloud-access-token");
    }

    // Sends the credentials as Basic auth with an empty body and no bearer token. It can be called
    // again later to test other principals, and it does not change m_token.
    HttpReply login(const std::string& principal, const std::string& password) const {
        return fetch("POST", m_base + "/cloudapi/1.0.0/sessions/provider",
                     {"Authorization: Basic " + base64(principal + ":" + password), accept()}, m_sim.caFile(), "");
    }

    // The default Accept and bearer headers are used only when the caller passes no headers. A
    // caller's own list therefore replaces both, and the JSON Content-Type is still appended for a
    // body or for POST and PUT.
    HttpReply call(const std::string& method, const std::string& pathOrUrl, const std::string& body = "",
                   std::vector<std::string> headers = {}) const {
        if (headers.empty()) headers = {accept(), "Authorization: Bearer " + m_token};
        if (!body.empty() || method == "POST" || method == "PUT") headers.push_back("Content-Type: application/json");
        // Absolute https URLs are used as given, such as nextPage links and task locations. Paths
        // are joined to the environment's base URL.
        const std::string url = pathOrUrl.rfind("https://", 0) == 0 ? pathOrUrl : m_base + pathOrUrl;
        return fetch(method, url, headers, m_sim.caFile(), body);
    }

    // Throws on any status but 200, with the status and body in the message, so a test fails at
    // the read that went wrong.
    json get(const std::string& path) const {
        auto r = call("GET", path);
        if (r.status != 200) throw std::runtime_error("GET " + path + " answered " + std::to_string(r.status) + r.body);
        return json::parse(r.body);
    }

    // Every item of a CloudAPI collection, following nextPage links; also counts the pages.
    json all(const std::string& path, int* pages = nullptr) const {
        json items = json::array();
        std::string next = path;
        int count = 0;
        // At most 100 requests, so a link chain that loops cannot hang the test. next is cleared
        // before each page's links are read, so the loop stops at the first page without a
        // nextPage link. An empty collection still costs one request.
        for (; !next.empty() && count < 100; ++count) {
            auto r = call("GET", next);
            if (r.status != 200) throw std::runtime_error("GET " + next + " answered " + std::to_string(r.status));
            const json page = json::parse(r.body);
            for (const auto& v : page.at("values")) items.push_back(v);
            next.clear();
            for (const auto& [target, relations] : links(r)) {
                if (relations.count("nextPage")) next = target;
            }
        }
        // Counts requests made. For example, 300 items at 128 per page take 3.
        if (pages) *pages = count;
        return items;
    }

    // Polls a task until it ends (bounded); returns its last document and the statuses seen.
    json waitTask(const std::string& location, std::vector<std::string>* seen = nullptr) const {
        // Polls up to 200 times 25 ms apart, about five seconds plus request time, then throws.
        // seen gets a status only when it changes, so queued, queued, running, success is recorded
        // as queued, running, success. The status of the poll answer itself is not checked.
        for (int i = 0; i < 200; ++i) {
            json task = json::parse(call("GET", location).body);
            const std::string status = task.at("status");
            if (seen && (seen->empty() || seen->back() != status)) seen->push_back(status);
            if (status == "success" || status == "error") return task;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        throw std::runtime_error("task did not end: " + location);
    }

    std::string accept() const { return "Accept: application/json;version=" + m_version; }
    const std::string& token() const { return m_token; }

private:
    const SimProcess& m_sim;
    std::string m_base;
    std::string m_version;
    std::string m_token;
};

// A single simulator process serves every test of this suite. It is started once from the fixture
// file and deleted after the last test.
class SimCloudDirectorTest : public ::testing::Test {
protected:
    // release() moves ownership out of the returned pointer into s_sim, and TearDownTestSuite
    // deletes it.
    static void SetUpTestSuite() {
        s_sim = SimProcess::fromFile(sourceDir() + "/tests/sim/fixtures/cloud_director.json").release();
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    // Faults and the three settings that tests change go back to fixed values before each test.
    // Task duration 0 makes tasks end at once, and put status 200 makes PUTs synchronous. State is
    // not reset here.
    void SetUp() override {
        s_sim->clearFaults();
        s_sim->setSettings({{"taskDurationMs", 0}, {"pageSize", 128}, {"putStatus", 200}});
    }

    static SimProcess* s_sim;
};

SimProcess* SimCloudDirectorTest::s_sim = nullptr;

// An IP set owned by kEdge, with one address unless a test passes others.
json groupBody(const std::string& name, const json& addresses = json::array({"10.9.0.1"})) {
    return {{"name", name}, {"typeValue", "IP_SET"}, {"ipAddresses", addresses}, {"ownerRef", {{"id", kEdge}}}};
}

TEST_F(SimCloudDirectorTest, LogsInAndRefusesWithoutValidCredentials) {
    Session de5(*s_sim, "de-5", "vcd-pass-5");
    const std::string base = s_sim->environmentUrl("de-5");
    const std::string accept = de5.accept();
    const std::string bearer = "Authorization: Bearer " + de5.token();
    struct Case {
        const char* name;
        std::string method, path;
        std::vector<std::string> headers;
        long status;
    };
    const std::string login = "/cloudapi/1.0.0/sessions/provider";
    auto basic = [](const std::string& p) { return "Authorization: Basic " + base64(p); };
    // The org part of the principal matches regardless of case, but a principal without "@org", or
    // in a tenant org, is refused. The bearer scheme is read in any case. Any media type works
    // when it carries a supported version: 36.0 and 37.1 pass, while 35.0, 38.0 and a missing
    // version give 406.
    const Case cases[] = {
        {"org in other case", "POST", login, {basic("svc-gatewright@sYsTeM:vcd-pass-5"), accept}, 200},
        {"wrong password", "POST", login, {basic("svc-gatewright@System:vcd-pass-1"), accept}, 401},
        {"tenant org", "POST", login, {basic("svc-gatewright@Tenant:vcd-pass-5"), accept}, 401},
        {"no org", "POST", login, {basic("svc-gatewright:vcd-pass-5"), accept}, 401},
        {"no credentials", "POST", login, {accept}, 401},
        {"bearer", "GET", "/api/org", {bearer, accept}, 200},
        {"bearer in lower case", "GET", "/api/org", {"Authorization: bearer " + de5.token(), accept}, 200},
        {"no token", "GET", "/api/org", {accept}, 401},
        {"unknown token", "GET", "/api/org", {"Authorization: Bearer 0123", accept}, 401},
        {"basic instead of bearer", "GET", "/api/org", {basic("svc-gatewright@System:vcd-pass-5"), accept}, 401},
        {"wildcard media type", "GET", "/api/org", {bearer, "Accept: application/*+json;version=36.0"}, 200},
        {"unsupported version", "GET", "/api/org", {bearer, "Accept: application/json;version=38.0"}, 406},
        {"no version", "GET", "/api/org", {bearer, "Accept: application/json"}, 406},
        {"login with unsupported version",
         "POST",
         login,
         {basic("svc-gatewright@System:vcd-pass-5"), "Accept: application/json;version=35.0"},
         406},
    };
    for (const auto& c : cases) {
        // Calls fetch directly so that each case sends exactly its own header list, which
        // Session.call would not do for an empty one.
        auto r = fetch(c.method, base + c.path, c.headers, s_sim->caFile(), c.method == "POST" ? "" : "");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    }
    auto ok = de5.login("svc-gatewright@System", "vcd-pass-5");
    EXPECT_EQ(ok.header("x-vmware-vcloud-token-type"), "Bearer");
    EXPECT_EQ(json::parse(ok.body).at("org").at("name"), "System");
    // A token of one environment is no good in another.
    auto other = fetch("GET", s_sim->environmentUrl("de-1") + "/api/org", {bearer, accept}, s_sim->caFile());
    // The same bearer token sent to de-1 is refused: each environment keeps its own sessions.
    EXPECT_EQ(other.status, 401);
}

// One environment whose VDCs p<N> hold N edge gateways each.
std::string pagingFixture(const std::vector<int>& sizes) {
    // Each edge is named e<N>-<i>, so names are unique across all VDCs and the test can spot an
    // item that is lost or repeated.
    json vdcs = json::array();
    for (int n : sizes) {
        const std::string size = std::to_string(n);
        json edges = json::array();
        for (int i = 0; i < n; ++i) edges.push_back({{"gateway", {{"name", "e" + size + "-" + std::to_string(i)}}}});
        vdcs.push_back({{"name", "p" + size}, {"edgeGateways", edges}});
    }
    json org = {{"name", "Many"}, {"vdcs", vdcs}};
    return json{{"environments", json::array({{{"name", "de-5"},
                                               {"admin", {{"user", "svc-gatewright"}, {"password", "pw"}}},
                                               {"orgs", json::array({org})}}})}}
        .dump();
}

TEST(SimCloudDirectorPaging, FollowsNextPageLinksAcrossEverySize) {
    // The sizes sit around the limits: 0 (empty), 25 (the default page), 128 (exactly one full
    // page), 129 (one item over) and 300 (three pages).
    const std::vector<int> sizes{0, 1, 25, 128, 129, 300};
    auto sim = SimProcess::fromJson(pagingFixture(sizes));
    Session s(*sim, "de-5", "pw");
    for (int n : sizes) {
        const std::string filter = "filter=" + escapeQuery("orgVdc.name==p" + std::to_string(n));
        int pages = 0;
        json items = s.all("/cloudapi/1.0.0/edgeGateways?" + filter + "&pageSize=128", &pages);
        ASSERT_EQ(items.size(), static_cast<std::size_t>(n)) << n;
        std::set<std::string> names;
        for (const auto& e : items) names.insert(e.at("name").get<std::string>());
        EXPECT_EQ(names.size(), static_cast<std::size_t>(n)) << "no item twice, none lost";
        // all() makes one request even for an empty VDC, so n=0 expects 1. Past 128 the count is
        // ceil(n/128): 129 gives 2 and 300 gives 3.
        EXPECT_EQ(pages, n <= 128 ? 1 : (n + 127) / 128) << n;
        json first = s.get("/cloudapi/1.0.0/edgeGateways?" + filter + "&pageSize=128");
        EXPECT_EQ(first.at("resultTotal"), n);
        // The server's own pageCount is (n+127)/128, which is 0 for an empty collection, although
        // all() still made one request.
        EXPECT_EQ(first.at("pageCount"), (n + 127) / 128);
        EXPECT_EQ(first.at("page"), 1);
        // Without pageSize the page holds 25.
        json byDefault = s.get("/cloudapi/1.0.0/edgeGateways?" + filter);
        // 25 values or all of them when fewer: 0, 1 and 25 come back whole, the rest are cut to
        // 25.
        EXPECT_EQ(byDefault.at("pageSize"), 25);
        EXPECT_EQ(byDefault.at("values").size(), static_cast<std::size_t>(std::min(n, 25)));
    }
    // A page size above the published maximum (128) is refused, as is a malformed one or a
    // page below 1; a page size of 0 (published as allowed) counts without listing.
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?pageSize=500").status, 400);
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?page=x").status, 400);
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?page=0").status, 400);
    json counted = s.get("/cloudapi/1.0.0/edgeGateways?pageSize=0");
    // pageSize=0 without a filter counts every edge of the six VDCs, 1+25+128+129+300 = 583, and
    // lists none.
    EXPECT_EQ(counted.at("resultTotal"), 1 + 25 + 128 + 129 + 300);
    EXPECT_TRUE(counted.at("values").empty());
    // The settable page size forces paging with few items.
    sim->setPageSize(10);
    // The page size set on the simulator overrides the pageSize=128 in the query, so 25 items come
    // back as 10, 10 and 5, which is 3 pages.
    int pages = 0;
    EXPECT_EQ(s.all("/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery("orgVdc.name==p25") + "&pageSize=128", &pages)
                  .size(),
              25u);
    EXPECT_EQ(pages, 3);
    // The query service pages its records the same way.
    json q = s.get("/api/query?type=adminOrgVdc&pageSize=2&page=2");
    EXPECT_EQ(q.at("total"), 6);
    EXPECT_EQ(q.at("record").size(), 2u);
}

TEST(SimCloudDirectorPaging, LinkFieldsNameEveryRelationOfATarget) {
    auto sim = SimProcess::fromJson(pagingFixture({1, 300}));
    Session s(*sim, "de-5", "pw");
    using Relations = std::set<std::string>;
    // Keeps the query from "page=" onward, so cases compare only page and pageSize; the prefix is
    // checked apart from this.
    auto pageOf = [](const std::string& target) { return target.substr(target.find("page=")); };
    struct Case {
        const char* vdc;
        int page;
        std::vector<std::pair<std::string, Relations>> expected;  // page parameter, relations
    };
    // The order of targets and the grouping of relations are compared exactly. A target that is
    // both the first page and the previous page appears once with both relations, and a single
    // page is both firstPage and lastPage, with no next or previous.
    const Case cases[] = {
        {"p1", 1, {{"page=1&pageSize=128", {"firstPage", "lastPage"}}}},
        {"p300",
         1,
         {{"page=1&pageSize=128", {"firstPage"}},
          {"page=3&pageSize=128", {"lastPage"}},
          {"page=2&pageSize=128", {"nextPage"}}}},
        {"p300",
         2,
         {{"page=1&pageSize=128", {"firstPage", "previousPage"}}, {"page=3&pageSize=128", {"lastPage", "nextPage"}}}},
        {"p300",
         3,
         {{"page=1&pageSize=128", {"firstPage"}},
          {"page=2&pageSize=128", {"previousPage"}},
          {"page=3&pageSize=128", {"lastPage"}}}},
    };
    for (const auto& c : cases) {
        const std::string filter = "filter=" + escapeQuery(std::string("orgVdc.name==") + c.vdc);
        auto r = s.call("GET",
                        "/cloudapi/1.0.0/edgeGateways?" + filter + "&page=" + std::to_string(c.page) + "&pageSize=128");
        ASSERT_EQ(r.status, 200) << r.body;
        // The page relations share one field.
        ASSERT_EQ(r.headerValues("link").size(), 1u) << c.vdc << " page " << c.page;
        std::vector<std::pair<std::string, Relations>> seen;
        for (const auto& [target, relations] : links(r)) {
            // Every target is absolute, under the environment's URL, and keeps the same filter.
            EXPECT_EQ(target.rfind(sim->environmentUrl("de-5") + "/cloudapi/1.0.0/edgeGateways?" + filter, 0), 0u)
                << target;
            seen.emplace_back(pageOf(target), relations);
        }
        EXPECT_EQ(seen, c.expected) << c.vdc << " page " << c.page;
    }
    // A collection that takes creates names where they go, in a field of its own (this one is
    // empty: it has no pages to link).
    auto networks = s.call("GET", "/cloudapi/1.0.0/orgVdcNetworks");
    ASSERT_EQ(networks.status, 200);
    const auto fields = networks.headerValues("link");
    ASSERT_EQ(fields.size(), 1u);
    // The add relation is exact, with rel unquoted and a JSON type; no page relation appears.
    EXPECT_EQ(fields[0], "<" + sim->environmentUrl("de-5") +
                             "/cloudapi/1.0.0/orgVdcNetworks>;rel=add;"
                             "type=\"application/json\"");
}

// One NSX-T edge gateway with `count` NAT rules nat-0, nat-1, ...
std::string natFixture(int count) {
    json rules = json::array();
    for (int i = 0; i < count; ++i) {
        rules.push_back({{"name", "nat-" + std::to_string(i)},
                         {"ruleType", "DNAT"},
                         {"externalAddresses", "203.0.113.10"},
                         {"internalAddresses", "10.0.0.1"}});
    }
    json edge = {{"gateway", {{"name", "edge"}, {"id", kEdge}}}, {"natRules", rules}};
    json org = {{"name", "Tenant"}, {"vdcs", json::array({{{"name", "vdc"}, {"edgeGateways", json::array({edge})}}})}};
    return json{{"environments", json::array({{{"name", "de-5"},
                                               {"admin", {{"user", "svc-gatewright"}, {"password", "pw"}}},
                                               {"orgs", json::array({org})}}})}}
        .dump();
}

TEST(SimCloudDirectorPaging, NatRulesArePagedByAnOpaqueCursor) {
    auto sim = SimProcess::fromJson(natFixture(23));
    Session s(*sim, "de-5", "pw");
    const std::string rules = "/cloudapi/1.0.0/edgeGateways/" + kEdge + "/nat/rules";
    auto names = [](const json& values) {
        std::vector<std::string> out;
        for (const auto& v : values) out.push_back(v.at("name"));
        return out;
    };
    // 23 rules at 10 per page make pages of 10, 10 and 3.
    auto first = s.call("GET", rules + "?pageSize=10");
    ASSERT_EQ(first.status, 200) << first.body;
    const json page = json::parse(first.body);
    EXPECT_EQ(names(page.at("values")).front(), "nat-0");
    EXPECT_EQ(page.at("values").size(), 10u);
    // The published EdgeNatRules: the rules alone, no page totals or associations.
    for (const char* key : {"resultTotal", "pageCount", "page", "pageSize", "associations"}) {
        EXPECT_FALSE(page.contains(key)) << key;
    }
    std::map<std::string, std::string> byRelation;
    for (const auto& [target, relations] : links(first)) {
        for (const auto& relation : relations) byRelation[relation] = target;
    }
    const std::string edgeUrl = sim->environmentUrl("de-5") + "/cloudapi/1.0.0/edgeGateways/" + kEdge;
    // Only a forward link exists. nextPage carries a cursor and no page number, while add and up
    // point at the rules collection and the edge.
    EXPECT_EQ(byRelation.count("firstPage") + byRelation.count("lastPage") + byRelation.count("previousPage"), 0u);
    EXPECT_NE(byRelation["nextPage"].find("cursor="), std::string::npos) << byRelation["nextPage"];
    EXPECT_EQ(byRelation["nextPage"].find("page="), std::string::npos) << byRelation["nextPage"];
    EXPECT_EQ(byRelation["add"], edgeUrl + "/nat/rules");
    EXPECT_EQ(byRelation["up"], edgeUrl);

    // A page number leads nowhere: the first page again.
    EXPECT_EQ(names(s.get(rules + "?page=2&pageSize=10").at("values")), names(page.at("values")));
    // Only the cursor chain reaches every rule, each once and in order.
    int pages = 0;
    // all() follows the nextPage cursor links to the end, three requests for 23 rules.
    std::vector<std::string> all = names(s.all(rules + "?pageSize=10", &pages));
    std::vector<std::string> expected;
    for (int i = 0; i < 23; ++i) expected.push_back("nat-" + std::to_string(i));
    EXPECT_EQ(all, expected);
    EXPECT_EQ(pages, 3);
    // A cursor that names nothing is refused.
    for (const std::string cursor : {"zz", "6e6f7468696e67", ""}) {
        // Each of these cursor values, the empty one included, is answered 400 rather than with a
        // page.
        auto r = s.call("GET", rules + "?pageSize=10&cursor=" + cursor);
        EXPECT_EQ(r.status, 400) << cursor << ": " << r.body;
    }
}

TEST_F(SimCloudDirectorTest, GroupSummariesCarryNeitherAddressesNorMembers) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    auto page = s.get("/cloudapi/1.0.0/firewallGroups/summaries");
    // at() throws on a missing key, so associations must be present and null.
    EXPECT_TRUE(page.at("associations").is_null());
    ASSERT_FALSE(page.at("values").empty());
    for (const auto& summary : page.at("values")) {
        EXPECT_FALSE(summary.contains("ipAddresses")) << summary;
        EXPECT_FALSE(summary.contains("members")) << summary;
        EXPECT_FALSE(summary.value("id", "").empty()) << summary;
        EXPECT_FALSE(summary.value("name", "").empty()) << summary;
        EXPECT_FALSE(summary.value("typeValue", "").empty()) << summary;
    }
    // The group itself holds its addresses.
    const std::string id = page.at("values")[0].at("id");
    EXPECT_FALSE(s.get("/cloudapi/1.0.0/firewallGroups/" + id).at("ipAddresses").empty());
}

TEST_F(SimCloudDirectorTest, BodiesMustBeDeclaredAsJson) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string url = s_sim->environmentUrl("de-5") + "/cloudapi/1.0.0/edgeGateways/" + kEdge + "/nat/rules";
    struct Case {
        const char* contentType;  // nullptr: no Content-Type at all
        long status;
    };
    // Only JSON is accepted: the match ignores case, allows parameters such as a charset, and
    // takes a "+json" vendor type. text/json and application/jsonp are refused with 415.
    const Case cases[] = {
        {nullptr, 415},
        {"text/plain", 415},
        {"text/json", 415},
        {"application/xml", 415},
        {"application/jsonp", 415},
        {"application/json", 202},
        {"application/json; charset=utf-8", 202},
        {"Application/JSON", 202},
        {"application/vnd.vmware.cloud+json", 202},
    };
    // Gives each posted rule its own name, typed-0, typed-1 and so on.
    int n = 0;
    for (const auto& c : cases) {
        // The headers are built by hand and sent with fetch, because Session.call would add
        // application/json for a POST and hide the case with no Content-Type.
        std::vector<std::string> headers{s.accept(), "Authorization: Bearer " + s.token()};
        if (c.contentType) headers.push_back(std::string("Content-Type: ") + c.contentType);
        const json rule = {{"name", "typed-" + std::to_string(n++)},
                           {"ruleType", "SNAT"},
                           {"externalAddresses", "203.0.113.10"},
                           {"internalAddresses", "10.0.0.1"}};
        auto r = fetch("POST", url, headers, s_sim->caFile(), rule.dump());
        EXPECT_EQ(r.status, c.status) << (c.contentType ? c.contentType : "none") << ": " << r.body;
        if (c.status == 415) {
            EXPECT_EQ(json::parse(r.body).at("minorErrorCode"), "UNSUPPORTED_MEDIA_TYPE");
        }
    }
}

TEST_F(SimCloudDirectorTest, DeletesWhatARunCreatesOnceNothingUsesIt) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string api = "/cloudapi/1.0.0";
    // Waits for each create's task to succeed, so the object exists before the next step looks it
    // up or refers to it.
    auto create = [&](const std::string& path, const json& body) {
        auto r = s.call("POST", api + path, body.dump());
        if (r.status != 202) throw std::runtime_error("POST " + path + " answered " + r.body);
        if (s.waitTask(r.header("location")).at("status") != "success") throw std::runtime_error("task failed");
    };
    // A create is answered with a task and not with the new id, so ids are found by name across
    // all pages. It throws when the name is absent.
    auto idOf = [&](const std::string& path, const std::string& name) -> std::string {
        for (const auto& item : s.all(api + path)) {
            if (item.at("name") == name) return item.at("id");
        }
        throw std::runtime_error("no " + name + " in " + path);
    };
    create("/applicationPortProfiles",
           {{"name", "undo-profile"},
            {"scope", "TENANT"},
            {"contextEntityId", kVdc},
            {"applicationPorts", json::array({{{"protocol", "TCP"}, {"destinationPorts", {"8443"}}}})}});
    create("/orgVdcNetworks",
           {{"name", "undo-net"},
            {"networkType", "NAT_ROUTED"},
            {"ownerRef", {{"id", kVdc}}},
            {"connection", {{"routerRef", {{"id", kEdge}}}}},
            {"subnets", {{"values", json::array({{{"gateway", "10.40.0.1"}, {"prefixLength", 24}}})}}}});
    const std::string profile = idOf("/applicationPortProfiles", "undo-profile");
    const std::string network = idOf("/orgVdcNetworks", "undo-net");
    create("/firewallGroups", groupBody("undo-set"));
    create("/firewallGroups", {{"name", "undo-static"},
                               {"typeValue", "STATIC_MEMBERS"},
                               {"members", json::array({{{"id", network}}})},
                               {"ownerRef", {{"id", kEdge}}}});
    const std::string set = idOf("/firewallGroups/summaries", "undo-set");
    const std::string group = idOf("/firewallGroups/summaries", "undo-static");
    create("/edgeGateways/" + kEdge + "/nat/rules", {{"name", "undo-nat"},
                                                     {"ruleType", "DNAT"},
                                                     {"externalAddresses", "203.0.113.10"},
                                                     {"internalAddresses", "10.40.0.5"},
                                                     {"applicationPortProfile", {{"id", profile}}}});
    const std::string natRule = idOf("/edgeGateways/" + kEdge + "/nat/rules", "undo-nat");
    // The rule document is read whole, its user rules are kept aside and replaced by one rule that
    // uses undo-set and undo-profile. After the PUT both are in use.
    json document = s.get(api + "/edgeGateways/" + kEdge + "/firewall/rules");
    const json kept = document["userDefinedRules"];
    document["userDefinedRules"] = json::array({{{"name", "undo-rule"},
                                                 {"sourceFirewallGroups", json::array({{{"id", set}}})},
                                                 {"applicationPortProfiles", json::array({{{"id", profile}}})},
                                                 {"ipProtocol", "IPV4"},
                                                 {"action", "ALLOW"},
                                                 {"direction", "IN_OUT"}}});
    auto put = s.call("PUT", api + "/edgeGateways/" + kEdge + "/firewall/rules", document.dump());
    ASSERT_EQ(put.status, 202) << put.body;
    ASSERT_EQ(s.waitTask(put.header("location")).at("status"), "success");

    // The HTTPS system profile, used to show that system profiles are never deletable.
    std::string https;
    for (const auto& p : s.all(api + "/applicationPortProfiles")) {
        if (p.at("name") == "HTTPS") https = p.at("id");
    }
    struct Refusal {
        const char* what;
        std::string path;
        long status;
    };
    // Objects in use or owned by the system give 400. Unknown ids give 403, as for reads, and so
    // does a known NAT rule under an unknown edge.
    const Refusal refusals[] = {
        {"profile used by a rule and a NAT rule", "/applicationPortProfiles/" + profile, 400},
        {"system profile", "/applicationPortProfiles/" + https, 400},
        {"network that a static group holds", "/orgVdcNetworks/" + network, 400},
        {"group used by a rule", "/firewallGroups/" + set, 400},
        {"unknown profile", "/applicationPortProfiles/urn:vcloud:applicationPortProfile:0", 403},
        {"unknown network", "/orgVdcNetworks/urn:vcloud:network:0", 403},
        {"unknown group", "/firewallGroups/urn:vcloud:firewallGroup:0", 403},
        {"NAT rule on an unknown edge", "/edgeGateways/urn:vcloud:gateway:0/nat/rules/" + natRule, 403},
        {"unknown NAT rule", "/edgeGateways/" + kEdge + "/nat/rules/0", 403},
    };
    for (const auto& r : refusals) {
        auto answer = s.call("DELETE", api + r.path);
        EXPECT_EQ(answer.status, r.status) << r.what << ": " << answer.body;
    }
    // The refused delete changed nothing: undo-set is still readable.
    EXPECT_EQ(s.call("GET", api + "/firewallGroups/" + set).status, 200);

    // Once the rules no longer use them, everything goes, in the order an undo takes.
    document["userDefinedRules"] = kept;
    // Putting back the kept rules releases undo-set and undo-profile.
    put = s.call("PUT", api + "/edgeGateways/" + kEdge + "/firewall/rules", document.dump());
    ASSERT_EQ(s.waitTask(put.header("location")).at("status"), "success");
    // With 300 ms tasks, each object is still readable between the 202 and the end of its task.
    s_sim->setTaskDuration(300);
    // Users are deleted before what they use: the NAT rule before its profile, and the static
    // group before the network it holds.
    const std::pair<std::string, std::string> deletes[] = {
        {"/edgeGateways/" + kEdge + "/nat/rules/" + natRule, "/edgeGateways/" + kEdge + "/nat/rules/" + natRule},
        {"/applicationPortProfiles/" + profile, "/applicationPortProfiles/" + profile},
        {"/firewallGroups/" + set, "/firewallGroups/" + set},
        {"/firewallGroups/" + group, "/firewallGroups/" + group},
        {"/orgVdcNetworks/" + network, "/orgVdcNetworks/" + network},
    };
    for (const auto& [path, item] : deletes) {
        auto answer = s.call("DELETE", api + path);
        ASSERT_EQ(answer.status, 202) << path << ": " << answer.body;
        const std::string location = answer.header("location");
        EXPECT_EQ(location.rfind(s_sim->environmentUrl("de-5") + "/api/task/", 0), 0u) << location;
        // The delete takes effect only when its task ends: 200 now, 403 after success.
        EXPECT_EQ(s.call("GET", api + item).status, 200) << path << " is there until its task ends";
        EXPECT_EQ(s.waitTask(location).at("status"), "success") << path;
        EXPECT_EQ(s.call("GET", api + item).status, 403) << path;
    }
}

TEST_F(SimCloudDirectorTest, FiltersWithEscapedReservedCharacters) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    auto names = [&](const std::string& filter) {
        std::vector<std::string> out;
        for (const auto& e : s.all("/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery(filter))) {
            out.push_back(e.at("name"));
        }
        return out;
    };
    using V = std::vector<std::string>;
    // Backslashes escape the reserved ",;()\" characters, so the filter matches the VDC literally
    // named a,b;c(d)\e.
    EXPECT_EQ(names(R"(orgVdc.name==a\,b\;c\(d\)\\e)"), V{"edge-odd"});
    EXPECT_EQ(names("orgVdc.name==vdc-t"), V{"edge-gateway"});
    // Unescaped, the same value falls apart into comparisons without an operator.
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery("orgVdc.name==a,b;c(d)\\e")).status,
              400);
    // ";" joins comparisons with AND and "," with OR, so the second condition here narrows the
    // result and the OR further on widens it.
    EXPECT_EQ(names("orgVdc.name==vdc-t;name==edge-gateway"), V{"edge-gateway"});
    EXPECT_EQ(names("orgVdc.name==vdc-t;name==edge-odd"), V{});
    EXPECT_EQ(names("name==edge-odd,name==edge-gateway"), (V{"edge-gateway", "edge-odd"}));
    EXPECT_EQ(names("orgVdc.id==" + kVdc), V{"edge-gateway"});
    // A comparison without an operator and a value is refused with 400.
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery("orgVdc.name")).status, 400);
    // An unescaped "*" stands for any run of characters, an escaped one for itself.
    EXPECT_EQ(names("name==edge-*"), (V{"edge-gateway", "edge-odd"}));
    EXPECT_EQ(names("name==*-o*d"), V{"edge-odd"});
    EXPECT_EQ(names("name==edge*gateway*"), V{"edge-gateway"});
    EXPECT_EQ(names("name==*"), (V{"edge-gateway", "edge-odd"}));
    // An escaped "-" is just "-", so this still matches both edges.
    EXPECT_EQ(names("name==edge\\-*"), (V{"edge-gateway", "edge-odd"}));
    // An escaped "*" is a literal star, and no edge name has one.
    EXPECT_EQ(names("name==edge-\\*"), V{});
    // != with a wildcard keeps only the names the pattern does not match.
    EXPECT_EQ(names("name!=*odd"), V{"edge-gateway"});

    // _context picks the groups of one edge. typeValue then leaves the one IP set, and its summary
    // holds no addresses.
    auto groups = s.all("/cloudapi/1.0.0/firewallGroups/summaries?filter=" +
                        escapeQuery("_context==" + kEdge + ";typeValue==IP_SET"));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].at("name"), "existing-set");
    EXPECT_FALSE(groups[0].contains("ipAddresses"));
    EXPECT_TRUE(s.all("/cloudapi/1.0.0/firewallGroups/summaries?filter=" +
                      escapeQuery("_context==" + kEdge + ";typeValue==STATIC_MEMBERS"))
                    .empty());

    std::set<std::string> profiles;
    // Filtering by the VDC's context returns the SYSTEM profiles as well as the tenant's own.
    for (const auto& p : s.all("/cloudapi/1.0.0/applicationPortProfiles?filter=" + escapeQuery("_context==" + kVdc))) {
        profiles.insert(p.at("name").get<std::string>() + "/" + p.at("scope").get<std::string>());
    }
    EXPECT_EQ(profiles, (std::set<std::string>{"HTTPS/SYSTEM", "SSH/SYSTEM", "tenant-web/TENANT"}));

    auto nets = s.all("/cloudapi/1.0.0/orgVdcNetworks?filter=" + escapeQuery("ownerRef.id==" + kVdc));
    ASSERT_EQ(nets.size(), 1u);
    EXPECT_EQ(nets[0].at("name"), "default-network");
    EXPECT_EQ(nets[0].at("connection").at("routerRef").at("id"), kEdge);
}

TEST_F(SimCloudDirectorTest, ListsOrganisationsAndTheirVdcs) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    json orgs = s.get("/api/org");
    std::set<std::string> names;
    std::string tenantHref;
    for (const auto& o : orgs.at("org")) {
        names.insert(o.at("name"));
        if (o.at("name") == "Tenant") tenantHref = o.at("href");
    }
    EXPECT_EQ(names, (std::set<std::string>{"System", "Tenant"}));
    EXPECT_EQ(s.get(tenantHref).at("name"), "Tenant");
    // Both query types return the same records for the org href, including the VDC with reserved
    // characters in its name, and each record names its org.
    for (const std::string type : {"adminOrgVdc", "orgVdc"}) {
        json q = s.get("/api/query?type=" + type + "&filter=" + escapeQuery("org==" + tenantHref));
        std::set<std::string> vdcs;
        for (const auto& r : q.at("record")) {
            vdcs.insert(r.at("name"));
            EXPECT_EQ(r.at("orgName"), "Tenant");
        }
        EXPECT_EQ(vdcs, (std::set<std::string>{"vdc-t", "a,b;c(d)\\e"})) << type;
    }
    // An unknown org gives an empty result, not an error, while an unknown query type gives 400.
    EXPECT_EQ(s.get("/api/query?type=orgVdc&filter=" + escapeQuery("org==urn:vcloud:org:0")).at("total"), 0);
    EXPECT_EQ(s.call("GET", "/api/query?type=vm").status, 400);
}

TEST_F(SimCloudDirectorTest, AnswersUnknownIdsWith403) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    // The de-1 session uses version 36.0, the one the NSX-V proxy paths below are called with.
    Session v(*s_sim, "de-1", "vcd-pass-1", "36.0");
    const std::string unknown = "urn:vcloud:gateway:00000000-0000-4000-8000-000000000000";
    // Unknown ids under CloudAPI, /api/org and /api/task all give 403 with
    // ACCESS_TO_RESOURCE_IS_FORBIDDEN, never 404.
    for (const std::string& path :
         {"/cloudapi/1.0.0/edgeGateways/" + unknown, "/cloudapi/1.0.0/edgeGateways/" + unknown + "/firewall/rules",
          "/cloudapi/1.0.0/edgeGateways/" + unknown + "/nat/rules",
          std::string("/cloudapi/1.0.0/orgVdcNetworks/urn:vcloud:network:0"),
          std::string("/cloudapi/1.0.0/externalNetworks/urn:vcloud:network:0"),
          std::string("/cloudapi/1.0.0/firewallGroups/urn:vcloud:firewallGroup:0"),
          std::string("/cloudapi/1.0.0/applicationPortProfiles/urn:vcloud:applicationPortProfile:0"),
          std::string("/api/org/00000000-0000-4000-8000-000000000000"), std::string("/api/task/0")}) {
        auto r = s.call("GET", path);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(json::parse(r.body).at("minorErrorCode"), "ACCESS_TO_RESOURCE_IS_FORBIDDEN") << path;
    }
    for (const std::string& path :
         {std::string("/network/edges/00000000/firewall/config"), std::string("/network/edges/00000000/nat/config"),
          std::string("/network/services/ipset/scope/00000000")}) {
        EXPECT_EQ(v.call("GET", path).status, 403) << path;
    }
    // The known edge still reads 200, so the 403s above depend on the id alone.
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways/" + kEdge).status, 200);
}

TEST_F(SimCloudDirectorTest, ServesTheNsxvProxy) {
    Session v(*s_sim, "de-1", "vcd-pass-1", "36.0");
    json edges = v.all("/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery("orgVdc.name==vdc-v"));
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].at("gatewayBacking").at("gatewayType"), "NSXV_BACKED");
    const std::string uuid = "33333333-3333-4333-8333-333333333333";
    json fw = v.get("/network/edges/" + uuid + "/firewall/config");
    const json& rules = fw.at("firewallRules").at("firewallRules");
    // The NSX-V rules keep their order: the internal rule first, user rules next and the default
    // policy last.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].at("ruleType"), "internal_high");
    EXPECT_EQ(rules[1].at("name"), "allow-web");
    EXPECT_EQ(rules[1].at("ruleType"), "user");
    EXPECT_EQ(rules[2].at("ruleType"), "default_policy");
    json nat = v.get("/network/edges/" + uuid + "/nat/config");
    EXPECT_EQ(nat.at("rules").at("natRulesDtos").at(0).at("translatedAddress"), "10.0.1.10");
    // The IP set scope answers with a bare array, not a page object.
    json sets = v.get("/network/services/ipset/scope/22222222-2222-4222-8222-222222222222");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].at("name"), "sys-empty-ipset");
    EXPECT_EQ(sets[0].at("objectId"), "ipset-1");
}

TEST_F(SimCloudDirectorTest, RunsTasksToSuccessOrError) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    // A long task keeps it queued long enough for the first poll to see it.
    s_sim->setTaskDuration(1200);
    const auto groupNames = [&] {
        std::set<std::string> names;
        for (const auto& g : s.all("/cloudapi/1.0.0/firewallGroups/summaries")) names.insert(g.at("name"));
        return names;
    };
    auto created = s.call("POST", "/cloudapi/1.0.0/firewallGroups", groupBody("slow-set").dump());
    ASSERT_EQ(created.status, 202) << created.body;
    const std::string location = created.header("location");
    EXPECT_EQ(location.rfind(s_sim->environmentUrl("de-5") + "/api/task/", 0), 0u) << location;
    std::vector<std::string> seen;
    // The first status is taken by hand and put into seen, since waitTask records only changes
    // after it.
    EXPECT_EQ(json::parse(s.call("GET", location).body).at("status"), "queued");
    seen.push_back("queued");
    EXPECT_EQ(groupNames().count("slow-set"), 0u) << "the group exists only once its task has succeeded";
    json task = s.waitTask(location, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "running", "success"}));
    EXPECT_EQ(groupNames().count("slow-set"), 1u);

    s_sim->setTaskDuration(0);
    // failTask still answers the POST with 202. The task then ends in error with the given
    // message, and no group is created. The path is matched as an anchored regular expression.
    s_sim->addFault({{"service", "de-5"},
                     {"method", "POST"},
                     {"path", "^/cloudapi/1\\.0\\.0/firewallGroups$"},
                     {"action", "failTask"},
                     {"message", "NSX-T refused the group"}});
    auto failing = s.call("POST", "/cloudapi/1.0.0/firewallGroups", groupBody("doomed-set").dump());
    ASSERT_EQ(failing.status, 202);
    json failed = s.waitTask(failing.header("location"));
    EXPECT_EQ(failed.at("status"), "error");
    EXPECT_EQ(failed.at("error").at("message"), "NSX-T refused the group");
    EXPECT_FALSE(failed.at("error").at("majorErrorCode").is_null());
    EXPECT_FALSE(failed.at("error").at("minorErrorCode").is_null());
    EXPECT_EQ(groupNames().count("doomed-set"), 0u);
}

TEST_F(SimCloudDirectorTest, RefusesAtOnceWhatCloudDirectorRefuses) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const json subnet = {{"values", json::array({{{"gateway", "10.20.0.1"},
                                                  {"prefixLength", 24},
                                                  {"ipRanges",
                                                   {{"values", json::array({{{"startAddress", "10.20.0.10"},
                                                                             {"endAddress", "10.20.0.20"}}})}}}}})}};
    auto network = [&](const std::string& name, const std::string& vdc, const std::string& edge) {
        return json{{"name", name},
                    {"networkType", "NAT_ROUTED"},
                    {"subnets", subnet},
                    {"ownerRef", {{"id", vdc}}},
                    {"connection", {{"routerRef", {{"id", edge}}}}},
                    {"orgVdcIsNsxTBacked", false}};
    };
    auto profile = [&](const std::string& name) {
        return json{
            {"orgRef", {{"id", "urn:vcloud:org:55555555-5555-4555-8555-555555555555"}}},
            {"contextEntityId", kVdc},
            {"name", name},
            {"scope", "TENANT"},
            {"applicationPorts", json::array({{{"name", ""}, {"protocol", "TCP"}, {"destinationPorts", {"443"}}}})},
            {"usableForNAT", true}};
    };
    auto rules = [&](const json& groupId, const json& profileId) {
        return json{{"userDefinedRules", json::array({{{"name", "r1"},
                                                       {"sourceFirewallGroups", json::array({{{"id", groupId}}})},
                                                       {"destinationFirewallGroups", nullptr},
                                                       {"applicationPortProfiles", json::array({{{"id", profileId}}})},
                                                       {"ipProtocol", "IPV4"},
                                                       {"action", "ALLOW"},
                                                       {"direction", "IN_OUT"},
                                                       {"logging", false},
                                                       {"enabled", true}}})}};
    };
    // The first existing group and the HTTPS profile give the known ids used by the one rule case
    // that must pass.
    json existingGroup = s.all("/cloudapi/1.0.0/firewallGroups/summaries").at(0);
    json httpsProfile;
    for (const auto& p : s.all("/cloudapi/1.0.0/applicationPortProfiles")) {
        if (p.at("name") == "HTTPS") httpsProfile = p;
    }
    json provider = s.get("/cloudapi/1.0.0/externalNetworks/" + kProvider);
    // Three changed copies: outside moves a provider range end beyond its subnet, shrunk raises a
    // range start past an address an edge uses, and greedy widens the edge's uplink range beyond
    // the provider's pool.
    json outside = provider;
    outside["subnets"]["values"][0]["ipRanges"]["values"][0]["endAddress"] = "203.0.114.5";
    json shrunk = provider;
    shrunk["subnets"]["values"][0]["ipRanges"]["values"][0]["startAddress"] = "203.0.113.11";
    json edge = s.get("/cloudapi/1.0.0/edgeGateways/" + kEdge);
    json greedy = edge;
    greedy["edgeGatewayUplinks"][0]["subnets"]["values"][0]["ipRanges"]["values"][0]["endAddress"] = "203.0.113.30";
    const std::string unknownEdge = "urn:vcloud:gateway:00000000-0000-4000-8000-000000000000";

    struct Case {
        const char* name;
        std::string method, path;
        json body;
        long status;
    };
    const std::string api = "/cloudapi/1.0.0";
    // The cases run in order and each is sent once. The last two must be accepted: a name taken by
    // an IP set is allowed for a static group, so the duplicate check depends on the group type.
    const Case cases[] = {
        {"duplicate profile in org", "POST", api + "/applicationPortProfiles", profile("tenant-web"), 400},
        {"profile in unknown VDC", "POST", api + "/applicationPortProfiles",
         [&] {
             json p = profile("p2");
             p["contextEntityId"] = "urn:vcloud:vdc:0";
             return p;
         }(),
         400},
        {"profile with bad port", "POST", api + "/applicationPortProfiles",
         [&] {
             json p = profile("p3");
             p["applicationPorts"][0]["destinationPorts"] = {"70000"};
             return p;
         }(),
         400},
        {"duplicate network in VDC", "POST", api + "/orgVdcNetworks", network("default-network", kVdc, kEdge), 400},
        {"network in unknown VDC", "POST", api + "/orgVdcNetworks", network("n2", "urn:vcloud:vdc:0", kEdge), 400},
        {"network on unknown edge", "POST", api + "/orgVdcNetworks", network("n3", kVdc, unknownEdge), 400},
        {"network range outside subnet", "POST", api + "/orgVdcNetworks",
         [&] {
             json n = network("n4", kVdc, kEdge);
             n["subnets"]["values"][0]["ipRanges"]["values"][0]["endAddress"] = "10.21.0.1";
             return n;
         }(),
         400},
        {"duplicate IP set on edge", "POST", api + "/firewallGroups", groupBody("existing-set"), 400},
        {"group on unknown edge", "POST", api + "/firewallGroups",
         [&] {
             json g = groupBody("g2");
             g["ownerRef"]["id"] = unknownEdge;
             return g;
         }(),
         400},
        {"IP set with a bad address", "POST", api + "/firewallGroups", groupBody("g3", json::array({"10.0.0.300"})),
         400},
        {"static group of unknown network", "POST", api + "/firewallGroups",
         json{{"name", "g4"},
              {"type", "SECURITY_GROUP"},
              {"typeValue", "STATIC_MEMBERS"},
              {"ipAddresses", nullptr},
              {"members", json::array({{{"id", "urn:vcloud:network:0"}}})},
              {"ownerRef", {{"id", kEdge}}}},
         400},
        {"rule with unknown group", "PUT", api + "/edgeGateways/" + kEdge + "/firewall/rules",
         rules("urn:vcloud:firewallGroup:0", httpsProfile.at("id")), 400},
        {"rule with unknown profile", "PUT", api + "/edgeGateways/" + kEdge + "/firewall/rules",
         rules(existingGroup.at("id"), "urn:vcloud:applicationPortProfile:0"), 400},
        {"NAT rule with unknown profile", "POST", api + "/edgeGateways/" + kEdge + "/nat/rules",
         json{{"name", "n"},
              {"enabled", true},
              {"ruleType", "DNAT"},
              {"type", "DNAT"},
              {"applicationPortProfile", {{"id", "urn:vcloud:applicationPortProfile:0"}}},
              {"externalAddresses", "203.0.113.10"},
              {"internalAddresses", "10.0.0.5"},
              {"logging", false},
              {"systemRule", false}},
         400},
        {"provider range outside its subnet", "PUT", api + "/externalNetworks/" + kProvider, outside, 400},
        {"provider range dropping an edge's address", "PUT", api + "/externalNetworks/" + kProvider, shrunk, 400},
        {"edge range beyond the provider's pool", "PUT", api + "/edgeGateways/" + kEdge, greedy, 400},
        {"same name as IP set but static group", "POST", api + "/firewallGroups",
         json{{"name", "existing-set"},
              {"type", "SECURITY_GROUP"},
              {"typeValue", "STATIC_MEMBERS"},
              {"members",
               json::array(
                   {{{"id",
                      s.all(api + "/orgVdcNetworks?filter=" + escapeQuery("ownerRef.id==" + kVdc)).at(0).at("id")}}})},
              {"ownerRef", {{"id", kEdge}}}},
         202},
        {"rule with known group and profile", "PUT", api + "/edgeGateways/" + kEdge + "/firewall/rules",
         rules(existingGroup.at("id"), httpsProfile.at("id")), 202},
    };
    for (const auto& c : cases) {
        auto r = s.call(c.method, c.path, c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // Refusals carry a minorErrorCode and a message but no majorErrorCode.
        if (c.status == 400) {
            json e = json::parse(r.body);
            EXPECT_FALSE(e.contains("majorErrorCode")) << c.name;
            EXPECT_FALSE(e.at("minorErrorCode").get<std::string>().empty()) << c.name;
            EXPECT_FALSE(e.at("message").get<std::string>().empty()) << c.name;
        }
    }
    // The rule document took the rule and gave it an id.
    json doc = s.get(api + "/edgeGateways/" + kEdge + "/firewall/rules");
    // After the accepted PUT, the document holds the one user rule with an id given by the server,
    // next to the single default rule.
    ASSERT_EQ(doc.at("userDefinedRules").size(), 1u);
    EXPECT_FALSE(doc.at("userDefinedRules")[0].value("id", "").empty());
    EXPECT_EQ(doc.at("defaultRules").size(), 1u);
    // A body that is not JSON, or not declared as JSON.
    EXPECT_EQ(s.call("POST", api + "/firewallGroups", "{").status, 400);
    // The body is valid JSON, but the caller's headers declare it as text/plain.
    EXPECT_EQ(s.call("POST", api + "/firewallGroups", groupBody("g5").dump(),
                     {s.accept(), "Authorization: Bearer " + s.token(), "Content-Type: text/plain"})
                  .status,
              415);
}

TEST_F(SimCloudDirectorTest, UpdatesEdgeAndProviderAt200Or202) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string api = "/cloudapi/1.0.0";
    json provider = s.get(api + "/externalNetworks/" + kProvider);
    provider["subnets"]["values"][0]["ipRanges"]["values"].push_back(
        {{"startAddress", "203.0.113.40"}, {"endAddress", "203.0.113.41"}});
    // With put status 200, set in SetUp, a provider update is answered at once and applied: the
    // added range shows on the next read.
    auto put = s.call("PUT", api + "/externalNetworks/" + kProvider, provider.dump());
    EXPECT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(
        s.get(api + "/externalNetworks/" + kProvider).at("subnets").at("values")[0].at("ipRanges").at("values").size(),
        2u);

    // From here on, PUTs answer 202 with a task and apply when it ends.
    s_sim->setPutStatus(202);
    json edge = s.get(api + "/edgeGateways/" + kEdge);
    edge["edgeGatewayUplinks"][0]["subnets"]["values"][0]["ipRanges"]["values"].push_back(
        {{"startAddress", "203.0.113.40"}, {"endAddress", "203.0.113.40"}});
    auto async = s.call("PUT", api + "/edgeGateways/" + kEdge, edge.dump());
    ASSERT_EQ(async.status, 202) << async.body;
    EXPECT_EQ(s.waitTask(async.header("location")).at("status"), "success");
    json after = s.get(api + "/edgeGateways/" + kEdge);
    EXPECT_EQ(after.at("edgeGatewayUplinks")[0].at("subnets").at("values")[0].at("ipRanges").at("values").size(), 2u);
    // Fields that were not changed survive the PUT, such as the edge's VDC.
    EXPECT_EQ(after.at("orgVdc").at("id"), kVdc);
}

TEST_F(SimCloudDirectorTest, InjectsFaultsAndShowsTheStateAfterACreate) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string api = "/cloudapi/1.0.0";
    s_sim->clearRequests();
    const auto tasksBefore = s_sim->taskCount();
    // nth 2 makes only the second matching GET fail, so the first and third answer 200.
    s_sim->addFault({{"service", "de-5"},
                     {"method", "GET"},
                     {"path", "^/cloudapi/1\\.0\\.0/externalNetworks$"},
                     {"nth", 2},
                     {"action", "status"},
                     {"status", 503},
                     {"body", {{"message", "busy"}}}});
    EXPECT_EQ(s.call("GET", api + "/externalNetworks").status, 200);
    auto busy = s.call("GET", api + "/externalNetworks");
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(json::parse(busy.body).at("message"), "busy");
    EXPECT_EQ(s.call("GET", api + "/externalNetworks").status, 200);
    s_sim->clearFaults();
    // drop closes the connection without an answer, so curl reports an error and there is no
    // status.
    s_sim->addFault({{"service", "de-5"}, {"path", "^/api/org$"}, {"action", "drop"}});
    EXPECT_NE(s.call("GET", "/api/org").curlCode, 0);
    s_sim->clearFaults();

    const json net = {
        {"name", "migrated-net"},
        {"description", "Migrated from NSXV to NSXT"},
        {"networkType", "NAT_ROUTED"},
        {"subnets",
         {{"values",
           json::array(
               {{{"gateway", "10.30.0.1"}, {"prefixLength", 24}, {"ipRanges", {{"values", json::array()}}}}})}}},
        {"ownerRef", {{"id", kVdc}}},
        {"connection", {{"routerRef", {{"id", kEdge}}}}},
        {"orgVdcIsNsxTBacked", false}};
    auto created = s.call("POST", api + "/orgVdcNetworks", net.dump());
    ASSERT_EQ(created.status, 202) << created.body;
    EXPECT_EQ(s.waitTask(created.header("location")).at("status"), "success");

    // The state is keyed by environment. The network refers to its VDC and edge by id only, and
    // the state also gives their names.
    json state = s_sim->state();
    json found;
    for (const auto& n : state.at("environments").at("de-5").at("orgVdcNetworks")) {
        if (n.at("name") == "migrated-net") found = n;
    }
    ASSERT_FALSE(found.is_null());
    EXPECT_EQ(found.at("description"), "Migrated from NSXV to NSXT");
    EXPECT_EQ(found.at("orgVdc").at("name"), "vdc-t");
    EXPECT_EQ(found.at("connection").at("routerRef").at("name"), "edge-gateway");
    EXPECT_EQ(found.at("id").get<std::string>().rfind("urn:vcloud:network:", 0), 0u);
    // Exactly one task was added by the create, since the earlier GETs made none.
    EXPECT_EQ(s_sim->taskCount(), tasksBefore + 1);

    // The log shows the create without the session token.
    bool logged = false;
    // Each logged request is checked: none keeps the Authorization header, and the create is
    // logged with its body as a string and its 202 status.
    for (const auto& r : s_sim->requests()) {
        EXPECT_FALSE(r.at("headers").contains("Authorization"));
        if (r.at("method") == "POST" && r.at("path") == api + "/orgVdcNetworks") {
            logged = true;
            EXPECT_EQ(json::parse(r.at("body").get<std::string>()).at("name"), "migrated-net");
            EXPECT_EQ(r.at("status"), 202);
        }
    }
    EXPECT_TRUE(logged);
}

// While a task of an edge gateway runs, every other write to that edge is refused with
// BUSY_ENTITY and nothing is done; reads, and writes to other edges, are answered.
TEST_F(SimCloudDirectorTest, LocksAnEdgeWhileOneOfItsTasksRuns) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string api = "/cloudapi/1.0.0";
    const json edge = s.get(api + "/edgeGateways/" + kEdge);
    const json rules = s.get(api + "/edgeGateways/" + kEdge + "/firewall/rules");
    // A second edge, used to show that the lock holds only for the busy one.
    const json odd = s.all(api + "/edgeGateways?filter=" + escapeQuery("name==edge-odd")).at(0);
    const json network = {
        {"name", "locked-net"},
        {"networkType", "NAT_ROUTED"},
        {"subnets",
         {{"values",
           json::array(
               {{{"gateway", "10.31.0.1"}, {"prefixLength", 24}, {"ipRanges", {{"values", json::array()}}}}})}}},
        {"ownerRef", {{"id", kVdc}}},
        {"connection", {{"routerRef", {{"id", kEdge}}}}}};
    const json nat = {{"name", "locked-nat"},
                      {"ruleType", "SNAT"},
                      {"externalAddresses", "203.0.113.10"},
                      {"internalAddresses", "10.0.0.0/24"}};
    struct Case {
        const char* name;
        std::string method, path;
        json body;
    };
    // Every write touches kEdge: a group it owns, its rule document, its NAT rules, the edge
    // itself, and a network it routes.
    const Case writes[] = {
        {"group", "POST", api + "/firewallGroups", groupBody("locked-set")},
        {"rule document", "PUT", api + "/edgeGateways/" + kEdge + "/firewall/rules", rules},
        {"NAT rule", "POST", api + "/edgeGateways/" + kEdge + "/nat/rules", nat},
        {"edge gateway", "PUT", api + "/edgeGateways/" + kEdge, edge},
        {"routed network", "POST", api + "/orgVdcNetworks", network},
    };

    // A 3 s task keeps kEdge busy while the five refused writes and the other checks run.
    s_sim->setTaskDuration(3000);
    auto holder = s.call("POST", api + "/firewallGroups", groupBody("holding-set").dump());
    ASSERT_EQ(holder.status, 202) << holder.body;
    for (const Case& c : writes) {
        auto r = s.call(c.method, c.path, c.body.dump());
        // Refusals are 400 with BUSY_ENTITY and no majorErrorCode. The message names the edge, its
        // id and the running task's operation.
        ASSERT_EQ(r.status, 400) << c.name << ": " << r.body;
        const json e = json::parse(r.body);
        EXPECT_EQ(e.at("minorErrorCode"), "BUSY_ENTITY") << c.name;
        EXPECT_FALSE(e.contains("majorErrorCode")) << c.name;
        const std::string message = e.at("message");
        EXPECT_NE(message.find("The entity EdgeGateway \"edge-gateway\" (" + kEdge +
                               ") is busy completing an operation Creating firewall group holding-set."),
                  std::string::npos)
            << c.name << ": " << message;
    }
    EXPECT_EQ(s.call("GET", api + "/edgeGateways/" + kEdge).status, 200);
    EXPECT_EQ(s.call("GET", api + "/edgeGateways/" + kEdge + "/firewall/rules").status, 200);
    // The same kind of write to the other edge is accepted while kEdge is busy.
    json elsewhere = groupBody("other-edge-set");
    elsewhere["ownerRef"]["id"] = odd.at("id");
    EXPECT_EQ(s.call("POST", api + "/firewallGroups", elsewhere.dump()).status, 202);

    EXPECT_EQ(s.waitTask(holder.header("location")).at("status"), "success");
    s_sim->setTaskDuration(0);
    // None of the refused writes left anything behind in the state.
    const json state = s_sim->state().at("environments").at("de-5");
    for (const auto& g : state.at("firewallGroups")) EXPECT_NE(g.at("name"), "locked-set");
    for (const auto& n : state.at("orgVdcNetworks")) EXPECT_NE(n.at("name"), "locked-net");
    for (const auto& r : state.at("edgeNatRules").at(kEdge)) EXPECT_NE(r.at("name"), "locked-nat");
    // Once the task has ended, the edge takes writes again.
    auto after = s.call("POST", api + "/firewallGroups", groupBody("locked-set").dump());
    EXPECT_EQ(after.status, 202) << after.body;
    EXPECT_EQ(s.waitTask(after.header("location")).at("status"), "success");
}

TEST_F(SimCloudDirectorTest, ABusyRuleHoldsTheEdgeForItsTime) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string api = "/cloudapi/1.0.0";
    // Fires on a read, which is answered as usual; the edge is busy from then on.
    s_sim->addFault({{"service", "de-5"},
                     {"method", "GET"},
                     {"path", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$"},
                     {"nth", 1},
                     {"action", "busy"},
                     {"edge", "edge-gateway"},
                     {"durationMs", 2000}});
    // The busy time is counted from here. The read and the refused POST must both finish within
    // the 2000 ms window, or the checks would test nothing.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.call("GET", api + "/edgeGateways/" + kEdge).status, 200);
    auto refused = s.call("POST", api + "/firewallGroups", groupBody("after-busy-set").dump());
    const bool inTime = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2000);
    ASSERT_TRUE(inTime) << "the machine is too slow for this test";
    ASSERT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(json::parse(refused.body)
                  .at("message")
                  .get<std::string>()
                  .find("is busy completing an operation Updating edge gateway edge-gateway (another client)."),
              std::string::npos)
        << refused.body;
    // The fault shows up as a task owned by the edge, with an operation name that names another
    // client.
    json running;
    const json state = s_sim->state();
    for (const auto& t : state.at("environments").at("de-5").at("tasks")) {
        if (t.at("operationName") == "Updating edge gateway edge-gateway (another client)") running = t;
    }
    ASSERT_FALSE(running.is_null());
    EXPECT_EQ(running.at("owner").at("id"), kEdge);

    // Waits until just past the 2000 ms busy time, measured from the same start.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2100));
    auto accepted = s.call("POST", api + "/firewallGroups", groupBody("after-busy-set").dump());
    EXPECT_EQ(accepted.status, 202) << accepted.body;
    EXPECT_EQ(s.waitTask(accepted.header("location")).at("status"), "success");

    // A busy rule names an edge gateway that exists, and a time.
    const json bad[] = {
        {{"path", "x"}, {"action", "busy"}, {"edge", "no-such-edge"}, {"durationMs", 100}},
        {{"path", "x"}, {"action", "busy"}, {"edge", "edge-gateway"}},
        {{"service", "de-1"}, {"path", "x"}, {"action", "busy"}, {"edge", "edge-gateway"}, {"durationMs", 100}},
    };
    // Each rule is refused when added: one names an unknown edge, one has no durationMs, and one
    // names edge-gateway under de-1.
    for (const json& rule : bad) EXPECT_THROW(s_sim->addFault(rule), std::runtime_error) << rule.dump();
}

}  // namespace
}  // namespace gw::test
