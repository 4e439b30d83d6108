// Provider gateways (external networks, CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

// Reads every page of provider gateways, 128 per page as the table sets for ExternalNetworks,
// using the default paging mode.
Result<std::vector<model::ExternalNetwork>> Client::GetExternalNetworks() {
    logger::PrintDebug("Getting external networks");
    return detail::getAllItems<model::ExternalNetwork>(*this, Resource::ExternalNetworks);
}

// Sends the whole encoded network to its id's URL. The first failing step (session, URL or put) is
// returned, and the closing DEBUG line is logged only after success.
gw::Status Client::PutExternalNetwork(model::ExternalNetwork network) {
    logger::PrintDebug("Updating external network", network.ID);
    auto api = detail::session(*this);
    if (!api) return api.error();
    auto url = detail::cloudApiUrl(*this, Resource::ExternalNetwork, {network.ID});
    if (!url) return url.error();
    if (auto done = (*api)->putItem(*url, json::encode(network)); !done) return done.error();
    logger::PrintDebug("Updated external network", network.ID);
    return {};
}

Result<model::ExternalNetwork> Client::GetExternalNetwork(const std::string& networkID) {
    // The id goes into the URL as one percent-encoded path segment.
    return detail::getItem<model::ExternalNetwork>(*this, Resource::ExternalNetwork, {networkID});
}

}  // namespace gw::vcd
