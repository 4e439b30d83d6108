#pragma once
// The walk from a chosen environment down through an organisation and a virtual datacenter
// to an edge gateway, one step at a time: each step takes a name from the list the step
// before fetched and fetches the next list. The headless front-end walks all the way at
// once; the window takes a step each time the operator picks a name.

#include <optional>
#include <string>

#include "common/error.h"
#include "model/maps.h"
#include "vcd/client.h"

namespace gw::config {

// How far a walk has got; the later members are filled only as far as it went.
struct Walk {
    std::string env;
    vcd::Client* client = nullptr;
    model::Orgs orgs;  // the environment's organisations
    std::string org;   // the chosen one, whose VDCs `vdcs` holds
    model::OrgVDCs vdcs;
    std::optional<model::VDCRecord> vdc;  // the chosen VDC, whose edge gateways `edges` holds
    model::Edges edges;
    std::optional<model::EdgeGateway> edge;  // the chosen edge gateway: the walk's end
};

// Begins a walk in environment `env`, whose client has been chosen (chooseEnvironment):
// lists its organisations.
Result<Walk> beginWalk(vcd::Client& client, const std::string& env);

// One step down by `name`: an organisation (then its VDCs are listed), a VDC (then its edge
// gateways, checked by the VDC's id) or an edge gateway. A name the list does not hold is an
// error naming where it was looked for; a walk that has reached its edge gateway goes no
// further. The walk is left as it was when the step fails.
gw::Status stepDown(Walk& walk, const std::string& name);

}  // namespace gw::config
