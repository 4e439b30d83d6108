/*
 * Reads the program's arguments into a CommandLine without touching settings or the network. The
 * constant kCommands table ties each command word to its Command value, the exact count of
 * positional names it takes, its synopsis and its help text. findCommand and infoOf search that
 * table, and usage builds the help from it. The Parser walks the argument vector once, routing
 * each argument to positional or option handling according to the command seen so far, and it
 * keeps only the first error. After the loop, finish checks what the command requires, unless help
 * or version was asked. parseGatewayPath and parseReplacement check the values of --source,
 * --destination and --replace.
 */
#include "cli/command_line.h"

#include <array>
#include <charconv>

#include "common/format.h"
#include "networkutils/ip.h"

namespace gw::cli {

namespace {

// Shared by the general help and by the help of migrate and batch, the commands that take PATH
// arguments.
constexpr std::string_view kPathHelp =
    "PATH is ENV/ORG/VDC/EDGE. Write a \"/\" inside a name as \\/ and a backslash as \\\\\n"
    "(quote the argument for the shell, e.g. 'de-1/acme/vdc-a\\/b/edge').\n";

struct CommandInfo {
    std::string_view name;
    Command command;
    // finish() requires exactly this many positional names. Migrate and plan have 0, and
    // positional() refuses any name for them outright.
    std::size_t names;  // positional arguments
    std::string_view synopsis;
    std::string_view text;
};

// clang-format off
constexpr std::array<CommandInfo, 9> kCommands{{
    {"environments", Command::Environments, 0, "environments [--source | --destination]",
     "Lists the environments offered for migration, one a line, in their order: the source\n"
     "environments (NSX-V) and then the destination environments (NSX-T), each only when the\n"
     "settings give its Cloud Director URL.\n"
     "\n"
     "  --source       only the source environments\n"
     "  --destination  only the destination environments\n"},
    {"orgs", Command::Orgs, 1, "orgs ENV",
     "Lists the organisations of environment ENV, one a line, sorted by name.\n"},
    {"vdcs", Command::VDCs, 2, "vdcs ENV ORG",
     "Lists the virtual datacenters of organisation ORG, one a line, sorted by name.\n"},
    {"edges", Command::Edges, 3, "edges ENV ORG VDC",
     "Lists the edge gateways of virtual datacenter VDC, one a line, sorted by name.\n"},
    {"public-ips", Command::PublicIPs, 4, "public-ips ENV ORG VDC EDGE",
     "Lists the public addresses of edge gateway EDGE, one a line: every address of the\n"
     "address ranges of its uplink subnets, uplink by uplink.\n"},
    {"migrate", Command::Migrate, 0, "migrate --source PATH --destination PATH [OPTION]...",
     "Migrates the firewall rules, the NAT rules or both of the source edge gateway (in a\n"
     "source environment, NSX-V) to the destination edge gateway (in a destination\n"
     "environment, NSX-T).\n"
     "\n"
     "  --source PATH       the source edge gateway\n"
     "  --destination PATH  the destination edge gateway\n"
     "  --firewall          migrate the firewall rules\n"
     "  --nat               migrate the NAT rules (the public addresses that keep their\n"
     "                      number are first made usable on the destination)\n"
     "                      Neither option means both: the firewall rules, then the NAT rules.\n"
     "  --replace OLD=NEW   in the migrated rules, replace the source's public address OLD by\n"
     "                      the destination's public address NEW; may be given repeatedly\n"
     "  --enable-nat-rules  leave the created NAT rules enabled (default: disabled)\n"
     "  --report FILE       write the end-of-run report to FILE as JSON\n"
     "  --report-csv FILE   write the skipped rules to FILE as CSV, to recreate them by hand\n"
     "\n"
     "Every run keeps a journal in $XDG_STATE_HOME/gatewright/runs (else\n"
     "~/.local/state/gatewright/runs) and its log lines in a .log file beside it; the\n"
     "journal's path is printed at the end. At the end a table counts per kind what was\n"
     "created, reused, skipped and failed.\n"},
    {"plan", Command::Plan, 0, "plan --source PATH --destination PATH [OPTION]...",
     "Prints what migrate would do with the same options, and changes nothing: every object\n"
     "it would create, reuse (same name and content on the destination) or find in conflict\n"
     "(same name, other content), the rules it appends, the address allocations it changes,\n"
     "the NAT rules it creates or finds present, every source rule it skips and why, and the\n"
     "problems that would stop it before its first change. Exit code 0 without problems,\n"
     "1 with them.\n"
     "\n"
     "  --source PATH       the source edge gateway\n"
     "  --destination PATH  the destination edge gateway\n"
     "  --firewall          plan the firewall rules only\n"
     "  --nat               plan the NAT rules only (neither option: both)\n"
     "  --replace OLD=NEW   as for migrate; may be given repeatedly\n"
     "  --enable-nat-rules  as for migrate\n"
     "  --format FORMAT     text (a table, the default) or json\n"},
    {"undo", Command::Undo, 1, "undo JOURNAL [--force]",
     "Reverses the run that JOURNAL records, also one that stopped halfway: deletes what it\n"
     "created, the last first, and puts back the firewall rule document and the address\n"
     "allocations as they were before it. When the destination changed since the run in a\n"
     "way the undo would overwrite, nothing is changed: each change is listed and the exit\n"
     "code is 1.\n"
     "\n"
     "  --force  undo all the same, overwriting the changes listed\n"
     "\n"
     "The undo keeps a journal of its own; that journal is not undone in turn.\n"},
    {"batch", Command::Batch, 1, "batch FILE [--parallel N] [--plan] [--keep-going] [--report FILE]",
     "Carries out the migrations that FILE (TOML) lists, each as migrate would, several side\n"
     "by side. Every entry is planned first; while any plan has a problem, nothing is\n"
     "written. Two entries with the same destination edge gateway are refused before\n"
     "anything runs; entries whose NAT runs change addresses of the same provider gateway\n"
     "run one after the other. A failing migration does not stop the others.\n"
     "\n"
     "  --parallel N    migrations running side by side, 1 to 64 (default 4)\n"
     "  --plan          plan every entry, print the plans and change nothing\n"
     "  --keep-going    run the entries whose plans have no problem, leave the others\n"
     "  --report FILE   write every entry's report and the summary to FILE as JSON\n"
     "\n"
     "Each migration keeps its own journal and log, as migrate does. At the end one table\n"
     "names every entry with its result, its counts and its journal; the exit code is 1\n"
     "when any entry did not finish (they are named). Ctrl-C starts nothing new and lets\n"
     "the running migrations finish the change under way. Running the same file again\n"
     "writes only what is missing.\n"
     "\n"
     "FILE holds one [[migration]] table per entry:\n"
     "  name = \"acme\"                 (default: \"entry N\")\n"
     "  source = \"ENV/ORG/VDC/EDGE\"\n"
     "  destination = \"ENV/ORG/VDC/EDGE\"\n"
     "  runs = \"both\"                 (\"firewall\", \"nat\" or \"both\", the default)\n"
     "  replace = [\"OLD=NEW\", ...]     (as --replace of migrate)\n"
     "  enable_nat_rules = false\n"},
}};
// clang-format on

const CommandInfo* findCommand(std::string_view name) {
    // A linear search over the nine entries; a word that matches no entry gives nullptr, which
    // positional() reports as an unknown command.
    for (const auto& info : kCommands) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

// Command::None has no entry and gives nullptr; finish() dereferences the result only after ruling
// out None.
const CommandInfo* infoOf(Command command) {
    for (const auto& info : kCommands) {
        if (info.command == command) return &info;
    }
    return nullptr;
}

// Splits "--name=value" into name and value; `value` is nullopt without "=".
struct Option {
    std::string_view name;
    std::optional<std::string_view> value;
};

Option splitOption(std::string_view arg) {
    const std::size_t eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string_view::npos) return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

class Parser {
public:
    // Keeps a reference to args, so the vector must outlive the Parser; parseCommandLine builds
    // and uses it within one expression.
    explicit Parser(const std::vector<std::string>& args) : m_args(args) {}

    CommandLine parse() {
        // Stops at the first error, so later arguments are neither consumed nor reported.
        while (m_at < m_args.size() && m_line.error.empty()) {
            const std::string& arg = m_args[m_at++];
            // After "--", and for a lone "-" or anything not starting with "-", the argument is
            // positional. For example, "orgs -- -x" takes "-x" as the ENV name.
            if (m_optionsDone || arg == "-" || !arg.starts_with("-")) {
                positional(arg);
            } else if (arg == "--") {
                m_optionsDone = true;
            } else {
                option(arg);
            }
        }
        // Help and version skip the checks, so "migrate --help" succeeds without --source and
        // --destination.
        if (m_line.error.empty() && !m_line.help && !m_line.version) finish();
        // Moves the result out, so parse is meant to be called once.
        return std::move(m_line);
    }

private:
    // Only the first message is kept; a later call leaves it unchanged.
    void fail(std::string message) {
        if (m_line.error.empty()) m_line.error = std::move(message);
    }

    // The value of an option: after "=" or the next argument.
    std::optional<std::string> value(const Option& opt) {
        // With "=", an empty value sets the error but the empty string is still returned; the
        // caller may store it, but the whole line is already refused.
        if (opt.value) {
            if (opt.value->empty()) fail(Sprintf("%s needs a value", opt.name));
            return std::string(*opt.value);
        }
        // The next argument is taken as the value even when it starts with "-": "--report --plan"
        // names a report file "--plan". An empty next argument is refused and not consumed.
        if (m_at >= m_args.size() || m_args[m_at].empty()) {
            fail(Sprintf("%s needs a value", opt.name));
            return std::nullopt;
        }
        return m_args[m_at++];
    }

    void positional(const std::string& arg) {
        // The first positional argument is the command. Options that depend on the command and
        // appear before it, such as --force, are judged under Command::None and fail as unknown.
        if (m_line.command == Command::None) {
            const CommandInfo* info = findCommand(arg);
            if (!info) return fail(Sprintf("unknown command %q", arg));
            m_line.command = info->command;
            return;
        }
        // Migrate and plan take everything through options, so any extra word is an error.
        if (m_line.command == Command::Migrate || m_line.command == Command::Plan) {
            return fail(Sprintf("%s takes no argument %q", commandName(m_line.command), arg));
        }
        // An empty name, such as orgs "", is refused here rather than later.
        if (arg.empty()) return fail("a name must not be empty");
        m_line.names.push_back(arg);
    }

    void option(const std::string& arg) {
        const Option opt = splitOption(arg);
        // A value after "=" is ignored: "--help=x" still asks for help.
        if (opt.name == "--help" || opt.name == "-h") {
            m_line.help = true;
        } else if (opt.name == "--version") {
            m_line.version = true;
        } else if (opt.name == "--config") {
            if (auto path = value(opt)) m_line.configPath = std::move(*path);
        } else if (m_line.command == Command::Environments && (opt.name == "--source" || opt.name == "--destination")) {
            const auto side = opt.name == "--source" ? config::Side::Source : config::Side::Destination;
            if (m_line.side && *m_line.side != side) return fail("choose --source or --destination, not both");
            m_line.side = side;
        } else if (m_line.command == Command::Environments && opt.name == "--from-settings") {
            m_line.fromSettings = true;
        } else if (m_line.command == Command::Undo && opt.name == "--force") {
            m_line.force = true;
        } else if (m_line.command == Command::Plan && opt.name == "--format") {
            auto text = value(opt);
            if (!text) return;
            if (*text != "text" && *text != "json")
                return fail(Sprintf("--format: %q is neither text nor json", *text));
            m_line.migrate.json = *text == "json";
        } else if (m_line.command == Command::Batch) {
            batchOption(opt);
        } else if (m_line.command == Command::Migrate || m_line.command == Command::Plan) {
            migrateOption(opt);
        } else {
            fail(Sprintf("unknown option %s", opt.name));
        }
    }

    void batchOption(const Option& opt) {
        BatchOptions& b = m_line.batch;
        if (opt.name == "--plan") {
            b.planOnly = true;
        } else if (opt.name == "--keep-going") {
            b.keepGoing = true;
        } else if (opt.name == "--report") {
            if (auto path = value(opt)) b.reportPath = std::move(*path);
        } else if (opt.name == "--parallel") {
            auto text = value(opt);
            if (!text) return;
            int n = 0;
            // from_chars rejects a leading "+" and sign-less text. The end check refuses trailing
            // text such as "4x", and a number too large for int gives an error code. Each of these
            // cases, and any value outside 1 to kMaxParallel, produces the same message.
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
            if (ec != std::errc() || end != text->data() + text->size() || n < 1 || n > kMaxParallel) {
                return fail(Sprintf("--parallel: %q is not a whole number from 1 to %d", *text, kMaxParallel));
            }
            b.parallel = n;
        } else {
            fail(Sprintf("unknown option %s", opt.name));
        }
    }

    void migrateOption(const Option& opt) {
        MigrateOptions& m = m_line.migrate;
        if (opt.name == "--firewall") {
            m.firewall = true;
        } else if (opt.name == "--nat") {
            m.nat = true;
        } else if (opt.name == "--enable-nat-rules") {
            m.enableNATRules = true;
        } else if (opt.name == "--source" || opt.name == "--destination") {
            auto text = value(opt);
            if (!text) return;
            auto path = parseGatewayPath(*text);
            if (!path) return fail(Sprintf("%s: %s", opt.name, path.error().message()));
            (opt.name == "--source" ? m_source : m_destination) = true;
            (opt.name == "--source" ? m.source : m.destination) = std::move(*path);
        } else if (m_line.command == Command::Migrate && (opt.name == "--report" || opt.name == "--report-csv")) {
            auto path = value(opt);
            if (!path) return;
            (opt.name == "--report" ? m.reportPath : m.reportCSVPath) = std::move(*path);
        } else if (opt.name == "--replace") {
            auto text = value(opt);
            if (!text) return;
            auto replacement = parseReplacement(*text);
            if (!replacement) return fail(Sprintf("--replace: %s", replacement.error().message()));
            // Replacements accumulate in the order given; duplicates and conflicting pairs are not
            // checked here.
            m.replacements.push_back(std::move(*replacement));
        } else {
            fail(Sprintf("unknown option %s", opt.name));
        }
    }

    // Checks that the command has what it needs.
    void finish() {
        // Reached, for example, with "--config x" and no command.
        if (m_line.command == Command::None) return fail("no command given");
        const CommandInfo& info = *infoOf(m_line.command);
        if (m_line.command == Command::Migrate || m_line.command == Command::Plan) {
            const std::string_view name = commandName(m_line.command);
            if (!m_source) return fail(Sprintf("%s needs --source ENV/ORG/VDC/EDGE", name));
            if (!m_destination) return fail(Sprintf("%s needs --destination ENV/ORG/VDC/EDGE", name));
            // Neither --firewall nor --nat given means both, matching the help text.
            if (!m_line.migrate.firewall && !m_line.migrate.nat) m_line.migrate.firewall = m_line.migrate.nat = true;
            return;
        }
        // The count must be exact: "vdcs de-1" gives 1 instead of 2, and the error is the usage
        // line with the synopsis. Undo and batch each need one name, the journal path or the batch
        // file.
        if (m_line.names.size() != info.names) {
            fail(Sprintf("usage: gatewright-cli %s", info.synopsis));
        }
    }

    const std::vector<std::string>& m_args;
    // The index of the next unread argument; value() also advances it when it consumes a separate
    // value argument.
    std::size_t m_at = 0;
    // Set by "--"; afterwards every argument is positional, including "--help".
    bool m_optionsDone = false;
    bool m_source = false;
    bool m_destination = false;
    CommandLine m_line;
};

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) { return Parser(args).parse(); }

CommandLine parseCommandLine(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program name, as the vector overload expects.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parseCommandLine(args);
}

std::string_view commandName(Command command) {
    const CommandInfo* info = infoOf(command);
    // None, or a value with no table entry, gives an empty view.
    return info ? info->name : std::string_view();
}

std::string usage() {
    std::string text =
        "usage: gatewright-cli [--config FILE] COMMAND [ARGUMENTS]\n"
        "       gatewright-cli --help | --version | COMMAND --help\n"
        "\n"
        "Moves the firewall and NAT configuration of an NSX-V backed edge gateway to an\n"
        "NSX-T backed edge gateway in VMware Cloud Director, without a window.\n"
        "\n"
        "Commands:\n";
    // One synopsis line per command, in the table's order.
    for (const auto& info : kCommands) text += Sprintf("  %s\n", info.synopsis);
    text += "\n";
    text += kPathHelp;
    text +=
        "\n"
        "Options:\n"
        "  --config FILE  the settings file (default: $GATEWRIGHT_CONFIG, else\n"
        "                 $XDG_CONFIG_HOME/gatewright/config.toml or ~/.config/gatewright/config.toml)\n"
        "  --help         show this text, or with a command the text of that command\n"
        "  --version      show the version\n"
        "\n"
        "Every command first fetches the Cloud Director service account from the password\n"
        "manager, then checks the operator's directory login. The user name and password\n"
        "come from GATEWRIGHT_USERNAME and GATEWRIGHT_PASSWORD; what is not set there is asked\n"
        "for on the terminal (the password without echo).\n"
        "\n"
        "The log goes to standard output (LOGLEVEL: DEBUG, INFO, WARNING; default INFO). While\n"
        "a migration runs and standard error is a terminal, its progress is shown there.\n"
        "\n"
        "Ctrl-C during a migration lets the change under way finish, then stops it: an ERROR\n"
        "line names the step, and the exit code is 1. A second Ctrl-C ends it at once.\n"
        "\n"
        "Exit codes: 0 done; 1 refused login or a failure (logged as an ERROR line);\n"
        "2 a command line that cannot be read.\n";
    return text;
}

std::string usage(Command command) {
    const CommandInfo* info = infoOf(command);
    // usage(Command::None) falls back to the general help.
    if (!info) return usage();
    std::string text = Sprintf("usage: gatewright-cli [--config FILE] %s\n\n%s", info->synopsis, info->text);
    if (command == Command::Migrate) {
        text += "\n";
        text += kPathHelp;
        text +=
            "\n"
            "OLD must be a public address of the source edge gateway and NEW one of the\n"
            "destination edge gateway (see public-ips).\n";
    } else if (command == Command::Batch) {
        text += "\n";
        text += kPathHelp;
    } else if (command != Command::Environments && command != Command::Undo) {
        text += "\nNames are given as they are listed; quote names that hold blanks.\n";
    }
    return text;
}

// Worked example: "a\/b/c/d/e" gives env "a/b", org "c", vdc "d", edge "e". A trailing backslash,
// or one before any other character, is an error. The part count is checked before emptiness, so
// "a/b/c" reports the wrong shape rather than an empty name.
Result<GatewayPath> parseGatewayPath(std::string_view text) {
    // Starts with one empty part so that each "/" opens the next. Empty text therefore gives one
    // part and fails the count check.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '/') {
            parts.emplace_back();
        } else if (c == '\\') {
            // Checks the bounds first, so text[i + 1] is read only when it exists.
            if (i + 1 >= text.size() || (text[i + 1] != '/' && text[i + 1] != '\\')) {
                return Error(Sprintf("%q: a backslash may only stand before \"/\" or \"\\\"", text));
            }
            parts.back() += text[++i];
        } else {
            parts.back() += c;
        }
    }
    // "a//b/c" has four parts with one empty and passes here, but it fails the emptiness check
    // below.
    if (parts.size() != 4) return Error(Sprintf("%q is not ENV/ORG/VDC/EDGE", text));
    for (const auto& part : parts) {
        if (part.empty()) return Error(Sprintf("%q: a name must not be empty", text));
    }
    return GatewayPath{parts[0], parts[1], parts[2], parts[3]};
}

Result<Replacement> parseReplacement(std::string_view text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return Error(Sprintf("%q is not OLD=NEW", text));
    Replacement r{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
    // Checks OLD before NEW, so the error names the first bad address. Emptiness is tested before
    // parsing, and both addresses are kept as typed, not normalised.
    for (const std::string* address : {&r.oldAddress, &r.newAddress}) {
        if (address->empty() || !net::IP::parse(*address))
            return Error(Sprintf("%q in %q is not an IP address", *address, text));
    }
    return r;
}

}  // namespace gw::cli
