/*
 * Carries out one migration: plan() reads both sides without writing, while run() opens the
 * journal, puts the stop request, the journal, a plan collector and the caller's observers into
 * one list, and runs the firewall migration and then the NAT migration through that list. The
 * journal is made once, either by open() or on demand by run(). It stays open afterwards, so
 * journalPath() and logFile() can still be read. run() may be called only once.
 */
#include "migration/migration.h"

#include <chrono>
#include <utility>

#include "common/version.h"
#include "logger/logger.h"
#include "migration/planner.h"
#include "migration/report.h"
#include "migration/runs.h"

namespace gw::migration {

namespace {

// Built afresh for both plan() and run(), so both see the same clients, renumbering, VDC ids and
// allocation lock; run() then sets the observer on its copy.
RunContext contextOf(const Request& request, const Options& options) {
    RunContext w;
    w.source = request.source.client;
    w.destination = request.destination.client;
    w.renumber(request.renumbering);
    w.destinationVDCName = request.destination.vdcName;
    w.sourceVDCID = request.source.vdcID;
    w.destinationVDCID = request.destination.vdcID;
    w.enableNATRules = request.enableNATRules;
    w.allocationLock = options.allocationLock;
    return w;
}

}  // namespace

JournalHeader journalHeader(const Request& request) {
    JournalHeader header;
    header.operatorName = request.operatorName;
    header.serviceAccount = request.serviceAccount;
    header.program = request.program;
    header.version = std::string(projectVersion());
    header.sourceEnvironment = request.source.environment;
    header.destinationEnvironment = request.destination.environment;
    header.sourceEdge = {request.source.edge.Name, request.source.edge.ID};
    header.destinationEdge = {request.destination.edge.Name, request.destination.edge.ID};
    header.destinationVDCID = request.destination.vdcID;
    // Only the runs asked for are named, firewall before NAT, the order in which run() carries
    // them out.
    if (request.firewall) header.runs.push_back("firewall");
    if (request.nat) header.runs.push_back("nat");
    return header;
}

Migration::Migration(Request request, Options options) : m_request(std::move(request)), m_options(std::move(options)) {
    if (m_options.stop != nullptr) m_stop = std::make_unique<StopObserver>(*m_options.stop);
}

Migration::~Migration() = default;

void Migration::addObserver(RunObserver* observer) { m_observers.add(observer); }

Result<Plan> Migration::plan() const {
    return planMigration(contextOf(m_request, m_options), m_request.source.edge, m_request.destination.edge,
                         m_request.firewall, m_request.nat);
}

gw::Status Migration::open() {
    // A second call reuses the journal, so run() after an explicit open() makes no second one.
    if (m_journal) return {};
    const std::string directory = m_options.journalDirectory.empty() ? runsDirectory() : m_options.journalDirectory;
    auto journal = Journal::create(journalHeader(m_request), directory, std::chrono::system_clock::now());
    if (!journal) return journal.error();
    // With Log::Global a failed log fails open(), and the journal just made is not kept. With
    // Log::Caller the failure only prints a warning.
    if (m_options.log == Options::Log::Global) {
        if (auto logged = (*journal)->logBeside(); !logged) return logged;
    } else if (auto logged = (*journal)->openLog(); !logged) {
        // The journal is what an undo needs; the run goes on without its own log file.
        logger::PrintWarning(logged.error().message());
    }
    m_journal = std::move(*journal);
    return {};
}

const std::string& Migration::journalPath() const {
    static const std::string none;
    return m_journal ? m_journal->path() : none;
}

int Migration::logFile() const { return m_journal ? m_journal->logFile() : -1; }

MigrationResult Migration::run() {
    MigrationResult outcome;
    if (m_ran) {
        outcome.status = Error("a migration is carried out once");
        return outcome;
    }
    // Set before opening, so even a run whose journal could not be made refuses a second call.
    m_ran = true;
    if (auto opened = open(); !opened) {
        outcome.status = opened;
        return outcome;
    }
    outcome.journalPath = m_journal->path();

    PlanCollector plans;
    Observers all;
    // The order matters because Observers stops at the first error from beforeRun or before. A
    // stop request therefore ends the run before the journal or the collector hears of the write.
    all.add(m_stop.get());
    all.add(m_journal.get());
    all.add(&plans);
    if (!m_observers.empty()) all.add(&m_observers);
    RunContext w = contextOf(m_request, m_options);
    w.observer = &all;

    const model::EdgeGateway& source = m_request.source.edge;
    const model::EdgeGateway& destination = m_request.destination.edge;
    if (m_request.firewall) outcome.status = migrateFirewall(w, source, destination);
    // A default status counts as success, so NAT runs when the firewall run succeeded or was not
    // asked for.
    if (outcome.status && m_request.nat) outcome.status = migrateNAT(w, source, destination);

    // True only when the migration failed and a stop had been requested.
    outcome.stopped = !outcome.status && m_options.stop != nullptr && m_options.stop->requested();
    outcome.plan = plans.combined();
    if (!outcome.plan.items.empty()) outcome.report = reportText(outcome.plan);
    return outcome;
}

}  // namespace gw::migration
