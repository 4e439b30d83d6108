// The firewall rule document of an NSX-T edge gateway (CloudAPI 1.0.0).

#include "vcd/operations.h"

namespace gw::vcd {

// Reads the edge gateway's whole rule document in a single GET.
Result<model::FirewallRules> Client::GetFirewallRules(const std::string& edgeGWID) {
    return detail::getItem<model::FirewallRules>(*this, Resource::FirewallRules, {edgeGWID});
}

// The put gives back a task that is waited on before returning. An empty status therefore means
// the task finished. Any failure from the session, URL, put or wait is returned unchanged.
gw::Status Client::PutFirewallRules(model::FirewallRules fwRules, const std::string& edgeGWID) {
    logger::PrintDebug("Updating firewall rules on EdgeGateway", edgeGWID);
    auto api = detail::session(*this);
    if (!api) return api.error();
    auto url = detail::cloudApiUrl(*this, Resource::FirewallRules, {edgeGWID});
    if (!url) return url.error();
    auto task = (*api)->putItemAsync(*url, json::encode(fwRules));
    if (!task) return task.error();
    if (auto done = (*api)->waitTask(*task); !done) return done.error();
    logger::PrintDebug("Updated firewall rules on EdgeGateway", edgeGWID);
    return {};
}

}  // namespace gw::vcd
