// Normalisation of NSX-V firewall rules into FWRule records.

#include "logger/logger.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {

namespace {

// Grouping object ids with this prefix are virtual machines. isVnicOrVMRule logs them and does not
// count them as other members.
constexpr std::string_view kVMPrefix = "urn:vcloud:vm:";

// firstPort returns this by reference, so it must live for the whole program. checkForIPs drops
// address entries equal to it.
const std::string kAny = "any";

// The first entry of a port list; an empty list means any port.
const std::string& firstPort(const json::List<std::string>& ports) { return ports.empty() ? kAny : ports.front(); }

// The comparison is exact and case-sensitive, so "TCP" or "gre" both become "any".
std::string normaliseProtocol(const std::string& protocol) {
    if (protocol == "tcp" || protocol == "udp" || protocol == "icmp") return protocol;
    return kAny;
}

// checkforNetworks logs warnings, so the order of the two calls in ConvertFWRules sets the order
// of the log lines.
void convertTarget(const model::Target& target, const IPSetIndex& ipSets, const NetworkIDIndex& networks,
                   FWTarget& out) {
    out.IPAddresses = checkForIPs(target);
    out.IPSets = checkForIPSets(target, ipSets);
    out.Networks = checkforNetworks(target, networks);
}

}  // namespace

// Only grouping objects without the VM prefix count as others, and vNIC groups never count.
// {"urn:vcloud:vm:1","ipset-3"} gives others 1 and false. {"urn:vcloud:vm:1"} alone, or only vNIC
// groups, gives 0 and true.
bool isVnicOrVMRule(const model::Target& fwTarget, std::int64_t ID) {
    std::size_t others = 0;
    for (const std::string& object : fwTarget.GroupingObjectID) {
        if (object.starts_with(kVMPrefix)) {
            logger::PrintWarning("can't migrate firewall target", object, "of firewall ID:", ID);
        } else {
            ++others;
        }
    }
    for (const std::string& vnic : fwTarget.VnicGroupID) {
        logger::PrintWarning("can't migrate firewall interface target", vnic, "of NSXV firewall ID:", ID);
    }
    // A target with no members at all is not treated as machines only, even though others is 0.
    if (fwTarget.GroupingObjectID.empty() && fwTarget.VnicGroupID.empty()) return false;
    return others == 0;
}

std::vector<Service> getServicesForRule(const std::vector<model::FWService>& services) {
    std::vector<Service> out;
    out.reserve(services.size());
    for (const model::FWService& service : services) {
        Service converted;
        converted.Protocol = normaliseProtocol(service.Protocol);
        // The raw protocol is tested here, so an ICMP service keeps the default ports while any
        // other protocol gets a port.
        if (service.Protocol != "icmp") {
            // Only the first port survives: ["80","443"] gives "80".
            converted.SourcePort = firstPort(service.SourcePort);
            converted.DestinationPort = firstPort(service.Port);
        }
        out.push_back(std::move(converted));
    }
    return out;
}

// Order and duplicates are kept; only exact "any" entries are removed.
std::vector<std::string> checkForIPs(const model::Target& targetToCheck) {
    std::vector<std::string> out;
    out.reserve(targetToCheck.IPAddresses.size());
    for (const std::string& address : targetToCheck.IPAddresses) {
        if (address != kAny) out.push_back(address);
    }
    return out;
}

Result<std::vector<FWRule>> ConvertFWRules(const std::vector<model::FirewallRule>& nsxvRules,
                                           const std::vector<model::IPSet>& ipSets,
                                           const std::vector<model::NetworkGroup>& networks) {
    // Both indexes are built once per call and refer to ipSets and networks, which outlive them
    // here.
    const IPSetIndex ipSetIndex(ipSets);
    const NetworkIDIndex networkIndex(networks);

    std::vector<FWRule> out;
    out.reserve(nsxvRules.size());
    for (const model::FirewallRule& rule : nsxvRules) {
        // The address lists are tested raw: a target of machines plus "any" stays.
        if (isVnicOrVMRule(rule.Source, rule.RuleID) && rule.Source.IPAddresses.empty()) {
            logger::PrintWarningf("skipping rule %d %s: source only contains vNICs or VMs", rule.RuleID, rule.Name);
            continue;
        }
        // The destination is tested only when the source passed. A rule skipped for its source
        // therefore logs no destination warnings.
        if (isVnicOrVMRule(rule.Destination, rule.RuleID) && rule.Destination.IPAddresses.empty()) {
            logger::PrintWarningf("skipping rule %d %s: destination only contains vNICs or VMs", rule.RuleID,
                                  rule.Name);
            continue;
        }

        // The reference is used only within this iteration, before the next emplace_back can move
        // the vector.
        FWRule& converted = out.emplace_back();
        converted.Action = rule.Action;
        converted.Description = rule.Description;
        converted.Enabled = rule.Enabled;
        converted.LoggingEnabled = rule.LoggingEnabled;
        converted.Name = rule.Name;
        converted.Services = getServicesForRule(rule.Application.Service.items());
        // Source before destination: this fixes the order of the network warnings.
        convertTarget(rule.Source, ipSetIndex, networkIndex, converted.Source);
        convertTarget(rule.Destination, ipSetIndex, networkIndex, converted.Destination);
    }
    return out;
}

}  // namespace gw::vtot
