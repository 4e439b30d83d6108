// The demo fixture holds together: the service account from the password manager logs in to
// both environments, every rule refers to objects that exist, and the destination can take
// over the source's public addresses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "capture.h"
#include "https_client.h"
#include "sim_process.h"

namespace gw::test {
namespace {

using nlohmann::json;

// Each byte becomes two lowercase hex digits, high nibble first, so 0xA7 gives "a7" and a 32-byte
// SHA-256 digest becomes 64 characters.
std::string hex(const unsigned char* data, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += "0123456789abcdef"[data[i] >> 4];
        out += "0123456789abcdef"[data[i] & 15];
    }
    return out;
}

std::string base64(const std::string& text) {
    // The buffer holds four characters per started group of three input bytes, plus one for the
    // NUL that EVP_EncodeBlock writes; 5 input bytes give 4*2+1 = 9.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // EVP_EncodeBlock returns the length without the NUL, so the resize drops it, leaving 8
    // characters in the 5-byte example.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

uint32_t ipv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) throw std::runtime_error("not an IPv4 address: " + text);
    return ntohl(a.s_addr);
}

class DemoFixture : public ::testing::Test {
protected:
    // Parses the fixture once for the expectations and starts one simulator from the same file;
    // both are shared by every test in the suite and deleted in TearDownTestSuite, which owns the
    // pointer released from fromFile's result.
    static void SetUpTestSuite() {
        std::ifstream in(sourceDir() + "/sim/fixtures/demo.json");
        s_fixture = new json(json::parse(in));
        s_sim = SimProcess::fromFile(sourceDir() + "/sim/fixtures/demo.json").release();
    }
    static void TearDownTestSuite() {
        delete s_sim;
        delete s_fixture;
    }

    // A signed GET of the password manager.
    static json tpm(const std::string& endpoint) {
        // The request hash is an HMAC-SHA256 keyed with the fixture's private key over "api/v5",
        // the endpoint and the current Unix time in seconds; the same timestamp goes in its own
        // header. Any status but 200 throws, so callers only ever get a parsed body.
        const auto& pm = s_fixture->at("passwordManager");
        const std::string key = pm.at("privateKey");
        const std::string ts = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        const std::string message = "api/v5" + endpoint + ts;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &n);
        auto r = fetch("GET", s_sim->passwordManagerUrl() + "index.php/api/v5" + endpoint,
                       {"X-Public-Key: " + pm.at("publicKey").get<std::string>(), "X-Request-Timestamp: " + ts,
                        "X-Request-Hash: " + hex(digest, n)},
                       s_sim->caFile());
        if (r.status != 200) throw std::runtime_error("password manager answered " + std::to_string(r.status));
        return json::parse(r.body);
    }

    // Linear search by name returning a copy of the first match; an unknown name throws.
    static json environment(const std::string& name) {
        for (const auto& e : s_fixture->at("environments")) {
            if (e.at("name") == name) return e;
        }
        throw std::runtime_error("no environment " + name);
    }

    static SimProcess* s_sim;
    static json* s_fixture;
};

SimProcess* DemoFixture::s_sim = nullptr;
json* DemoFixture::s_fixture = nullptr;

TEST_F(DemoFixture, ServiceAccountLogsInToBothEnvironments) {
    // The search must find exactly one entry, whose id then fetches the detail holding username
    // and password.
    json found = tpm("/passwords/search/any:zedudu-duviziri.json");
    ASSERT_EQ(found.size(), 1u);
    json detail = tpm("/passwords/" + std::to_string(found[0].at("id").get<long long>()) + ".json");
    // Sent Base64-encoded as HTTP Basic authentication in the form username@System:password, with
    // each environment's own API version in the Accept header.
    const std::string credentials =
        detail.at("username").get<std::string>() + "@System:" + detail.at("password").get<std::string>();
    for (const auto& [env, version] : {std::pair{"de-1", "36.0"}, std::pair{"de-5", "37.1"}}) {
        auto r = fetch(
            "POST", s_sim->environmentUrl(env) + "/cloudapi/1.0.0/sessions/provider",
            {"Authorization: Basic " + base64(credentials), std::string("Accept: application/json;version=") + version},
            s_sim->caFile(), "");
        EXPECT_EQ(r.status, 200) << env;
    }
}

TEST_F(DemoFixture, SourceRulesReferToExistingObjects) {
    // The second organisation's first VDC; its IP set object ids and network ids are what every
    // rule reference is checked against.
    const json vdc = environment("de-1").at("orgs").at(1).at("vdcs").at(0);
    std::set<std::string> ipSets, networks;
    for (const auto& s : vdc.at("ipSets")) ipSets.insert(s.at("objectId"));
    for (const auto& n : vdc.at("networks")) networks.insert(n.at("id"));
    const json edge = vdc.at("edgeGateways").at(0);
    const json& rules = edge.at("nsxvFirewall");
    EXPECT_GE(rules.size(), 35u);
    std::set<std::string> actions, protocols;
    int disabled = 0, logged = 0, vms = 0, vnics = 0;
    for (const auto& rule : rules) {
        actions.insert(rule.at("action"));
        disabled += rule.at("enabled") == false;
        logged += rule.at("loggingEnabled") == true;
        for (const char* side : {"source", "destination"}) {
            const json& t = rule.at(side);
            vnics += t.contains("vnicGroupId");
            // A side without groupingObjectId counts as an empty list. rfind at position 0 is a
            // prefix test: IP sets and networks must exist in this VDC, and any other id must be a
            // VM URN, counted in vms.
            for (const auto& id : t.value("groupingObjectId", json::array())) {
                const std::string s = id;
                if (s.rfind("ipset-", 0) == 0) {
                    EXPECT_TRUE(ipSets.count(s)) << rule.at("name") << " " << s;
                    EXPECT_NE(s, "ipset-7") << "the system IP set is never referenced";
                } else if (s.rfind("urn:vcloud:network:", 0) == 0) {
                    EXPECT_TRUE(networks.count(s)) << rule.at("name") << " " << s;
                } else {
                    EXPECT_EQ(s.rfind("urn:vcloud:vm:", 0), 0u) << s;
                    ++vms;
                }
            }
        }
        // Every non-ICMP service must name both a port and a source port.
        for (const auto& service : rule.at("application").at("service")) {
            protocols.insert(service.at("protocol"));
            if (service.at("protocol") != "icmp") {
                EXPECT_FALSE(service.at("port").empty()) << rule.at("name");
                EXPECT_FALSE(service.at("sourcePort").empty()) << rule.at("name");
            }
        }
    }
    // The fixture must cover each variant at least once: both actions, all four protocols, a
    // disabled rule, a logged rule, a VM reference and a vNIC group reference.
    EXPECT_EQ(actions, (std::set<std::string>{"accept", "deny"}));
    EXPECT_EQ(protocols, (std::set<std::string>{"any", "icmp", "tcp", "udp"}));
    EXPECT_GT(disabled, 0);
    EXPECT_GT(logged, 0);
    EXPECT_GT(vms, 0);
    EXPECT_GT(vnics, 0);
    const json& nat = edge.at("nsxvNat");
    EXPECT_GE(nat.size(), 12u);
    int ranges = 0;
    // A rule counts as a range when its original address contains '-'; exactly one NAT rule may.
    for (const auto& r : nat) ranges += r.at("originalAddress").get<std::string>().find('-') != std::string::npos;
    EXPECT_EQ(ranges, 1);
}

TEST_F(DemoFixture, DestinationCanTakeTheSourcePublicAddresses) {
    const json source = environment("de-1").at("orgs").at(1);
    const json dest = environment("de-5").at("orgs").at(1);
    // The destination organisation must share the source's name and have an "edge-gateway" with
    // two uplinks and a "default-network".
    EXPECT_EQ(source.at("name"), dest.at("name"));
    const json destVdc = dest.at("vdcs").at(0);
    const json edge = destVdc.at("edgeGateways").at(0).at("gateway");
    EXPECT_EQ(edge.at("name"), "edge-gateway");
    EXPECT_EQ(edge.at("edgeGatewayUplinks").size(), 2u);
    bool defaultNetwork = false;
    for (const auto& n : destVdc.at("networks")) defaultNetwork |= n.at("name") == "default-network";
    EXPECT_TRUE(defaultNetwork);

    const json srcEdge = source.at("vdcs").at(0).at("edgeGateways").at(0).at("gateway");
    std::vector<std::pair<uint32_t, int>> subnets;
    const json destEnvironment = environment("de-5");
    for (const auto& net : destEnvironment.at("externalNetworks")) {
        for (const auto& s : net.at("subnets").at("values"))
            subnets.emplace_back(ipv4(s.at("gateway")), s.at("prefixLength").get<int>());
    }
    int addresses = 0;
    for (const auto& uplink : srcEdge.at("edgeGatewayUplinks")) {
        for (const auto& s : uplink.at("subnets").at("values")) {
            for (const auto& r : s.at("ipRanges").at("values")) {
                for (uint32_t a = ipv4(r.at("startAddress")); a <= ipv4(r.at("endAddress")); ++a, ++addresses) {
                    bool inside = false;
                    for (const auto& [gw, len] : subnets) inside |= ((a ^ gw) >> (32 - len)) == 0;
                    EXPECT_TRUE(inside) << a;
                }
            }
        }
    }
    // More than three addresses must have been checked, so a nearly empty range list cannot pass.
    EXPECT_GT(addresses, 3);
}

}  // namespace
}  // namespace gw::test
