#pragma once
// The command line of gatewright-cli: global options, the command and its arguments.
//
// Reading the line needs nothing but the line: no settings, no network. A line that
// cannot be read gives `error` (the program then ends with exit code 2 before anything
// else happens).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/selection.h"

namespace gw::cli {

enum class Command { None, Environments, Orgs, VDCs, Edges, PublicIPs, Migrate, Plan, Undo, Batch };

// An edge gateway named by environment, organisation, virtual datacenter and its own name.
struct GatewayPath {
    std::string env;
    std::string org;
    std::string vdc;
    std::string edge;

    std::vector<std::string> names() const { return {env, org, vdc, edge}; }
    friend bool operator==(const GatewayPath&, const GatewayPath&) = default;
};

// One --replace OLD=NEW, both addresses as typed.
struct Replacement {
    std::string oldAddress;
    std::string newAddress;

    friend bool operator==(const Replacement&, const Replacement&) = default;
};

struct MigrateOptions {
    GatewayPath source;
    GatewayPath destination;
    // Neither option given means both, as "Migrate Both": the firewall run first.
    bool firewall = false;
    bool nat = false;
    std::vector<Replacement> replacements;  // in the order given
    bool enableNATRules = false;
    std::string reportPath;     // --report FILE: the end-of-run report as JSON
    std::string reportCSVPath;  // --report-csv FILE: the skipped rules as CSV
    bool json = false;          // plan --format json (default text)
};

// The options of batch FILE.
struct BatchOptions {
    int parallel = 4;        // --parallel N: migrations running side by side (1 to 64)
    bool planOnly = false;   // --plan: plan every entry, write nothing
    bool keepGoing = false;  // --keep-going: run the entries whose plans are clean
    std::string reportPath;  // --report FILE: every entry's report and the summary as JSON
};
inline constexpr int kMaxParallel = 64;

struct CommandLine {
    std::optional<std::string> configPath;  // --config FILE
    bool help = false;                      // --help: of the command when one is named
    bool version = false;                   // --version
    Command command = Command::None;
    // The names of a listing (ENV, ORG, VDC, EDGE), as many as the command takes; for undo
    // the journal's path; for batch the batch file's.
    std::vector<std::string> names;
    // environments --source / --destination: only that side; nothing: both sides.
    std::optional<config::Side> side;
    // environments --from-settings: the same list from the settings alone, without the
    // password manager and the login. Left out of the help: the shell completion uses it.
    bool fromSettings = false;
    MigrateOptions migrate;  // of migrate and of plan
    bool force = false;      // undo --force: also when the destination changed since the run
    BatchOptions batch;
    std::string error;       // empty when the line was read
};

CommandLine parseCommandLine(const std::vector<std::string>& args);  // without the program name
CommandLine parseCommandLine(int argc, char** argv);

// The word that names `command` on the command line ("" for None).
std::string_view commandName(Command command);

// The program's help and that of one command.
std::string usage();
std::string usage(Command command);

// "ENV/ORG/VDC/EDGE": four non-empty names split at "/"; "\/" stands for a "/" inside a
// name and "\\" for a backslash.
Result<GatewayPath> parseGatewayPath(std::string_view text);

// "OLD=NEW", each an IPv4 or IPv6 address.
Result<Replacement> parseReplacement(std::string_view text);

}  // namespace gw::cli
