/*
 * Describes three simulator environments as JSON, starts one shared simulator process from them,
 * and gives the Client suites helpers to build clients, log in, filter the request log and clean
 * captured log output. The first call to sim() builds the source, destination and strict
 * environments and starts the process. simOptions() takes that process's CA file, and newClient()
 * and loggedIn() point a Client at an environment's URL. The process, its request log and its
 * settings are shared by every test in the executable, so SimTest::SetUp resets faults, settings
 * and the log before each test.
 */
#pragma once
// One gatewright-sim for the Client suites: a source (NSX-V) environment, a destination
// (NSX-T) environment and one that accepts only version 37.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture.h"
#include "config/environments.h"
#include "sim_process.h"
#include "vcd/client.h"

namespace gw::vcd::testing {

using nlohmann::json;

// Every environment uses this admin user and password, and loggedIn() sends them.
inline const char* const kUser = "svc-gatewright";
inline const char* const kPassword = "vcd-pass";

// Source side.
inline const char* const kSrcVdc = "urn:vcloud:vdc:22222222-2222-4222-8222-222222222222";
// The source edge that carries the NSX-V firewall rules, NAT rules and the routed network
// "app-net".
inline const char* const kSrcEdge = "urn:vcloud:gateway:33333333-3333-4333-8333-333333333333";
// A source edge in the same VDC with no firewall, NAT or network attached.
inline const char* const kSrcBareEdge = "urn:vcloud:gateway:33333333-3333-4333-8333-444444444444";
// Destination side.
inline const char* const kDstOrg = "urn:vcloud:org:55555555-5555-4555-8555-555555555555";
inline const char* const kDstVdc = "urn:vcloud:vdc:66666666-6666-4666-8666-666666666666";
inline const char* const kDstEdge = "urn:vcloud:gateway:77777777-7777-4777-8777-777777777777";
// Id of the destination external network "provider-1", whose name matches the main edge's uplink
// name.
inline const char* const kProvider = "urn:vcloud:network:44444444-4444-4444-8444-444444444444";
// Holds a comma, a semicolon, parentheses and a backslash, so a lookup by this VDC name must carry
// those characters through unchanged.
inline const char* const kOddVdcName = "a,b;c(d)\\e";
// A name the filter syntax reads as a pattern: at the service it selects "shared-name" too.
inline const char* const kWildcardVdcName = "shared-*";
// SetUp sets the page size to 128, so listing these 300 NAT rules takes three pages: 128 + 128 +
// 44.
inline constexpr int kNatRules = 300;
// One destination edge is built for each size, holding that many firewall groups. Against a page
// size of 128 this covers no items, one item, exactly one full page, one item past a page, and
// three pages.
inline const int kPagingSizes[] = {0, 1, 128, 129, 300};

// The number is zero-padded to 12 digits, so n = 129 ends in "-000000000129". The 43-character
// prefix plus 12 digits fits well within the 80-byte buffer.
inline std::string pagingEdgeId(int n) {
    char id[80];
    std::snprintf(id, sizeof id, "urn:vcloud:gateway:aaaaaaaa-0000-4000-8000-%012d", n);
    return id;
}

// Nests the fields under "gateway" so callers can add per-edge keys such as "nsxvFirewall" or
// "natRules" beside it. The "id" key is left out when id is empty.
inline json edge(const std::string& name, const std::string& id = "") {
    json gateway = {{"name", name}};
    if (!id.empty()) gateway["id"] = id;
    return {{"gateway", gateway}};
}

// Every rule built here is the same accept rule from any address to "ipset-1" on TCP 443; only the
// name differs.
inline json nsxvRule(const std::string& name) {
    json service = {{"protocol", "tcp"}, {"port", json::array({"443"})}, {"sourcePort", json::array({"any"})}};
    return {{"name", name},
            {"action", "accept"},
            {"source", {{"exclude", false}, {"ipAddress", json::array({"any"})}}},
            {"destination", {{"exclude", false}, {"groupingObjectId", json::array({"ipset-1"})}}},
            {"application", {{"service", json::array({service})}}}};
}

// {"values": [one subnet with one range]}
inline json subnets(const std::string& gateway, const std::string& first, const std::string& last) {
    json range = {{"startAddress", first}, {"endAddress", last}};
    // The prefix length is always 24, whatever addresses are passed.
    json subnet = {{"gateway", gateway}, {"prefixLength", 24}, {"ipRanges", {{"values", json::array({range})}}}};
    return {{"values", json::array({subnet})}};
}

// Returns an array with a single port entry that lists one destination port.
inline json ports(const std::string& protocol, const std::string& port) {
    return json::array({{{"protocol", protocol}, {"destinationPorts", json::array({port})}}});
}

// Source environment with NSX-V backing that offers API versions 35.0, 36.0 and 37.1.
inline json sourceEnvironment() {
    json edgeV = edge("edge-v", kSrcEdge);
    edgeV["nsxvFirewall"] = json::array({nsxvRule("allow-web"), nsxvRule("allow-mail"), nsxvRule("allow-dns")});
    json dnat = {{"action", "dnat"},       {"description", "web"}, {"originalAddress", "203.0.113.10"},
                 {"originalPort", "443"},  {"protocol", "tcp"},    {"translatedAddress", "10.0.1.10"},
                 {"translatedPort", "443"}};
    json snat = {{"action", "snat"}, {"originalAddress", "10.0.1.0/24"}, {"translatedAddress", "203.0.113.11"}};
    edgeV["nsxvNat"] = json::array({dnat, snat});
    // Two names differ only in letter case, and the lower-case one has an empty value.
    json ipSets = json::array({{{"name", "web-servers"}, {"value", "10.0.1.10,10.0.1.11"}},
                               {{"name", "sys-empty-ipset"}, {"value", ""}},
                               {{"name", "Sys-Empty-IPSet"}, {"value", "10.0.1.12"}}});
    // The network is tied to its edge by the router name "edge-v", not by id.
    json network = {{"name", "app-net"},
                    {"connection", {{"routerRef", {{"name", "edge-v"}}}}},
                    {"subnets", subnets("10.0.1.1", "10.0.1.10", "10.0.1.50")}};
    json vdcV = {{"name", "vdc-v"},
                 {"id", kSrcVdc},
                 {"ipSets", ipSets},
                 {"networks", json::array({network})},
                 {"edgeGateways", json::array({edgeV, edge("edge-bare", kSrcBareEdge)})}};
    json many = json::array();
    for (int i = 1; i <= 5; ++i) many.push_back({{"name", "many-" + std::to_string(i)}});
    // "system" and "Systems" differ only by case and a trailing letter. "Many" holds five VDCs
    // that have names but no ids.
    json orgs = json::array({{{"name", "system"}},
                             {{"name", "Systems"}},
                             {{"name", "Tenant"}, {"vdcs", json::array({vdcV})}},
                             {{"name", "Many"}, {"vdcs", many}}});
    return {{"name", "src"},
            {"backing", "NSXV"},
            {"admin", {{"user", kUser}, {"password", kPassword}}},
            {"apiVersions", {"35.0", "36.0", "37.1"}},
            {"orgs", orgs}};
}

// Destination environment; unlike the source it sets no "backing" or "apiVersions".
inline json destinationEnvironment() {
    json main = edge("edge-gateway", kDstEdge);
    main["gateway"]["serviceNetworkDefinition"] = "192.168.255.225/27";
    main["gateway"]["edgeClusterConfig"] = {{"primaryEdgeCluster", {{"edgeClusterRef", {{"name", "ec-1"}}}}}};
    json uplink = {{"uplinkName", "provider-1"}, {"subnets", subnets("203.0.113.1", "203.0.113.10", "203.0.113.12")}};
    // The uplink's primary IP is the first address of its range.
    uplink["subnets"]["values"][0]["primaryIp"] = "203.0.113.10";
    main["gateway"]["edgeGatewayUplinks"] = json::array({uplink});
    // A security group whose member refers to "default-network" by name.
    json staticGroup = {{"name", "existing-static"},
                        {"type", "SECURITY_GROUP"},
                        {"members", json::array({{{"name", "default-network"}}})}};
    main["firewallGroups"] = json::array({{{"name", "existing-set"}, {"ipAddresses", {"10.5.0.1"}}}, staticGroup});
    main["natRules"] = json::array();
    for (int i = 0; i < kNatRules; ++i) {
        main["natRules"].push_back({{"name", "nat-" + std::to_string(i)},
                                    {"ruleType", "DNAT"},
                                    {"type", "DNAT"},
                                    {"enabled", true},
                                    {"externalAddresses", "203.0.113.10"},
                                    {"internalAddresses", "10.0.0." + std::to_string(i % 250 + 1)}});
    }
    json paging = json::array();
    for (int n : kPagingSizes) {
        json e = edge("pg-" + std::to_string(n), pagingEdgeId(n));
        e["firewallGroups"] = json::array();
        // Group names encode the size and the index, for example pg129-0 through pg129-128, so
        // they are unique across edges.
        for (int i = 0; i < n; ++i) {
            e["firewallGroups"].push_back(
                {{"name", "pg" + std::to_string(n) + "-" + std::to_string(i)}, {"ipAddresses", {"10.9.0.1"}}});
        }
        paging.push_back(e);
    }
    json network = {{"name", "default-network"},
                    {"connection", {{"routerRef", {{"name", "edge-gateway"}}}}},
                    {"subnets", subnets("192.168.0.1", "192.168.0.10", "192.168.0.100")}};
    json vdcT = {{"name", "vdc-t"},
                 {"id", kDstVdc},
                 {"edgeGateways", json::array({main})},
                 {"networks", json::array({network})},
                 {"applicationPortProfiles",
                  json::array({{{"name", "tenant-web"}, {"applicationPorts", ports("TCP", "8080")}}})}};
    // VDCs built by this lambda have a name and edges but no id.
    auto vdc = [](const std::string& name, json edges) { return json{{"name", name}, {"edgeGateways", edges}}; };
    // "shared-name" also exists under org "Other". "dups" holds two edges named "twin" with
    // different ids. "empty" has no edges, and "paging" holds the edges sized by kPagingSizes.
    json vdcs = json::array(
        {vdcT, vdc("shared-name", json::array({edge("edge-a")})),
         vdc(kWildcardVdcName, json::array({edge("edge-star")})), vdc(kOddVdcName, json::array({edge("edge-odd")})),
         vdc("a", json::array({edge("edge-plain-a")})),
         vdc("dups", json::array({edge("twin", "urn:vcloud:gateway:dddddddd-0000-4000-8000-000000000001"),
                                  edge("twin", "urn:vcloud:gateway:dddddddd-0000-4000-8000-000000000002")})),
         vdc("empty", json::array()), vdc("paging", paging)});
    json tenant = {{"name", "Tenant"}, {"id", kDstOrg}, {"vdcs", vdcs}};
    json other = {{"name", "Other"}, {"vdcs", json::array({vdc("shared-name", json::array({edge("edge-b")}))})}};
    json provider = {
        {"name", "provider-1"}, {"id", kProvider}, {"subnets", subnets("203.0.113.1", "203.0.113.10", "203.0.113.20")}};
    // The provider subnet is marked enabled; the uplink subnet built above is not.
    provider["subnets"]["values"][0]["enabled"] = true;
    return {{"name", "dst"},
            {"admin", {{"user", kUser}, {"password", kPassword}}},
            {"externalNetworks", json::array({provider})},
            {"applicationPortProfiles", json::array({{{"name", "HTTPS"}, {"applicationPorts", ports("TCP", "443")}}})},
            {"orgs", json::array({tenant, other})}};
}

// Holds only the admin credentials and API version 37.1, with no orgs.
inline json strictEnvironment() {
    return {{"name", "strict"}, {"admin", {{"user", kUser}, {"password", kPassword}}}, {"apiVersions", {"37.1"}}};
}

// The simulator shared by every test of the executable.
inline test::SimProcess& sim() {
    // A function-local static is initialized once, on the first call, and C++11 makes that
    // initialization thread-safe. The process then lives until the program exits.
    static std::unique_ptr<test::SimProcess> s = test::SimProcess::fromJson(
        json{{"environments", {sourceEnvironment(), destinationEnvironment(), strictEnvironment()}}}.dump());
    return *s;
}

inline ClientOptions simOptions() {
    ClientOptions o;
    o.caFile = sim().caFile();
    // Both request and task waits are capped at 20 seconds.
    o.requestTimeout = std::chrono::seconds(20);
    o.taskTimeout = std::chrono::seconds(20);
    return o;
}

inline std::unique_ptr<Client> newClient(const std::string& env, const std::string& loginVersion,
                                         ClientOptions options = simOptions()) {
    return std::make_unique<Client>(sim().environmentUrl(env), loginVersion, std::move(options));
}

// A client of `env` that has logged in.
inline std::unique_ptr<Client> loggedIn(const std::string& env, const std::string& loginVersion,
                                        ClientOptions options = simOptions()) {
    auto client = newClient(env, loginVersion, std::move(options));
    // Passes the environment name as the third argument. A failed login throws, and gtest reports
    // the exception as a failure of the calling test.
    if (auto st = client->Authenticate(kUser, Secret(kPassword), env); !st) {
        throw std::runtime_error("login failed: " + st.error().message());
    }
    return client;
}

// The logged requests whose path begins with `prefix`.
inline std::vector<json> requestsTo(const std::string& prefix) {
    std::vector<json> out;
    for (const auto& r : sim().requests()) {
        // rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix matches every logged
        // request.
        if (r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
}

// The lines of captured output that hold "[LEVEL] text" (the time stamp left out).
inline std::vector<std::string> logLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < output.size()) {
        // A final line with no newline runs to the end of the output, and pos then steps past the
        // size, which ends the loop.
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        // Drop colour sequences and the time stamp "[...] ".
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Skips from ESC through the next 'm'. If no 'm' follows, the rest of the line is
            // dropped.
            if (line[i] == '\x1b') {
                while (i < line.size() && line[i] != 'm') ++i;
                continue;
            }
            plain += line[i];
        }
        const std::size_t stamp = plain.find("] ");
        // Strips only when the line starts with "[" and contains "] ", cutting at the first "] ".
        // For example, "[t] [INFO] done" becomes "[INFO] done".
        if (plain.rfind("[", 0) == 0 && stamp != std::string::npos) plain = plain.substr(stamp + 2);
        // Lines that end up empty, including blank ones, are left out.
        if (!plain.empty()) lines.push_back(plain);
    }
    return lines;
}

// Base of the Client suites: a clean simulator state and DEBUG logging.
class SimTest : public ::testing::Test {
protected:
    // Restores the defaults each test relies on: no injected faults, tasks that finish at once,
    // 128-item pages matching the kPagingSizes boundaries, status 200 for PUTs, and an empty
    // request log.
    void SetUp() override {
        sim().clearFaults();
        sim().setSettings({{"taskDurationMs", 0}, {"pageSize", 128}, {"putStatus", 200}});
        sim().clearRequests();
    }

    // As a member, this is initialized when the fixture is constructed, before SetUp runs, and
    // holds LOGLEVEL at DEBUG for the fixture's lifetime.
    test::ScopedEnv m_logLevel{"LOGLEVEL", "DEBUG"};
};

}  // namespace gw::vcd::testing
