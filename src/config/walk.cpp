/*
 * Builds and advances a Walk. beginWalk fetches the environment's organisations through the
 * client. Each stepDown works on the first level still unset: the organisation, then the VDC, then
 * the edge gateway. It looks the name up in the list fetched by the step before. A failed fetch or
 * an unknown name returns before any member is assigned.
 */
#include "config/walk.h"

#include <utility>

#include "common/format.h"

namespace gw::config {

Result<Walk> beginWalk(vcd::Client& client, const std::string& env) {
    Walk walk;
    walk.env = env;
    walk.client = &client;
    auto orgs = client.GetOrgsForPRG(env);
    if (!orgs) return orgs.error();
    walk.orgs = std::move(*orgs);
    return walk;
}

gw::Status stepDown(Walk& walk, const std::string& name) {
    if (walk.org.empty()) {
        if (!walk.orgs.contains(name)) return Error(Sprintf("no organization %q in environment %q", name, walk.env));
        auto vdcs = walk.client->GetVDCsForOrg(name);
        if (!vdcs) return vdcs.error();
        walk.org = name;
        walk.vdcs = std::move(*vdcs);
        return {};
    }
    if (!walk.vdc) {
        auto chosen = walk.vdcs.find(name);
        if (chosen == walk.vdcs.end()) {
            return Error(Sprintf("no virtual datacenter %q in organization %q", name, walk.org));
        }
        auto edges = walk.client->GetEdgeGatewaysForVDC(chosen->second);
        if (!edges) return edges.error();
        // Assigned only after the edge gateways were fetched, so a failed fetch leaves vdc unset
        // and the next call works on this level again.
        walk.vdc = chosen->second;
        walk.edges = std::move(*edges);
        return {};
    }
    if (walk.edge)
        return Error(Sprintf("the walk has reached edge gateway %q: %q is one name too many", walk.edge->Name, name));
    auto found = walk.edges.find(name);
    if (found == walk.edges.end()) {
        return Error(Sprintf("no edge gateway %q in virtual datacenter %q", name, walk.vdc->Name));
    }
    walk.edge = found->second;
    return {};
}

}  // namespace gw::config
