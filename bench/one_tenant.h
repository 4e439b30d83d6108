#pragma once
// The simulator the client benchmarks run against: in the environment "dst" one
// organisation "Tenant" with the VDC "vdc" and its edge gateway "edge-gateway" (with the
// given id, else one the simulator makes), and the service account svc-bench / bench-pass.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sim_process.h"

namespace gw::bench {

inline constexpr const char* kOneTenantUser = "svc-bench";
inline constexpr const char* kOneTenantPassword = "bench-pass";

inline std::unique_ptr<gw::test::SimProcess> startOneTenantSimulator(const std::string& edgeID = "") {
    using Json = nlohmann::json;
    Json gateway = {{"name", "edge-gateway"}};
    if (!edgeID.empty()) gateway["id"] = edgeID;
    const Json edge = {{"gateway", gateway}};
    const Json vdc = {{"name", "vdc"}, {"edgeGateways", Json::array({edge})}};
    const Json org = {{"name", "Tenant"}, {"vdcs", Json::array({vdc})}};
    const Json env = {{"name", "dst"},
                      {"admin", {{"user", kOneTenantUser}, {"password", kOneTenantPassword}}},
                      {"orgs", Json::array({org})}};
    return gw::test::SimProcess::fromJson(Json{{"environments", Json::array({env})}}.dump());
}

}  // namespace gw::bench
