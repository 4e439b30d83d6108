// Provider gateways (external networks, CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

Result<std::vector<model::ExternalNetwork>> Client::GetExternalNetworks() {
    logger::PrintDebug("Getting external networks");
    return detail::getAllItems<model::ExternalNetwork>(*this, "1.0.0/externalNetworks");
}

gw::Status Client::PutExternalNetwork(model::ExternalNetwork network) {
    logger::PrintDebug("Updating external network", network.ID);
    auto url = detail::cloudApiUrl(*this, "1.0.0/externalNetworks/" + vcdapi::encodePathSegment(network.ID));
    if (!url) return url.error();
    if (auto done = API->putItem(*url, json::encode(network)); !done) return done.error();
    logger::PrintDebug("Updated external network", network.ID);
    return {};
}

}  // namespace gw::vcd
