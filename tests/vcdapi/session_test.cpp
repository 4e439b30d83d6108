// The Cloud Director API client against gatewright-sim: login, headers, paging,
// task waiting, time limits and error answers.

#include "vcdapi/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "model/nsxt.h"
#include "sim_process.h"

namespace gw::vcdapi {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace model = gw::model;

// The edge carrying the fixture's 300 firewall groups and 30 NAT rules, which the paging tests
// read.
const char* const kEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777";
// The edge that the tests' own groups are made on, apart from the 300 of kEdge.
const char* const kWorkEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-888888888888";
// The edge of the task that never ends: it stays busy for the rest of the suite.
const char* const kSlowEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-999999999999";
// The fixture's admin account. RefusedLoginAndRefusedVersion checks that no error message repeats
// the password it was given.
const char* const kUser = "svc-gatewright";
const char* const kPassword = "vcd-pass-5";

// Builds one environment, vcd, with one org, one VDC, three edges and three external networks. The
// 300 groups fill pages of 128 as 128, 128 and 44. The 30 NAT rules fill pages of 12 as 12, 12 and
// 6. The paging tests count on these splits.
json fixture() {
    json groups = json::array();
    for (int i = 0; i < 300; ++i) groups.push_back({{"name", "g-" + std::to_string(i)}, {"ipAddresses", {"10.9.0.1"}}});
    json nat = json::array();
    for (int i = 0; i < 30; ++i) {
        nat.push_back({{"name", "nat-" + std::to_string(i)},
                       {"ruleType", "SNAT"},
                       {"externalAddresses", "203.0.113.10"},
                       {"internalAddresses", "10.9.0.1"}});
    }
    json edges = json::array();
    edges.push_back({{"gateway", {{"name", "edge"}, {"id", kEdge}}}, {"firewallGroups", groups}, {"natRules", nat}});
    edges.push_back({{"gateway", {{"name", "work"}, {"id", kWorkEdge}}}});
    edges.push_back({{"gateway", {{"name", "slow"}, {"id", kSlowEdge}}}});
    json vdc = {{"name", "vdc-t"}, {"edgeGateways", edges}};
    json org = {{"name", "Tenant"}, {"vdcs", json::array({vdc})}};
    json env = {{"name", "vcd"},
                {"admin", {{"user", kUser}, {"password", kPassword}}},
                {"externalNetworks", json::array({{{"name", "n1"}}, {{"name", "n2"}}, {{"name", "n3"}}})},
                {"orgs", json::array({org})}};
    return {{"environments", json::array({env})}};
}

// A clock for the waits that moves only when the session sleeps: the pauses are exact
// and cost no time.
struct FakeClock {
    // Starts at the real time; only the sleep function moves it afterwards.
    Clock::time_point now = Clock::now();
    std::vector<std::chrono::milliseconds> sleeps;

    // Both functions capture this, so the FakeClock must outlive any session given this WaitClock.
    // The tests declare the clock before the session, so it is destroyed after it.
    WaitClock clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    sleeps.push_back(d);
                    now += d;
                }};
    }
    // The sum of every sleep, compared with the task limit when polls keep failing.
    std::chrono::milliseconds slept() const {
        std::chrono::milliseconds total{0};
        for (auto d : sleeps) total += d;
        return total;
    }
};

// Cloud Director's refusal of a write to an edge gateway that another task is changing.
json busyAnswer() {
    // A 400 whose minorErrorCode is BUSY_ENTITY. NothingElseIsSentAgain shows that another minor
    // code, or this body on a 503, is not retried.
    return {{"minorErrorCode", "BUSY_ENTITY"},
            {"message",
             "[ 1b2c ] The entity EdgeGateway \"work\" (urn:vcloud:gateway:77777777-7777-4777-8777-888888888888) "
             "is busy completing an operation Updating edge gateway work."},
            {"majorErrorCode", 400},
            {"stackTrace", nullptr}};
}

// A simulator fault answering the nth matching request with busyAnswer. With nth 0 it refuses
// every match, as the stays-busy test relies on.
json busyRule(const std::string& method, const std::string& path, int nth) {
    return {{"method", method},   {"path", path},  {"nth", nth},
            {"action", "status"}, {"status", 400}, {"body", busyAnswer()}};
}

using ms = std::chrono::milliseconds;

class SessionTest : public ::testing::Test {
protected:
    // One simulator serves the whole suite, so its state carries from test to test: groups made
    // earlier and the endless task on kSlowEdge. The pointer is released from the unique_ptr and
    // deleted in TearDownTestSuite.
    static void SetUpTestSuite() { s_sim = test::SimProcess::fromJson(fixture().dump()).release(); }
    static void TearDownTestSuite() {
        delete s_sim;
        s_sim = nullptr;
    }
    // Each test starts with no faults, tasks that end at once, pages of 128, PUTs answered 200 and
    // an empty request log. Tests that loop over cases call SetUp again or reset the parts they
    // change.
    void SetUp() override {
        s_sim->clearFaults();
        s_sim->setSettings({{"taskDurationMs", 0}, {"pageSize", 128}, {"putStatus", 200}});
        s_sim->clearRequests();
    }

    // Trusts the simulator's CA file. The 10 s request limit and 20 s task limit are far above
    // what the tests need, so only tests that lower them reach them.
    static SessionOptions options() {
        SessionOptions o;
        o.caFile = s_sim->caFile();
        // Tests that check a limit lower this value on their own copy.
        o.requestTimeout = std::chrono::seconds(10);
        o.taskTimeout = std::chrono::seconds(20);
        return o;
    }

    // Declares version 37.1 before login, since the login request already carries it. Any failure
    // throws with the service's message, and gtest reports that as the test failing.
    static std::unique_ptr<Session> login(SessionOptions o = options()) {
        auto session = Session::create(s_sim->environmentUrl("vcd") + "/api", std::move(o));
        if (!session) throw std::runtime_error(session.error().message());
        (*session)->setAPIVersion("37.1");
        if (auto st = (*session)->login(kUser, Secret(kPassword), "system"); !st) {
            throw std::runtime_error(st.error().message());
        }
        return std::move(session).value();
    }

    // value() throws if cloudApiUrl refuses the path.
    static Url url(Session& session, const std::string& path) { return session.cloudApiUrl(path).value(); }

    // The logged requests whose path begins with `prefix`.
    static std::vector<json> requestsTo(const std::string& prefix) {
        // rfind(prefix, 0) can only match at position 0, so this is a starts-with test on the
        // logged path.
        std::vector<json> out;
        for (const auto& r : s_sim->requests()) {
            if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
        }
        return out;
    }

    // An IP_SET group with one address, owned by kWorkEdge unless another edge is given, encoded
    // as the JSON body of a create.
    static std::string newGroup(const std::string& name, const char* edge = kWorkEdge) {
        model::FirewallGroup group;
        group.Name = name;
        group.OwnerRef = model::NameID{"", edge};
        group.TypeValue = "IP_SET";
        group.IPAddresses.push_back("10.1.1.1");
        return gw::json::encode(group);
    }

    static long long millisSince(Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    static test::SimProcess* s_sim;
};

test::SimProcess* SessionTest::s_sim = nullptr;

// Checks three things. Login sends the version in Accept. A later setAPIVersion changes Accept on
// later requests without logging in again. The token keeps every request from being answered 401.
TEST_F(SessionTest, LoginDeclaresTheVersionAndLaterRequestsCarryTheToken) {
    auto session = login();
    EXPECT_TRUE(session->loggedIn());
    // The three external networks fit in one page of 128.
    auto nets = session->getAllItems<model::ExternalNetwork>(url(*session, "1.0.0/externalNetworks"));
    ASSERT_TRUE(nets.ok()) << nets.error().message();
    ASSERT_EQ(nets->size(), 3u);

    session->setAPIVersion("38.0");
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("headers"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    ASSERT_TRUE(session->waitTask(*task).ok());

    // Exactly one login request, so neither the read nor the create logged in again.
    const auto logins = requestsTo("/cloudapi/1.0.0/sessions/provider");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["method"], "POST");
    EXPECT_EQ(logins[0]["headers"]["Accept"], "application/json;version=37.1");
    EXPECT_EQ(logins[0]["status"], 200);
    const auto reads = requestsTo("/cloudapi/1.0.0/externalNetworks");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["headers"]["Accept"], "application/json;version=37.1");
    // With no query of its own, the first page asks for pageSize=128.
    EXPECT_EQ(reads[0]["query"], "pageSize=128");
    const auto posts = requestsTo("/cloudapi/1.0.0/firewallGroups");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["headers"]["Accept"], "application/json;version=38.0");
    EXPECT_EQ(posts[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>())["name"], "headers");
    // Any 401 in the log would mean a request went out without the token.
    for (const auto& r : s_sim->requests()) EXPECT_NE(r["status"], 401) << r.dump();
}

// Without login there is no token, and the first read gets the service's 401.
TEST_F(SessionTest, WithoutLoginTheServiceRefusesRequests) {
    auto session = Session::create(s_sim->environmentUrl("vcd") + "/api", options());
    ASSERT_TRUE(session.ok());
    (*session)->setAPIVersion("37.1");
    auto nets = (*session)->getAllItems<model::ExternalNetwork>(url(**session, "1.0.0/externalNetworks"));
    ASSERT_FALSE(nets.ok());
    EXPECT_EQ(nets.error().status(), 401);
}

// Each case fails at login with HttpStatus: a wrong password gives 401 and an unknown version 406.
// The message keeps the service's text but never the password, and the session stays logged out.
TEST_F(SessionTest, RefusedLoginAndRefusedVersion) {
    struct Case {
        const char* version;
        const char* password;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"37.1", "wrong-password", 401, "Invalid credentials"},
        {"99.0", kPassword, 406, "Invalid API version requested"},
    };
    for (const auto& c : cases) {
        auto session = Session::create(s_sim->environmentUrl("vcd") + "/api", options());
        ASSERT_TRUE(session.ok());
        (*session)->setAPIVersion(c.version);
        auto st = (*session)->login(kUser, Secret(c.password), "system");
        ASSERT_FALSE(st.ok()) << c.version;
        EXPECT_EQ(st.error().code(), Errc::HttpStatus);
        EXPECT_EQ(st.error().status(), c.status);
        EXPECT_NE(st.error().message().find(c.message), std::string::npos) << st.error().message();
        EXPECT_EQ(st.error().message().find(c.password), std::string::npos) << st.error().message();
        EXPECT_FALSE((*session)->loggedIn());
    }
}

// An unknown gateway is answered 403 with the service's rights text, which the error keeps.
TEST_F(SessionTest, ErrorAnswersCarryStatusAndServiceMessage) {
    auto session = login();
    auto rules = session->getItem<model::FirewallRules>(
        url(*session, "1.0.0/edgeGateways/urn:vcloud:gateway:00000000-0000-4000-8000-000000000000/firewall/rules"));
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error().code(), Errc::HttpStatus);
    EXPECT_EQ(rules.error().status(), 403);
    EXPECT_NE(rules.error().message().find("Either you need some or all of the following rights"), std::string::npos)
        << rules.error().message();
}

// Two decode failures: text appended after the JSON, and a userDefinedRules that is a string
// instead of a list. The second error names the field.
TEST_F(SessionTest, BodyThatDoesNotDecodeIsAnError) {
    auto session = login();
    s_sim->addFault({{"path", "/firewall/rules$"}, {"action", "appendBody"}, {"text", "}garbage"}});
    auto rules = session->getItem<model::FirewallRules>(
        url(*session, std::string("1.0.0/edgeGateways/") + kEdge + "/firewall/rules"));
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error().code(), Errc::Decode);

    s_sim->clearFaults();
    s_sim->addFault({{"path", "/firewall/rules$"},
                     {"action", "status"},
                     {"status", 200},
                     {"body", {{"userDefinedRules", "not a list"}}}});
    rules = session->getItem<model::FirewallRules>(
        url(*session, std::string("1.0.0/edgeGateways/") + kEdge + "/firewall/rules"));
    ASSERT_FALSE(rules.ok());
    EXPECT_EQ(rules.error().code(), Errc::Decode);
    EXPECT_NE(rules.error().message().find("userDefinedRules"), std::string::npos) << rules.error().message();
}

// 300 groups at 128 a page need three reads, and each page's items come back in order. With
// maxPages 2 the same listing fails with Paging instead of returning part of the list.
TEST_F(SessionTest, PagesAreFollowedUpToTheCap) {
    auto session = login();
    const Query onEdge{{"filter", std::string("_context==") + kEdge}};
    auto groups = session->getAllItems<model::FirewallGroup>(url(*session, "1.0.0/firewallGroups/summaries"), onEdge);
    ASSERT_TRUE(groups.ok()) << groups.error().message();
    ASSERT_EQ(groups->size(), 300u);
    for (std::size_t i = 0; i < groups->size(); ++i) EXPECT_EQ((*groups)[i].Name, "g-" + std::to_string(i));
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/firewallGroups/summaries").size(), 3u);

    SessionOptions capped = options();
    // Two pages hold only 256 of the 300 groups.
    capped.maxPages = 2;
    auto small = login(capped);
    groups = small->getAllItems<model::FirewallGroup>(url(*small, "1.0.0/firewallGroups/summaries"), onEdge);
    ASSERT_FALSE(groups.ok());
    EXPECT_EQ(groups.error().code(), Errc::Paging);
    EXPECT_NE(groups.error().message().find("more than 2 pages"), std::string::npos) << groups.error().message();
}

// Only the first answer is replaced, by a page of 2 that has totals but no next link. The session
// then asks for page=2 with the answer's pageSize of 2 and the caller's filter. The simulator's
// own second page of two items holds only n3.
TEST_F(SessionTest, WithoutNextLinkThePageCountFromTheTotalIsUsed) {
    auto session = login();
    s_sim->addFault({{"path", "^/cloudapi/1.0.0/externalNetworks$"},
                     {"nth", 1},
                     {"action", "status"},
                     {"status", 200},
                     {"body",
                      {{"resultTotal", 3},
                       {"pageCount", 2},
                       {"page", 1},
                       {"pageSize", 2},
                       {"values", {{{"name", "first"}}, {{"name", "second"}}}}}}});
    auto nets =
        session->getAllItems<model::ExternalNetwork>(url(*session, "1.0.0/externalNetworks"), {{"filter", "name!=x"}});
    ASSERT_TRUE(nets.ok()) << nets.error().message();
    std::vector<std::string> names;
    for (const auto& n : *nets) names.push_back(n.Name);
    // The first two names come from the fault and the third from the simulator.
    EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "n3"}));
    const auto reads = requestsTo("/cloudapi/1.0.0/externalNetworks");
    ASSERT_EQ(reads.size(), 2u);
    // The filter value name!=x is percent-encoded as name%21%3Dx.
    EXPECT_EQ(reads[1]["query"], "filter=name%21%3Dx&page=2&pageSize=2");
}

// The first answer claims a total of INT64_MAX and a pageCount of 1, and the page count worked out
// from that total must not overflow. Later pages are the simulator's own answers with its real
// totals. Reading stops at three networks: one more read with pages of 2, two more with pages of
// 1.
TEST_F(SessionTest, TotalNearTheIntegerLimitDoesNotOverflowThePageCount) {
    struct Case {
        int pageSize;
        std::vector<std::string> names;
        std::vector<std::string> queries;
    };
    const Case cases[] = {
        {2, {"first", "second", "n3"}, {"pageSize=128", "page=2&pageSize=2"}},
        {1, {"first", "n2", "n3"}, {"pageSize=128", "page=2&pageSize=1", "page=3&pageSize=1"}},
    };
    for (const auto& c : cases) {
        // All cases run in one test, so the per-test reset runs again for each case.
        SetUp();
        json values = json::array({{{"name", "first"}}});
        if (c.pageSize == 2) values.push_back({{"name", "second"}});
        s_sim->addFault({{"path", "^/cloudapi/1.0.0/externalNetworks$"},
                         {"nth", 1},
                         {"action", "status"},
                         {"status", 200},
                         {"body",
                          {{"resultTotal", std::numeric_limits<std::int64_t>::max()},
                           {"pageCount", 1},
                           {"page", 1},
                           {"pageSize", c.pageSize},
                           {"values", values}}}});
        // The fault's path does not match the login request.
        auto session = login();
        auto nets = session->getAllItems<model::ExternalNetwork>(url(*session, "1.0.0/externalNetworks"));
        ASSERT_TRUE(nets.ok()) << nets.error().message();
        std::vector<std::string> names;
        for (const auto& n : *nets) names.push_back(n.Name);
        EXPECT_EQ(names, c.names) << c.pageSize;
        std::vector<std::string> queries;
        for (const auto& r : requestsTo("/cloudapi/1.0.0/externalNetworks")) queries.push_back(r["query"]);
        EXPECT_EQ(queries, c.queries) << c.pageSize;
    }
}

// Measures the first page in bytes and then bounds maxCollectionBytes by that size. Half a page
// fails after one read, a page and a half after two, and 256 MiB reads all three. An exceeded
// bound ends the listing with ResponseTooLarge naming the collection.
TEST_F(SessionTest, CollectionBeyondItsByteBoundStopsBeforeTheRest) {
    auto session = login();
    const Query onEdge{{"filter", std::string("_context==") + kEdge}};
    Url firstPage = url(*session, "1.0.0/firewallGroups/summaries");
    // Built with the filter and pageSize the listing sends, so its size is that of the listing's
    // first page.
    firstPage.query = encodeQuery({{"filter", std::string("_context==") + kEdge}, {"pageSize", "128"}});
    auto body = session->getBody(firstPage);
    ASSERT_TRUE(body.ok()) << body.error().message();
    const std::size_t pageBytes = body->size();

    struct Case {
        const char* what;
        std::size_t bound;
        std::size_t requests;  // reads of the collection before it ends
        bool ok;
    };
    // 300 groups come in three pages of which the first two are alike in size.
    const Case cases[] = {
        {"smaller than one page", pageBytes / 2, 1, false},
        {"one page and a half", pageBytes + pageBytes / 2, 2, false},
        {"generous", std::size_t{256} << 20, 3, true},
    };
    for (const auto& c : cases) {
        s_sim->clearRequests();
        SessionOptions bounded = options();
        bounded.maxCollectionBytes = c.bound;
        auto small = login(bounded);
        auto groups = small->getAllItems<model::FirewallGroup>(url(*small, "1.0.0/firewallGroups/summaries"), onEdge);
        // The request count shows reading stopped at the page that crossed the bound, without
        // fetching the rest.
        EXPECT_EQ(requestsTo("/cloudapi/1.0.0/firewallGroups/summaries").size(), c.requests) << c.what;
        if (c.ok) {
            ASSERT_TRUE(groups.ok()) << groups.error().message();
            EXPECT_EQ(groups->size(), 300u);
            continue;
        }
        ASSERT_FALSE(groups.ok()) << c.what;
        EXPECT_EQ(groups.error().code(), Errc::ResponseTooLarge) << c.what;
        EXPECT_NE(groups.error().message().find("/cloudapi/1.0.0/firewallGroups/summaries"), std::string::npos)
            << groups.error().message();
    }
}

// With Paging::LinksOnly, 30 rules come in three pages of 12. Every read after the first follows a
// link with cursor= and never uses page=.
TEST_F(SessionTest, CursorPagesAreFollowedByTheirLinksOnly) {
    auto session = login();
    s_sim->setPageSize(12);
    const Url rules = url(*session, std::string("1.0.0/edgeGateways/") + kEdge + "/nat/rules");
    auto all = session->getAllItems<model::NSXTEdgeNatRule>(rules, {}, Paging::LinksOnly);
    ASSERT_TRUE(all.ok()) << all.error().message();
    ASSERT_EQ(all->size(), 30u);
    // The items keep the fixture's order across the cursor pages.
    for (int i = 0; i < 30; ++i) EXPECT_EQ((*all)[static_cast<std::size_t>(i)].Name, "nat-" + std::to_string(i));
    const auto reads = requestsTo("/cloudapi/1.0.0/edgeGateways/");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0]["query"], "pageSize=128");
    for (std::size_t i = 1; i < reads.size(); ++i) {
        const std::string query = reads[i]["query"];
        EXPECT_NE(query.find("cursor="), std::string::npos) << query;
        EXPECT_EQ(query.find("page="), std::string::npos) << query;
    }

    // A page without a link is the last, whatever totals it claims: a page number would
    // only bring the first page again.
    s_sim->clearRequests();
    // This first answer claims 8 pages but has null associations and no link, so it is taken as
    // the only page.
    s_sim->addFault({{"path", "/nat/rules$"},
                     {"nth", 1},
                     {"action", "status"},
                     {"status", 200},
                     {"body",
                      {{"resultTotal", 90},
                       {"pageCount", 8},
                       {"page", 1},
                       {"pageSize", 12},
                       {"associations", nullptr},
                       {"values", {{{"name", "only"}, {"ruleType", "SNAT"}}}}}}});
    auto one = session->getAllItems<model::NSXTEdgeNatRule>(rules, {}, Paging::LinksOnly);
    ASSERT_TRUE(one.ok()) << one.error().message();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].Name, "only");
    // One read in all: the totals were ignored.
    EXPECT_EQ(requestsTo("/cloudapi/1.0.0/edgeGateways/").size(), 1u);
}

// deleteItem covers four outcomes. A task is polled until it ends. A 204 returns at once. A 403
// passes through. A failed task becomes an error carrying the task's message.
TEST_F(SessionTest, DeleteWaitsForItsTaskOrEndsAt204) {
    auto session = login();
    const Url groups = url(*session, "1.0.0/firewallGroups");
    // Creates a group, waits for it, and returns the id of the first group with that name in the
    // simulator's state. That state outlives each test, so the names used here must stay unique
    // across the suite.
    auto groupId = [&](const std::string& name) -> std::string {
        auto task = session->postItemAsync(groups, newGroup(name));
        if (!task || !session->waitTask(*task)) throw std::runtime_error("cannot create " + name);
        const json state = s_sim->state();
        for (const auto& g : state["environments"]["vcd"]["firewallGroups"]) {
            if (g["name"] == name) return g["id"];
        }
        throw std::runtime_error("no group " + name);
    };
    auto exists = [](const std::string& id) {
        const json state = s_sim->state();
        for (const auto& g : state["environments"]["vcd"]["firewallGroups"]) {
            if (g["id"] == id) return true;
        }
        return false;
    };

    const std::string doomed = groupId("doomed");
    // A 150 ms task, so the delete has to poll.
    s_sim->setTaskDuration(150);
    s_sim->clearRequests();
    ASSERT_TRUE(session->deleteItem(url(*session, "1.0.0/firewallGroups/" + doomed)).ok());
    EXPECT_FALSE(exists(doomed));
    std::vector<std::string> seen;
    for (const auto& r : s_sim->requests())
        seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>().substr(0, 9));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "DELETE /cloudapi");
    EXPECT_EQ(seen.back(), "GET /api/task");

    // 204: done, no task to wait for.
    const std::string kept = groupId("kept");
    s_sim->clearRequests();
    // While this fault stands, every group DELETE is answered 204.
    s_sim->addFault(
        {{"method", "DELETE"}, {"path", "^/cloudapi/1.0.0/firewallGroups/"}, {"action", "status"}, {"status", 204}});
    ASSERT_TRUE(session->deleteItem(url(*session, "1.0.0/firewallGroups/" + kept)).ok());
    // Only the DELETE itself: no task poll followed.
    EXPECT_EQ(s_sim->requests().size(), 1u);

    s_sim->clearFaults();
    // An id the simulator does not know gets 403, kept as HttpStatus.
    auto unknown = session->deleteItem(url(*session, "1.0.0/firewallGroups/urn:vcloud:firewallGroup:0"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code(), Errc::HttpStatus);
    EXPECT_EQ(unknown.error().status(), 403);

    // The DELETE is accepted but its task fails, so the group stays.
    s_sim->addFault({{"method", "DELETE"},
                     {"path", "^/cloudapi/1.0.0/firewallGroups/"},
                     {"action", "failTask"},
                     {"message", "NSX-T keeps the group"}});
    auto failed = session->deleteItem(url(*session, "1.0.0/firewallGroups/" + kept));
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message().find("NSX-T keeps the group"), std::string::npos) << failed.error().message();
    EXPECT_TRUE(exists(kept));
}

// A next link back to the first page would repeat it, and one to another host and port would leave
// the service. Both end with Paging.
TEST_F(SessionTest, BrokenPageLinksAreRefused) {
    auto session = login();
    const Url self = url(*session, "1.0.0/externalNetworks");
    const std::string again = self.str() + "?pageSize=128";
    for (const std::string& link : {again, std::string("https://127.0.0.2:9/cloudapi/1.0.0/externalNetworks?page=2")}) {
        s_sim->clearFaults();
        s_sim->addFault({{"path", "^/cloudapi/1.0.0/externalNetworks$"},
                         {"action", "status"},
                         {"status", 200},
                         {"body", {{"values", json::array()}, {"link", {{{"rel", "nextPage"}, {"href", link}}}}}}});
        auto nets = session->getAllItems<model::ExternalNetwork>(self);
        ASSERT_FALSE(nets.ok()) << link;
        EXPECT_EQ(nets.error().code(), Errc::Paging) << nets.error().message();
    }
}

// A 200 ms task must end well before a single 3 s pause, after between 2 and 8 polls.
TEST_F(SessionTest, ShortTaskIsPolledSoon) {
    auto session = login();
    s_sim->setTaskDuration(200);
    const auto start = Clock::now();
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("quick"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    auto done = session->waitTask(*task);
    const long long elapsed = millisSince(start);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->status, "success");
    EXPECT_GE(elapsed, 200);
    // A fixed three-second interval would take at least 3000 ms here.
    EXPECT_LT(elapsed, 2500);
    const auto polls = requestsTo("/api/task/");
    EXPECT_GE(polls.size(), 2u);
    EXPECT_LE(polls.size(), 8u);
}

// maxPoll 60 holds every pause after the first at 60. A 1500 ms task then needs about 25 polls (50
// + 60 × 25 ≥ 1500), far above the bound of 15.
TEST_F(SessionTest, PollIntervalStopsGrowingAtItsLimit) {
    SessionOptions o = options();
    o.maxPoll = std::chrono::milliseconds(60);
    auto session = login(o);
    s_sim->setTaskDuration(1500);
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("capped"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    ASSERT_TRUE(session->waitTask(*task).ok());
    // Growing without the limit would need about seven polls for 1.5 s.
    EXPECT_GE(requestsTo("/api/task/").size(), 15u);
}

// The real clock, with every pause of the waits kept.
struct RecordingClock {
    std::vector<ms> sleeps;

    // Pauses are really slept, so the simulator's task durations pass in real time.
    WaitClock clock() {
        return {[] { return Clock::now(); },
                [this](ms d) {
                    sleeps.push_back(d);
                    std::this_thread::sleep_for(d);
                }};
    }
};

// Five creates of one kind, with and without adaptive polling, then two deletes. Without learning,
// the first three pauses are 50, 75 and 112, 237 ms in all. Once one create has been learned, the
// first pause lands between 230 and 260 ms. At most two pauses are needed, and the wait ends by
// 310 ms.
TEST_F(SessionTest, TasksOfALearnedKindArePolledWhenTheyEnd) {
    constexpr int kTaskMs = 260;
    // The fixed schedule polls at 50, 125 and 237 ms: a task of 260 ms needs four polls there.
    const std::vector<ms> fixedStart{ms(50), ms(75), ms(112)};
    for (const bool adaptive : {true, false}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        RecordingClock recorded;
        SessionOptions o = options();
        o.adaptivePolling = adaptive;
        o.clock = recorded.clock();
        auto session = login(o);
        s_sim->setTaskDuration(kTaskMs);
        const Url groups = url(*session, "1.0.0/firewallGroups");
        std::vector<std::string> names;
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE("task " + std::to_string(i + 1));
            names.push_back(std::string(adaptive ? "learned-" : "fixed-") + std::to_string(i));
            auto task = session->postItemAsync(groups, newGroup(names.back()));
            ASSERT_TRUE(task.ok()) << task.error().message();
            // Taken after postItemAsync returns, so the first learned pause, up to kTaskMs, falls
            // within the measured time.
            const auto accepted = Clock::now();
            // Cleared for each task so that only this wait's pauses are checked.
            recorded.sleeps.clear();
            auto done = session->waitTask(*task);
            const long long took = millisSince(accepted);
            ASSERT_TRUE(done.ok()) << done.error().message();
            ASSERT_FALSE(recorded.sleeps.empty());
            if (!adaptive || i == 0) {
                // Nothing learned (or nothing used): the fixed schedule.
                ASSERT_GE(recorded.sleeps.size(), fixedStart.size());
                EXPECT_EQ(std::vector<ms>(recorded.sleeps.begin(), recorded.sleeps.begin() + 3), fixedStart);
                // The three fixed pauses alone add up to 237 ms.
                EXPECT_GE(took, 237);
            } else {
                // The first poll when the task ends by the earlier ones' own times, at most one more.
                EXPECT_GE(recorded.sleeps.front(), ms(kTaskMs - 30));
                EXPECT_LE(recorded.sleeps.front(), ms(kTaskMs));
                EXPECT_LE(recorded.sleeps.size(), 2u);
                EXPECT_LE(took, kTaskMs + 50);
            }
        }

        // Another kind of task learns on its own: the first delete is polled on the fixed
        // schedule, the next at its end.
        const json state = s_sim->state();
        // The ids of the groups this run created, found by name in the simulator's state.
        std::vector<std::string> ids;
        for (const auto& g : state["environments"]["vcd"]["firewallGroups"]) {
            if (std::find(names.begin(), names.end(), g["name"]) != names.end()) ids.push_back(g["id"]);
        }
        ASSERT_EQ(ids.size(), names.size());
        for (std::size_t i = 0; i < 2; ++i) {
            recorded.sleeps.clear();
            ASSERT_TRUE(session->deleteItem(url(*session, "1.0.0/firewallGroups/" + ids[i])).ok());
            ASSERT_FALSE(recorded.sleeps.empty());
            // Deletes are a different kind from creates, so only the second delete can use what
            // was learned.
            if (adaptive && i == 1) {
                EXPECT_GE(recorded.sleeps.front(), ms(kTaskMs - 30)) << "delete " << i + 1;
            } else {
                EXPECT_EQ(recorded.sleeps.front(), ms(50)) << "delete " << i + 1;
            }
        }
    }
}

// A 60 s task on kSlowEdge, away from kWorkEdge, waited on with a 400 ms limit. The wait ends in
// Timeout, and the message names the task's URN and its operation.
TEST_F(SessionTest, TaskThatNeverEndsStopsAtTheTaskLimit) {
    SessionOptions o = options();
    o.taskTimeout = std::chrono::milliseconds(400);
    auto session = login(o);
    s_sim->setTaskDuration(60000);
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("endless", kSlowEdge));
    ASSERT_TRUE(task.ok()) << task.error().message();
    const auto start = Clock::now();
    auto done = session->waitTask(*task);
    const long long elapsed = millisSince(start);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code(), Errc::Timeout);
    EXPECT_NE(done.error().message().find("urn:vcloud:task:"), std::string::npos) << done.error().message();
    EXPECT_NE(done.error().message().find("Creating firewall group endless"), std::string::npos);
    EXPECT_GE(elapsed, 400);
    EXPECT_LT(elapsed, 3000);
}

// failTask ends the create's task in error with the given message. A later fault makes every poll
// report aborted. Both end the wait with an error naming the cause.
TEST_F(SessionTest, TaskEndingInErrorOrAbortedIsAnError) {
    auto session = login();
    s_sim->addFault({{"path", "^/cloudapi/1.0.0/firewallGroups$"},
                     {"method", "POST"},
                     {"action", "failTask"},
                     {"message", "NSX-T refused the group"}});
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("failing"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    auto done = session->waitTask(*task);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message().find("NSX-T refused the group"), std::string::npos) << done.error().message();

    s_sim->clearFaults();
    // Replaces every task poll's answer, whatever task it asks about.
    s_sim->addFault({{"path", "^/api/task/"},
                     {"action", "status"},
                     {"status", 200},
                     {"body", {{"id", "urn:vcloud:task:1"}, {"status", "aborted"}, {"operationName", "op"}}}});
    task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("aborted"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    done = session->waitTask(*task);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message().find("aborted"), std::string::npos) << done.error().message();
}

// A 3 s delay against a 400 ms request limit ends in Timeout long before the answer would come.
TEST_F(SessionTest, SlowAnswerStopsAtTheRequestLimit) {
    SessionOptions o = options();
    o.requestTimeout = std::chrono::milliseconds(400);
    auto session = login(o);
    s_sim->addFault({{"path", "^/cloudapi/1.0.0/externalNetworks$"}, {"action", "delay"}, {"delayMs", 3000}});
    const auto start = Clock::now();
    auto nets = session->getAllItems<model::ExternalNetwork>(url(*session, "1.0.0/externalNetworks"));
    ASSERT_FALSE(nets.ok());
    EXPECT_EQ(nets.error().code(), Errc::Timeout);
    EXPECT_LT(millisSince(start), 2500);
}

// putItem answered 200 sends one request. Answered 202, it polls the task and then reads the item
// again. Either way the simulator ends up with the new description.
TEST_F(SessionTest, UpdateAnsweredWith202WaitsAndReadsAgain) {
    auto session = login();
    auto nets = session->getAllItems<model::ExternalNetwork>(url(*session, "1.0.0/externalNetworks"));
    ASSERT_TRUE(nets.ok());
    model::ExternalNetwork net = nets->front();
    const Url item = url(*session, "1.0.0/externalNetworks/" + encodePathSegment(net.ID));
    for (int status : {200, 202}) {
        s_sim->setPutStatus(status);
        s_sim->clearRequests();
        net.Description = "updated with " + std::to_string(status);
        ASSERT_TRUE(session->putItem(item, gw::json::encode(net)).ok());
        std::vector<std::string> seen;
        for (const auto& r : s_sim->requests()) {
            seen.push_back(r["method"].get<std::string>() +
                           (r["path"].get<std::string>().rfind("/api/task/", 0) == 0 ? " task" : " item"));
        }
        if (status == 200) {
            EXPECT_EQ(seen, (std::vector<std::string>{"PUT item"}));
        } else {
            ASSERT_GE(seen.size(), 3u);
            EXPECT_EQ(seen.front(), "PUT item");
            EXPECT_EQ(seen[1], "GET task");
            EXPECT_EQ(seen.back(), "GET item");
        }
        const auto state = s_sim->state()["environments"]["vcd"]["externalNetworks"][0];
        EXPECT_EQ(state["description"], net.Description);
    }
}

// ---- Writes refused because the edge gateway is busy ----------------------------------

// The three kinds of write, each against the work edge.
struct Write {
    const char* name;
    const char* method;
    const char* path;  // the fault rules' pattern
    std::function<Status(Session&)> send;
};

// writes() is a free function and cannot reach SessionTest's protected helpers, so they are passed
// in as url and group.
std::vector<Write> writes(const std::function<Url(Session&, const std::string&)>& url,
                          const std::function<std::string(const std::string&)>& group) {
    const std::string rules = std::string("1.0.0/edgeGateways/") + kWorkEdge + "/firewall/rules";
    // Reads the current rules and encodes them back, so the PUT writes what is already there. A
    // failed read throws.
    auto rulesBody = [url, rules](Session& s) {
        auto doc = s.getItem<model::FirewallRules>(url(s, rules));
        if (!doc) throw std::runtime_error(doc.error().message());
        return gw::json::encode(*doc);
    };
    return {
        {"create", "POST", "^/cloudapi/1.0.0/firewallGroups$",
         [url, group](Session& s) -> Status {
             auto task = s.postItemAsync(url(s, "1.0.0/firewallGroups"), group("busy-create"));
             if (!task) return task.error();
             if (auto done = s.waitTask(*task); !done) return done.error();
             return {};
         }},
        {"update without waiting", "PUT", "/firewall/rules$",
         [url, rules, rulesBody](Session& s) -> Status {
             auto task = s.putItemAsync(url(s, rules), rulesBody(s));
             if (!task) return task.error();
             if (auto done = s.waitTask(*task); !done) return done.error();
             return {};
         }},
        {"update and wait", "PUT", "/firewall/rules$",
         [url, rules, rulesBody](Session& s) -> Status { return s.putItem(url(s, rules), rulesBody(s)); }},
    };
}

// Adds the writes and a record of each onBusyRetry report, in m_retries, for the busy tests.
class BusyTest : public SessionTest {
protected:
    std::vector<Write> allWrites() {
        return writes([](Session& s, const std::string& path) { return url(s, path); },
                      [](const std::string& name) { return newGroup(name); });
    }

    // The statuses of the requests with this method whose path matches the write's.
    static std::vector<int> statusesOf(const Write& w) {
        std::vector<int> out;
        const std::regex path(w.path);
        for (const auto& r : s_sim->requests()) {
            if (r["method"] == w.method && std::regex_search(r["path"].get<std::string>(), path)) {
                out.push_back(r["status"].is_number() ? r["status"].get<int>() : 0);  // 0: not answered yet
            }
        }
        return out;
    }

    // What the session told of one retry.
    struct Told {
        int attempt;
        int attempts;
        ms wait;
        std::string request;  // method and URL
        std::string message;
    };
    std::vector<Told> m_retries;

    // Pauses go to the given FakeClock and cost no time, and each busy retry is recorded. The
    // clock must outlive the session.
    SessionOptions busyOptions(FakeClock& clock) {
        SessionOptions o = options();
        o.clock = clock.clock();
        // Captures this, so the session must not outlive the test object.
        o.onBusyRetry = [this](const BusyRetry& r) {
            m_retries.push_back({r.attempt, r.attempts, r.wait, std::string(r.method) + " " + r.url.withoutQuery(),
                                 std::string(r.message)});
        };
        return o;
    }
};

// Each write is refused as busy twice and then let through: three attempts, pauses of 1000 and
// 2000 ms, and two reports. Each report carries the attempt number, the default of 8 attempts, its
// pause, the service's message, and the request's method and URL.
TEST_F(BusyTest, EveryWriteRefusedAsBusyIsSentAgainAfterPausesThatDouble) {
    for (const Write& w : allWrites()) {
        SCOPED_TRACE(w.name);
        s_sim->clearFaults();
        s_sim->clearRequests();
        m_retries.clear();
        FakeClock clock;
        auto session = login(busyOptions(clock));
        // The two rules refuse only the first and second matching requests.
        s_sim->addFault(json::array({busyRule(w.method, w.path, 1), busyRule(w.method, w.path, 2)}));

        const Status st = w.send(*session);
        ASSERT_TRUE(st.ok()) << st.error().message();
        const std::vector<int> statuses = statusesOf(w);
        ASSERT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses[0], 400);
        EXPECT_EQ(statuses[1], 400);
        EXPECT_NE(statuses[2], 400);
        // Only the pauses between attempts: the task ended at once, so no poll had to wait.
        std::vector<ms> pauses;
        // Task polls start at 50 ms, so pauses of 1000 ms or more are the busy retries.
        for (ms d : clock.sleeps) {
            if (d >= ms(1000)) pauses.push_back(d);
        }
        EXPECT_EQ(pauses, (std::vector<ms>{ms(1000), ms(2000)}));
        ASSERT_EQ(m_retries.size(), 2u);
        for (std::size_t i = 0; i < m_retries.size(); ++i) {
            EXPECT_EQ(m_retries[i].attempt, static_cast<int>(i) + 1);
            // 8 is the number of attempts when busyRetryAttempts is not set.
            EXPECT_EQ(m_retries[i].attempts, 8);
            EXPECT_EQ(m_retries[i].wait, pauses[i]);
            EXPECT_EQ(m_retries[i].message, busyAnswer()["message"]);
            EXPECT_EQ(m_retries[i].request.rfind(
                          std::string(w.method) + " " + s_sim->environmentUrl("vcd") + "/cloudapi/", 0),
                      0u)
                << m_retries[i].request;
        }
    }
}

// With every attempt refused, the write fails after busyRetryAttempts with the last 400. Pauses
// double from 1000 ms and stop at busyRetryMaxWait: with a limit of 3000, six attempts give 1000,
// 2000, 3000, 3000, 3000. One attempt means no pause, no report and no "still busy" note.
TEST_F(BusyTest, AWriteThatStaysBusyFailsAfterTheAttemptsWithTheLastRefusal) {
    struct Case {
        int attempts;
        ms longest;
        std::vector<ms> pauses;
    };
    const Case cases[] = {
        {6, ms(3000), {ms(1000), ms(2000), ms(3000), ms(3000), ms(3000)}},
        {4, ms(60000), {ms(1000), ms(2000), ms(4000)}},
        {1, ms(60000), {}},
    };
    const Write create = allWrites().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempts);
        s_sim->clearFaults();
        s_sim->clearRequests();
        m_retries.clear();
        FakeClock clock;
        SessionOptions o = busyOptions(clock);
        o.busyRetryAttempts = c.attempts;
        o.busyRetryMaxWait = c.longest;
        auto session = login(o);
        // nth 0 refuses every create.
        s_sim->addFault(busyRule(create.method, create.path, 0));

        const Status st = create.send(*session);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().code(), Errc::HttpStatus);
        EXPECT_EQ(st.error().status(), 400);
        const std::string message = st.error().message();
        EXPECT_NE(message.find("POST " + s_sim->environmentUrl("vcd") + "/cloudapi/1.0.0/firewallGroups: status 400: " +
                               busyAnswer()["message"].get<std::string>()),
                  std::string::npos)
            << message;
        const std::string after = "(still busy after " + std::to_string(c.attempts) + " attempts)";
        EXPECT_EQ(message.find(after) != std::string::npos, c.attempts > 1) << message;
        EXPECT_EQ(statusesOf(create), std::vector<int>(static_cast<std::size_t>(c.attempts), 400));
        // No task is ever accepted, so these are the only sleeps.
        EXPECT_EQ(clock.sleeps, c.pauses);
        EXPECT_EQ(m_retries.size(), c.pauses.size());
    }
}

// Only a 400 carrying BUSY_ENTITY is retried. Another minor code, the busy text on a 503, a
// dropped connection and a timeout each leave one request, no sleep and no report.
TEST_F(BusyTest, NothingElseIsSentAgain) {
    struct Case {
        const char* name;
        json rule;
        Errc code;
        int status;
    };
    json busyButNot400 = busyRule("POST", "^/cloudapi/1.0.0/firewallGroups$", 0);
    busyButNot400["status"] = 503;
    json refused = busyRule("POST", "^/cloudapi/1.0.0/firewallGroups$", 0);
    refused["body"]["minorErrorCode"] = "BAD_REQUEST";
    const Case cases[] = {
        {"another refusal", refused, Errc::HttpStatus, 400},
        {"busy text on a 503", busyButNot400, Errc::HttpStatus, 503},
        {"dropped connection",
         {{"method", "POST"}, {"path", "^/cloudapi/1.0.0/firewallGroups$"}, {"action", "drop"}},
         Errc::Connection,
         0},
        {"no answer in time",
         {{"method", "POST"}, {"path", "^/cloudapi/1.0.0/firewallGroups$"}, {"action", "delay"}, {"delayMs", 1500}},
         Errc::Timeout,
         0},
    };
    const Write create = allWrites().front();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_sim->clearFaults();
        s_sim->clearRequests();
        m_retries.clear();
        FakeClock clock;
        SessionOptions o = busyOptions(clock);
        // Well under the 1500 ms delay, so that case ends in Timeout.
        o.requestTimeout = ms(500);
        auto session = login(o);
        s_sim->addFault(c.rule);
        auto task =
            session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("not-again-" + std::to_string(n++)));
        ASSERT_FALSE(task.ok());
        EXPECT_EQ(task.error().code(), c.code) << task.error().message();
        EXPECT_EQ(task.error().status(), c.status);
        EXPECT_EQ(statusesOf(create).size(), 1u);
        EXPECT_TRUE(clock.sleeps.empty());
        EXPECT_TRUE(m_retries.empty());
    }
}

// The simulator's own lock: a task of another client holds the edge for 400 ms.
TEST_F(BusyTest, AnEdgeHeldByAnotherTaskIsWrittenOnceItIsFree) {
    // Uses the real clock. The busy fault holds the work edge for 400 ms, and retries starting
    // from a 150 ms wait go on until the edge is free. The create therefore returns after at least
    // 400 ms, and only its last attempt gets 202.
    SessionOptions o = options();
    o.busyRetryFirstWait = ms(150);
    std::vector<std::string> messages;
    o.onBusyRetry = [&](const BusyRetry& r) { messages.emplace_back(r.message); };
    auto session = login(o);
    s_sim->addFault({{"method", "POST"},
                     {"path", "^/cloudapi/1.0.0/firewallGroups$"},
                     {"nth", 1},
                     {"action", "busy"},
                     {"edge", "work"},
                     {"durationMs", 400}});
    const auto start = Clock::now();
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("after-the-other"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    EXPECT_GE(millisSince(start), 400);
    ASSERT_TRUE(session->waitTask(*task).ok());

    const std::vector<int> statuses = statusesOf(allWrites().front());
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.back(), 202);
    // Every attempt but the last was a 400, and each 400 produced one report.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), static_cast<long>(statuses.size()) - 1);
    ASSERT_EQ(messages.size(), statuses.size() - 1);
    EXPECT_NE(messages[0].find(std::string("The entity EdgeGateway \"work\" (") + kWorkEdge +
                               ") is busy completing an operation Updating edge gateway work (another client)."),
              std::string::npos)
        << messages[0];
}

// ---- Task polls that fail on the way ---------------------------------------------------

TEST_F(SessionTest, FailedPollsAreRepeatedUntilTheTaskEnds) {
    std::vector<Error> failed;
    SessionOptions o = options();
    o.requestTimeout = ms(500);
    o.onPollRetry = [&](const PollRetry& r) { failed.push_back(r.error); };
    auto session = login(o);
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("hiccup"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    // The transport itself sends a read once more when a kept-open connection closes without
    // an answer, so a dropped poll may go unseen; of four drops in a row, one at least is not.
    json rules = json::array();
    for (int nth = 1; nth <= 4; ++nth) rules.push_back({{"path", "^/api/task/"}, {"nth", nth}, {"action", "drop"}});
    rules.push_back(
        {{"path", "^/api/task/"}, {"nth", 5}, {"action", "status"}, {"status", 503}, {"body", "Service Unavailable"}});
    rules.push_back({{"path", "^/api/task/"}, {"nth", 6}, {"action", "delay"}, {"delayMs", 1000}});
    rules.push_back(
        {{"path", "^/api/task/"}, {"nth", 7}, {"action", "status"}, {"status", 502}, {"body", {{"message", "gw"}}}});
    s_sim->addFault(rules);
    auto done = session->waitTask(*task);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->status, "success");
    EXPECT_EQ(requestsTo("/api/task/").size(), 8u);
    // Drops may be hidden by the transport's resend, so at least one of the four is reported.
    // After the drops come the 503, the timeout and the 502, in that order.
    ASSERT_GE(failed.size(), 4u);
    EXPECT_EQ(failed.front().code(), Errc::Connection) << failed.front().message();
    for (std::size_t i = 0; i + 3 < failed.size(); ++i) EXPECT_EQ(failed[i].code(), Errc::Connection) << i;
    EXPECT_EQ(failed[failed.size() - 3].status(), 503);
    EXPECT_EQ(failed[failed.size() - 2].code(), Errc::Timeout) << failed[failed.size() - 2].message();
    EXPECT_EQ(failed.back().status(), 502);
    EXPECT_NE(failed.back().message().find("/api/task/"), std::string::npos) << failed.back().message();
}

// A 401, 403 or 404, or a task body that does not decode, is not retried. The wait ends after that
// single poll with the matching error, and onPollRetry is never called.
TEST_F(SessionTest, APollThatIsRefusedOrUnreadableEndsTheWaitAtOnce) {
    struct Case {
        json rule;
        Errc code;
        int status;
    };
    const Case cases[] = {
        {{{"action", "status"}, {"status", 401}, {"body", {{"message", "session gone"}}}}, Errc::HttpStatus, 401},
        {{{"action", "status"}, {"status", 403}}, Errc::HttpStatus, 403},
        {{{"action", "status"}, {"status", 404}}, Errc::HttpStatus, 404},
        {{{"action", "appendBody"}, {"text", "}"}}, Errc::Decode, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.dump());
        s_sim->clearFaults();
        int retries = 0;
        SessionOptions o = options();
        o.onPollRetry = [&](const PollRetry&) { ++retries; };
        auto session = login(o);
        auto task =
            session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("refused-" + std::to_string(n++)));
        ASSERT_TRUE(task.ok()) << task.error().message();
        // Cleared after the create so only the polls are counted.
        s_sim->clearRequests();
        json rule = c.rule;
        rule["path"] = "^/api/task/";
        s_sim->addFault(rule);
        auto done = session->waitTask(*task);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().code(), c.code) << done.error().message();
        EXPECT_EQ(done.error().status(), c.status);
        EXPECT_EQ(requestsTo("/api/task/").size(), 1u);
        EXPECT_EQ(retries, 0);
    }
}

// Every poll is answered 503. On the fake clock the pauses add up to exactly the 20 s limit,
// starting at 50 and never above 3000. There is one poll per pause. Every failure but the last is
// reported as a retry, and the last one goes into the Timeout message.
TEST_F(SessionTest, PollsThatKeepFailingEndAtTheTaskDeadlineWithTheLastFailure) {
    FakeClock clock;
    SessionOptions o = options();
    o.clock = clock.clock();
    o.taskTimeout = std::chrono::seconds(20);
    int retries = 0;
    o.onPollRetry = [&](const PollRetry&) { ++retries; };
    auto session = login(o);
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("unreachable"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    s_sim->clearRequests();
    s_sim->addFault({{"path", "^/api/task/"}, {"action", "status"}, {"status", 503}, {"body", {{"message", "down"}}}});
    auto done = session->waitTask(*task);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code(), Errc::Timeout);
    const std::string& message = done.error().message();
    EXPECT_NE(message.find("task " + task->href.withoutQuery() +
                           " did not end within 20 s (the last status poll failed: GET " + task->href.withoutQuery() +
                           ": status 503: down)"),
              std::string::npos)
        << message;
    // Polled on the usual schedule (never more than 3 s apart) up to the deadline exactly.
    EXPECT_EQ(clock.slept(), std::chrono::seconds(20));
    EXPECT_EQ(clock.sleeps.front(), ms(50));
    EXPECT_LE(*std::max_element(clock.sleeps.begin(), clock.sleeps.end()), ms(3000));
    EXPECT_EQ(requestsTo("/api/task/").size(), clock.sleeps.size());
    EXPECT_EQ(retries, static_cast<int>(clock.sleeps.size()) - 1);
}

// A status outside the known ones ends the wait after one poll, with a message naming the task,
// its operation and the status.
TEST_F(SessionTest, OnlySuccessIsSuccessAndAnUnknownStatusIsNamed) {
    auto session = login();
    s_sim->addFault({{"path", "^/api/task/"},
                     {"action", "status"},
                     {"status", 200},
                     {"body", {{"id", "urn:vcloud:task:1"}, {"status", "paused"}, {"operationName", "op"}}}});
    auto task = session->postItemAsync(url(*session, "1.0.0/firewallGroups"), newGroup("odd-status"));
    ASSERT_TRUE(task.ok()) << task.error().message();
    s_sim->clearRequests();
    auto done = session->waitTask(*task);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "task urn:vcloud:task:1 (op) has the unknown status \"paused\"");
    EXPECT_EQ(requestsTo("/api/task/").size(), 1u);
}

// One session serves several threads at once, never more requests at a time than its bound;
// a session made by share() uses the same token (no second login) and counts against the
// same bound. Each request here is held 400 ms by the simulator, so the time taken shows how
// many were under way together.
TEST_F(SessionTest, ThreadsShareASessionWithinItsBoundOfRequestsAtOnce) {
    constexpr long long kHoldMs = 400;
    struct Case {
        int bound;
        bool shared;       // half of the threads use a session made by share()
        long long rounds;  // of six requests, how many rounds the bound makes
    };
    const Case cases[] = {{2, false, 3}, {6, false, 1}, {2, true, 3}, {3, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bound " + std::to_string(c.bound) + (c.shared ? ", shared" : ""));
        SessionOptions o = options();
        o.maxConcurrentRequests = c.bound;
        auto session = login(o);
        const std::unique_ptr<Session> other = c.shared ? session->share() : nullptr;
        s_sim->clearRequests();
        s_sim->addFault({{"path", "^/cloudapi/1.0.0/externalNetworks$"}, {"action", "delay"}, {"delayMs", kHoldMs}});
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        const auto start = Clock::now();
        for (int i = 0; i < 6; ++i) {
            // When there is a shared session, odd-numbered threads use it.
            Session& on = other && i % 2 == 1 ? *other : *session;
            threads.emplace_back([&, &on = on] {
                if (!on.getBody(url(on, "1.0.0/externalNetworks"))) ++failed;
            });
        }
        for (auto& t : threads) t.join();
        const long long took = millisSince(start);
        s_sim->clearFaults();
        EXPECT_EQ(failed.load(), 0);
        EXPECT_GE(took, c.rounds * kHoldMs - 50);
        EXPECT_LT(took, (c.rounds + 1) * kHoldMs + 300);
        const auto gets = requestsTo("/cloudapi/1.0.0/externalNetworks");
        ASSERT_EQ(gets.size(), 6u);
        for (const auto& r : gets) EXPECT_EQ(r["status"], 200) << r.dump();
        EXPECT_TRUE(requestsTo("/cloudapi/1.0.0/sessions").empty());
        if (other) {
            // The shared session carries the version set before login.
            EXPECT_EQ(other->apiVersion(), "37.1");
        }
    }
}

}  // namespace
}  // namespace gw::vcdapi
