// Application port profiles: the distinct protocol/port combinations of the rules and
// the lookup of a profile's id by its name.

#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {

namespace {

// Protocols whose profile entry keeps its name as protocol and has no port list.
bool isICMPProfileProtocol(std::string_view protocol) { return protocol == "ICMPv4" || protocol == "ICMPv6"; }

// Splits a name such as "tcp_80" at its first "_" into protocol "tcp" and port "80", giving an
// entry with protocol "TCP" and destination ports ["80"]; for "ICMPv4_any" the entry keeps
// "ICMPv4" and gets no port list.
void fillProfile(model::ApplicationPortProfile& profile, const std::string& name, const model::EdgeGateway& edgeGW) {
    // The protocol part ends at the first "_", the port part at the second one (if any).
    const std::size_t first = name.find('_');
    const std::string_view protocol = std::string_view(name).substr(0, first);
    std::string_view port;
    if (first != std::string::npos) {
        port = std::string_view(name).substr(first + 1);
        // A further "_" ends the port; without one, as in "tcp_1000-2000", the port is the whole
        // rest. A name with no "_" gives an empty port.
        port = port.substr(0, port.find('_'));
    }

    model::ApplicationPorts entry;
    entry.Name = std::string(protocol);
    if (isICMPProfileProtocol(protocol)) {
        entry.Protocol = std::string(protocol);
    } else {
        entry.Protocol = toUpper(protocol);
        entry.DestinationPorts.push_back(std::string(port));
    }

    profile.OrgRef = refTo(edgeGW.OrgRef.ID);
    profile.ContextEntityID = edgeGW.OrgVdc.ID;
    profile.Name = name;
    profile.Description = kMigratedDescription;
    profile.Scope = "TENANT";
    profile.ApplicationPorts.push_back(std::move(entry));
    profile.UsableForNAT = true;
}

// The name under which a service's profile is looked up.
const std::string& lookupName(const std::string& name) {
    // Static, so the returned reference outlives the call; an ICMP service name with an empty or
    // "any" port is looked up as the one ICMPv4 profile that GetUniqueAppPortProfiles creates for
    // ICMP.
    static const std::string kICMP = "ICMPv4_any";
    return (name == "icmp_" || name == "icmp_any") ? kICMP : name;
}

}  // namespace

// Joins with one "_": ("tcp", "80") gives "tcp_80", and an empty port gives "tcp_".
std::string serviceName(std::string_view protocol, std::string_view port) {
    std::string name;
    name.reserve(protocol.size() + 1 + port.size());
    name.append(protocol).append(1, '_').append(port);
    return name;
}

// Only ASCII a-z change; every other byte is copied as is.
std::string toUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<model::ApplicationPortProfile> GetUniqueAppPortProfiles(const std::vector<FWRule>& fwRules,
                                                                    const std::vector<model::NatRulesDtos>& natRules,
                                                                    const model::EdgeGateway& edgeGW) {
    // NAT names go in before firewall ones, so they come first; "any" needs no profile and ICMP
    // always maps to "ICMPv4_any".
    OrderedSet names;
    for (const model::NatRulesDtos& rule : natRules) {
        if (rule.Protocol == "any") continue;
        names.insert(rule.Protocol == "icmp" ? serviceName("ICMPv4", "any")
                                             : serviceName(rule.Protocol, rule.TranslatedPort));
    }
    for (const FWRule& rule : fwRules) {
        for (const Service& service : rule.Services) {
            if (service.Protocol == "any") continue;
            names.insert(service.Protocol == "icmp" ? serviceName("ICMPv4", "any")
                                                    : serviceName(service.Protocol, service.DestinationPort));
        }
    }

    std::vector<model::ApplicationPortProfile> out;
    out.reserve(names.items().size());
    for (const std::string* name : names.items()) fillProfile(out.emplace_back(), *name, edgeGW);
    return out;
}

// The found id is copied out; a missing name yields ErrPortProfileNotFound.
Result<std::string> getAppPortProfileURN(const std::string& name, const ProfileIndex& profiles) {
    const auto id = profiles.findValue(lookupName(name));
    if (!id) return ErrPortProfileNotFound;
    return std::string(*id);
}

}  // namespace gw::vtot
