// End-to-end conversion of a large edge gateway: normalisation, port profiles, networks,
// IP-set and address groups, renumbering, static groups, rule assembly and NAT rules.
//
// Scale 1: 2,000 firewall rules with 3 services each, 1,000 IP sets, 200 routed networks and
// 500 NAT rules, against 5,000 groups and 1,000 profiles read back. Scale 4 multiplies every
// count by four. Only the conversions are timed; the inputs and the read-back lists are made
// beforehand.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/format.h"
#include "vtot/vtot.h"

namespace {

namespace json = gw::json;
namespace model = gw::model;
using gw::Sprintf;

// Edge gateway id shared by the gateway, the IP-set and address groups, and the static groups, so
// every converted object names the same owner.
const std::string kEdgeID = "urn:vcloud:gateway:0f0e0d0c-0b0a-4909-8807-060504030201";

// Wraps a vector in the json::List that the model fields take, so literal lists like {"any"} can
// be passed straight in.
json::List<std::string> strings(std::vector<std::string> items) { return json::List<std::string>(std::move(items)); }

std::string publicAddress(int i) { return Sprintf("198.18.%d.%d", i / 250, i % 250); }
// The last group of the UUID is the number, zero-padded to 12 digits.
std::string networkURN(int i) {
    // For i=37 the URN ends in 000000000037; i must be non-negative with at most 12 digits for the
    // padding to be right.
    const std::string digits = std::to_string(i);
    return "urn:vcloud:network:5e1f2a3b-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// Built once per scale by makeGateway and only read by the timed loop, so each iteration converts
// identical input.
struct Gateway {
    std::vector<model::FirewallRule> rules;
    std::vector<model::IPSet> ipSets;
    std::vector<model::NetworkGroup> networks;
    std::vector<model::NatRulesDtos> natRules;
    gw::vtot::ReplacementMap replacements;
    model::EdgeGateway edge;
    model::FirewallRules document;
    // Read back from the destination.
    std::vector<model::FirewallGroup> ipSetGroups;
    std::vector<model::FirewallGroup> staticGroups;
    std::vector<model::ApplicationPortProfile> profiles;
    std::vector<model::NetworkGroup> destinationNetworks;
};

model::NetworkGroup sourceNetwork(int i, const std::string& type, const std::string& gateway) {
    model::NetworkGroup n;
    n.ID = networkURN(i);
    n.Name = Sprintf("net-%d", i);
    n.NetworkType = type;
    model::Subnet s;
    s.Gateway = gateway;
    s.PrefixLength = 24;
    s.DNSServer1 = "10.250.0.1";
    s.DNSServer2 = "10.250.0.2";
    s.DNSSuffix = "tenant.example";
    s.IPRanges.Values.push_back(
        model::IPRange{*gw::net::IP::parse("172.16.0.10"), *gw::net::IP::parse("172.16.0.200")});
    n.Subnets.Values.push_back(std::move(s));
    return n;
}

// RuleIDs start at 131072; every seventh rule (0, 7, 14…) is disabled and every third is deny.
model::FirewallRule firewallRule(int i, int ipSetCount, int networkCount) {
    model::FirewallRule r;
    r.RuleID = 131072 + i;
    r.Name = Sprintf("rule-%d", i);
    r.RuleType = "user";
    r.Enabled = i % 7 != 0;
    r.Action = i % 3 == 0 ? "deny" : "accept";
    r.Description = "tenant rule";

    // References wrap around the IP-set and network counts, so at scale 1 rule 1500 uses ipset-500
    // and network 100.
    std::vector<std::string> sourceObjects = {Sprintf("ipset-%d", i % ipSetCount), networkURN(i % networkCount)};
    // Every 50th rule also names a VM object.
    if (i % 50 == 0) sourceObjects.push_back(Sprintf("urn:vcloud:vm:%d", i));
    r.Source.GroupingObjectID = strings(sourceObjects);
    r.Source.IPAddresses = strings({publicAddress(i % 500)});
    // Every 100th rule's source becomes a vNIC-only target, replacing the VM reference added
    // above, since 100 is a multiple of 50.
    if (i % 100 == 0) r.Source = model::Target{0, false, strings({Sprintf("vnic-%d", i)}), {}, {}};  // skipped
    r.Destination.GroupingObjectID = strings({Sprintf("ipset-%d", (i * 7) % ipSetCount)});
    r.Destination.IPAddresses = strings({Sprintf("10.200.%d.%d", (i / 200) % 256, i % 200), "any"});

    // Three services per rule: tcp 1000 + i%300, udp 2000 + i%50 and icmp, all with any source
    // port.
    r.Application.Service =
        json::List<model::FWService>{{"tcp", strings({std::to_string(1000 + i % 300)}), strings({"any"})},
                                     {"udp", strings({std::to_string(2000 + i % 50)}), strings({"any"})},
                                     {"icmp", strings({"any"}), strings({"any"})}};
    return r;
}

// RuleIDs start at 196608; even i makes a DNAT rule and odd i an SNAT rule.
model::NatRulesDtos natRule(int i) {
    model::NatRulesDtos r;
    r.RuleID = 196608 + i;
    r.RuleType = "user";
    r.Description = Sprintf("nat %d", i);
    r.SnatMatchDestinationAddress = "any";
    if (i % 2 == 0) {
        r.Action = "dnat";
        r.OriginalAddress = publicAddress(i % 500);
        r.OriginalPort = std::to_string(8000 + i % 100);
        r.TranslatedAddress = Sprintf("10.100.%d.%d", i / 250, i % 250);
        // Every tenth DNAT rule uses protocol any instead of tcp.
        r.Protocol = i % 10 == 0 ? "any" : "tcp";
        r.TranslatedPort = std::to_string(1000 + i % 300);
    } else {
        r.Action = "snat";
        r.OriginalAddress = Sprintf("10.100.%d.0/24", i % 256);
        r.TranslatedAddress = publicAddress(i % 500);
        r.Protocol = "any";
        r.OriginalPort = "any";
        r.TranslatedPort = "any";
    }
    // Applies to both kinds: i=1 is SNAT and i=26 is DNAT, and both get an address range.
    if (i % 25 == 1) r.OriginalAddress = "10.0.0.1-10.0.0.9";  // skipped
    return r;
}

// What the destination holds after the creations: every created object with an id, behind
// `padding` older objects of other names.
template <class T>
std::vector<T> readBack(std::vector<T> created, std::size_t total, const char* kind, T (*older)(int)) {
    std::vector<T> out;
    // Pads with older(k) until padding plus created reaches total; if created already meets total,
    // as with total 0, nothing is padded.
    for (int k = 0; out.size() + created.size() < total; ++k) out.push_back(older(k));
    for (std::size_t i = 0; i < created.size(); ++i) {
        // Created objects get ids such as urn:vcloud:firewallGroup:created-3, in input order after
        // the padding.
        created[i].ID = Sprintf("urn:vcloud:%s:created-%d", kind, static_cast<int>(i));
        out.push_back(std::move(created[i]));
    }
    return out;
}

// Older names and ids use an older- prefix, so they never equal a created object's.
model::FirewallGroup olderGroup(int k) {
    model::FirewallGroup g;
    g.Name = Sprintf("older-group-%d", k);
    g.ID = Sprintf("urn:vcloud:firewallGroup:older-%d", k);
    return g;
}

model::ApplicationPortProfile olderProfile(int k) {
    model::ApplicationPortProfile p;
    p.Name = Sprintf("older-profile-%d", k);
    p.ID = Sprintf("urn:vcloud:applicationPortProfile:older-%d", k);
    return p;
}

Gateway makeGateway(int scale) {
    Gateway g;
    // Scale 1 gives 1,000 IP sets and 200 networks; scale 4 gives 4,000 and 800.
    const int ipSetCount = 1000 * scale;
    const int networkCount = 200 * scale;
    for (int i = 0; i < ipSetCount; ++i) {
        model::IPSet s;
        s.ObjectID = Sprintf("ipset-%d", i);
        s.Name = Sprintf("set-%d", i);
        s.Value = Sprintf("10.%d.%d.0/24,10.%d.%d.1", i / 256, i % 256, i / 256, i % 256);
        g.ipSets.push_back(std::move(s));
    }
    for (int i = 0; i < networkCount; ++i) {
        g.networks.push_back(sourceNetwork(i, "NAT_ROUTED", i == 0 ? "172.30.0.1" : Sprintf("172.16.%d.1", i % 256)));
    }
    for (int i = 0; i < 2000 * scale; ++i) g.rules.push_back(firewallRule(i, ipSetCount, networkCount));
    for (int i = 0; i < 500 * scale; ++i) g.natRules.push_back(natRule(i));
    // Renumbers the first 50 public addresses, 198.18.0.i → 198.19.0.i, so only rules and NAT
    // rules using those addresses are affected.
    for (int i = 0; i < 50; ++i) g.replacements[publicAddress(i)] = Sprintf("198.19.0.%d", i);

    g.edge.ID = kEdgeID;
    g.edge.OrgRef = {"tenant", "urn:vcloud:org:1"};
    g.edge.OrgVdc = {"vdc", "urn:vcloud:vdc:1"};
    g.edge.OwnerRef = {"vdc", "urn:vcloud:vdc:1"};
    g.document.Status = "REALIZED";
    g.document.DefaultRules.emplace_back().Name = "default_rule";

    // One untimed pass gives the objects that the run would create and read back.
    auto fwRules = std::move(gw::vtot::ConvertFWRules(g.rules, g.ipSets, g.networks).value());
    auto profiles = gw::vtot::GetUniqueAppPortProfiles(fwRules, g.natRules, g.edge);
    auto networks = gw::vtot::ConvertToOrgVDCNetwork(gw::vtot::GetUniqueNetworks(fwRules), g.edge);
    auto groups = gw::vtot::ConvertToNSXTFWGroup(g.ipSets, kEdgeID);
    for (auto& group : gw::vtot::ExtractIPSetsFromRules(fwRules, kEdgeID)) groups.push_back(std::move(group));
    auto [replacedGroups, replacedRules] = gw::vtot::ReplaceIPs(std::move(groups), std::move(fwRules), g.replacements);

    // Networks are read back with no padding; the unary + turns the captureless lambda into the
    // function pointer readBack expects.
    g.destinationNetworks = readBack(
        std::move(networks), 0, "network", +[](int) { return model::NetworkGroup(); });
    model::NetworkGroup defaultNetwork;
    defaultNetwork.Name = "default-network";
    defaultNetwork.ID = "urn:vcloud:network:default";
    // Appended after the created networks so static-group extraction can also resolve this default
    // network.
    g.destinationNetworks.push_back(defaultNetwork);
    // Groups are read back behind older ones up to 5,000 per scale; profiles likewise up to 1,000.
    g.ipSetGroups =
        readBack(std::move(replacedGroups), 5000 * static_cast<std::size_t>(scale), "firewallGroup", &olderGroup);
    g.profiles =
        readBack(std::move(profiles), 1000 * static_cast<std::size_t>(scale), "applicationPortProfile", &olderProfile);
    auto statics = gw::vtot::ExtractStaticGroupsFromRules(replacedRules, g.destinationNetworks, kEdgeID);
    // Static groups are read back with ids but without padding.
    g.staticGroups = readBack(std::move(statics.value()), 0, "firewallGroup", &olderGroup);
    return g;
}

void BM_ConvertEdgeGateway(benchmark::State& state) {
    // The gateway is built before the loop, so only the conversions below are timed.
    const Gateway g = makeGateway(static_cast<int>(state.range(0)));
    std::size_t rulesWritten = 0;
    for (auto _ : state) {
        auto fwRules = gw::vtot::ConvertFWRules(g.rules, g.ipSets, g.networks);
        auto profiles = gw::vtot::GetUniqueAppPortProfiles(*fwRules, g.natRules, g.edge);
        auto networks = gw::vtot::ConvertToOrgVDCNetwork(gw::vtot::GetUniqueNetworks(*fwRules), g.edge);
        auto groups = gw::vtot::ConvertToNSXTFWGroup(g.ipSets, kEdgeID);
        auto addressGroups = gw::vtot::ExtractIPSetsFromRules(*fwRules, kEdgeID);
        // Reserving first lets the address groups be appended without regrowing the vector.
        groups.reserve(groups.size() + addressGroups.size());
        for (auto& group : addressGroups) groups.push_back(std::move(group));
        auto [replacedGroups, replacedRules] =
            gw::vtot::ReplaceIPs(std::move(groups), std::move(*fwRules), g.replacements);
        auto statics = gw::vtot::ExtractStaticGroupsFromRules(replacedRules, g.destinationNetworks, kEdgeID);
        auto document =
            gw::vtot::ConvertToNSXTFWRules(g.document, replacedRules, g.ipSetGroups, g.staticGroups, g.profiles);
        auto natRules = gw::vtot::ConvertToNSXTNATRules(g.natRules, g.profiles);
        // The three results are checked together after all conversions; any failure stops the
        // benchmark with an error.
        if (!statics || !document || !natRules) {
            state.SkipWithError("conversion failed");
            break;
        }
        // NAT IPs are renumbered only after the NAT conversion is known to have succeeded.
        auto renumbered = gw::vtot::ReplaceNATIPs(std::move(*natRules), g.replacements);
        // Keeps the count from the last iteration for the counter below.
        rulesWritten = document->UserDefinedRules.size();
        // Marks each result as used so the compiler cannot drop the conversions that produced it.
        benchmark::DoNotOptimize(profiles);
        benchmark::DoNotOptimize(networks);
        benchmark::DoNotOptimize(replacedGroups);
        benchmark::DoNotOptimize(renumbered);
        benchmark::DoNotOptimize(document);
    }
    state.counters["firewall_rules"] = static_cast<double>(g.rules.size());
    state.counters["rules_written"] = static_cast<double>(rulesWritten);
}

// On a shared machine the fastest repetition is the least disturbed one; report it beside
// the mean and median (--benchmark_repetitions=N).
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Runs scale 1 and scale 4, adding the fastest repetition as a min statistic.
BENCHMARK(BM_ConvertEdgeGateway)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

}  // namespace

// Provides main, which parses the --benchmark_ flags and runs the registered benchmarks.
BENCHMARK_MAIN();
