#pragma once
// The environments and their Cloud Director clients, and the walk from an environment
// down to an edge gateway, made the way the selection page makes it: the first pick of
// an environment logs its client in with the service account, a source environment's
// session then declares API version 37.1, and each name is looked up in the list that
// the step before fetched.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/prg.h"
#include "config/selection.h"
#include "config/walk.h"
#include "settings/settings.h"
#include "startup/checktpm.h"
#include "vcd/client.h"

namespace gw::cli {

// What a walk fetched.
using Walk = config::Walk;

class Environments {
public:
    Environments(const settings::Settings& settings, startup::ServiceAccount account);

    // The environments that `side` offers, in environment order.
    Result<std::vector<std::string>> offered(config::Side side) const;

    // Walks from the environment names[0] through the organisation, the virtual datacenter
    // and the edge gateway, as far as `names` (1 to 4 names) go. The edge gateways are those
    // of the chosen organisation's VDC, checked by its id. With `side`, the
    // environment must be one that side offers; without, either side's will do and its
    // own side decides the API version. An unknown name is an error naming what exists.
    Result<Walk> walk(const std::vector<std::string>& names, std::optional<config::Side> side = std::nullopt);

private:
    Result<config::Side> sideOf(const std::string& env, std::optional<config::Side> side) const;

    std::map<std::string, config::PRG> m_table;
    config::VCDClients m_clients;
    startup::ServiceAccount m_account;
};

}  // namespace gw::cli
