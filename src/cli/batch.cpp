/*
 * Drives a batch in three passes over vectors indexed like the entries: prepare fills one Prepared
 * per entry on the calling thread, a parallel pass plans each entry and marks the refused ones,
 * and a second parallel pass hands the runnable indices to runEntry. The Prepared and EntryOutcome
 * at index i both belong to entries[i], and each worker writes only the slots of the index it
 * claimed. Entries share only the allocation locks and the stop request. batchSummary and
 * batchReportJSON then read the outcomes, with counts summed from each plan's tallies.
 */
#include "cli/batch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "cli/renumbering.h"
#include "common/format.h"
#include "common/version.h"
#include "json/json.h"
#include "logger/logger.h"
#include "migration/migration.h"
#include "migration/report.h"
#include "migration/runs.h"
#include "vcd/edgegateway_ips.h"

namespace gw::cli {

namespace {

// What the batch knows of one entry between its phases.
struct Prepared {
    // Points into the entries that runBatch was given; it is set before prepare reads it.
    const BatchEntry* entry = nullptr;
    // Null when a walk failed; the planning pass then skips plan() and only copies setupProblems
    // into the outcome.
    std::unique_ptr<migration::Migration> migration;  // once both walks succeeded
    std::string destinationKey;                       // the destination's Cloud Director and edge gateway id
    // Also filled when the renumbering is refused, while the migration is still built, so the
    // refusal surfaces at planning instead of ending preparation.
    std::vector<std::string> setupProblems;           // walks or the renumbering that failed
};

// One allocation lock per destination Cloud Director. A NAT run changes whichever provider
// gateways have a subnet for its addresses, and the edge gateway that takes the allocations
// is found by name in its VDC, so the runs of one Cloud Director take turns at that step.
class AllocationLocks {
public:
    // Creates the lock on an endpoint's first use. It is called only from prepare, on the calling
    // thread, so the map never changes while workers run; the unique_ptr keeps each lock's address
    // fixed as the map grows.
    migration::AllocationLock* of(const std::string& endpoint) {
        auto& lock = m_locks[endpoint];
        if (!lock) lock = std::make_unique<migration::AllocationLock>();
        return lock.get();
    }

private:
    std::map<std::string, std::unique_ptr<migration::AllocationLock>> m_locks;
};

// Gives "name (id)" for the duplicate-destination error.
std::string edgeText(const model::EdgeGateway& edge) { return Sprintf("%s (%s)", edge.Name, edge.ID); }

// Takes the walk by value and moves its edge out, so walk.edge and walk.vdc must be set; the VDC
// is named by the path but identified by the walk's ID.
migration::Side sideOf(Walk walk, const GatewayPath& path) {
    migration::Side side;
    side.environment = path.env;
    side.client = walk.client;
    side.vdcName = path.vdc;
    side.vdcID = walk.vdc->ID;
    side.edge = std::move(*walk.edge);
    return side;
}

// Walks both sides and chooses the renumbering; what fails becomes a problem of the entry.
void prepare(Environments& environments, const BatchSetup& setup, AllocationLocks& locks, Prepared& p) {
    const MigrateOptions& options = p.entry->options;
    auto source = environments.walk(options.source.names(), config::Side::Source);
    // A failed walk returns at once with its message and leaves migration null; the destination is
    // not walked once the source fails.
    if (!source) return p.setupProblems.push_back(source.error().message());
    auto destination = environments.walk(options.destination.names(), config::Side::Destination);
    if (!destination) return p.setupProblems.push_back(destination.error().message());
    // Both edges' addresses, capped at setup.addressCap, let chosenRenumbering check the
    // replacements; a refusal is recorded, and the request is still built without a renumbering.
    auto renumbering = chosenRenumbering(options.replacements, vcd::GetEdgeGWPublicIPs(*source->edge, setup.addressCap),
                                         vcd::GetEdgeGWPublicIPs(*destination->edge, setup.addressCap),
                                         options.source.edge, options.destination.edge);
    if (!renumbering) p.setupProblems.push_back(renumbering.error().message());
    // Endpoint plus edge ID identifies the destination gateway whatever environment name reached
    // it; runBatch compares these keys.
    p.destinationKey = destination->client->Endpoint + " " + destination->edge->ID;

    migration::Request request;
    request.source = sideOf(std::move(*source), options.source);
    request.destination = sideOf(std::move(*destination), options.destination);
    request.firewall = options.firewall;
    request.nat = options.nat;
    if (renumbering) request.renumbering = std::move(*renumbering);
    request.enableNATRules = options.enableNATRules;
    request.operatorName = setup.operatorName;
    request.serviceAccount = setup.serviceAccount;
    request.program = "gatewright-cli";
    migration::Options runOptions;
    runOptions.stop = setup.stop;
    // Keyed by endpoint, not by destinationKey, so every entry writing to one Cloud Director
    // shares a lock even for different edges.
    runOptions.allocationLock = locks.of(request.destination.client->Endpoint);
    runOptions.log = migration::Options::Log::Caller;
    p.migration = std::make_unique<migration::Migration>(std::move(request), runOptions);
}

// Runs `work(i)` for i in [0, count) on up to `parallel` threads.
void forEachParallel(std::size_t count, int parallel, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const auto worker = [&] {
        // Each worker claims the next unclaimed index until it passes count, so every index runs
        // once and they start in ascending order; with count 5 and parallel 2, two threads take 0
        // to 4 as they come free.
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    // At least one thread and no more than the work: parallel 0 gives 1 thread, count 3 with
    // parallel 8 gives 3, count 0 starts none.
    const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(parallel, 1)));
    for (std::size_t t = 0; t < n; ++t) threads.emplace_back(worker);
    // Joining before returning keeps the locals the worker captures by reference alive while it
    // runs.
    for (auto& thread : threads) thread.join();
}

// One entry as `migrate` runs it: a journal with its log, the firewall run, then the NAT run.
void runEntry(const Prepared& p, const BatchSetup& setup, EntryOutcome& outcome) {
    migration::Migration& migration = *p.migration;
    {
        // Before the journal is open there is no log file, so this scope passes -1 where the later
        // one passes migration.logFile(), and it ends before that one begins.
        const logger::ThreadScope scope(p.entry->name, -1);
        if (auto opened = migration.open(); !opened) {
            // An entry whose journal cannot be opened fails without running and keeps an empty
            // journal, which the summary shows as "-".
            outcome.result = EntryResult::Failed;
            outcome.error = opened.error().message();
            logger::PrintError(outcome.error);
            return;
        }
    }
    outcome.journal = migration.journalPath();
    const logger::ThreadScope scope(p.entry->name, migration.logFile());

    logger::PrintInfo(Sprintf("Migration of %s started", edgesOf(*p.entry)));
    // The observer is added only when a display is set, and done() follows run() on the same
    // worker thread.
    if (setup.display) migration.addObserver(setup.display->started(p.entry->name));
    const migration::MigrationResult result = migration.run();
    if (setup.display) setup.display->done(p.entry->name);

    // The outcome's plan is replaced by the result's plan, so counts and report show what the run
    // did.
    outcome.plan = result.plan;
    if (result.status) {
        outcome.result = EntryResult::Done;
    } else {
        // A run ended by a stop request is Stopped rather than Failed; both keep the error
        // message.
        outcome.result = result.stopped ? EntryResult::Stopped : EntryResult::Failed;
        outcome.error = result.status.error().message();
        logger::PrintError(outcome.error);
    }
    logger::PrintInfo(Sprintf("Journal: %s", result.journalPath));
}

struct Counts {
    std::size_t created = 0, reused = 0, skipped = 0, failed = 0;
};

Counts countsOf(const migration::Plan& plan) {
    Counts counts;
    // Sums the per-kind tallies of summarize over the whole plan: tallies with created 2 and 3
    // give created 5.
    for (const auto& tally : migration::summarize(plan)) {
        counts.created += tally.created;
        counts.reused += tally.reused;
        counts.skipped += tally.skipped;
        counts.failed += tally.failed;
    }
    return counts;
}

}  // namespace

std::string_view resultName(EntryResult result) {
    switch (result) {
        case EntryResult::NotStarted:
            return "not started";
        case EntryResult::Planned:
            return "planned";
        case EntryResult::Refused:
            return "refused";
        case EntryResult::Held:
            return "held";
        case EntryResult::Done:
            return "done";
        case EntryResult::Failed:
            return "failed";
        case EntryResult::Stopped:
            return "stopped";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

Result<std::vector<EntryOutcome>> runBatch(Environments& environments, const std::vector<BatchEntry>& entries,
                                           const BatchOptions& options, const BatchSetup& setup) {
    std::vector<Prepared> prepared(entries.size());
    std::vector<EntryOutcome> outcomes(entries.size());
    AllocationLocks locks;
    // Preparation is sequential on the calling thread, with one ThreadScope per entry so its
    // walk's log lines carry the entry name.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        prepared[i].entry = &entries[i];
        outcomes[i].name = entries[i].name;
        outcomes[i].edges = edgesOf(entries[i]);
        const logger::ThreadScope scope(entries[i].name, -1);
        prepare(environments, setup, locks, prepared[i]);
    }

    // The same edge gateway reached under two paths (two environment names for one Cloud
    // Director) is refused as the same path is.
    std::map<std::string, std::size_t> destinations;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (!prepared[i].migration) continue;
        // emplace keeps the first index for a key, so the error names the earlier entry first.
        // Entries whose walks failed have no key and are skipped. Returning here ends the batch
        // before any plan is made.
        const auto [it, fresh] = destinations.emplace(prepared[i].destinationKey, i);
        if (!fresh) {
            return Error(Sprintf("entries %q and %q both write the edge gateway %s", entries[it->second].name,
                                 entries[i].name, edgeText(prepared[i].migration->request().destination.edge)));
        }
    }

    // Every plan first, several at once: the sessions serve them side by side.
    forEachParallel(entries.size(), options.parallel, [&](std::size_t i) {
        const logger::ThreadScope scope(entries[i].name, -1);
        Prepared& p = prepared[i];
        EntryOutcome& outcome = outcomes[i];
        if (p.migration) {
            auto plan = p.migration->plan();
            if (plan) {
                outcome.plan = std::move(*plan);
            } else {
                // A failed plan() becomes a problem of the entry instead of an error of the batch.
                outcome.plan.problems.push_back(plan.error().message());
            }
        }
        // Setup problems go before the planner's own, so outcome.error, the front one, names a
        // walk or renumbering failure when there was one.
        outcome.plan.problems.insert(outcome.plan.problems.begin(), p.setupProblems.begin(), p.setupProblems.end());
        if (!outcome.plan.ok()) {
            outcome.result = EntryResult::Refused;
            outcome.error = outcome.plan.problems.front();
            for (const auto& problem : outcome.plan.problems) logger::PrintError(problem);
        }
    });
    if (options.planOnly) {
        for (auto& outcome : outcomes) {
            // Every clean plan becomes Planned, and nothing is run.
            if (outcome.result != EntryResult::Refused) outcome.result = EntryResult::Planned;
        }
        return outcomes;
    }

    const bool anyProblem =
        std::any_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.result == EntryResult::Refused; });
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].result == EntryResult::Refused) continue;
        // Without keepGoing one refused entry holds every clean one; with it, only the refused
        // ones are left out of order.
        if (anyProblem && !options.keepGoing) {
            outcomes[i].result = EntryResult::Held;
            continue;
        }
        order.push_back(i);
    }
    // The clean entries are already Held here, so the run pass is skipped.
    if (anyProblem && !options.keepGoing) {
        logger::PrintError(
            "a plan has problems: nothing is written (--keep-going runs the entries whose plans are clean)");
        return outcomes;
    }

    // In file order; after a stop request, nothing new starts.
    forEachParallel(order.size(), options.parallel, [&](std::size_t k) {
        // Checked before each entry starts; an entry skipped this way keeps NotStarted.
        if (setup.stop && setup.stop->requested()) return;
        // order[k] maps the k-th run back to its file index, so each outcome lands in its entry's
        // slot.
        runEntry(prepared[order[k]], setup, outcomes[order[k]]);
    });
    return outcomes;
}

std::string batchSummary(const std::vector<EntryOutcome>& outcomes) {
    std::vector<std::array<std::string, 8>> rows{
        {"ENTRY", "EDGES", "RESULT", "CREATED", "REUSED", "SKIPPED", "FAILED", "JOURNAL"}};
    for (const auto& o : outcomes) {
        const Counts c = countsOf(o.plan);
        // Names, edges and journal paths pass through escapeControls before entering the table; a
        // missing journal shows as "-".
        rows.push_back({escapeControls(o.name), escapeControls(o.edges), std::string(resultName(o.result)),
                        std::to_string(c.created), std::to_string(c.reused), std::to_string(c.skipped),
                        std::to_string(c.failed), o.journal.empty() ? "-" : escapeControls(o.journal)});
    }
    // Each column is as wide as its longest cell, header included.
    std::array<std::size_t, 8> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            // Every column but the last is padded to its width, so lines carry no trailing spaces:
            // "a" in a column of width 4 becomes "a   ", then cells are joined by two spaces.
            if (c + 1 < row.size()) cell.resize(widths[c], ' ');
            line += (c == 0 ? "" : "  ") + cell;
        }
        out += line + "\n";
    }
    return out;
}

std::string batchReportJSON(const std::vector<EntryOutcome>& outcomes) {
    using json::Json;
    const auto str = [](std::string text) { return Json::fromString(std::move(text)); };
    const auto count = [](std::size_t n) { return Json::fromInt(static_cast<std::int64_t>(n)); };
    Json::Array entries;
    for (const auto& o : outcomes) {
        const Counts c = countsOf(o.plan);
        Json::Object entry{{"name", str(o.name)},
                           {"edges", str(o.edges)},
                           {"result", str(std::string(resultName(o.result)))},
                           {"created", count(c.created)},
                           {"reused", count(c.reused)},
                           {"skipped", count(c.skipped)},
                           {"failed", count(c.failed)}};
        // error and journal appear only when set, so an entry that never opened a journal has no
        // journal key; counts and report are always present.
        if (!o.error.empty()) entry.emplace_back("error", str(o.error));
        if (!o.journal.empty()) entry.emplace_back("journal", str(o.journal));
        entry.emplace_back("report", migration::reportDocument(o.plan));
        entries.push_back(Json::fromObject(std::move(entry)));
    }
    // One object holding the entries array, ending with a newline.
    return Json::fromObject({{"entries", Json::fromArray(std::move(entries))}}).dump() + "\n";
}

}  // namespace gw::cli
