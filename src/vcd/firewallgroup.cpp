// Firewall groups of an NSX-T edge gateway (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

Result<std::vector<model::FirewallGroup>> Client::GetFirewallGroups(const std::string& edgeGWID,
                                                                    const std::vector<std::string>& typeValues) {
    // Only the first type value narrows the list; without one every group is read.
    const vcdapi::Query query = typeValues.empty()
                                    ? vcdapi::Query{}
                                    : detail::filterQuery("_context==%s;typeValue==%s", {edgeGWID, typeValues.front()});
    return detail::getAllItems<model::FirewallGroup>(*this, "1.0.0/firewallGroups/summaries", query);
}

gw::Status Client::CreateNewFirewallGroup(model::FirewallGroup fwGroup) {
    return detail::createAndWait(*this, "1.0.0/firewallGroups", json::encode(fwGroup), "Creating firewall group",
                                 "Created firewall group", fwGroup.Name);
}

gw::Status Client::DeleteFirewallGroup(const std::string& groupID) {
    return detail::deleteAndWait(*this, "1.0.0/firewallGroups/" + vcdapi::encodePathSegment(groupID),
                                 "Deleting firewall group", "Deleted firewall group", groupID);
}

}  // namespace gw::vcd
