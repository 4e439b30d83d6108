// gatewright-sim-fleet: writes a gatewright-sim fixture for a fleet of tenants.
//
//   gatewright-sim-fleet --orgs N [--firewall-rules N] [--ip-sets N] [--networks N] [--nat-rules N]
//                        [--task-ms N] [--admin-password TEXT] [--output FILE]
//
// Each organisation org-NNN has, in the legacy environment "legacy" (NSX-V), the VDC vdc-v-NNN
// with one edge gateway edge-v-NNN (its firewall rules, IP sets, routed networks and NAT rules in
// the given numbers), and in the active environment "active" (NSX-T), the VDC vdc-t-NNN with one
// empty edge gateway edge-t-NNN on the provider gateway. Every organisation has its own addresses:
// 10.I.0.0/16 inside, and the public subnet 100.(64 + I / 256).(I % 256).0/24. The password
// manager holds the service account (svc-fleet) under the programs' default search term; its
// API keys are random.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Options holds every setting of one run; main fills it from the command line, and the JSON
// builders only read it, so each count is final before any tenant is built.
struct Options {
    // The value -1 marks --orgs as not given, and main then stops with the usage text. The flag
    // itself accepts only 1 to kMaxOrgs, so the builders always see a positive count.
    int orgs = -1;
    int firewallRules = 20;
    int ipSets = 10;
    int networks = 4;
    int natRules = 10;
    int taskMs = 100;
    // Stays empty unless --admin-password sets it; main then fills it with 48 hex characters (24
    // random bytes). The same text goes into both environments' admin entries and the password
    // manager entry.
    std::string password;
    // Empty means the fixture goes to standard output instead of a file.
    std::string output;
    // The password manager's API key pair, random.
    std::string publicKey;
    std::string privateKey;
};

constexpr const char* kUsage =
    "usage: gatewright-sim-fleet --orgs N [--firewall-rules N] [--ip-sets N] [--networks N] [--nat-rules N]\n"
    "                            [--task-ms N] [--admin-password TEXT] [--output FILE]\n"
    "       gatewright-sim-fleet --help\n";

// These are the upper bounds main passes to number(). kMaxPerEdge applies to firewall rules, IP
// sets and NAT rules; networks and task time have their own bounds in main.
constexpr int kMaxOrgs = 4096;
constexpr int kMaxPerEdge = 100000;
constexpr int kPublicAddresses = 40;  // .10 .. .49 of each organisation's public subnet

// Formats one to three ints with printf rules into a 96-byte buffer; snprintf cuts off anything
// longer, so callers use only short formats. The three overloads differ only in argument count.
std::string fmt(const char* format, int a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

std::string fmt(const char* format, int a, int b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

std::string fmt(const char* format, int a, int b, int c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// A URN of kind `kind` whose UUID encodes the organisation and a serial.
std::string urn(const char* kind, int kindNo, int org, int serial) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "urn:vcloud:%s:f1ee%04x-%04x-4000-8000-%012x", kind, kindNo, org, serial);
    return buf;
}

// Returns three octets with no trailing dot. The second octet carries org / 256, so org 300 gives
// "100.65.44" (64 + 1, then 300 % 256 = 44), and kMaxOrgs 4096 reaches 100.80.0.
std::string publicSubnet(int org) { return fmt("100.%d.%d", 64 + org / 256, org % 256); }
// The index wraps through kPublicAddresses hosts, so i = 45 gives host .15. Many rules and NAT
// entries can therefore share one public address.
std::string publicAddress(int org, int i) {
    return publicSubnet(org) + "." + std::to_string(10 + i % kPublicAddresses);
}
// Every octet is taken modulo 256, so organisations 44 and 300 get the same inside addresses.
// Callers may pass large a or b without producing an invalid address.
std::string inside(int org, int a, int b) { return fmt("10.%d.%d.%d", org % 256, a % 256, b % 256); }

// Picks the kind of a rule side from (i + 0) % 4 for the source and (i + 1) % 4 for the
// destination, so the two sides of a rule always differ. The kinds are IP set, routed network,
// inside host and public host. If no IP sets exist, an IP-set slot falls through to a network; if
// no networks exist either, it falls through to an inside host. For example, with 10 sets and 4
// networks, rule 4 has source ipset-5 (1 + 4 % 10) and destination network serial 0 (4 % 4).
Json target(int org, int i, bool source, const Options& o) {
    Json groupingObjects = Json::array();
    Json addresses = Json::array();
    switch ((i + (source ? 0 : 1)) % 4) {
        case 0:
            if (o.ipSets > 0) {
                // Numbered from 1 to match the objectIds that legacyOrg gives its IP sets.
                groupingObjects.push_back(fmt("ipset-%d", 1 + i % o.ipSets));
                break;
            }
            [[fallthrough]];
        case 1:
            if (o.networks > 0) {
                // Serial i % networks matches the ids that legacyOrg gives its networks, which
                // start at 0.
                groupingObjects.push_back(urn("network", 1, org, i % o.networks));
                break;
            }
            [[fallthrough]];
        case 2:
            // The third octet is 200–219, which keeps these hosts apart from the IP-set values
            // (100+ and 150+) and from the network subnets (0–99) whenever those stay below 200.
            addresses.push_back(inside(org, 200 + i % 20, 1 + i % 200));
            break;
        default:
            addresses.push_back(publicAddress(org, i));
            break;
    }
    // Exactly one of the two lists holds one entry and the other is empty.
    return {{"exclude", false}, {"groupingObjectId", groupingObjects}, {"ipAddress", addresses}};
}

// Rule i % 10 == 0 gets ICMP with empty port lists, and i % 10 == 1 gets an empty service list.
// Every other rule gets one port, 8000 + i % 40, over UDP when i % 3 == 0 and TCP otherwise. For
// example, rule 12 gets UDP 8012 and rule 13 gets TCP 8013.
Json services(int i) {
    if (i % 10 == 0)
        return Json::array({{{"protocol", "icmp"}, {"port", Json::array()}, {"sourcePort", Json::array()}}});
    if (i % 10 == 1) return Json::array();
    return Json::array({{{"protocol", i % 3 == 0 ? "udp" : "tcp"},
                         {"port", {std::to_string(8000 + i % 40)}},
                         {"sourcePort", {"any"}}}});
}

// Builds one legacy tenant: the organisation, one VDC holding the IP sets and routed networks, and
// one edge gateway whose firewall and NAT lists refer to those objects. The number is zero-padded
// to three digits, so 7 becomes "007" and 1234 stays "1234".
Json legacyOrg(int org, const Options& o) {
    const std::string n = fmt("%03d", org);
    Json ipSets = Json::array();
    // Each set holds a /32 host and a second host. For example, set 3 holds 10.I.100.3/32 and
    // 10.I.150.3; set 250 moves to third octets 101 and 151 with last octet 0.
    for (int i = 1; i <= o.ipSets; ++i) {
        ipSets.push_back(
            {{"objectId", fmt("ipset-%d", i)},
             {"name", fmt("set-%d", i)},
             {"value", inside(org, 100 + i / 250, i % 250) + "/32," + inside(org, 150 + i / 250, i % 250)}});
    }
    Json networks = Json::array();
    // Network i is 10.(org % 256).(i % 100).0/24, with gateway .1 and pool .10–.200, attached by
    // name to this organisation's legacy edge gateway. main caps networks at 100, so the subnets
    // stay distinct.
    for (int i = 0; i < o.networks; ++i) {
        const std::string net = fmt("10.%d.%d", org % 256, i % 100);
        networks.push_back(
            {{"name", fmt("net-%d", i)},
             {"id", urn("network", 1, org, i)},
             {"networkType", "NAT_ROUTED"},
             {"connection", {{"routerRef", {{"name", "edge-v-" + n}}}}},
             {"subnets",
              {{"values", Json::array({{{"gateway", net + ".1"},
                                        {"prefixLength", 24},
                                        {"ipRanges",
                                         {{"values", Json::array({{{"startAddress", net + ".10"},
                                                                   {"endAddress", net + ".200"}}})}}}}})}}}});
    }
    Json firewall = Json::array();
    // Every fifth rule (i % 5 == 4) denies; the others accept.
    for (int i = 0; i < o.firewallRules; ++i) {
        firewall.push_back({{"name", fmt("rule-%d", i)},
                            {"action", i % 5 == 4 ? "deny" : "accept"},
                            {"description", fmt("rule %d", i)},
                            {"source", target(org, i, true, o)},
                            {"destination", target(org, i, false, o)},
                            {"application", {{"service", services(i)}}}});
    }
    Json nat = Json::array();
    for (int i = 0; i < o.natRules; ++i) {
        // The inside host is .20 on routed network i % networks, or 10.I.200.20 when there are no
        // networks. Even rules are DNAT from public port 10000 + i to port 8000 + i % 40. Odd
        // rules are SNAT to a public address. For example, rule 3 with 4 networks translates
        // 10.I.3.20 to public host .13.
        const std::string internal =
            o.networks > 0 ? fmt("10.%d.%d.20", org % 256, i % o.networks) : inside(org, 200, 20);
        if (i % 2 == 0) {
            nat.push_back({{"action", "dnat"},
                           {"description", fmt("dnat %d", i)},
                           {"originalAddress", publicAddress(org, i)},
                           {"originalPort", std::to_string(10000 + i)},
                           {"protocol", "tcp"},
                           {"translatedAddress", internal},
                           {"translatedPort", std::to_string(8000 + i % 40)}});
        } else {
            nat.push_back({{"action", "snat"},
                           {"description", fmt("snat %d", i)},
                           {"originalAddress", internal},
                           {"protocol", "any"},
                           {"snatMatchDestinationAddress", "any"},
                           {"translatedAddress", publicAddress(org, i)}});
        }
    }
    return {
        {"name", "org-" + n},
        {"id", urn("org", 1, org, 0)},
        {"vdcs", Json::array({{{"name", "vdc-v-" + n},
                               {"id", urn("vdc", 1, org, 0)},
                               {"ipSets", ipSets},
                               {"networks", networks},
                               {"edgeGateways",
                                Json::array({{{"gateway", {{"name", "edge-v-" + n}, {"id", urn("gateway", 1, org, 0)}}},
                                              {"nsxvFirewall", firewall},
                                              {"nsxvNat", nat}}})}}})}};
}

// Builds the active side of a tenant: the same organisation name under kindNo 2 ids, and one empty
// edge gateway. Its uplink sits on provider-1 in the organisation's public /24, with primary
// address .200 and range .200–.201.
Json activeOrg(int org) {
    const std::string n = fmt("%03d", org);
    const std::string net = publicSubnet(org);
    const Json uplink = {
        {"gateway", net + ".1"},
        {"prefixLength", 24},
        {"enabled", true},
        {"primaryIp", net + ".200"},
        {"ipRanges", {{"values", Json::array({{{"startAddress", net + ".200"}, {"endAddress", net + ".201"}}})}}}};
    return {
        {"name", "org-" + n},
        {"id", urn("org", 2, org, 0)},
        {"vdcs",
         Json::array({{{"name", "vdc-t-" + n},
                       {"id", urn("vdc", 2, org, 0)},
                       {"edgeGateways",
                        Json::array({{{"gateway",
                                       {{"name", "edge-t-" + n},
                                        {"id", urn("gateway", 2, org, 0)},
                                        {"edgeGatewayUplinks",
                                         Json::array({{{"uplinkName", "provider-1"},
                                                       {"subnets", {{"values", Json::array({uplink})}}}}})}}}}})}}})}};
}

// Walks organisations 1..orgs. For each one it adds a legacy tenant, an active tenant and a
// provider subnet. The provider subnet's range .200–.220 covers the .200–.201 uplink range that
// activeOrg gives the same organisation, so each active edge gateway's addresses lie inside the
// provider network.
Json fleet(const Options& o) {
    Json legacyOrgs = Json::array();
    Json activeOrgs = Json::array();
    Json providerSubnets = Json::array();
    for (int org = 1; org <= o.orgs; ++org) {
        legacyOrgs.push_back(legacyOrg(org, o));
        activeOrgs.push_back(activeOrg(org));
        const std::string net = publicSubnet(org);
        providerSubnets.push_back(
            {{"gateway", net + ".1"},
             {"prefixLength", 24},
             {"enabled", true},
             {"ipRanges",
              {{"values", Json::array({{{"startAddress", net + ".200"}, {"endAddress", net + ".220"}}})}}}});
    }
    // Both environments share this one admin login, which uses the password of the password
    // manager entry.
    const Json admin = {{"user", "svc-fleet"}, {"password", o.password}};
    // The service account in the password manager, found by the programs' default search term.
    const Json account = {{"id", 1},
                          {"name", "Cloud Director service account (fleet)"},
                          {"project", {{"id", 1}, {"name", "Cloud Platform"}}},
                          {"username", "svc-fleet"},
                          {"password", o.password},
                          {"tags", "zedudu-duviziri,vcd,service-account"},
                          {"archived", false}};
    // taskDurationMs carries --task-ms. The provider network's URN uses kindNo 3 with organisation
    // 0, so it cannot match any tenant's ids.
    return {{"settings", {{"taskDurationMs", o.taskMs}}},
            {"environments",
             Json::array({{{"name", "legacy"}, {"backing", "NSXV"}, {"admin", admin}, {"orgs", legacyOrgs}},
                          {{"name", "active"},
                           {"admin", admin},
                           {"externalNetworks", Json::array({{{"name", "provider-1"},
                                                              {"id", urn("network", 3, 0, 0)},
                                                              {"subnets", {{"values", providerSubnets}}}}})},
                           {"orgs", activeOrgs}}})},
            {"passwordManager",
             {{"publicKey", o.publicKey}, {"privateKey", o.privateKey}, {"entries", Json::array({account})}}}};
}

// `n` (at most 32) random bytes as hexadecimal text.
bool randomHex(std::size_t n, std::string& out) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char bytes[32];
    n = std::min(n, sizeof bytes);
    const bool ok = ::read(fd, bytes, n) == static_cast<ssize_t>(n);
    ::close(fd);
    if (!ok) return false;
    static const char* const kHex = "0123456789abcdef";
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = bytes[i];
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return true;
}

// Accepts base-10 text in the range 0..most, and the whole text must parse. Values too large for a
// long come back from strtol above most and are rejected. out is written only on success, so a
// rejected value keeps its default.
bool number(const char* text, int most, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > most) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Each flag other than --help takes the next argument as its value. A repeated flag overrides the
// earlier one. A flag with no value left, or a bad value, ends the run with exit status 2.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << kUsage;
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--orgs") {
            // number() accepts 0, so the extra check rejects --orgs 0.
            ok = number(value, kMaxOrgs, o.orgs) && o.orgs > 0;
        } else if (arg == "--firewall-rules") {
            ok = number(value, kMaxPerEdge, o.firewallRules);
        } else if (arg == "--ip-sets") {
            ok = number(value, kMaxPerEdge, o.ipSets);
        } else if (arg == "--networks") {
            // Capped at 100 because legacyOrg uses i % 100 as the network's third octet.
            ok = number(value, 100, o.networks);
        } else if (arg == "--nat-rules") {
            ok = number(value, kMaxPerEdge, o.natRules);
        } else if (arg == "--task-ms") {
            // At most one hour, in milliseconds.
            ok = number(value, 3600000, o.taskMs);
        } else if (arg == "--admin-password") {
            o.password = value;
        } else if (arg == "--output") {
            o.output = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "gatewright-sim-fleet: bad option " << arg << " " << value << "\n" << kUsage;
            return 2;
        }
    }
    // orgs is still -1 only when --orgs never appeared.
    if (o.orgs < 0) {
        std::cerr << kUsage;
        return 2;
    }
    // The password is generated only if --admin-password was not given, and both API keys are
    // always random. Any read failure ends the run with status 1 before any output.
    if ((o.password.empty() && !randomHex(24, o.password)) || !randomHex(32, o.publicKey) ||
        !randomHex(32, o.privateKey)) {
        std::cerr << "gatewright-sim-fleet: cannot read /dev/urandom\n";
        return 1;
    }
    // dump() without indent writes the whole fixture as one line.
    const std::string text = fleet(o).dump() + "\n";
    if (o.output.empty()) {
        std::cout << text;
        // The flush result decides the exit status, so a failed write to standard output returns
        // 1.
        return std::cout.flush() ? 0 : 1;
    }
    // The fixture holds the service account's password and the password manager's private
    // key: only its owner may read it.
    const int fd = ::open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // fchmod is needed as well as the open mode: the mode applies only when open creates the file
    // (and is reduced by umask), while an existing file would keep its old permissions.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        std::cerr << "gatewright-sim-fleet: cannot write " << o.output << "\n";
        if (fd >= 0) ::close(fd);
        return 1;
    }
    std::size_t written = 0;
    // write() may write only part of the buffer, so the loop continues from the offset already
    // written. An error or a zero result stops the loop, and the size check below then reports the
    // failure.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // An error from close also counts as a failed write.
    const bool ok = written == text.size() && ::close(fd) == 0;
    if (!ok) std::cerr << "gatewright-sim-fleet: cannot write " << o.output << "\n";
    return ok ? 0 : 1;
}
