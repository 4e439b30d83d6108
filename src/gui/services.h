#pragma once
// What the window calls outside itself: the directory login, the environment
// table and its clients, and the two migration runs. The desktop program fills
// these with the real operations; tests may replace single members.

#include <functional>
#include <map>
#include <string>

#include "common/error.h"
#include "common/secret.h"
#include "config/prg.h"
#include "migration/runs.h"
#include "model/nsxt.h"

namespace gw::gui {

using TryLoginFn = std::function<gw::Status(const std::string& username, const Secret& password)>;
// A migration run: the context, the source and the destination edge gateway, and how to show its progress.
using RunFn = std::function<gw::Status(const migration::RunContext&, model::EdgeGateway, model::EdgeGateway,
                                       const migration::ShowProgress&)>;

struct Services {
    TryLoginFn tryLogin;
    std::function<std::map<std::string, config::PRG>()> loadPRGConfigs;
    std::function<config::VCDClients()> newMassClient;
    RunFn migrateFirewall = migration::migrateFirewall;
    RunFn migrateNAT = migration::migrateNAT;
    // The cap of the public addresses listed for one edge gateway.
    std::size_t maxPublicAddresses = 65536;
};

}  // namespace gw::gui
