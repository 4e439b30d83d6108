// Updates of an NSX-T edge gateway (CloudAPI 1.0.0). Listing the edge gateways of a
// VDC is in client.cpp.

#include "vcd/operations.h"

namespace gw::vcd {

gw::Status Client::PutEdgeGateway(model::EdgeGateway edgeGW) {
    logger::PrintDebug("Updating edge gateway", edgeGW.ID);
    auto url = detail::cloudApiUrl(*this, "1.0.0/edgeGateways/" + vcdapi::encodePathSegment(edgeGW.ID));
    if (!url) return url.error();
    if (auto done = API->putItem(*url, json::encode(edgeGW)); !done) return done.error();
    logger::PrintDebug("Updated edge gateway", edgeGW.ID);
    return {};
}

}  // namespace gw::vcd
