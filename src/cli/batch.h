#pragma once
// `gatewright-cli batch FILE`: the migrations a batch file lists, several side by side.
//
// Every entry is walked (on the calling thread, one after the other: the walks log the
// environments in), then planned, several at once. Nothing is written while a plan has a
// problem, unless keepGoing lets the clean ones run. Then up to `parallel` workers run the
// entries in file order, each as `migrate` would (its own journal and log, firewall then
// NAT). The NAT runs of one destination Cloud Director take turns only while they read and
// write the provider gateways' and the edge gateways' address allocations. A failed entry
// does not stop the others; a stop request starts nothing new, and the running ones end at
// their next change.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch_file.h"
#include "cli/command_line.h"
#include "cli/gateways.h"
#include "common/error.h"
#include "migration/observer.h"
#include "migration/plan.h"
#include "migration/stop.h"

namespace gw::cli {

// One migration's outcome in the batch.
enum class EntryResult {
    NotStarted,  // a stop came first
    Planned,     // --plan, and its plan is clean
    Refused,     // its plan has a problem (or its edge gateways could not be read)
    Held,        // its plan is clean, but another entry's is not (without --keep-going)
    Done,
    Failed,
    Stopped,  // a stop request ended it before one of its changes
};
std::string_view resultName(EntryResult result);

struct EntryOutcome {
    std::string name;
    std::string edges;  // "source -> destination", as the file names them
    EntryResult result = EntryResult::NotStarted;
    std::string error;     // why it failed, or the first problem of its plan
    std::string journal;   // the journal's path, once it has one
    migration::Plan plan;  // the plan, or after a run the combined plan with its outcomes
};

// Where each running migration shows its progress: the observer that `started` gives (none:
// nothing is shown) is told on the worker's thread until `done`.
class BatchDisplay {
public:
    virtual ~BatchDisplay() = default;
    virtual migration::RunObserver* started(const std::string& entry) = 0;
    virtual void done(const std::string& entry) = 0;
};

struct BatchSetup {
    std::string operatorName;
    std::string serviceAccount;
    std::size_t addressCap = 0;
    const migration::StopRequest* stop = nullptr;
    BatchDisplay* display = nullptr;  // none: no progress is shown
};

// Carries out the batch; the outcomes in file order. An error, before anything is planned,
// when two entries reach the same destination edge gateway under different paths.
Result<std::vector<EntryOutcome>> runBatch(Environments& environments, const std::vector<BatchEntry>& entries,
                                           const BatchOptions& options, const BatchSetup& setup);

// The summary table: entry, edges, result, created/reused/skipped/failed counts, journal.
std::string batchSummary(const std::vector<EntryOutcome>& outcomes);
// All of it as JSON: every entry with its result, counts, journal and report.
std::string batchReportJSON(const std::vector<EntryOutcome>& outcomes);

}  // namespace gw::cli
