#include "cli/cli.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "auth/auth.h"
#include "cli/batch.h"
#include "cli/batch_file.h"
#include "cli/command_line.h"
#include "cli/credentials.h"
#include "cli/gateways.h"
#include "cli/plan_output.h"
#include "cli/progress_line.h"
#include "cli/renumbering.h"
#include "common/io.h"
#include "common/version.h"
#include "config/prg.h"
#include "logger/logger.h"
#include "migration/journal.h"
#include "migration/migration.h"
#include "migration/report.h"
#include "migration/stop.h"
#include "migration/undo.h"
#include "settings/settings.h"
#include "startup/checktpm.h"
#include "startup/process.h"
#include "vcd/edgegateway_ips.h"

namespace gw::cli {

namespace {

// The fatal path leaves the terminal as it found it: no scroll region, the echo on.
void restoreTerminal() {
    giveTerminalBack();
    restoreEcho();
}

// ---- Ctrl-C during a run ----------------------------------------------------------------

migration::StopRequest g_stop;

// The first SIGINT asks the run to stop before its next change; it finishes the one it is
// making and ends through the fatal path. A second one ends the program at once.
extern "C" void onInterrupt(int) {
    if (g_stop.requested()) {
        restoreTerminal();
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);  // acts once this handler returns
        return;
    }
    g_stop.request();
}

// From here on SIGINT stops the runs, unless it is ignored (a background job).
void catchInterrupt() {
    struct sigaction old {};
    sigaction(SIGINT, nullptr, &old);
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

template <class T>
T orFatal(Result<T> result) {
    if (!result) logger::PrintFatal(result.error().message());
    return std::move(result).value();
}

// One name a line on standard output, written the way the log is (unbuffered), so the two
// keep their order.
void printLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    (void)gw::writeAll(STDOUT_FILENO, text);
}

// The service account first, then the operator; nothing goes on without both. The
// operator's user name is kept for the journal.
std::string g_operator;

startup::ServiceAccount accessControl(const settings::Settings& settings) {
    startup::ServiceAccount account = orFatal(startup::checkTPM(settings.passwordManager));
    auto login = orFatal(operatorLogin());
    if (auto status = auth::TryLogin(settings.directory, login.username, login.password); !status) {
        logger::PrintWarning(status.error().message());
        logger::PrintFatal(Sprintf("login of %q refused: wrong username / password", login.username));
    }
    logger::PrintDebug("operator", login.username, "logged in");
    g_operator = login.username;
    return account;
}

std::size_t addressCap(const settings::Settings& settings) {
    return settings.maxPublicAddresses > 0 ? static_cast<std::size_t>(settings.maxPublicAddresses)
                                           : vcd::kDefaultMaxPublicAddresses;
}

void listEnvironments(Environments& environments, std::optional<config::Side> side) {
    std::vector<std::string> lines;
    for (const config::Side s : {config::Side::Source, config::Side::Destination}) {
        if (side && *side != s) continue;
        const auto names = orFatal(environments.offered(s));
        lines.insert(lines.end(), names.begin(), names.end());
    }
    printLines(lines);
}

void listNames(Environments& environments, const CommandLine& line, const settings::Settings& settings) {
    const Walk walk = orFatal(environments.walk(line.names));
    switch (line.command) {
        case Command::Orgs:
            return printLines(walk.orgs.List());
        case Command::VDCs:
            return printLines(walk.vdcs.List());
        case Command::Edges:
            return printLines(walk.edges.List());
        case Command::PublicIPs:
            return printLines(vcd::GetEdgeGWPublicIPs(*walk.edge, addressCap(settings)));
        default:
            return;
    }
}

// One side of a migration as its walk chose it.
migration::Side sideOf(Walk walk, const GatewayPath& path) {
    migration::Side side;
    side.environment = path.env;
    side.client = walk.client;
    side.vdcName = path.vdc;
    side.vdcID = walk.vdc->ID;
    side.edge = std::move(*walk.edge);
    return side;
}

// The migration that `migrate` and `plan` ask for: both sides walked (a failed walk takes
// the fatal path) and the renumbering of --replace, or the error that refuses it.
struct Asked {
    migration::Request request;
    std::optional<gw::Error> renumberingRefused;
};

Asked asked(Environments& environments, const MigrateOptions& options, const settings::Settings& settings) {
    Walk source = orFatal(environments.walk(options.source.names(), config::Side::Source));
    Walk destination = orFatal(environments.walk(options.destination.names(), config::Side::Destination));
    auto renumbering =
        chosenRenumbering(options.replacements, vcd::GetEdgeGWPublicIPs(*source.edge, addressCap(settings)),
                          vcd::GetEdgeGWPublicIPs(*destination.edge, addressCap(settings)), options.source.edge,
                          options.destination.edge);
    Asked a;
    a.request.source = sideOf(std::move(source), options.source);
    a.request.destination = sideOf(std::move(destination), options.destination);
    a.request.firewall = options.firewall;
    a.request.nat = options.nat;
    a.request.enableNATRules = options.enableNATRules;
    if (renumbering) {
        a.request.renumbering = std::move(*renumbering);
    } else {
        a.renumberingRefused = renumbering.error();
    }
    return a;
}

// The end of a migration, whatever its result: the summary table, the report files asked
// for and the journal's path.
void endOfRun(const migration::MigrationResult& result, const MigrateOptions& options) {
    if (!result.report.empty()) {
        std::string table = result.report;
        table.pop_back();  // printLines ends each line
        printLines({table});
    }
    if (!options.reportPath.empty()) {
        if (auto written = migration::writeReport(options.reportPath, result.plan); !written) {
            logger::PrintError(written.error().message());
        }
    }
    if (!options.reportCSVPath.empty()) {
        if (auto written = migration::writeSkippedCSV(options.reportCSVPath, result.plan); !written) {
            logger::PrintError(written.error().message());
        }
    }
    logger::PrintInfo(Sprintf("Journal: %s", result.journalPath));
}

// "Migrate Both" when both runs are asked for: the firewall run, then the NAT run with
// the same renumbering. A run's error ends the program once the end of the run is shown.
void migrate(Environments& environments, const MigrateOptions& options, const settings::Settings& settings,
             const std::string& serviceAccount) {
    Asked a = asked(environments, options, settings);
    if (a.renumberingRefused) logger::PrintFatal(a.renumberingRefused->message());
    a.request.operatorName = g_operator;
    a.request.serviceAccount = serviceAccount;
    a.request.program = "gatewright-cli";
    migration::Options runOptions;
    runOptions.stop = &g_stop;
    migration::Migration migration(std::move(a.request), runOptions);
    if (auto opened = migration.open(); !opened) logger::PrintFatal(opened.error().message());
    catchInterrupt();

    ProgressLine progress;
    migration.addObserver(&progress);
    const migration::MigrationResult result = migration.run();
    progress.end();
    endOfRun(result, options);
    if (!result.status) logger::PrintFatal(result.status.error().message());
}

// Reverses the run of a journal on the destination environment it names, keeping a
// journal of its own.
void undo(Environments& environments, const CommandLine& line, const std::string& serviceAccount) {
    const migration::RecordedRun run = orFatal(migration::readJournal(line.names.at(0)));
    if (run.cut) logger::PrintWarning("the journal's last entry is cut: the run ended while writing it");
    const Walk walk = orFatal(environments.walk({run.header.destinationEnvironment}, config::Side::Destination));
    migration::JournalHeader header = run.header;
    header.operatorName = g_operator;
    header.serviceAccount = serviceAccount;
    header.program = "gatewright-cli";
    header.version = std::string(projectVersion());
    header.runs = {"undo"};
    header.undoes = run.path;
    const std::unique_ptr<migration::Journal> journal = orFatal(migration::Journal::create(header));
    if (auto logged = journal->logBeside(); !logged) logger::PrintFatal(logged.error().message());
    const gw::Status status = migration::undoRun(*walk.client, run, line.force, journal.get());
    logger::PrintInfo(Sprintf("Journal: %s", journal->path()));
    if (!status) logger::PrintFatal(status.error().message());
}

// Prints the plan of the migration that `migrate` would carry out with these options and
// writes nothing. 0 when the plan has no problems, 1 when it has; a --replace that cannot
// be taken is one of the problems.
int plan(Environments& environments, const MigrateOptions& options, const settings::Settings& settings) {
    Asked a = asked(environments, options, settings);
    const migration::Migration migration(std::move(a.request));
    migration::Plan plan = orFatal(migration.plan());
    if (a.renumberingRefused) plan.problems.insert(plan.problems.begin(), a.renumberingRefused->message());
    std::cout << (options.json ? cli::planJSON(plan) : cli::planText(plan)) << std::flush;
    return plan.ok() ? 0 : 1;
}

// The migrations of a batch file; 0 when every one finished, else 1 naming the others.
int batch(Environments& environments, const std::vector<BatchEntry>& entries, const BatchOptions& options,
          const settings::Settings& settings, const std::string& serviceAccount) {
    BatchSetup setup;
    setup.operatorName = g_operator;
    setup.serviceAccount = serviceAccount;
    setup.addressCap = addressCap(settings);
    setup.stop = &g_stop;
    catchInterrupt();
    // On a terminal, a line per running migration; elsewhere the log lines alone.
    class Display : public BatchDisplay {
    public:
        migration::RunObserver* started(const std::string& entry) override { return board.add(entry); }
        void done(const std::string& entry) override { board.remove(entry); }
        ProgressBoard board;
    };
    std::optional<Display> display;
    if (!options.planOnly) {
        display.emplace();
        if (display->board.enabled()) setup.display = &*display;
    }
    const std::vector<EntryOutcome> outcomes = orFatal(runBatch(environments, entries, options, setup));
    display.reset();

    std::vector<std::string> lines;
    for (const auto& outcome : outcomes) {
        if (options.planOnly) {
            std::string text = planText(outcome.plan);
            text.pop_back();
            lines.push_back(Sprintf("Entry %s (%s):", escapeControls(outcome.name), escapeControls(outcome.edges)));
            lines.push_back(std::move(text));
        } else if (!outcome.journal.empty() && !outcome.plan.items.empty()) {
            std::string table = migration::reportText(outcome.plan);
            table.pop_back();
            lines.push_back(Sprintf("Entry %s (%s):", escapeControls(outcome.name), escapeControls(outcome.edges)));
            lines.push_back(std::move(table));
        }
    }
    std::string summary = batchSummary(outcomes);
    summary.pop_back();
    lines.push_back(std::move(summary));
    printLines(lines);
    if (!options.reportPath.empty()) {
        if (auto written = migration::writeReportFile(options.reportPath, batchReportJSON(outcomes)); !written) {
            logger::PrintError(written.error().message());
        }
    }

    std::vector<std::string> unfinished;
    for (const auto& outcome : outcomes) {
        const bool fine = outcome.result == (options.planOnly ? EntryResult::Planned : EntryResult::Done);
        if (!fine) unfinished.push_back(Sprintf("%s (%s)", outcome.name, resultName(outcome.result)));
    }
    if (unfinished.empty()) return 0;
    std::string names;
    for (const auto& name : unfinished) names += (names.empty() ? "" : ", ") + name;
    logger::PrintError(Sprintf("%d of %d migrations %s: %s", unfinished.size(), outcomes.size(),
                               options.planOnly ? "have plans with problems" : "did not finish", names));
    return 1;
}

}  // namespace

int runCli(int argc, char** argv) {
    if (auto hardened = startup::hardenProcess(); !hardened) logger::PrintFatal(hardened.error().message());
    // A closed output (`| head`) must not end a run halfway: what cannot be written is dropped.
    ::signal(SIGPIPE, SIG_IGN);
    const CommandLine line = parseCommandLine(argc, argv);
    if (!line.error.empty()) {
        std::cerr << "gatewright-cli: " << line.error << "\n"
                  << "Try \"gatewright-cli " << commandName(line.command) << (line.command == Command::None ? "" : " ")
                  << "--help\".\n";
        return 2;
    }
    if (line.help) {
        std::cout << usage(line.command);
        return 0;
    }
    if (line.version) {
        std::cout << "gatewright-cli " << versionText() << "\n";
        return 0;
    }

    if (const char* level = std::getenv("LOGLEVEL"); level == nullptr || *level == '\0') {
        // A plan in JSON is for programs: only errors join it on standard output.
        const bool planJSON = line.command == Command::Plan && line.migrate.json;
        ::setenv("LOGLEVEL", planJSON ? "ERROR" : "INFO", 1);
    }
    logger::setFatalHook(restoreTerminal);
    const settings::Settings settings = orFatal(settings::loadSettings(line.configPath, config::environmentNames()));

    // The names the settings configure ask for no access: nothing is fetched, nobody logs in.
    if (line.command == Command::Environments && line.fromSettings) {
        Environments environments(settings, startup::ServiceAccount{});
        listEnvironments(environments, line.side);
        return 0;
    }

    // A batch file that cannot be read, or that names one destination twice, needs no login
    // to be refused.
    std::vector<BatchEntry> batchEntries;
    if (line.command == Command::Batch) {
        batchEntries = orFatal(readBatchFile(line.names.at(0)));
        if (auto distinct = refuseSameDestination(batchEntries); !distinct)
            logger::PrintFatal(distinct.error().message());
    }

    startup::ServiceAccount account = accessControl(settings);
    const std::string serviceAccount = account.Username;
    Environments environments(settings, std::move(account));
    switch (line.command) {
        case Command::Environments:
            listEnvironments(environments, line.side);
            break;
        case Command::Migrate:
            migrate(environments, line.migrate, settings, serviceAccount);
            break;
        case Command::Undo:
            undo(environments, line, serviceAccount);
            break;
        case Command::Plan:
            return plan(environments, line.migrate, settings);
        case Command::Batch:
            return batch(environments, batchEntries, line.batch, settings, serviceAccount);
        default:
            listNames(environments, line, settings);
            break;
    }
    return 0;
}

}  // namespace gw::cli
