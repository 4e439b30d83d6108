// Firewall groups made from IP sets, literal addresses and networks; the renumbering of
// public addresses; the lookup of a group's id by its name.

#include <unordered_set>

#include "common/format.h"
#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {

namespace {

// hasIPSetID looks for this text followed by a digit.
constexpr std::string_view kIPSetPattern = "ipset-";
// This is the destination network name used for a network whose gateway is kDefaultGateway.
const std::string kDefaultNetwork = "default-network";

// Splits at every `separator`; an empty text gives one empty element.
std::vector<std::string> splitAll(std::string_view text, char separator) {
    // With find returning npos, substr takes the whole rest. "a,,b" gives {"a","","b"}, and "a,"
    // gives {"a",""}.
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Appends a group owned by the edge gateway; groups are built in place, being large.
model::FirewallGroup& addOwnedGroup(std::vector<model::FirewallGroup>& groups, std::string name,
                                    const std::string& edgeGWID) {
    // The returned reference is valid only until the next emplace_back on groups, so callers
    // finish with it before adding another group.
    model::FirewallGroup& group = groups.emplace_back();
    group.OwnerRef = refTo(edgeGWID);
    group.Name = std::move(name);
    group.Description = kMigratedDescription;
    return group;
}

void addIPSetGroup(std::vector<model::FirewallGroup>& groups, std::string name, std::vector<std::string> addresses,
                   const std::string& edgeGWID) {
    model::FirewallGroup& group = addOwnedGroup(groups, std::move(name), edgeGWID);
    group.TypeValue = "IP_SET";
    group.IPAddresses = json::List<std::string>(std::move(addresses));
}

Error groupNotFound(const std::string& name) {
    return Error(Sprintf("no firewall group with name %s was found", name), Errc::FirewallGroupNotFound);
}

}  // namespace

std::vector<model::FirewallGroup> ConvertToNSXTFWGroup(const std::vector<model::IPSet>& nsxvIPSets,
                                                       const std::string& edgeGWID) {
    std::vector<model::FirewallGroup> out;
    out.reserve(nsxvIPSets.size());
    for (const model::IPSet& ipSet : nsxvIPSets) {
        addIPSetGroup(out, ipSet.Name, splitAll(ipSet.Value, ','), edgeGWID);
    }
    return out;
}

std::vector<model::FirewallGroup> ExtractIPSetsFromRules(const std::vector<FWRule>& rules,
                                                         const std::string& edgeGWID) {
    // The set and the list refer to the rules' own strings, which outlive them.
    std::unordered_set<std::string_view> seen;
    // distinct keeps the order of first appearance, source addresses of each rule before its
    // destination addresses.
    std::vector<std::string_view> distinct;
    const auto collect = [&](const std::vector<std::string>& addresses) {
        for (const std::string& address : addresses) {
            // insert reports true only for the first copy. An address used in rules 1 and 3 yields
            // one group.
            if (seen.insert(address).second) distinct.push_back(address);
        }
    };
    for (const FWRule& rule : rules) {
        collect(rule.Source.IPAddresses);
        collect(rule.Destination.IPAddresses);
    }
    std::vector<model::FirewallGroup> out;
    out.reserve(distinct.size());
    for (const std::string_view address : distinct) {
        // Each group is named after its single address. ReplaceIPs later renames such groups when
        // their address is replaced.
        addIPSetGroup(out, std::string(address), {std::string(address)}, edgeGWID);
    }
    return out;
}

// The result is the id of the first group carrying that name, copied out of the index.
Result<std::string> getFirewallGroupURN(const std::string& name, const GroupIndex& firewallGroups) {
    const auto id = firewallGroups.findValue(name);
    if (!id) return groupNotFound(name);
    return std::string(*id);
}

// Searching again from at+1 visits every occurrence. For "ipset-x-ipset-7" the first match fails
// on 'x', and the one at offset 8 is followed by '7', so the result is true.
bool hasIPSetID(std::string_view objectID) {
    for (std::size_t at = objectID.find(kIPSetPattern); at != std::string_view::npos;
         at = objectID.find(kIPSetPattern, at + 1)) {
        const std::size_t digit = at + kIPSetPattern.size();
        // The bound check makes a trailing "ipset-" with nothing after it not count.
        if (digit < objectID.size() && objectID[digit] >= '0' && objectID[digit] <= '9') return true;
    }
    return false;
}

std::vector<std::string> checkForIPSets(const model::Target& targetToCheck, const IPSetIndex& ipSets) {
    // Names come in grouping-object order, without removing duplicates.
    std::vector<std::string> names;
    for (const std::string& object : targetToCheck.GroupingObjectID) {
        // The name that findIPSet gives, without splitting the value.
        if (hasIPSetID(object)) names.emplace_back(ipSets.findValue(object).value_or(std::string_view()));
    }
    return names;
}

std::pair<std::string, std::vector<std::string>> findIPSet(const std::string& objectID, const IPSetIndex& ipSets) {
    const model::IPSet* ipSet = ipSets.find(objectID);
    // An unknown id gives an empty name and an empty address list.
    if (ipSet == nullptr) return {};
    return {ipSet->Name, splitAll(ipSet->Value, ',')};
}

// Keys view the map's key strings and values point at its values, so neither is copied.
ReplacementIndex::ReplacementIndex(const ReplacementMap& replacementIPs) {
    m_entries.reserve(replacementIPs.size());
    for (const auto& [from, to] : replacementIPs) m_entries.emplace(from, &to);
}

const std::string& ReplacementIndex::replace(const std::string& address) const {
    // With no replacements, the lookup and its hashing are skipped.
    if (m_entries.empty()) return address;
    const auto it = m_entries.find(address);
    // The caller's own object comes back when nothing matches, which lets apply detect that case
    // by address identity.
    return it == m_entries.end() ? address : *it->second;
}

bool ReplacementIndex::apply(std::string& address) const {
    const std::string& replaced = replace(address);
    if (&replaced == &address) return false;
    address = replaced;
    return true;
}

std::string checkReplacementIP(const std::string& IPToCheck, const ReplacementIndex& replacementIPs) {
    return replacementIPs.replace(IPToCheck);
}

// Only the literal address list is touched; IP set names and networks stay as they are.
void replaceTargetIPs(FWTarget& target, const ReplacementIndex& replacementIPs) {
    for (std::string& address : target.IPAddresses) replacementIPs.apply(address);
}

// The groups and rules are taken by value, changed in place and moved back out.
std::pair<std::vector<model::FirewallGroup>, std::vector<FWRule>> ReplaceIPs(std::vector<model::FirewallGroup> ipSets,
                                                                             std::vector<FWRule> fwRules,
                                                                             const ReplacementMap& replacementIPs) {
    const ReplacementIndex replacements(replacementIPs);
    for (model::FirewallGroup& group : ipSets) {
        // Compared with the name the group had when it was reached, not with a renamed one.
        // An address without replacement changes neither itself nor the name.
        const std::string originalName = group.Name;
        for (std::string& address : group.IPAddresses) {
            const bool namedAfterAddress = address == originalName;
            if (replacements.apply(address) && namedAfterAddress) group.Name = address;
        }
    }
    for (FWRule& rule : fwRules) {
        replaceTargetIPs(rule.Source, replacements);
        replaceTargetIPs(rule.Destination, replacements);
    }
    return {std::move(ipSets), std::move(fwRules)};
}

std::vector<model::NSXTEdgeNatRule> ReplaceNATIPs(std::vector<model::NSXTEdgeNatRule> nsxtEdgeNATRules,
                                                  const ReplacementMap& replacementIPs) {
    const ReplacementIndex replacements(replacementIPs);
    // The whole ExternalAddresses text is looked up as one key, not split into parts.
    for (model::NSXTEdgeNatRule& rule : nsxtEdgeNATRules) replacements.apply(rule.ExternalAddresses);
    return nsxtEdgeNATRules;
}

// The first network with no matching destination id ends the call with that error, and groups
// built so far are dropped.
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

        // The group keeps the source network's own name, even when its member is the destination's
        // default network.
        model::FirewallGroup& group = addOwnedGroup(out, network.Name, edgeGWID);
        group.Type = "SECURITY_GROUP";
        group.TypeValue = "STATIC_MEMBERS";
        group.Members.push_back(refTo(std::move(id).value()));
    }
    return out;
}

}  // namespace gw::vtot
