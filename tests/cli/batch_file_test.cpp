// The batch file and the batch command line: what needs no server.

#include "cli/batch_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/batch.h"

namespace gw::cli {
namespace {

using ::testing::HasSubstr;

// The first entry names itself and has replacements and enable_nat_rules but no runs key. The
// second entry is a literal string with an escaped slash inside its VDC segment, and it runs only
// NAT.
constexpr const char* kTwoEntries = R"(
[[migration]]
name = "acme"
source = "de-1/acme-corp/acme-vdc-01/acme-edge-01"
destination = "de-5/acme-corp/acme-vdc-t01/edge-gateway"
replace = ["198.51.100.10=198.51.100.101", "2001:db8::1=2001:db8::2"]
enable_nat_rules = true

[[migration]]
source = 'de-1/other/vdc\/a/edge'
destination = "de-5/other/vdc-t/edge"
runs = "nat"
)";

TEST(BatchFile, ReadsEveryEntryWithItsOptions) {
    // The second argument is the file name that begins every error message, as the refusal cases
    // below show.
    const auto entries = parseBatch(kTwoEntries, "wave.toml");
    ASSERT_TRUE(entries) << entries.error().message();
    ASSERT_EQ(entries->size(), 2u);
    const BatchEntry& acme = (*entries)[0];
    EXPECT_EQ(acme.name, "acme");
    EXPECT_EQ(acme.options.source, (GatewayPath{"de-1", "acme-corp", "acme-vdc-01", "acme-edge-01"}));
    EXPECT_EQ(acme.options.destination, (GatewayPath{"de-5", "acme-corp", "acme-vdc-t01", "edge-gateway"}));
    // With runs absent, both firewall and nat are set, the same as runs = "both".
    EXPECT_TRUE(acme.options.firewall);
    EXPECT_TRUE(acme.options.nat);
    EXPECT_TRUE(acme.options.enableNATRules);
    EXPECT_EQ(acme.options.replacements,
              (std::vector<Replacement>{{"198.51.100.10", "198.51.100.101"}, {"2001:db8::1", "2001:db8::2"}}));
    const BatchEntry& other = (*entries)[1];
    // An entry without a name is called by its 1-based position in the file.
    EXPECT_EQ(other.name, "entry 2");
    // The escaped slash stays part of the VDC name instead of splitting the path into five
    // segments.
    EXPECT_EQ(other.options.source.vdc, "vdc/a");
    EXPECT_FALSE(other.options.firewall);
    EXPECT_TRUE(other.options.nat);
    EXPECT_FALSE(other.options.enableNATRules);
    EXPECT_TRUE(other.options.replacements.empty());
    // edgesOf writes the slash back escaped, so the text matches the file's form of the path.
    EXPECT_EQ(edgesOf(other), "de-1/other/vdc\\/a/edge -> de-5/other/vdc-t/edge");
}

TEST(BatchFile, RunsChooseTheRuns) {
    struct Case {
        const char* runs;
        bool firewall;
        bool nat;
    };
    // Each of the three accepted values of runs is paired with the flags it sets.
    for (const Case c : {Case{"firewall", true, false}, Case{"nat", false, true}, Case{"both", true, true}}) {
        const auto entries = parseBatch(std::string("[[migration]]\nsource = \"a/b/c/d\"\ndestination = \"e/f/g/h\"\n") +
                                            "runs = \"" + c.runs + "\"\n",
                                        "f");
        ASSERT_TRUE(entries) << c.runs;
        EXPECT_EQ(entries->at(0).options.firewall, c.firewall) << c.runs;
        EXPECT_EQ(entries->at(0).options.nat, c.nat) << c.runs;
    }
}

TEST(BatchFile, RefusesAMistakeNamingTheEntry) {
    constexpr const char* kPaths = "source = \"a/b/c/d\"\ndestination = \"e/f/g/h\"\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // Each case pairs a text with the start of its error. A message begins with the file name,
    // then either the line:column of a TOML syntax error, the entry's name, or "entry N" when the
    // entry has none. A top-level key that is not a [[migration]] table counts as no entry.
    const std::vector<Case> cases = {
        {"", "f: no [[migration]] entry"},
        {"[[migration]]\nsource = ", "f:2:10: "},
        {"[other]\n", "f: unknown key \"other\""},
        {"migration = 3\n", "f: no [[migration]] entry"},
        {"[[migration]]\ndestination = \"e/f/g/h\"\n", "f: entry 1: source is missing"},
        {"[[migration]]\nsource = \"a/b/c\"\ndestination = \"e/f/g/h\"\n", "f: entry 1: source: "},
        {"[[migration]]\nsource = 4\ndestination = \"e/f/g/h\"\n", "f: entry 1: source must be a string"},
        {std::string("[[migration]]\nname = \"x\"\nrun = \"nat\"\n") + kPaths, "f: x: unknown key \"run\""},
        {std::string("[[migration]]\nruns = \"all\"\n") + kPaths, "f: entry 1: runs: \"all\" is not"},
        {std::string("[[migration]]\nreplace = \"1.2.3.4=5.6.7.8\"\n") + kPaths, "f: entry 1: replace must be a list"},
        {std::string("[[migration]]\nreplace = [\"1.2.3.4\"]\n") + kPaths, "f: entry 1: replace: "},
        {std::string("[[migration]]\nenable_nat_rules = \"yes\"\n") + kPaths, "f: entry 1: enable_nat_rules must be"},
        {std::string("[[migration]]\nname = \"\"\n") + kPaths, "f: entry 1: name must be a non-empty string"},
        {std::string("[[migration]]\nname = \"x\"\n") + kPaths + "[[migration]]\nname = \"x\"\n" + kPaths,
         "f: two entries are named \"x\""},
    };
    for (const auto& c : cases) {
        const auto entries = parseBatch(c.text, "f");
        ASSERT_FALSE(entries) << c.text;
        // StartsWith is used because the tail of each message, such as parser detail or the
        // allowed values, is not pinned.
        EXPECT_THAT(entries.error().message(), ::testing::StartsWith(c.error)) << c.text;
    }
}

TEST(BatchFile, TwoEntriesWithOneDestinationAreRefusedNamingBoth) {
    auto entries = parseBatch(kTwoEntries, "f");
    ASSERT_TRUE(entries);
    // The two fixture entries write different destinations, so the check passes. The copy added
    // next keeps acme's destination under another name and source.
    EXPECT_TRUE(refuseSameDestination(*entries));
    entries->push_back(entries->at(0));
    entries->back().name = "again";
    entries->back().options.source.edge = "another-source";
    const auto refused = refuseSameDestination(*entries);
    ASSERT_FALSE(refused);
    // The message names both entries in file order, then the destination path they share.
    EXPECT_EQ(refused.error().message(),
              "entries \"acme\" and \"again\" both write the edge gateway de-5/acme-corp/acme-vdc-t01/edge-gateway");
}

TEST(BatchCommandLine, ReadsTheOptionsAndRefusesWhatIsWrong) {
    {
        const auto line = parseCommandLine({"batch", "wave.toml"});
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.command, Command::Batch);
        EXPECT_EQ(line.names, (std::vector<std::string>{"wave.toml"}));
        // These are the defaults with only the file given: four in parallel, with planOnly and
        // keepGoing off.
        EXPECT_EQ(line.batch.parallel, 4);
        EXPECT_FALSE(line.batch.planOnly);
        EXPECT_FALSE(line.batch.keepGoing);
    }
    {
        // Options may come before or after the file, and their value may be joined by = or given
        // as the next argument.
        const auto line =
            parseCommandLine({"batch", "--parallel=2", "--plan", "wave.toml", "--keep-going", "--report", "r.json"});
        ASSERT_EQ(line.error, "");
        EXPECT_EQ(line.batch.parallel, 2);
        EXPECT_TRUE(line.batch.planOnly);
        EXPECT_TRUE(line.batch.keepGoing);
        EXPECT_EQ(line.batch.reportPath, "r.json");
    }
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // --parallel accepts only a whole number from 1 to 64, so 0, 65 and trailing characters are
    // all refused. An option the batch command does not know is refused by name.
    const std::vector<Case> cases = {
        {{"batch"}, "usage: gatewright-cli batch FILE"},
        {{"batch", "a", "b"}, "usage: gatewright-cli batch FILE"},
        {{"batch", "a", "--parallel", "0"}, "--parallel: \"0\" is not a whole number from 1 to 64"},
        {{"batch", "a", "--parallel", "65"}, "--parallel: \"65\" is not a whole number from 1 to 64"},
        {{"batch", "a", "--parallel", "2x"}, "--parallel: \"2x\" is not a whole number from 1 to 64"},
        {{"batch", "a", "--parallel"}, "--parallel needs a value"},
        {{"batch", "a", "--force"}, "unknown option --force"},
        {{"batch", "a", "--report-csv", "x"}, "unknown option --report-csv"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(parseCommandLine(c.args).error, ::testing::StartsWith(c.error))
            << ::testing::PrintToString(c.args);
    }
    // The batch usage describes the file format, and the general usage lists the batch command.
    EXPECT_THAT(usage(Command::Batch), HasSubstr("[[migration]]"));
    EXPECT_THAT(usage(), HasSubstr("batch FILE"));
}

TEST(BatchSummary, OneRowPerEntryWithItsCountsAndJournal) {
    EntryOutcome done;
    done.name = "acme";
    done.edges = "a/b/c/d -> e/f/g/h";
    done.result = EntryResult::Done;
    done.journal = "/runs/j.jsonl";
    using migration::Action;
    using migration::ObjectKind;
    using migration::Outcome;
    // A failed item counts only under FAILED: of three Create items one failed, which leaves
    // CREATED at 2 beside one Reuse and one Skip.
    done.plan.items = {{ObjectKind::PortProfile, Action::Create, "p1", "", "", Outcome::Done},
                       {ObjectKind::PortProfile, Action::Reuse, "p2", "", "", Outcome::Done},
                       {ObjectKind::FirewallRule, Action::Skip, "r1", "why", "", Outcome::Done},
                       {ObjectKind::NATRule, Action::Create, "n1", "", "", Outcome::Done},
                       {ObjectKind::NATRule, Action::Create, "n2", "", "", Outcome::Failed}};
    EntryOutcome refused;
    // The name carries a terminal escape sequence; the table prints the control byte as \x1b, so
    // the summary can't act on the terminal.
    refused.name = "bad\x1b[2J";
    refused.edges = "x";
    refused.result = EntryResult::Refused;
    refused.error = "a conflict \xff";  // a server's message need not be UTF-8
    const std::string text = batchSummary({done, refused});
    // Each column is as wide as its widest cell plus two spaces. The escaped name "bad\x1b[2J" is
    // 10 characters, so ENTRY takes 12, and the 18-character edges give EDGES 20. A refused entry
    // shows zero counts and "-" for its journal.
    EXPECT_EQ(text,
              "ENTRY       EDGES               RESULT   CREATED  REUSED  SKIPPED  FAILED  JOURNAL\n"
              "acme        a/b/c/d -> e/f/g/h  done     2        1       1        1       /runs/j.jsonl\n"
              "bad\\x1b[2J  x                   refused  0        0       0        0       -\n");
    const auto report = nlohmann::json::parse(batchReportJSON({done, refused}));
    ASSERT_EQ(report["entries"].size(), 2u);
    EXPECT_EQ(report["entries"][0]["result"], "done");
    EXPECT_EQ(report["entries"][0]["created"], 2);
    EXPECT_EQ(report["entries"][0]["journal"], "/runs/j.jsonl");
    EXPECT_TRUE(report["entries"][0]["report"].is_object());
    // The invalid byte becomes the UTF-8 replacement character, so the report stays valid UTF-8
    // for the JSON parser.
    EXPECT_EQ(report["entries"][1]["error"], "a conflict \xef\xbf\xbd");
    // An entry without a journal leaves the key out, where the table writes "-".
    EXPECT_FALSE(report["entries"][1].contains("journal"));
}

}  // namespace
}  // namespace gw::cli
