#pragma once
// One migration, from the request to its outcome. The front-ends (`gatewright-cli migrate`,
// `batch`, the window) each build one Request, call Migration once and render what it
// reports: the service plans, keeps the journal and its log, tells the observers, carries
// out the firewall run and then the NAT run, and hands back the combined plan with every
// item's outcome and the end-of-run report.
//
// Qt-free. run() blocks: the window calls it on a worker thread, and every observer is
// told on that thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "migration/journal.h"
#include "migration/observer.h"
#include "migration/plan.h"
#include "migration/renumbering.h"
#include "migration/stop.h"
#include "model/nsxt.h"
#include "vcd/client.h"

namespace gw::migration {

class AllocationLock;

// One side of a migration, as the walk from the environment down to the edge gateway chose it.
struct Side {
    std::string environment;        // the environment's name in the settings
    vcd::Client* client = nullptr;  // the side's logged-in client; outlives the migration
    std::string vdcName;            // the chosen virtual datacenter
    std::string vdcID;              // its URN; a run refuses an edge gateway of another VDC
    model::EdgeGateway edge;        // the chosen edge gateway
};

struct Request {
    Side source;
    Side destination;
    bool firewall = true;  // which runs; with both, the firewall run comes first
    bool nat = true;
    std::vector<Readdress> renumbering;  // every public address of the source edge gateway, in order
    bool enableNATRules = false;         // create the NAT rules enabled

    // Who asks, for the journal's header (never a password).
    std::string operatorName;
    std::string serviceAccount;
    std::string program;  // "gatewright-cli", "gatewright"
};

struct Options {
    // Looked at when a run begins and before each change; once requested, the migration
    // ends there (stoppedAtStep / stoppedBeforeRun). None: never stopped.
    const StopRequest* stop = nullptr;
    // Taken by the NAT run from its reads of the address ranges to its writes of the
    // allocations; none: no other migration allocates at the same time.
    AllocationLock* allocationLock = nullptr;
    // Where the journal goes; empty: runsDirectory().
    std::string journalDirectory;
    // Global: every log line of the program goes to the log beside the journal while it is
    // open. Caller: the log is opened, and the caller hands logFile() to the thread that
    // runs the migration (a batch entry among others).
    enum class Log { Global, Caller };
    Log log = Log::Global;
};

// What came of a migration.
struct MigrationResult {
    gw::Status status;        // success, or the error that ended it (a stop, a refused plan, a failed write)
    bool stopped = false;     // the error is a stop request's
    std::string journalPath;  // empty when no journal could be made (then nothing was started)
    Plan plan;                // the plans of the runs that began, combined, with every outcome
    std::string report;       // the end-of-run table (reportText); empty when the plan has no items
};

class Migration {
public:
    explicit Migration(Request request, Options options = {});
    ~Migration();
    Migration(const Migration&) = delete;
    Migration& operator=(const Migration&) = delete;

    const Request& request() const { return m_request; }

    // Told in the order added, after the stop request and the journal. Before run().
    void addObserver(RunObserver* observer);

    // What the runs asked for would do, read from both sides without a write (firewall
    // items first). Fails only when a read fails; whatever else stops a run is among the
    // plan's problems. Needs no journal.
    Result<Plan> plan() const;

    // Makes the journal (writing its header) and its log. run() opens it when it is not yet
    // open; a front-end that must know the journal before the runs begin calls it first.
    gw::Status open();
    const std::string& journalPath() const;
    int logFile() const;  // -1 until opened with Log::Caller

    // Carries out the runs asked for, once: the firewall run, then, when it succeeded, the
    // NAT run. Returns when both have ended.
    MigrationResult run();

private:
    Request m_request;
    Options m_options;
    Observers m_observers;  // the caller's, in order
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<StopObserver> m_stop;
    bool m_ran = false;
};

// The journal header of a request: both sides, which runs, who asks, this program's version.
JournalHeader journalHeader(const Request& request);

}  // namespace gw::migration
