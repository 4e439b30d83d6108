// Org VDC networks (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

// Encodes the network group as the request body for the collection resource and hands it to
// detail::createAndWait, together with the progress texts, the network's Name and the
// "urn:vcloud:network:" prefix.
Result<std::string> Client::CreateOrgVDCNetwork(model::NetworkGroup network) {
    return detail::createAndWait(*this, Resource::OrgVdcNetworks, {}, json::encode(network), "Creating network",
                                 "Created network", network.Name, "urn:vcloud:network:");
}

// The same networkID fills the single-network path and is also passed as the last argument to
// detail::deleteAndWait.
gw::Status Client::DeleteOrgVDCNetwork(const std::string& networkID) {
    return detail::deleteAndWait(*this, Resource::OrgVdcNetwork, {networkID}, "Deleting network", "Deleted network",
                                 networkID);
}

// Reads every page of networks whose ownerRef.id matches vdcURN; the URN is passed as an argument
// of the filter pattern.
Result<std::vector<model::NetworkGroup>> Client::GetOrgVDCNetworks(const std::string& vdcURN) {
    auto networks = detail::getAllItems<model::NetworkGroup>(*this, Resource::OrgVdcNetworks, {},
                                                             detail::filterQuery("ownerRef.id==%s", {vdcURN}));
    // A failure on any page ends the call with that error, so no partial list is returned.
    if (!networks) return networks.error();
    // Only what the filter asked for: a network owned elsewhere is never resolved by its name.
    std::erase_if(*networks, [&](const model::NetworkGroup& network) { return network.OwnerRef.ID != vdcURN; });
    // The list is empty when the VDC owns no networks.
    return networks;
}

// Fetches one network by its ID, with no check of which VDC owns it.
Result<model::NetworkGroup> Client::GetOrgVDCNetwork(const std::string& networkID) {
    return detail::getItem<model::NetworkGroup>(*this, Resource::OrgVdcNetwork, {networkID});
}

}  // namespace gw::vcd
