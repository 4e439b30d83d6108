// Firewall groups made from IP sets, literal addresses and networks; the renumbering of
// public addresses; the lookup of a group's id by its name.

#include "common/format.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {
namespace model = vcd::model;

namespace {

constexpr std::string_view kIPSetPattern = "ipset-";
const std::string kDefaultGateway = "172.30.0.1";
const std::string kDefaultNetwork = "default-network";

// Splits at every `separator`; an empty text gives one empty element.
std::vector<std::string> splitAll(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

model::FirewallGroup ownedGroup(std::string name, const std::string& edgeGWID) {
    model::FirewallGroup group;
    group.OwnerRef = refTo(edgeGWID);
    group.Name = std::move(name);
    group.Description = kMigratedDescription;
    return group;
}

model::FirewallGroup ipSetGroup(std::string name, std::vector<std::string> addresses, const std::string& edgeGWID) {
    model::FirewallGroup group = ownedGroup(std::move(name), edgeGWID);
    group.TypeValue = "IP_SET";
    group.IPAddresses = model::List<std::string>(std::move(addresses));
    return group;
}

Error groupNotFound(const std::string& name) {
    return Error(Sprintf("no firewall group with name %s was found", name), Errc::FirewallGroupNotFound);
}

// The IP set names of a target; `nameOf` turns one object id into a name ("" when unknown).
template <class NameOf>
std::vector<std::string> ipSetNames(const model::Target& target, NameOf nameOf) {
    std::vector<std::string> names;
    for (const std::string& object : target.GroupingObjectID) {
        if (hasIPSetID(object)) names.push_back(nameOf(object));
    }
    return names;
}

}  // namespace

GroupIndex::GroupIndex(const std::vector<model::FirewallGroup>& groups)
    : FirstMatchIndex(groups, &model::FirewallGroup::Name) {}

IPSetIndex::IPSetIndex(const std::vector<model::IPSet>& ipSets) : FirstMatchIndex(ipSets, &model::IPSet::ObjectID) {}

std::vector<model::FirewallGroup> ConvertToNSXTFWGroup(const std::vector<model::IPSet>& nsxvIPSets,
                                                       const std::string& edgeGWID) {
    std::vector<model::FirewallGroup> out;
    out.reserve(nsxvIPSets.size());
    for (const model::IPSet& ipSet : nsxvIPSets) {
        out.push_back(ipSetGroup(ipSet.Name, splitAll(ipSet.Value, ','), edgeGWID));
    }
    return out;
}

std::vector<model::FirewallGroup> ExtractIPSetsFromRules(const std::vector<FWRule>& rules,
                                                         const std::string& edgeGWID) {
    OrderedSet addresses;
    for (const FWRule& rule : rules) {
        for (const std::string& address : rule.Source.IPAddresses) addresses.insert(address);
        for (const std::string& address : rule.Destination.IPAddresses) addresses.insert(address);
    }
    std::vector<model::FirewallGroup> out;
    out.reserve(addresses.items().size());
    for (const std::string* address : addresses.items()) out.push_back(ipSetGroup(*address, {*address}, edgeGWID));
    return out;
}

Result<std::string> getFirewallGroupURN(const std::string& name,
                                        const std::vector<model::FirewallGroup>& firewallGroups) {
    for (const model::FirewallGroup& group : firewallGroups) {
        if (group.Name == name) return group.ID;
    }
    return groupNotFound(name);
}

Result<std::string> getFirewallGroupURN(const std::string& name, const GroupIndex& firewallGroups) {
    const model::FirewallGroup* group = firewallGroups.find(name);
    if (group == nullptr) return groupNotFound(name);
    return group->ID;
}

bool hasIPSetID(std::string_view objectID) {
    for (std::size_t at = objectID.find(kIPSetPattern); at != std::string_view::npos;
         at = objectID.find(kIPSetPattern, at + 1)) {
        const std::size_t digit = at + kIPSetPattern.size();
        if (digit < objectID.size() && objectID[digit] >= '0' && objectID[digit] <= '9') return true;
    }
    return false;
}

std::vector<std::string> checkForIPSets(const model::Target& targetToCheck, const std::vector<model::IPSet>& ipSets) {
    return ipSetNames(targetToCheck, [&](const std::string& id) { return findIPSet(id, ipSets).first; });
}

std::vector<std::string> checkForIPSets(const model::Target& targetToCheck, const IPSetIndex& ipSets) {
    return ipSetNames(targetToCheck, [&](const std::string& id) {
        const model::IPSet* ipSet = ipSets.find(id);
        return ipSet == nullptr ? std::string() : ipSet->Name;
    });
}

std::pair<std::string, std::vector<std::string>> findIPSet(const std::string& objectID,
                                                           const std::vector<model::IPSet>& ipSets) {
    for (const model::IPSet& ipSet : ipSets) {
        if (ipSet.ObjectID == objectID) return {ipSet.Name, splitAll(ipSet.Value, ',')};
    }
    return {};
}

std::string checkReplacementIP(const std::string& IPToCheck, const ReplacementMap& replacementIPs) {
    const auto it = replacementIPs.find(IPToCheck);
    return it == replacementIPs.end() ? IPToCheck : it->second;
}

void replaceTargetIPs(FWTarget& target, const ReplacementMap& replacementIPs) {
    for (std::string& address : target.IPAddresses) address = checkReplacementIP(address, replacementIPs);
}

std::pair<std::vector<model::FirewallGroup>, std::vector<FWRule>> ReplaceIPs(std::vector<model::FirewallGroup> ipSets,
                                                                             std::vector<FWRule> fwRules,
                                                                             const ReplacementMap& replacementIPs) {
    for (model::FirewallGroup& group : ipSets) {
        // Compared with the name the group had when it was reached, not with a renamed one.
        const std::string originalName = group.Name;
        for (std::string& address : group.IPAddresses) {
            const bool namedAfterAddress = address == originalName;
            address = checkReplacementIP(address, replacementIPs);
            if (namedAfterAddress) group.Name = address;
        }
    }
    for (FWRule& rule : fwRules) {
        replaceTargetIPs(rule.Source, replacementIPs);
        replaceTargetIPs(rule.Destination, replacementIPs);
    }
    return {std::move(ipSets), std::move(fwRules)};
}

std::vector<model::NSXTEdgeNatRule> ReplaceNATIPs(std::vector<model::NSXTEdgeNatRule> nsxtEdgeNATRules,
                                                  const ReplacementMap& replacementIPs) {
    for (model::NSXTEdgeNatRule& rule : nsxtEdgeNATRules) {
        rule.ExternalAddresses = checkReplacementIP(rule.ExternalAddresses, replacementIPs);
    }
    return nsxtEdgeNATRules;
}

Result<std::vector<model::FirewallGroup>> ExtractStaticGroupsFromRules(
    const std::vector<FWRule>& rules, const std::vector<model::NetworkGroup>& nsxtNetworks,
    const std::string& edgeGWID) {
    const NetworkNameIndex networkIndex(nsxtNetworks);
    const NetworkMap networks = GetUniqueNetworks(rules);

    std::vector<model::FirewallGroup> out;
    out.reserve(networks.size());
    for (const Network& network : networks) {
        // The default network is not re-created; its group points to the destination's own.
        const std::string& wanted = network.Gateway == kDefaultGateway ? kDefaultNetwork : network.Name;
        Result<std::string> id = getNetworkURN(wanted, networkIndex);
        if (!id) return id.error();

        model::FirewallGroup group = ownedGroup(network.Name, edgeGWID);
        group.Type = "SECURITY_GROUP";
        group.TypeValue = "STATIC_MEMBERS";
        group.Members.push_back(refTo(std::move(id).value()));
        out.push_back(std::move(group));
    }
    return out;
}

}  // namespace gw::vtot
