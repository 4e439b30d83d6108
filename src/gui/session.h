#pragma once
// The session state that the pages and runs share: the service account, and one
// Config record per side of the migration (the source side offers the Legacy
// environments, the destination side the Active ones).
//
// The state is written only on the GUI thread. Work that runs in the background
// (logins, queries, runs) gets copies or the clients it needs and hands its
// results back to the GUI thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/secret.h"
#include "config/environments.h"
#include "config/prg.h"
#include "model/maps.h"
#include "vcd/client.h"

namespace gw::gui {

// The Cloud Director service account fetched from the password manager at start.
struct Auth {
    std::string Username;
    Secret Password;
};

// The names chosen in the four drop-downs of one side; empty until chosen.
struct Selection {
    std::string PRG;
    std::string Org;
    std::string VDC;
    std::string VDCID;  // the id of the chosen VDC, which the edge gateways must belong to
    std::string EdgeGw;
};

// Environment name -> environment; List() gives the names in environment order.
struct PRGConfig : std::map<std::string, config::PRG> {
    using std::map<std::string, config::PRG>::map;
    // config::environmentOrder of the map; an error when a number is too large to be read.
    gw::Result<std::vector<std::string>> List() const;
};

// config::offeredEnvironments of `table` for `status`, as a PRGConfig.
PRGConfig getPRGConfigs(config::Status status, const std::map<std::string, config::PRG>& table);

// The state of one side.
struct Config {
    PRGConfig PRGs;
    model::Orgs Orgs;
    model::OrgVDCs VDCs;
    model::Edges Edges;
    // Shared by both sides; one client per environment, alive for the whole process.
    std::shared_ptr<config::VCDClients> VCDClients;
    vcd::Client* currentClient = nullptr;
    gui::Selection Selection;
    // Old public address -> new one, of the renumbering of the last migration the window
    // started (destination side only). A record: the migration takes the renumbering itself.
    std::map<std::string, std::string> IPReplacements;

    // The client of `prg`, or nullptr when the map has none.
    std::shared_ptr<vcd::Client> clientFor(const std::string& prg) const;
};

}  // namespace gw::gui
