// Firewall groups of an NSX-T edge gateway (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

Result<std::vector<model::FirewallGroup>> Client::GetFirewallGroups(const std::string& edgeGWID,
                                                                    const std::vector<std::string>& typeValues) {
    // Only the first type value narrows the list; without one every group is read.
    if (typeValues.empty()) return detail::getAllItems<model::FirewallGroup>(*this, Resource::FirewallGroupSummaries);
    const std::string& typeValue = typeValues.front();
    auto groups = detail::getAllItems<model::FirewallGroup>(
        *this, Resource::FirewallGroupSummaries, {},
        detail::filterQuery("_context==%s;typeValue==%s", {edgeGWID, typeValue}));
    if (!groups) return groups.error();
    // Only what the filter asked for: a group of another edge gateway is never resolved by its name.
    std::erase_if(*groups, [&](const model::FirewallGroup& group) {
        const bool ownedByEdge = (group.OwnerRef && group.OwnerRef->ID == edgeGWID) ||
                                 (group.EdgeGatewayRef && group.EdgeGatewayRef->ID == edgeGWID);
        return !ownedByEdge || group.TypeValue != typeValue;
    });
    return groups;
}

Result<model::FirewallGroup> Client::GetFirewallGroup(const std::string& groupID) {
    return detail::getItem<model::FirewallGroup>(*this, Resource::FirewallGroup, {groupID});
}

Result<std::string> Client::CreateNewFirewallGroup(model::FirewallGroup fwGroup) {
    return detail::createAndWait(*this, Resource::FirewallGroups, {}, json::encode(fwGroup), "Creating firewall group",
                                 "Created firewall group", fwGroup.Name, "urn:vcloud:firewallGroup:");
}

gw::Status Client::DeleteFirewallGroup(const std::string& groupID) {
    return detail::deleteAndWait(*this, Resource::FirewallGroup, {groupID}, "Deleting firewall group",
                                 "Deleted firewall group", groupID);
}

}  // namespace gw::vcd
