// The pieces of gatewright-cli that need no server: the command line, the edge gateway
// paths, the renumbering form and the text of the progress line.

#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/progress_line.h"
#include "cli/renumbering.h"
#include "migration/progress.h"

namespace gw::cli {
namespace {

using ::testing::HasSubstr;

// Each block parses one argument list and asserts first that error is empty, since the other
// fields mean nothing when parsing failed.
TEST(CommandLine, ReadsEachCommandWithItsArguments) {
    {
        // Options may come before the command; every non-option word after the command becomes a
        // name, in order and with its spaces kept, so edges receives three names here.
        const auto line = parseCommandLine({"--config", "/etc/gw.toml", "edges", "de-1", "acme corp", "vdc-a"});
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.configPath, "/etc/gw.toml");
        EXPECT_EQ(line.command, Command::Edges);
        EXPECT_EQ(line.names, (std::vector<std::string>{"de-1", "acme corp", "vdc-a"}));
    }
    {
        // Options after the command, "=" forms, and "--" before a name that looks like an option.
        const auto line = parseCommandLine({"orgs", "--config=/x.toml", "--", "-odd-"});
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.configPath, "/x.toml");
        EXPECT_EQ(line.names, (std::vector<std::string>{"-odd-"}));
    }
    {
        // A side flag on its own leaves fromSettings false; side records which of --source or
        // --destination was given.
        const auto line = parseCommandLine({"environments", "--destination"});
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.side, config::Side::Destination);
        EXPECT_FALSE(line.fromSettings);
    }
    {
        // The shell completion's question: the names from the settings alone.
        const auto line = parseCommandLine({"environments", "--from-settings", "--source"});
        ASSERT_EQ(line.error, "");
        // --from-settings is accepted only after the environments command, as the refusal cases
        // show, and it combines with a side flag.
        EXPECT_TRUE(line.fromSettings);
        EXPECT_EQ(line.side, config::Side::Source);
    }
    {
        // In the C++ literals each backslash is doubled, so the source text is
        // de-1/acme/v\/1/edge\\x; the parser reads "\/" as a slash inside a name and "\\" as one
        // backslash, giving the names "v/1" and "edge\x". Both the separate-value and "="
        // spellings work for --destination and --replace, and repeated --replace pairs are kept in
        // the order given.
        const auto line = parseCommandLine(
            {"migrate", "--source", "de-1/acme/v\\/1/edge\\\\x", "--destination=de-5/acme/t/e", "--nat", "--replace",
             "192.0.2.1=198.51.100.1", "--replace=2001:db8::1=2001:db8::2", "--enable-nat-rules"});
        ASSERT_EQ(line.error, "");
        const MigrateOptions& m = line.migrate;
        EXPECT_EQ(m.source, (GatewayPath{"de-1", "acme", "v/1", "edge\\x"}));
        EXPECT_EQ(m.destination, (GatewayPath{"de-5", "acme", "t", "e"}));
        // Naming only --nat turns the firewall part off; the next test shows that naming neither
        // means both.
        EXPECT_FALSE(m.firewall);
        EXPECT_TRUE(m.nat);
        // --enable-nat-rules is a flag of its own, independent of --nat, and it is false unless
        // given.
        EXPECT_TRUE(m.enableNATRules);
        EXPECT_EQ(m.replacements,
                  (std::vector<Replacement>{{"192.0.2.1", "198.51.100.1"}, {"2001:db8::1", "2001:db8::2"}}));
    }
}

// --report and --report-csv take a value in either spelling; undo takes exactly one journal path,
// and --force may come before it.
TEST(CommandLine, ReportFilesAndUndo) {
    const auto migrate = parseCommandLine({"migrate", "--source", "a/b/c/d", "--destination", "e/f/g/h", "--report",
                                           "r.json", "--report-csv=skipped.csv"});
    ASSERT_EQ(migrate.error, "");
    EXPECT_EQ(migrate.migrate.reportPath, "r.json");
    EXPECT_EQ(migrate.migrate.reportCSVPath, "skipped.csv");
    // The same checks run with and without --force, and the only field that changes between the
    // two cases is force.
    const struct {
        std::vector<std::string> args;
        bool force;
    } cases[] = {{{"undo", "runs/x.jsonl"}, false}, {{"undo", "--force", "runs/x.jsonl"}, true}};
    for (const auto& c : cases) {
        const auto line = parseCommandLine(c.args);
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.command, Command::Undo);
        EXPECT_EQ(line.names, (std::vector<std::string>{"runs/x.jsonl"}));
        EXPECT_EQ(line.force, c.force);
    }
}

// With neither --firewall nor --nat, both parts are migrated; naming one of them limits the run to
// that part, whatever its position among the options.
TEST(CommandLine, MigrateWithoutFirewallOrNATMigratesBoth) {
    const auto line = parseCommandLine({"migrate", "--source", "a/b/c/d", "--destination", "e/f/g/h"});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.migrate.firewall);
    EXPECT_TRUE(line.migrate.nat);
    EXPECT_FALSE(line.migrate.enableNATRules);

    const auto firewallOnly =
        parseCommandLine({"migrate", "--firewall", "--source", "a/b/c/d", "--destination", "e/f/g/h"});
    EXPECT_TRUE(firewallOnly.migrate.firewall);
    EXPECT_FALSE(firewallOnly.migrate.nat);
}

// --help and --version succeed even when options that a command requires are missing, so a user
// can ask for help before knowing them.
TEST(CommandLine, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(parseCommandLine({"--help"}).help);
    EXPECT_EQ(parseCommandLine({"--help"}).error, "");
    const auto migrateHelp = parseCommandLine({"migrate", "--help"});
    EXPECT_EQ(migrateHelp.error, "");  // no --source needed to ask for help
    EXPECT_TRUE(migrateHelp.help);
    // migrate --help still records Command::Migrate, so usage() can print that command's own text,
    // including the OLD=NEW form of --replace.
    EXPECT_THAT(usage(migrateHelp.command), HasSubstr("--replace OLD=NEW"));
    EXPECT_THAT(usage(Command::Migrate), HasSubstr("\\/"));  // how a "/" in a name is written
    EXPECT_TRUE(parseCommandLine({"--version"}).version);
}

// Each case gives the arguments and a distinctive piece of the expected message; HasSubstr lets
// the rest of the message vary.
TEST(CommandLine, RefusesWhatItCannotRead) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Options belong to particular commands: --firewall is unknown to orgs, --force to migrate,
    // and --from-settings to every command but environments. An empty value after "=" counts the
    // same as a missing value. A path with three names fails with the ENV/ORG/VDC/EDGE message,
    // and a --replace side that is empty or not an address is refused.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"orgs"}, "usage: gatewright-cli orgs ENV"},
        {{"vdcs", "de-1", "acme", "extra"}, "usage: gatewright-cli vdcs ENV ORG"},
        {{"orgs", ""}, "a name must not be empty"},
        {{"orgs", "de-1", "--firewall"}, "unknown option --firewall"},
        {{"orgs", "de-1", "--from-settings"}, "unknown option --from-settings"},
        {{"--from-settings", "environments"}, "unknown option --from-settings"},
        {{"--config"}, "--config needs a value"},
        {{"--config=", "environments"}, "--config needs a value"},
        {{"environments", "--source", "--destination"}, "not both"},
        {{"migrate", "--destination", "a/b/c/d"}, "migrate needs --source"},
        {{"migrate", "--source", "a/b/c/d"}, "migrate needs --destination"},
        {{"migrate", "--source", "a/b/c", "--destination", "a/b/c/d"}, "is not ENV/ORG/VDC/EDGE"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "de-1"}, "migrate takes no argument"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--replace", "192.0.2.1"}, "is not OLD=NEW"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--replace", "192.0.2.1=host"},
         "\"host\" in \"192.0.2.1=host\" is not an IP address"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--replace", "=192.0.2.1"},
         "is not an IP address"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--replace"}, "--replace needs a value"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--report"}, "--report needs a value"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--report-csv="}, "--report-csv needs a value"},
        {{"undo"}, "usage: gatewright-cli undo JOURNAL [--force]"},
        {{"undo", "a.jsonl", "b.jsonl"}, "usage: gatewright-cli undo JOURNAL [--force]"},
        {{"migrate", "--source", "a/b/c/d", "--destination", "a/b/c/d", "--force"}, "unknown option --force"},
    };
    for (const auto& c : cases) {
        const auto line = parseCommandLine(c.args);
        // PrintToString of the arguments names the failing case in the test output.
        EXPECT_THAT(line.error, HasSubstr(c.error)) << ::testing::PrintToString(c.args);
    }
}

// A gateway path must have exactly four non-empty names. Inside a name, "\/" stands for a slash
// and "\\" for a backslash; a backslash before any other character, or at the end, is an error.
TEST(GatewayPath, SplitsAtSlashesAndHonoursTheEscapes) {
    struct Case {
        std::string text;
        std::optional<GatewayPath> want;  // nullopt: an error
    };
    // Backslashes are doubled in the C++ literals, so "in\\/out" is the text in\/out and parses to
    // "in/out".
    const std::vector<Case> cases = {
        {"de-1/acme/vdc/edge", GatewayPath{"de-1", "acme", "vdc", "edge"}},
        {"de-1/a b/vdc 1/edge-gateway", GatewayPath{"de-1", "a b", "vdc 1", "edge-gateway"}},
        {"de-1/acme/in\\/out/edge\\\\", GatewayPath{"de-1", "acme", "in/out", "edge\\"}},
        {"de-1/acme/vdc", std::nullopt},
        {"de-1/acme/vdc/edge/more", std::nullopt},
        {"de-1//vdc/edge", std::nullopt},
        {"de-1/acme/vdc/", std::nullopt},
        {"de-1/acme/vdc/edge\\", std::nullopt},  // a backslash at the end
        {"de-1/acme/v\\dc/edge", std::nullopt},  // a backslash before anything else
    };
    for (const auto& c : cases) {
        const auto got = parseGatewayPath(c.text);
        if (c.want) {
            // When a valid path is refused, the error's message is printed next to the input.
            ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            EXPECT_FALSE(got.ok()) << c.text;
        }
    }
}

// The result has one row for each entry of the source list, in the same order and including
// duplicates; a row with no chosen replacement has an empty optional.
TEST(ChosenRenumbering, OneRowPerSourceAddressWithTheChosenDestinationAddress) {
    const std::vector<std::string> source = {"192.0.2.10", "192.0.2.11", "2001:db8::a", "192.0.2.10"};
    const std::vector<std::string> destination = {"198.51.100.1", "198.51.100.2", "2001:db8:1::1"};
    // Any spelling of an address names it.
    auto renumbering = chosenRenumbering({{"192.0.2.10", "198.51.100.2"}, {"2001:DB8:0::A", "2001:db8:1:0::1"}}, source,
                                         destination, "src", "dst");
    // Addresses are matched as addresses, not as text: "2001:DB8:0::A" finds 2001:db8::a, and
    // "2001:db8:1:0::1" finds 2001:db8:1::1. toString gives the canonical spelling.
    ASSERT_TRUE(renumbering.ok()) << renumbering.error().message();
    const auto& rows = *renumbering;
    const std::vector<std::pair<std::string, std::string>> want = {{"192.0.2.10", "198.51.100.2"},
                                                                   {"192.0.2.11", ""},
                                                                   {"2001:db8::a", "2001:db8:1::1"},
                                                                   {"192.0.2.10", "198.51.100.2"}};
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].address.toString(), want[i].first) << i;
        // An empty replacement is compared as "", matching the second row of want.
        EXPECT_EQ(rows[i].replacement ? rows[i].replacement->toString() : "", want[i].second) << i;
    }
    EXPECT_EQ(migration::replacementMap(*renumbering),
              (std::map<std::string, std::string>{{"192.0.2.10", "198.51.100.2"}, {"2001:db8::a", "2001:db8:1::1"}}));

    // No --replace pairs is still a success; it just yields no replacements.
    const auto none = chosenRenumbering({}, source, destination, "src", "dst");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(migration::replacementMap(*none).empty());
}

TEST(ChosenRenumbering, AnAddressThatIsNotTheEdgeGatewaysIsAnError) {
    const std::vector<std::string> source = {"192.0.2.10", "192.0.2.11"};
    const std::vector<std::string> destination = {"198.51.100.1"};
    struct Case {
        std::vector<Replacement> replacements;
        std::string error;
    };
    // Each message repeats the pair as written, names the address at fault and the gateway name
    // passed in. The last case shows that repeating a pair, even with the same destination, is
    // refused.
    const std::vector<Case> cases = {
        {{{"192.0.2.99", "198.51.100.1"}},
         "--replace 192.0.2.99=198.51.100.1: 192.0.2.99 is not a public address of the source edge gateway \"src\""},
        // A source address is not a destination address.
        {{{"192.0.2.10", "192.0.2.11"}},
         "--replace 192.0.2.10=192.0.2.11: 192.0.2.11 is not a public address of the destination edge gateway \"dst\""},
        {{{"192.0.2.10", "198.51.100.1"}, {"192.0.2.10", "198.51.100.1"}},
         "--replace 192.0.2.10=198.51.100.1: 192.0.2.10 is already replaced by 198.51.100.1"},
    };
    for (const auto& c : cases) {
        const auto renumbering = chosenRenumbering(c.replacements, source, destination, "src", "dst");
        ASSERT_FALSE(renumbering.ok()) << c.error;
        EXPECT_EQ(renumbering.error().message(), c.error);
    }
}

// progressText removes kStepPrefix from the label, shows the fraction as a whole percentage
// right-aligned in three places inside brackets, and escapes control characters in the label.
TEST(ProgressText, ShowsThePercentageAndTheStepWithoutThePrefix) {
    const std::string prefix(migration::kStepPrefix);
    struct Case {
        std::string label;
        double fraction;
        std::string want;
    };
    // The percentage is cut off, not rounded: 0.5875 gives 58 and 0.999 gives 99. Fractions above
    // 1 show 100 and fractions below 0 show 0. A label without the prefix is shown unchanged. The
    // sum 0.3 + 0.7 / 3 * 3 is computed in floating point and must still show 100. In the last
    // case the escape, BEL and newline characters appear as visible escape text.
    const std::vector<Case> cases = {
        {prefix + "creating firewall groups", 0.5875, "[ 58%] creating firewall groups"},
        {"Please wait for the FW migration to finish...", 0.0, "[  0%] Please wait for the FW migration to finish..."},
        {prefix + "putting firewall rules to NSXT", 1.0, "[100%] putting firewall rules to NSXT"},
        {prefix + "creating NSXT NAT rules", 0.3 + 0.7 / 3 * 3, "[100%] creating NSXT NAT rules"},
        {prefix + "x", 0.999, "[ 99%] x"},
        {prefix + "x", 1.5, "[100%] x"},
        {prefix + "x", -0.2, "[  0%] x"},
        {prefix + "updating external network evil\x1b]0;pwn\a\nname", 0.1,
         R"([ 10%] updating external network evil\x1b]0;pwn\x07\nname)"},
    };
    // On failure the label is printed, to tell the cases apart.
    for (const auto& c : cases) EXPECT_EQ(progressText(c.label, c.fraction), c.want) << c.label;
}

}  // namespace
}  // namespace gw::cli
