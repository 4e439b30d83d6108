// The simulator against Cloud Director's published definition: what it refuses (unknown
// paths, unpublished methods, page sizes, bodies, missing or stale versions) and how, what it
// ignores (read-only members), the concurrentWrite fault action and the answers in its log.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apidef.h"
#include "capture.h"
#include "https_client.h"
#include "sim_process.h"

namespace gw::test {
namespace {

using nlohmann::json;

const std::string kApi = "/cloudapi/1.0.0";
// The edge gateway whose firewall and NAT rules and uplinks every test edits.
const std::string kEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777";
// The external network named in the provider-gateway concurrentWrite cases.
const std::string kProvider = "urn:vcloud:network:44444444-4444-4444-8444-444444444444";

// EVP_EncodeBlock writes 4 characters for each started 3-byte group plus a terminating NUL. For 5
// input bytes that is 4*((5+2)/3)=8 characters plus 1. The string is then trimmed to the returned
// length n.
std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A session of the fixture's service account on de-5, declaring `version`.
class Session {
public:
    // Logs in once through POST /sessions/provider with Basic auth and keeps the access token from
    // the answer header. It throws on any non-200 answer, so a constructed Session always holds a
    // token. The declared version goes into every Accept header.
    Session(const SimProcess& sim, std::string version = "37.1")
        : m_sim(sim), m_base(sim.environmentUrl("de-5")), m_version(std::move(version)) {
        auto r = fetch("POST", m_base + kApi + "/sessions/provider",
                       {"Authorization: Basic " + base64("svc-gatewright@System:vcd-pass-5"), accept()}, sim.caFile());
        if (r.status != 200) throw std::runtime_error("login failed: " + r.body);
        m_token = r.header("x-vmware-vcloud-access-token");
    }

    HttpReply call(const std::string& method, const std::string& path, const std::string& body = "") const {
        std::vector<std::string> headers{accept(), "Authorization: Bearer " + m_token};
        if (method == "POST" || method == "PUT") headers.push_back("Content-Type: application/json");
        const std::string url = path.rfind("https://", 0) == 0 ? path : m_base + path;
        return fetch(method, url, headers, m_sim.caFile(), body);
    }

    // Throws with method, path, status and body on any non-200 answer, so callers can use the
    // parsed document directly.
    json get(const std::string& path) const {
        auto r = call("GET", path);
        if (r.status != 200) throw std::runtime_error("GET " + path + " answered " + std::to_string(r.status) + r.body);
        return json::parse(r.body);
    }

    // Sends a write and waits for its task (if any) to end; returns the task's status or the answer's.
    std::string write(const std::string& method, const std::string& path, const json& body) const {
        // Only 202 starts a task. Any other answer is returned as "<status> <body>", which tests
        // check by prefix, such as "400 ".
        auto r = call(method, path, body.dump());
        if (r.status != 202) return std::to_string(r.status) + " " + r.body;
        // Polls the task at the location header every 20 ms, up to 200 times. It returns "success"
        // or "error" as soon as either appears, and throws if neither does.
        for (int i = 0; i < 200; ++i) {
            json task = json::parse(call("GET", r.header("location")).body);
            if (task.at("status") == "success" || task.at("status") == "error") return task.at("status");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("task did not end");
    }

    std::string accept() const { return "Accept: application/json;version=" + m_version; }

private:
    const SimProcess& m_sim;
    std::string m_base;
    std::string m_version;
    std::string m_token;
};

// SetUp starts a fresh simulator from the Cloud Director fixture for every test, so rules written
// by one test never reach another. The unique_ptr ends the process with the fixture.
class SimPublishedTest : public ::testing::Test {
protected:
    void SetUp() override { m_sim = SimProcess::fromFile(sourceDir() + "/tests/sim/fixtures/cloud_director.json"); }

    // Returns the whole firewall document, so callers can see userDefinedRules, systemRules and
    // any status member.
    json firewallRules(const Session& s) const { return s.get(kApi + "/edgeGateways/" + kEdge + "/firewall/rules"); }
    // Unlike firewallRules, this returns only the "values" array of the NAT rule list.
    json natRules(const Session& s) const { return s.get(kApi + "/edgeGateways/" + kEdge + "/nat/rules").at("values"); }
    // A minimal DNAT rule with name, type and both addresses. The refusal cases build their bad
    // bodies from it with with() and without().
    json natRule(const std::string& name) const {
        return {
            {"name", name}, {"type", "DNAT"}, {"externalAddresses", "203.0.113.10"}, {"internalAddresses", "10.0.0.5"}};
    }
    // A user-defined firewall rule with name, action, direction and protocol. Rules made this way
    // are accepted with version 0.
    json userRule(const std::string& name) const {
        return {{"name", name}, {"actionValue", "ALLOW"}, {"direction", "IN_OUT"}, {"ipProtocol", "IPV4"}};
    }

    std::unique_ptr<SimProcess> m_sim;
};

// Every refusal in the published Error form: minorErrorCode, message, stackTrace.
void expectPublishedError(const HttpReply& r, const std::string& what) {
    // Validates the answer against the published "Error" schema at version 37.1 in the answer
    // direction. Each finding becomes a separate failure labelled with the case.
    const auto findings = apidef::Definition::published().checkBody(apidef::Json::parse(r.body), "Error", "37.1",
                                                                    apidef::Direction::Answer);
    for (const auto& f : findings) ADD_FAILURE() << what << ": " << f.text();
    // The published Error form is checked to carry no majorErrorCode member.
    EXPECT_FALSE(json::parse(r.body).contains("majorErrorCode")) << what;
}

TEST_F(SimPublishedTest, RefusesWhatThePublishedDefinitionDoesNotAllow) {
    Session s(*m_sim);
    // A second login declaring 36.0, used to send a member that this version does not yet have.
    Session older(*m_sim, "36.0");
    // A rule and a NAT rule to update.
    ASSERT_EQ(s.write("PUT", kApi + "/edgeGateways/" + kEdge + "/firewall/rules",
                      {{"userDefinedRules", json::array({userRule("web")})}}),
              "success");
    ASSERT_EQ(s.write("POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules", natRule("dnat-web")), "success");
    const json doc = firewallRules(s);
    const json rule = doc.at("userDefinedRules").at(0);
    // A new firewall rule starts at version 0, so the stale cases send 7 and 3, which cannot be
    // current.
    ASSERT_EQ(rule.at("version").at("version"), 0);
    const json nat = natRules(s).at(0);
    const std::string natPath = kApi + "/edgeGateways/" + kEdge + "/nat/rules/" + nat.at("id").get<std::string>();
    const std::string rulesPath = kApi + "/edgeGateways/" + kEdge + "/firewall/rules";
    // without() and with() take their object by value, so doc, rule and nat stay unchanged for
    // every later case and for the final comparison.
    auto docWith = [&](const json& r) { return json{{"userDefinedRules", json::array({r})}}; };
    auto without = [](json object, const std::string& key) {
        object.erase(key);
        return object;
    };
    auto with = [](json object, const std::string& key, const json& value) {
        object[key] = value;
        return object;
    };

    struct Case {
        const char* name;
        const Session* session;
        std::string method, path;
        json body;  // null: none
        long status;
        std::string minor;
        std::string named;  // in the message
    };
    const Case cases[] = {
        {"page size above the published maximum", &s, "GET", kApi + "/orgVdcNetworks?pageSize=64", nullptr, 400,
         "BAD_REQUEST", "pageSize"},
        {"page size within it", &s, "GET", kApi + "/orgVdcNetworks?pageSize=32", nullptr, 200, "", ""},
        {"unpublished method", &s, "GET", kApi + "/firewallGroups", nullptr, 405, "METHOD_NOT_ALLOWED",
         "/1.0.0/firewallGroups"},
        {"unknown path", &s, "GET", kApi + "/edgeGateways/" + kEdge + "/nothing", nullptr, 404, "NOT_FOUND", "nothing"},
        {"member of the wrong type", &s, "POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules",
         with(natRule("typed"), "enabled", "yes"), 400, "BAD_REQUEST", "enabled"},
        {"value outside the enum", &s, "POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules",
         with(natRule("matched"), "firewallMatch", "MATCH_EVERYTHING"), 400, "BAD_REQUEST", "firewallMatch"},
        {"missing required member", &s, "POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules",
         without(natRule("half"), "internalAddresses"), 400, "BAD_REQUEST", "internalAddresses"},
        {"unknown member", &s, "PUT", rulesPath, docWith(with(rule, "sourceFirewallGroupsExcluded", false)), 400,
         "BAD_REQUEST", "userDefinedRules[0].sourceFirewallGroupsExcluded"},
        {"member newer than the declared version", &older, "POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules",
         with(natRule("applied"), "appliedTo", {{"id", "urn:vcloud:vdc:1"}}), 400, "BAD_REQUEST", "appliedTo"},
        {"the same member at its version", &s, "POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules",
         with(natRule("applied"), "appliedTo", nullptr), 202, "", ""},
        {"firewall rule update without version", &s, "PUT", rulesPath, docWith(without(rule, "version")), 400,
         "BAD_REQUEST", "version"},
        {"firewall rule update with a stale version", &s, "PUT", rulesPath,
         docWith(with(rule, "version", {{"version", 7}})), 400, "BAD_REQUEST", "changed by someone else"},
        {"NAT rule update without version", &s, "PUT", natPath, without(nat, "version"), 400, "BAD_REQUEST", "version"},
        {"NAT rule update with a stale version", &s, "PUT", natPath, with(nat, "version", {{"version", 3}}), 400,
         "BAD_REQUEST", "changed by someone else"},
        {"NAT rule update of an unknown rule", &s, "PUT", kApi + "/edgeGateways/" + kEdge + "/nat/rules/nothing", nat,
         403, "ACCESS_TO_RESOURCE_IS_FORBIDDEN", "nothing"},
    };
    // For each refusal (status 400 or higher), the answer must be in the published Error form,
    // carry the expected minorErrorCode and name the offending member or path in its message.
    // Accepted cases skip these checks.
    for (const auto& c : cases) {
        // A null case body is sent as an empty string, so the GET cases carry no body.
        auto r = c.session->call(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        if (c.status < 400) continue;
        expectPublishedError(r, c.name);
        const json e = json::parse(r.body);
        EXPECT_EQ(e.value("minorErrorCode", ""), c.minor) << c.name;
        EXPECT_NE(e.value("message", "").find(c.named), std::string::npos) << c.name << ": " << e.value("message", "");
    }
    // The 405 answer lists the allowed methods in its Allow header, and POST is the only one for
    // firewallGroups.
    EXPECT_EQ(s.call("GET", kApi + "/firewallGroups").header("allow"), "POST");
    // Nothing refused was changed.
    EXPECT_EQ(firewallRules(s).at("userDefinedRules"), doc.at("userDefinedRules"));
}

// An update must send each rule's current version. The server raises the version only where
// content changed, and drops members that are read-only.
TEST_F(SimPublishedTest, UpdatesWithTheCurrentVersionRaiseIt) {
    Session s(*m_sim);
    const std::string rulesPath = kApi + "/edgeGateways/" + kEdge + "/firewall/rules";
    ASSERT_EQ(s.write("PUT", rulesPath, {{"userDefinedRules", json::array({userRule("a"), userRule("b")})}}),
              "success");
    json doc = firewallRules(s);
    // "a" changes, "b" is sent as it was: only "a" gets a new version. Read-only members of
    // the write (system rules, status) are ignored.
    doc["userDefinedRules"][0]["description"] = "changed";
    // systemRules and status are read-only. The PUT still succeeds, but neither value is stored.
    doc["systemRules"] = json::array({userRule("sneaked in")});
    doc["status"] = "PENDING";
    ASSERT_EQ(s.write("PUT", rulesPath, doc), "success");
    json after = firewallRules(s);
    // Only "a" had a changed description, so only "a" moved from 0 to 1, while "b" stayed at 0.
    EXPECT_EQ(after.at("userDefinedRules")[0].at("version").at("version"), 1);
    EXPECT_EQ(after.at("userDefinedRules")[1].at("version").at("version"), 0);
    EXPECT_EQ(after.at("systemRules"), json::array());
    EXPECT_FALSE(after.contains("status"));
    // The version read before the change is stale now.
    EXPECT_NE(s.write("PUT", rulesPath, doc).rfind("400 ", 0), std::string::npos);

    ASSERT_EQ(s.write("POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules", natRule("dnat")), "success");
    json nat = natRules(s).at(0);
    const std::string natPath = kApi + "/edgeGateways/" + kEdge + "/nat/rules/" + nat.at("id").get<std::string>();
    nat["internalAddresses"] = "10.0.0.6";
    // systemRule is read-only: the update succeeds and the stored rule keeps false.
    nat["systemRule"] = true;
    ASSERT_EQ(s.write("PUT", natPath, nat), "success");
    const json updated = s.get(natPath);
    EXPECT_EQ(updated.at("internalAddresses"), "10.0.0.6");
    EXPECT_EQ(updated.at("version").at("version"), 1);
    EXPECT_EQ(updated.at("systemRule"), false);
    // nat still holds version 0 after the update raised it to 1, so the second PUT is refused as
    // stale.
    EXPECT_NE(s.write("PUT", natPath, nat).rfind("400 ", 0), std::string::npos);
}

// Answers include only the members that exist at the session's declared version. The member stays
// stored and is only left out for older sessions.
TEST_F(SimPublishedTest, AnswersCarryTheMembersOfTheDeclaredVersion) {
    Session s(*m_sim);
    json commented = userRule("commented");
    commented["comments"] = "added in 36.2";
    ASSERT_EQ(s.write("PUT", kApi + "/edgeGateways/" + kEdge + "/firewall/rules",
                      {{"userDefinedRules", json::array({commented})}}),
              "success");
    EXPECT_EQ(firewallRules(s).at("userDefinedRules")[0].at("comments"), "added in 36.2");
    // Clearing the log here makes requests().back() right after constructing older its login
    // answer.
    m_sim->clearRequests();
    Session older(*m_sim, "36.0");
    // The session of 36.0 has no "site" (added in 37.1), its rules no "comments".
    const json login = json::parse(m_sim->requests().back().at("answer").at("body").get<std::string>());
    EXPECT_FALSE(login.contains("site")) << login;
    EXPECT_TRUE(login.contains("user")) << login;
    const json rule = firewallRules(older).at("userDefinedRules")[0];
    EXPECT_FALSE(rule.contains("comments")) << rule;
    EXPECT_EQ(rule.at("name"), "commented");
}

// ---- concurrentWrite -------------------------------------------------------------------

json rangeOf(const std::string& start, const std::string& end) {
    // One IP range, in the form the uplink and external network subnets use inside
    // ipRanges.values.
    return {{"startAddress", start}, {"endAddress", end}};
}

// Flattens every range of every subnet, in document order, so checks can compare whole range
// lists.
std::vector<json> rangesOf(const json& subnetHolder) {
    std::vector<json> out;
    for (const auto& subnet : subnetHolder.at("subnets").at("values")) {
        for (const auto& r : subnet.at("ipRanges").at("values")) out.push_back(r);
    }
    return out;
}

// The cases run in order on one simulator, so each starts from the state the previous one left. A
// concurrentWrite edit fires before the matched request, or after it when "when" is "after". The
// edit's target is given either by name or by URN.
TEST_F(SimPublishedTest, ConcurrentWritesChangeTheDestinationBeforeOrAfterARequest) {
    Session s(*m_sim);
    const std::string rulesPath = kApi + "/edgeGateways/" + kEdge + "/firewall/rules";
    const std::string providerPath = kApi + "/externalNetworks/" + kProvider;
    const std::string edgePath = kApi + "/edgeGateways/" + kEdge;
    // The NAT case below edits the rule named "dnat", so it must exist before the cases run.
    ASSERT_EQ(s.write("POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules", natRule("dnat")), "success");
    const json provider = s.get(providerPath);
    const json edge = s.get(edgePath);
    // widerProvider is the provider as first read plus the range 40-41 in its first subnet, which
    // is what the partial-removal case sends.
    json widerProvider = provider;
    widerProvider["subnets"]["values"][0]["ipRanges"]["values"].push_back(rangeOf("203.0.113.40", "203.0.113.41"));

    struct Case {
        const char* name;
        json rule;                    // the fault rule
        std::string method, path;     // the matched request
        json body;                    // its body (null: none)
        std::string expected;         // its outcome: task status or "<status> ..." prefix
        std::function<void()> check;  // the state afterwards
    };
    const std::vector<Case> cases = {
        {"a rule appended before the document is read",
         {{"path", "/firewall/rules$"},
          {"method", "GET"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"edit", {{"firewallRules", "edge-gateway"}, {"appendRule", userRule("portal-rule")}}}},
         "GET",
         rulesPath,
         nullptr,
         "200",
         [&] {
             // The edit ran before the GET, so the rule appears in the read at once, with an id
             // and version 0 given by the simulator.
             const json rules = firewallRules(s).at("userDefinedRules");
             ASSERT_EQ(rules.size(), 1u);
             EXPECT_EQ(rules[0].at("name"), "portal-rule");
             EXPECT_FALSE(rules[0].value("id", "").empty());
             EXPECT_EQ(rules[0].at("version").at("version"), 0);
         }},
        {"a rule appended after the document's task succeeded",
         {{"path", "/firewall/rules$"},
          {"method", "PUT"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"when", "after"},
          {"edit", {{"firewallRules", kEdge}, {"appendRule", userRule("late-rule")}}}},
         "PUT",
         rulesPath,
         json{{"userDefinedRules", json::array({userRule("mine")})}},
         "success",
         [&] {
             const json rules = firewallRules(s).at("userDefinedRules");
             ASSERT_EQ(rules.size(), 2u);
             EXPECT_EQ(rules[0].at("name"), "mine");
             EXPECT_EQ(rules[1].at("name"), "late-rule");
             // The document changed as a whole: the rule already there moved on a version.
             EXPECT_EQ(rules[0].at("version").at("version"), 1);
             EXPECT_EQ(rules[1].at("version").at("version"), 0);
         }},
        {"a NAT rule changed before its update makes the update stale",
         {{"path", "/nat/rules/"},
          {"method", "PUT"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"edit", {{"natRule", {{"edge", "edge-gateway"}, {"name", "dnat"}}}, {"set", {{"description", "portal"}}}}}},
         "PUT",
         "",
         nullptr,
         "400",
         [&] {
             // The edit set the description and raised the version to 1, which made the update's
             // version stale and produced the 400.
             const json rule = natRules(s).at(0);
             EXPECT_EQ(rule.at("description"), "portal");
             EXPECT_EQ(rule.at("version").at("version"), 1);
         }},
        {"a range added to the provider gateway before it is read",
         {{"path", "^/cloudapi/1\\.0\\.0/externalNetworks/"},
          {"method", "GET"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"edit", {{"externalNetwork", "provider-1"}, {"addRange", rangeOf("203.0.113.30", "203.0.113.31")}}}},
         "GET",
         providerPath,
         nullptr,
         "200",
         [&] { EXPECT_EQ(rangesOf(s.get(providerPath)).back(), rangeOf("203.0.113.30", "203.0.113.31")); }},
        {"a range removed from the provider gateway after its update (part of a range)",
         {{"path", "^/cloudapi/1\\.0\\.0/externalNetworks/"},
          {"method", "PUT"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"when", "after"},
          {"edit", {{"externalNetwork", kProvider}, {"removeRange", rangeOf("203.0.113.15", "203.0.113.16")}}}},
         "PUT",
         providerPath,
         widerProvider,
         "200",
         [&] {
             // The update set 10-20 and 40-41; the other writer took 15-16 out of the first.
             EXPECT_EQ(rangesOf(s.get(providerPath)), (std::vector<json>{rangeOf("203.0.113.10", "203.0.113.14"),
                                                                         rangeOf("203.0.113.17", "203.0.113.20"),
                                                                         rangeOf("203.0.113.40", "203.0.113.41")}));
         }},
        {"the provider gateway put back after its update",
         {{"path", "^/cloudapi/1\\.0\\.0/externalNetworks/"},
          {"method", "PUT"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"when", "after"},
          {"edit", {{"externalNetwork", "provider-1"}, {"revert", true}}}},
         "PUT",
         providerPath,
         provider,
         "200",
         [&] {
             // As it stood before the update, which had set the single range 10-20.
             EXPECT_EQ(rangesOf(s.get(providerPath)).size(), 3u);
         }},
        {"a range added to the edge gateway's uplink before its update",
         {{"path", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$"},
          {"method", "PUT"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"edit", {{"edgeGateway", "edge-gateway"}, {"addRange", rangeOf("203.0.113.13", "203.0.113.13")}}}},
         "PUT",
         edgePath,
         edge,
         "200",
         [&] {
             // The update replaced the uplinks with what it sent: the range is gone again.
             EXPECT_EQ(rangesOf(s.get(edgePath).at("edgeGatewayUplinks")[0]).size(), 1u);
         }},
        {"a range removed from the edge gateway before it is read",
         {{"path", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$"},
          {"method", "GET"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"edit", {{"edgeGateway", kEdge}, {"removeRange", rangeOf("203.0.113.12", "203.0.113.12")}}}},
         "GET",
         edgePath,
         nullptr,
         "200",
         [&] {
             // The edit removed .12 before this read, so 10-11 remains and totalIpCount is
             // recounted as 2.
             const json uplink = s.get(edgePath).at("edgeGatewayUplinks")[0];
             EXPECT_EQ(rangesOf(uplink), std::vector<json>{rangeOf("203.0.113.10", "203.0.113.11")});
             EXPECT_EQ(uplink.at("subnets").at("values")[0].at("totalIpCount"), 2);
         }},
        {"the edge gateway put back after its update",
         {{"path", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$"},
          {"method", "PUT"},
          {"nth", 1},
          {"action", "concurrentWrite"},
          {"when", "after"},
          {"edit", {{"edgeGateway", kEdge}, {"revert", true}}}},
         "PUT",
         edgePath,
         edge,
         "200",
         [&] {
             // The revert restores the state just before this PUT, which is what the previous case
             // left (10-11), not the first-read edge that the PUT sent.
             EXPECT_EQ(rangesOf(s.get(edgePath).at("edgeGatewayUplinks")[0]),
                       std::vector<json>{rangeOf("203.0.113.10", "203.0.113.11")});
         }},
    };
    // SCOPED_TRACE labels every failure, including those inside check(), with the case name.
    // clearFaults makes each rule the only one active.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->clearFaults();
        m_sim->addFault(c.rule);
        std::string path = c.path;
        json body = c.body;
        // The NAT rule is read just before the write, so the update carries the current version;
        // the "before" edit then makes that version stale.
        if (path.empty()) {  // the NAT rule, as read now
            body = natRules(s).at(0);
            path = kApi + "/edgeGateways/" + kEdge + "/nat/rules/" + body.at("id").get<std::string>();
        }
        std::string outcome;
        if (c.method == "GET") {
            outcome = std::to_string(s.call("GET", path).status);
        } else {
            outcome = s.write(c.method, path, body);
        }
        // Only the prefix is compared: "200" is a GET status, "success" a task status, and "400"
        // matches "400 <body>".
        EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << outcome;
        c.check();
    }
    m_sim->clearFaults();
    // A rule names an edit the simulator can make, on something that exists.
    const json bad[] = {
        {{"path", "x"}, {"action", "concurrentWrite"}},
        {{"path", "x"},
         {"action", "concurrentWrite"},
         {"edit", {{"firewallRules", "no-such-edge"}, {"appendRule", json::object()}}}},
        {{"path", "x"}, {"action", "concurrentWrite"}, {"edit", {{"firewallRules", kEdge}}}},
        {{"path", "x"},
         {"action", "concurrentWrite"},
         {"edit", {{"natRule", {{"edge", "no-such-edge"}, {"name", "dnat"}}}, {"set", json::object()}}}},
        {{"path", "x"},
         {"action", "concurrentWrite"},
         {"edit", {{"natRule", {{"edge", kEdge}, {"name", "dnat"}}}, {"set", {{"enabled", "yes"}}}}}},
        {{"path", "x"},
         {"action", "concurrentWrite"},
         {"edit", {{"firewallRules", kEdge}, {"appendRule", {{"name", "r"}, {"actionValue", "ACCEPT"}}}}}},
        {{"path", "x"}, {"action", "concurrentWrite"}, {"edit", {{"externalNetwork", "provider-1"}}}},
        {{"path", "x"},
         {"action", "concurrentWrite"},
         {"when", "later"},
         {"edit", {{"externalNetwork", "provider-1"}, {"revert", true}}}},
        {{"path", "x"},
         {"action", "concurrentWrite"},
         {"edit", {{"edgeGateway", kEdge}, {"addRange", {{"startAddress", "x"}}}}}},
    };
    // Every rule in bad is refused by addFault with runtime_error before any request is sent: a
    // missing edit, an unknown edge, an edit that changes nothing, a wrongly typed or out-of-enum
    // value, an unknown "when", or a range with a bad address.
    for (const json& rule : bad) EXPECT_THROW(m_sim->addFault(rule), std::runtime_error) << rule.dump();
    // A NAT rule that a run is yet to create may be named; when it is still missing as the
    // edit fires, the logged request says so.
    m_sim->addFault({{"path", "/firewall/rules$"},
                     {"method", "GET"},
                     {"nth", 1},
                     {"action", "concurrentWrite"},
                     {"edit", {{"natRule", {{"edge", kEdge}, {"name", "not-yet"}}}, {"set", {{"enabled", false}}}}}});
    // The request still succeeds even though the edit could not find "not-yet". Its log entry
    // carries a faultError that names the rule.
    EXPECT_EQ(s.call("GET", rulesPath).status, 200);
    EXPECT_NE(m_sim->requests().back().value("faultError", "").find("not-yet"), std::string::npos);
}

// ---- the request log -------------------------------------------------------------------

TEST_F(SimPublishedTest, TheLogKeepsEachAnswerAsSent) {
    Session s(*m_sim);
    // The log is cleared after login, so entry i lines up with reply i below.
    m_sim->clearRequests();
    // Adds a space to the first externalNetworks answer, to show that the log keeps the body as
    // altered by the fault.
    m_sim->addFault(
        {{"path", "^/cloudapi/1\\.0\\.0/externalNetworks$"}, {"nth", 1}, {"action", "appendBody"}, {"text", " "}});
    const auto page = s.call("GET", kApi + "/externalNetworks");
    const auto refused = s.call("GET", kApi + "/firewallGroups");
    const auto created = s.call("POST", kApi + "/edgeGateways/" + kEdge + "/nat/rules", natRule("logged").dump());
    const std::vector<const HttpReply*> replies{&page, &refused, &created};
    const json logged = m_sim->requests();
    // The log holds one entry per request in send order. Both answer.status and the top-level
    // status equal what the client received, and answer.body equals the body the client received,
    // including the appended space.
    ASSERT_EQ(logged.size(), replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(logged[i].at("answer").at("status"), replies[i]->status) << i;
        EXPECT_EQ(logged[i].at("answer").at("body"), replies[i]->body) << i;
        EXPECT_EQ(logged[i].at("status"), replies[i]->status) << i;
    }
    EXPECT_EQ(page.body.back(), ' ');
    // A drop fault closes the connection without an answer: the client sees a curl error and the
    // log entry's answer is null.
    m_sim->addFault({{"path", "^/cloudapi/1\\.0\\.0/orgVdcNetworks$"}, {"nth", 1}, {"action", "drop"}});
    EXPECT_NE(s.call("GET", kApi + "/orgVdcNetworks").curlCode, 0);
    EXPECT_TRUE(m_sim->requests().back().at("answer").is_null()) << "a dropped connection had no answer";
}

}  // namespace
}  // namespace gw::test
