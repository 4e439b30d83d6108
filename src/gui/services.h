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
#include "migration/plan.h"
#include "migration/runs.h"
#include "model/nsxt.h"

namespace gw::gui {

using TryLoginFn = std::function<gw::Status(const std::string& username, const Secret& password)>;
// A migration run: the context, the source and the destination edge gateway, and how to show its progress.
using RunFn = std::function<gw::Status(const migration::RunContext&, model::EdgeGateway, model::EdgeGateway,
                                       const migration::ShowProgress&)>;
// What the runs would do, read from both sides without a write: the context, the source and
// the destination edge gateway, and which runs (firewall, NAT).
using PlanFn = std::function<gw::Result<migration::Plan>(const migration::RunContext&, const model::EdgeGateway&,
                                                         const model::EdgeGateway&, bool firewall, bool nat)>;
// Writes the end-of-run report of a plan with its outcomes (JSON) to a file.
using ReportWriterFn = std::function<gw::Status(const migration::Plan& plan, const std::string& path)>;

struct Services {
    TryLoginFn tryLogin;
    std::function<std::map<std::string, config::PRG>()> loadPRGConfigs;
    std::function<config::VCDClients()> newMassClient;
    RunFn migrateFirewall = migration::migrateFirewall;
    RunFn migrateNAT = migration::migrateNAT;
    // The planner behind "Preview"; none: the button is disabled.
    PlanFn planMigration;
    // The report writer behind the results view's "Save report…"; none: the button is disabled.
    ReportWriterFn writeReport;
    // The cap of the public addresses listed for one edge gateway.
    std::size_t maxPublicAddresses = 65536;
};

}  // namespace gw::gui
