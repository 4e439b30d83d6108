// Updates of an NSX-T edge gateway (CloudAPI 1.0.0). Listing the edge gateways of a
// VDC is in client.cpp.

#include "vcd/operations.h"

namespace gw::vcd {

gw::Status Client::PutEdgeGateway(model::EdgeGateway edgeGW) {
    logger::PrintDebug("Updating edge gateway", edgeGW.ID);
    auto api = detail::session(*this);
    if (!api) return api.error();
    auto url = detail::cloudApiUrl(*this, Resource::EdgeGateway, {edgeGW.ID});
    if (!url) return url.error();
    if (auto done = (*api)->putItem(*url, json::encode(edgeGW)); !done) return done.error();
    logger::PrintDebug("Updated edge gateway", edgeGW.ID);
    return {};
}

Result<model::EdgeGateway> Client::GetEdgeGateway(const std::string& edgeGWID) {
    return detail::getItem<model::EdgeGateway>(*this, Resource::EdgeGateway, {edgeGWID});
}

}  // namespace gw::vcd
