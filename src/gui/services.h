#pragma once
// What the window calls outside itself: the directory login, the environment table and its
// clients, the migration service and its planner, and the report writer. The desktop program
// fills these with the real operations; tests may replace single members.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/secret.h"
#include "config/prg.h"
#include "migration/migration.h"
#include "migration/plan.h"

namespace gw::gui {

using TryLoginFn = std::function<gw::Status(const std::string& username, const Secret& password)>;

// One migration as the window carries it out: its journal is made first, on the GUI thread
// (nothing starts without it), then the runs on a worker thread.
class MigrationJob {
public:
    virtual ~MigrationJob() = default;
    // Makes the journal and the log beside it.
    virtual gw::Status open() = 0;
    virtual const std::string& journalPath() const = 0;
    // Carries out the runs; blocks. The observer given at the job's making is told everything.
    virtual migration::MigrationResult run() = 0;
};

// Makes the job of a request; `observer` (the window's display) is told after the service's own.
using MigrateFn = std::function<std::unique_ptr<MigrationJob>(migration::Request, migration::Options,
                                                              migration::RunObserver* observer)>;
// The real one: migration::Migration.
std::unique_ptr<MigrationJob> serviceMigration(migration::Request request, migration::Options options,
                                               migration::RunObserver* observer);

// What the runs of a request would do, read from both sides without a write.
using PlanFn = std::function<gw::Result<migration::Plan>(const migration::Request&)>;
// Writes the end-of-run report of a plan with its outcomes (JSON) to a file.
using ReportWriterFn = std::function<gw::Status(const migration::Plan& plan, const std::string& path)>;

struct Services {
    TryLoginFn tryLogin;
    std::function<std::map<std::string, config::PRG>()> loadPRGConfigs;
    std::function<config::VCDClients()> newMassClient;
    MigrateFn migrate = serviceMigration;
    // The planner behind "Preview"; none: the button is disabled.
    PlanFn planMigration;
    // The report writer behind the results view's "Save report…"; none: the button is disabled.
    ReportWriterFn writeReport;
    // The cap of the public addresses listed for one edge gateway.
    std::size_t maxPublicAddresses = 65536;
};

}  // namespace gw::gui
