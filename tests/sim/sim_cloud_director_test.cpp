// The simulator's Cloud Director: login, versions, paging, filters, refusals, tasks and faults,
// exercised with a plain HTTPS client.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "capture.h"
#include "https_client.h"
#include "sim_process.h"

namespace gw::test {
namespace {

using nlohmann::json;

const std::string kEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777";
const std::string kVdc = "urn:vcloud:vdc:66666666-6666-4666-8666-666666666666";
const std::string kProvider = "urn:vcloud:network:44444444-4444-4444-8444-444444444444";

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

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

// One Cloud Director session against an environment of the simulator.
class Session {
public:
    Session(const SimProcess& sim, const std::string& env, const std::string& password, std::string version = "37.1")
        : m_sim(sim), m_base(sim.environmentUrl(env)), m_version(std::move(version)) {
        auto r = login("svc-gatewright@System", password);
        if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
        m_token = r.header("x-vmware-vcloud-access-token");
    }

    HttpReply login(const std::string& principal, const std::string& password) const {
        return fetch("POST", m_base + "/cloudapi/1.0.0/sessions/provider",
                     {"Authorization: Basic " + base64(principal + ":" + password), accept()}, m_sim.caFile(), "");
    }

    HttpReply call(const std::string& method, const std::string& pathOrUrl, const std::string& body = "",
                   std::vector<std::string> headers = {}) const {
        if (headers.empty()) headers = {accept(), "Authorization: Bearer " + m_token};
        if (!body.empty() || method == "POST" || method == "PUT") headers.push_back("Content-Type: application/json");
        const std::string url = pathOrUrl.rfind("https://", 0) == 0 ? pathOrUrl : m_base + pathOrUrl;
        return fetch(method, url, headers, m_sim.caFile(), body);
    }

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
        for (; !next.empty() && count < 100; ++count) {
            auto r = call("GET", next);
            if (r.status != 200) throw std::runtime_error("GET " + next + " answered " + std::to_string(r.status));
            const json page = json::parse(r.body);
            for (const auto& v : page.at("values")) items.push_back(v);
            next.clear();
            for (const auto& link : r.headerValues("link")) {
                if (link.find("rel=\"nextPage\"") != std::string::npos) next = link.substr(1, link.find('>') - 1);
            }
        }
        if (pages) *pages = count;
        return items;
    }

    // Polls a task until it ends (bounded); returns its last document and the statuses seen.
    json waitTask(const std::string& location, std::vector<std::string>* seen = nullptr) const {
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

class SimCloudDirectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_sim = SimProcess::fromFile(sourceDir() + "/tests/sim/fixtures/cloud_director.json").release();
    }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    void SetUp() override {
        s_sim->clearFaults();
        s_sim->setSettings({{"taskDurationMs", 0}, {"pageSize", 128}, {"putStatus", 200}});
    }

    static SimProcess* s_sim;
};

SimProcess* SimCloudDirectorTest::s_sim = nullptr;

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
        auto r = fetch(c.method, base + c.path, c.headers, s_sim->caFile(), c.method == "POST" ? "" : "");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    }
    auto ok = de5.login("svc-gatewright@System", "vcd-pass-5");
    EXPECT_EQ(ok.header("x-vmware-vcloud-token-type"), "Bearer");
    EXPECT_EQ(json::parse(ok.body).at("org").at("name"), "System");
    // A token of one environment is no good in another.
    auto other = fetch("GET", s_sim->environmentUrl("de-1") + "/api/org", {bearer, accept}, s_sim->caFile());
    EXPECT_EQ(other.status, 401);
}

// One environment whose VDCs p<N> hold N edge gateways each.
std::string pagingFixture(const std::vector<int>& sizes) {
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
        EXPECT_EQ(pages, n <= 128 ? 1 : (n + 127) / 128) << n;
        json first = s.get("/cloudapi/1.0.0/edgeGateways?" + filter + "&pageSize=128");
        EXPECT_EQ(first.at("resultTotal"), n);
        EXPECT_EQ(first.at("pageCount"), (n + 127) / 128);
        EXPECT_EQ(first.at("page"), 1);
        // Without pageSize the page holds 25.
        json byDefault = s.get("/cloudapi/1.0.0/edgeGateways?" + filter);
        EXPECT_EQ(byDefault.at("pageSize"), 25);
        EXPECT_EQ(byDefault.at("values").size(), static_cast<std::size_t>(std::min(n, 25)));
    }
    // A page size above 128 is cut to 128; a malformed one is refused.
    EXPECT_EQ(s.get("/cloudapi/1.0.0/edgeGateways?pageSize=500").at("pageSize"), 128);
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?pageSize=0").status, 400);
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?page=x").status, 400);
    // The settable page size forces paging with few items.
    sim->setPageSize(10);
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
    EXPECT_EQ(names(R"(orgVdc.name==a\,b\;c\(d\)\\e)"), V{"edge-odd"});
    EXPECT_EQ(names("orgVdc.name==vdc-t"), V{"edge-gateway"});
    // Unescaped, the same value falls apart into comparisons without an operator.
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery("orgVdc.name==a,b;c(d)\\e")).status,
              400);
    EXPECT_EQ(names("orgVdc.name==vdc-t;name==edge-gateway"), V{"edge-gateway"});
    EXPECT_EQ(names("orgVdc.name==vdc-t;name==edge-odd"), V{});
    EXPECT_EQ(names("name==edge-odd,name==edge-gateway"), (V{"edge-gateway", "edge-odd"}));
    EXPECT_EQ(names("orgVdc.id==" + kVdc), V{"edge-gateway"});
    EXPECT_EQ(s.call("GET", "/cloudapi/1.0.0/edgeGateways?filter=" + escapeQuery("orgVdc.name")).status, 400);
    // An unescaped "*" stands for any run of characters, an escaped one for itself.
    EXPECT_EQ(names("name==edge-*"), (V{"edge-gateway", "edge-odd"}));
    EXPECT_EQ(names("name==*-o*d"), V{"edge-odd"});
    EXPECT_EQ(names("name==edge*gateway*"), V{"edge-gateway"});
    EXPECT_EQ(names("name==*"), (V{"edge-gateway", "edge-odd"}));
    EXPECT_EQ(names("name==edge\\-*"), (V{"edge-gateway", "edge-odd"}));
    EXPECT_EQ(names("name==edge-\\*"), V{});
    EXPECT_EQ(names("name!=*odd"), V{"edge-gateway"});

    auto groups = s.all("/cloudapi/1.0.0/firewallGroups/summaries?filter=" +
                        escapeQuery("_context==" + kEdge + ";typeValue==IP_SET"));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].at("name"), "existing-set");
    EXPECT_FALSE(groups[0].contains("ipAddresses"));
    EXPECT_TRUE(s.all("/cloudapi/1.0.0/firewallGroups/summaries?filter=" +
                      escapeQuery("_context==" + kEdge + ";typeValue==STATIC_MEMBERS"))
                    .empty());

    std::set<std::string> profiles;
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
    for (const std::string type : {"adminOrgVdc", "orgVdc"}) {
        json q = s.get("/api/query?type=" + type + "&filter=" + escapeQuery("org==" + tenantHref));
        std::set<std::string> vdcs;
        for (const auto& r : q.at("record")) {
            vdcs.insert(r.at("name"));
            EXPECT_EQ(r.at("orgName"), "Tenant");
        }
        EXPECT_EQ(vdcs, (std::set<std::string>{"vdc-t", "a,b;c(d)\\e"})) << type;
    }
    EXPECT_EQ(s.get("/api/query?type=orgVdc&filter=" + escapeQuery("org==urn:vcloud:org:0")).at("total"), 0);
    EXPECT_EQ(s.call("GET", "/api/query?type=vm").status, 400);
}

TEST_F(SimCloudDirectorTest, AnswersUnknownIdsWith403) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    Session v(*s_sim, "de-1", "vcd-pass-1", "36.0");
    const std::string unknown = "urn:vcloud:gateway:00000000-0000-4000-8000-000000000000";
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
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].at("ruleType"), "internal_high");
    EXPECT_EQ(rules[1].at("name"), "allow-web");
    EXPECT_EQ(rules[1].at("ruleType"), "user");
    EXPECT_EQ(rules[2].at("ruleType"), "default_policy");
    json nat = v.get("/network/edges/" + uuid + "/nat/config");
    EXPECT_EQ(nat.at("rules").at("natRulesDtos").at(0).at("translatedAddress"), "10.0.1.10");
    json sets = v.get("/network/services/ipset/scope/22222222-2222-4222-8222-222222222222");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].at("name"), "sys-empty-ipset");
    EXPECT_EQ(sets[0].at("objectId"), "ipset-1");
}

TEST_F(SimCloudDirectorTest, RunsTasksToSuccessOrError) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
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
    EXPECT_EQ(json::parse(s.call("GET", location).body).at("status"), "queued");
    seen.push_back("queued");
    EXPECT_EQ(groupNames().count("slow-set"), 0u) << "the group exists only once its task has succeeded";
    json task = s.waitTask(location, &seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"queued", "running", "success"}));
    EXPECT_EQ(groupNames().count("slow-set"), 1u);

    s_sim->setTaskDuration(0);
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
    json existingGroup = s.all("/cloudapi/1.0.0/firewallGroups/summaries").at(0);
    json httpsProfile;
    for (const auto& p : s.all("/cloudapi/1.0.0/applicationPortProfiles")) {
        if (p.at("name") == "HTTPS") httpsProfile = p;
    }
    json provider = s.get("/cloudapi/1.0.0/externalNetworks/" + kProvider);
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
        if (c.status == 400) {
            json e = json::parse(r.body);
            EXPECT_EQ(e.at("majorErrorCode"), 400) << c.name;
            EXPECT_FALSE(e.at("minorErrorCode").get<std::string>().empty()) << c.name;
            EXPECT_FALSE(e.at("message").get<std::string>().empty()) << c.name;
        }
    }
    // The rule document took the rule and gave it an id.
    json doc = s.get(api + "/edgeGateways/" + kEdge + "/firewall/rules");
    ASSERT_EQ(doc.at("userDefinedRules").size(), 1u);
    EXPECT_FALSE(doc.at("userDefinedRules")[0].value("id", "").empty());
    EXPECT_EQ(doc.at("defaultRules").size(), 1u);
    // A body that is not JSON, or not declared as JSON.
    EXPECT_EQ(s.call("POST", api + "/firewallGroups", "{").status, 400);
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
    auto put = s.call("PUT", api + "/externalNetworks/" + kProvider, provider.dump());
    EXPECT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(
        s.get(api + "/externalNetworks/" + kProvider).at("subnets").at("values")[0].at("ipRanges").at("values").size(),
        2u);

    s_sim->setPutStatus(202);
    json edge = s.get(api + "/edgeGateways/" + kEdge);
    edge["edgeGatewayUplinks"][0]["subnets"]["values"][0]["ipRanges"]["values"].push_back(
        {{"startAddress", "203.0.113.40"}, {"endAddress", "203.0.113.40"}});
    auto async = s.call("PUT", api + "/edgeGateways/" + kEdge, edge.dump());
    ASSERT_EQ(async.status, 202) << async.body;
    EXPECT_EQ(s.waitTask(async.header("location")).at("status"), "success");
    json after = s.get(api + "/edgeGateways/" + kEdge);
    EXPECT_EQ(after.at("edgeGatewayUplinks")[0].at("subnets").at("values")[0].at("ipRanges").at("values").size(), 2u);
    EXPECT_EQ(after.at("orgVdc").at("id"), kVdc);
}

TEST_F(SimCloudDirectorTest, InjectsFaultsAndShowsTheStateAfterACreate) {
    Session s(*s_sim, "de-5", "vcd-pass-5");
    const std::string api = "/cloudapi/1.0.0";
    s_sim->clearRequests();
    const auto tasksBefore = s_sim->taskCount();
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
    EXPECT_EQ(s_sim->taskCount(), tasksBefore + 1);

    // The log shows the create without the session token.
    bool logged = false;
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

}  // namespace
}  // namespace gw::test
