// The journal on disk (modes, new files only, names, entries written one by one, a write
// failure that stops the run), read back whole and cut, the log file beside it, and the
// end-of-run report.

#include "migration/journal.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "capture.h"
#include "logger/logger.h"
#include "migration/report.h"
#include "migration/undo.h"

namespace gw::migration {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// A fixed instant makes every journal name predictable: it appears in the names as
// 20260615T145735Z.
const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1781535455));  // 2026-06-15T14:57:35Z

// The edge names are parameters so that the naming tests can pass hostile names. Later tests look
// for operator, serviceAccount and destinationEdge.id in the header entry.
JournalHeader header(std::string source = "edge-v", std::string destination = "edge-t") {
    JournalHeader h;
    h.operatorName = "alice";
    h.serviceAccount = "svc-gatewright";
    h.program = "gatewright-cli";
    h.version = "0.1.0";
    h.sourceEnvironment = "de-1";
    h.destinationEnvironment = "de-5";
    h.sourceEdge = {std::move(source), "urn:vcloud:gateway:1"};
    h.destinationEdge = {std::move(destination), "urn:vcloud:gateway:2"};
    h.destinationVDCID = "urn:vcloud:vdc:3";
    h.runs = {"firewall"};
    return h;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The journal holds one JSON value per line. json::parse throws on a partial line, so this helper
// is only used on files whose lines are whole.
std::vector<json> entries(const std::string& path) {
    std::vector<json> out;
    std::istringstream in(readAll(path));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

// lstat reports a symlink's own mode rather than its target's. The mask keeps the permission and
// special bits. A missing path gives 0, which never matches 0700 or 0600.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The two items sit at indexes 0 ("web") and 1 ("db"). Writes name the items they settle by these
// indexes.
Plan twoGroups() {
    Plan plan;
    plan.sourceEdge = "edge-v (urn:vcloud:gateway:1)";
    plan.destinationEdge = "edge-t (urn:vcloud:gateway:2)";
    plan.firewall = true;
    plan.items = {{ObjectKind::IPSetGroup, Action::Create, "web", "", "", Outcome::Pending},
                  {ObjectKind::IPSetGroup, Action::Create, "db", "", "", Outcome::Pending}};
    return plan;
}

// The fourth field is empty, so this write produces no "previous" entry: the first read in the
// entry test counts just three lines.
Write groupCreate(std::size_t item, const std::string& name) {
    return Write{
        "POST", "/cloudapi/1.0.0/firewallGroups", {item}, "", R"({"name":")" + name + R"(","typeValue":"IP_SET"})"};
}

// m_xdg reads m_state.path() when it is built, so it must stay declared after m_state.
class JournalTest : public ::testing::Test {
protected:
    test::TempDir m_state;
    test::ScopedEnv m_xdg{"XDG_STATE_HOME", m_state.path().c_str()};
    // Built by hand, apart from runsDirectory(), so the tests check that function against an
    // independent expectation.
    std::string runs() const { return m_state.path() + "/gatewright/runs"; }
};

// The name is <time>_<source>_to_<destination>.jsonl. Both directory levels are 0700 and the files
// are 0600. The .log file exists only once logBeside() has been called.
TEST_F(JournalTest, DirectoryAndFileAreTheOperatorsOnly) {
    auto journal = Journal::create(header(), runsDirectory(), kWhen);
    ASSERT_TRUE(journal.ok()) << journal.error().message();
    EXPECT_EQ((*journal)->path(), runs() + "/20260615T145735Z_edge-v_to_edge-t.jsonl");
    EXPECT_EQ(modeOf(m_state.path() + "/gatewright"), 0700u);
    EXPECT_EQ(modeOf(runs()), 0700u);
    EXPECT_EQ(modeOf((*journal)->path()), 0600u);
    ASSERT_TRUE((*journal)->logBeside().ok());
    EXPECT_EQ(modeOf(runs() + "/20260615T145735Z_edge-v_to_edge-t.log"), 0600u);
}

// An absolute XDG_STATE_HOME is used as given. A relative, empty or unset value falls back to
// HOME/.local/state.
TEST_F(JournalTest, RunsDirectoryFallsBackToHomeUnlessStateHomeIsAbsolute) {
    test::ScopedEnv home("HOME", "/home/op");
    const struct {
        const char* stateHome;
        const char* expected;
    } cases[] = {
        {"/var/state", "/var/state/gatewright/runs"},
        {"relative/state", "/home/op/.local/state/gatewright/runs"},
        {"", "/home/op/.local/state/gatewright/runs"},
        {nullptr, "/home/op/.local/state/gatewright/runs"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv xdg("XDG_STATE_HOME", c.stateHome);
        // Streaming a null char pointer is not allowed, so the unset case prints "(unset)"
        // instead.
        EXPECT_EQ(runsDirectory(), c.expected) << (c.stateHome ? c.stateHome : "(unset)");
    }
}

// Slashes, backslashes, ESC and newline each become "_". A leading dot is replaced, so ".."
// becomes "_.", while inner dots are kept. An empty name becomes "edge". Valid UTF-8 passes
// through. Names stop at 64 bytes, and a two-byte character that would straddle the limit is
// dropped whole, leaving 63.
TEST_F(JournalTest, NamesAreMadeSafeForAFileName) {
    const std::string longName(100, 'x');
    // 63 "x" then a two-byte character that the limit would cut in half.
    const std::string cutInside = std::string(63, 'x') + "\xc3\xa9" + "tail";
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"edge/../../etc", "edge_.._.._etc"},
        {"..", "_."},
        {"a\\b", "a_b"},
        {"red\x1b[31m\n", "red_[31m_"},
        {"", "edge"},
        {"caf\xc3\xa9 edge", "caf\xc3\xa9 edge"},
        {longName, std::string(64, 'x')},
        {cutInside, std::string(63, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journalBaseName(kWhen, c.source, "t"), "20260615T145735Z_" + c.expected + "_to_t") << c.source;
    }
    // A name made of dots and slashes still lands in the runs directory.
    auto journal = Journal::create(header("../../escape", "/"), runsDirectory(), kWhen);
    ASSERT_TRUE(journal.ok()) << journal.error().message();
    EXPECT_EQ(std::filesystem::path((*journal)->path()).parent_path(), runs());
}

// A symlink already holds the first name. create takes "-2" instead of following the link, and a
// second create takes "-3" because "-2" now exists.
TEST_F(JournalTest, NeverWritesThroughALinkNorOverAFile) {
    ASSERT_TRUE(std::filesystem::create_directories(runs()));
    const std::string target = m_state.path() + "/precious";
    { std::ofstream(target) << "keep"; }
    const std::string first = runs() + "/20260615T145735Z_edge-v_to_edge-t.jsonl";
    std::filesystem::create_symlink(target, first);

    auto journal = Journal::create(header(), runsDirectory(), kWhen);
    ASSERT_TRUE(journal.ok()) << journal.error().message();
    EXPECT_EQ((*journal)->path(), runs() + "/20260615T145735Z_edge-v_to_edge-t-2.jsonl");
    auto again = Journal::create(header(), runsDirectory(), kWhen);
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ((*again)->path(), runs() + "/20260615T145735Z_edge-v_to_edge-t-3.jsonl");
    EXPECT_EQ(readAll(target), "keep");
    // The journal holds only its header entry, and the link's target still reads "keep".
    EXPECT_EQ(entries((*journal)->path()).size(), 1u);
}

// The file is read through a separate stream while the journal is open. So each entry must already
// have reached the file by the time before() returns.
TEST_F(JournalTest, EachEntryIsInTheFileBeforeTheWriteGoesOut) {
    auto journal = Journal::create(header(), runsDirectory(), kWhen);
    ASSERT_TRUE(journal.ok());
    Journal& j = **journal;
    Plan plan = twoGroups();
    j.planned(plan);
    ASSERT_TRUE(j.before(plan, groupCreate(0, "web")).ok());
    // Read as another process would, while the journal is still open.
    auto seen = entries(j.path());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["entry"], "header");
    EXPECT_EQ(seen[0]["operator"], "alice");
    EXPECT_EQ(seen[0]["serviceAccount"], "svc-gatewright");
    EXPECT_EQ(seen[0]["destinationEdge"]["id"], "urn:vcloud:gateway:2");
    EXPECT_EQ(seen[1]["entry"], "plan");
    EXPECT_EQ(seen[1]["plan"]["items"][1]["name"], "db");
    EXPECT_EQ(seen[2]["entry"], "before");
    EXPECT_EQ(seen[2]["body"]["name"], "web");
    EXPECT_EQ(seen[2]["items"][0]["name"], "web");

    plan.items[0].outcome = Outcome::Done;
    plan.items[0].id = "urn:vcloud:firewallGroup:9";
    j.after(plan, groupCreate(0, "web"), {});
    // The fourth field holds the document being replaced. It is logged first, parsed, as a
    // "previous" entry that shares its seq with the "before" entry of the same write.
    Write put{"PUT", "/cloudapi/1.0.0/edgeGateways/e/firewall/rules", {1}, R"({"userDefinedRules":[]})", "{}"};
    ASSERT_TRUE(j.before(plan, put).ok());
    seen = entries(j.path());
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[3]["entry"], "after");
    EXPECT_EQ(seen[3]["items"][0]["id"], "urn:vcloud:firewallGroup:9");
    EXPECT_EQ(seen[4]["entry"], "previous");
    EXPECT_EQ(seen[4]["document"], json::parse(R"({"userDefinedRules":[]})"));
    EXPECT_EQ(seen[5]["entry"], "before");
    EXPECT_EQ(seen[5]["seq"], seen[4]["seq"]);
}

// The file size limit is set to the journal's current size, so the header still fits and any
// further byte fails.
TEST_F(JournalTest, AJournalThatCannotBeWrittenStopsTheWrite) {
    auto journal = Journal::create(header(), runsDirectory(), kWhen);
    ASSERT_TRUE(journal.ok());
    Plan plan = twoGroups();
    // The file may not grow: the next entry fails as on a full disk.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size((*journal)->path()));
    ::setrlimit(RLIMIT_FSIZE, &tight);
    // The limit and the signal handler are restored before any ASSERT, because a failed ASSERT
    // returns from the test and would leave them set.
    const Status status = (*journal)->before(plan, groupCreate(0, "web"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error().message(), HasSubstr("cannot write the journal"));
    // Once failed, it stays failed: no later write is let through with a gap in the record.
    EXPECT_FALSE((*journal)->before(plan, groupCreate(1, "db")).ok());
}

TEST_F(JournalTest, ACutJournalIsReadUpToTheCut) {
    std::string path;
    {
        auto journal = Journal::create(header(), runsDirectory(), kWhen);
        ASSERT_TRUE(journal.ok());
        Plan plan = twoGroups();
        (*journal)->planned(plan);
        ASSERT_TRUE((*journal)->before(plan, groupCreate(0, "web")).ok());
        plan.items[0].outcome = Outcome::Done;
        plan.items[0].id = "urn:vcloud:firewallGroup:9";
        (*journal)->after(plan, groupCreate(0, "web"), {});
        ASSERT_TRUE((*journal)->before(plan, groupCreate(1, "db")).ok());
        path = (*journal)->path();
    }
    const std::string whole = readAll(path);
    auto full = readJournal(path);
    ASSERT_TRUE(full.ok()) << full.error().message();
    EXPECT_FALSE(full->cut);
    // Each write pairs a "before" entry with its "after" entry. The second write has no "after",
    // so ended is false. The first takes its id from its "after" entry.
    ASSERT_EQ(full->writes.size(), 2u);
    EXPECT_TRUE(full->writes[0].ok);
    EXPECT_EQ(full->writes[0].items.at(0).id, "urn:vcloud:firewallGroup:9");
    EXPECT_FALSE(full->writes[1].ended);
    EXPECT_EQ(full->header.destinationEdge.name, "edge-t");

    // The run died while writing the last entry: half of it is there.
    std::filesystem::resize_file(path, whole.size() - 20);
    auto cut = readJournal(path);
    ASSERT_TRUE(cut.ok()) << cut.error().message();
    EXPECT_TRUE(cut->cut);
    ASSERT_EQ(cut->writes.size(), 1u);
    EXPECT_TRUE(cut->writes[0].ok);

    // Damage before the last line is not a cut: the journal is refused.
    std::string damaged = whole;
    damaged.replace(damaged.find("\"plan\""), 6, "\"pl\"an");
    { std::ofstream(path, std::ios::trunc) << damaged; }
    auto refused = readJournal(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr("line 2"));
}

// Ids that a run learns only by reading back after its writes reach the writes through its
// end entry, matched by index and name, never across runs.
TEST_F(JournalTest, IdsReadBackAtTheEndGoToTheirWrites) {
    std::string path;
    {
        auto journal = Journal::create(header(), runsDirectory(), kWhen);
        ASSERT_TRUE(journal.ok());
        // Both runs write to the same journal, one after the other.
        for (int run = 0; run < 2; ++run) {
            Plan plan = twoGroups();
            (*journal)->planned(plan);
            for (std::size_t i = 0; i < 2; ++i) {
                const Write write = groupCreate(i, plan.items[i].name);
                ASSERT_TRUE((*journal)->before(plan, write).ok());
                plan.items[i].outcome = Outcome::Done;
                (*journal)->after(plan, write, {});
            }
            plan.items[0].id = "urn:vcloud:firewallGroup:" + std::to_string(run) + "-web";
            plan.items[1].id = "urn:vcloud:firewallGroup:" + std::to_string(run) + "-db";
            // In run 1 the item's name no longer matches its write, so that write gets no id (""
            // in the expected list). The run-1 ids also leave the run-0 writes unchanged.
            if (run == 1) plan.items[1].name = "renamed";  // not the item its write settled
            (*journal)->finished(plan, {});
        }
        path = (*journal)->path();
    }
    auto read = readJournal(path);
    ASSERT_TRUE(read.ok()) << read.error().message();
    std::vector<std::string> ids;
    for (const auto& write : read->writes) ids.push_back(write.items.at(0).id);
    EXPECT_EQ(ids, (std::vector<std::string>{"urn:vcloud:firewallGroup:0-web", "urn:vcloud:firewallGroup:0-db",
                                             "urn:vcloud:firewallGroup:1-web", ""}));
}

TEST_F(JournalTest, LogLinesGoToTheFileBesideItWhileTheJournalIsOpen) {
    // INFO drops the debug line. NO_COLOR keeps colour codes out of the console, so it can be
    // compared byte for byte with the file.
    test::ScopedEnv level("LOGLEVEL", "INFO");
    test::ScopedEnv colour("NO_COLOR", "1");
    std::string logPath;
    test::CaptureStdout out;
    {
        auto journal = Journal::create(header(), runsDirectory(), kWhen);
        ASSERT_TRUE(journal.ok());
        ASSERT_TRUE((*journal)->logBeside().ok());
        logPath = (*journal)->logPath();
        logger::PrintInfo("creating group", "web");
        logger::PrintWarning("skipping rule\x1b[2J");
        logger::PrintDebug("not at this level");
    }
    logger::PrintInfo("after the journal");
    const std::string console = out.text();
    const std::string file = readAll(logPath);
    EXPECT_THAT(file, HasSubstr("] [INFO] creating group web\n"));
    // The ESC byte reaches the file as the escaped text "\x1b", not as a raw control byte.
    EXPECT_THAT(file, HasSubstr("] [WARNING] skipping rule\\x1b[2J\n"));
    EXPECT_THAT(file, Not(HasSubstr("not at this level")));
    EXPECT_THAT(file, Not(HasSubstr("after the journal")));
    // The console saw the same lines, and the one after.
    EXPECT_EQ(console.substr(0, file.size()), file);
    EXPECT_THAT(console, HasSubstr("after the journal"));
}

// ---- The report ------------------------------------------------------------------

Plan reportFixture(bool enabled) {
    Plan plan;
    plan.sourceEdge = "edge-v (urn:1)";
    plan.destinationEdge = "edge-t (urn:2)";
    plan.firewall = plan.nat = true;
    plan.natRulesEnabled = enabled;
    // The fixture covers each action and outcome. The names "=HYPERLINK", "-1+1" and the reason
    // starting with "@" feed the CSV formula check. Pending items count as not reached.
    plan.items = {
        {ObjectKind::PortProfile, Action::Create, "tcp_8443", "", "urn:p", Outcome::Done},
        {ObjectKind::PortProfile, Action::Reuse, "HTTPS", "", "urn:h", Outcome::Done},
        {ObjectKind::FirewallRule, Action::Skip, "=HYPERLINK(\"x\")", "not a user rule", "", Outcome::Done},
        {ObjectKind::FirewallRule, Action::Skip, "any, any", "allows \"any\" to any", "", Outcome::Done},
        {ObjectKind::NATRule, Action::Create, "dnat-web", "", "", Outcome::Done},
        {ObjectKind::NATRule, Action::Create, "snat-out", "", "", Outcome::Failed},
        {ObjectKind::NATRule, Action::Create, "dnat-mail", "", "", Outcome::Pending},
        {ObjectKind::NATRule, Action::Skip, "-1+1", "@ in\nthe text", "", Outcome::Done},
    };
    return plan;
}

TEST(Report, TableCountsEachKindAndNamesSkippedAndFailed) {
    const std::string text = reportText(reportFixture(false));
    // Columns are created, reused, skipped, failed and not reached. The NAT row counts created 1
    // out of three creates, because a failed create and a pending create are counted under failed
    // and not reached instead.
    EXPECT_THAT(text, HasSubstr("port profile         1       1        0       0            0\n"));
    EXPECT_THAT(text, HasSubstr("firewall rule        0       0        2       0            0\n"));
    EXPECT_THAT(text, HasSubstr("NAT rule             1       0        1       1            1\n"));
    EXPECT_THAT(text, HasSubstr("  firewall rule any, any: allows \"any\" to any\n"));
    EXPECT_THAT(text, HasSubstr("failed: NAT rule snat-out\n"));
    // This note appears only when natRulesEnabled is false.
    EXPECT_THAT(text, HasSubstr("NAT rules were created disabled."));
    EXPECT_THAT(reportText(reportFixture(true)), Not(HasSubstr("disabled")));
}

TEST(Report, JSONHoldsTheSummarySkippedAndNATState) {
    for (bool enabled : {false, true}) {
        const json report = json::parse(reportJSON(reportFixture(enabled)));
        EXPECT_EQ(report["natRulesLeftDisabled"], !enabled);
        EXPECT_EQ(report["destination"], "edge-t (urn:2)");
        // One summary row per kind, three in all. "skipped" lists the two firewall skips and the
        // one NAT skip.
        ASSERT_EQ(report["summary"].size(), 3u);
        EXPECT_EQ(report["summary"][2],
                  json::parse(R"({"kind":"NAT rule","created":1,"reused":0,"skipped":1,"failed":1,"notReached":1})"));
        ASSERT_EQ(report["skipped"].size(), 3u);
        EXPECT_EQ(report["skipped"][1]["reason"], "allows \"any\" to any");
        EXPECT_EQ(report["failed"][0]["name"], "snat-out");
        EXPECT_EQ(report["items"][0]["id"], "urn:p");
    }
}

TEST(Report, CSVQuotesAndKeepsFormulasFromRunning) {
    // Lines end in CRLF. A field holding a comma, a quote or a newline is quoted, with inner
    // quotes doubled. A field starting with "=", "-" or "@" gets a leading single quote. "'-1+1"
    // stays unquoted because it holds no special character.
    const std::string csv = skippedCSV(reportFixture(false));
    EXPECT_EQ(csv,
              "kind,name,reason\r\n"
              "firewall rule,\"'=HYPERLINK(\"\"x\"\")\",not a user rule\r\n"
              "firewall rule,\"any, any\",\"allows \"\"any\"\" to any\"\r\n"
              "NAT rule,'-1+1,\"'@ in\nthe text\"\r\n");
}

TEST(Report, FilesAreWrittenWhole) {
    test::TempDir dir;
    const Plan plan = reportFixture(false);
    ASSERT_TRUE(writeReport(dir.path() + "/r.json", plan).ok());
    ASSERT_TRUE(writeSkippedCSV(dir.path() + "/r.csv", plan).ok());
    EXPECT_EQ(readAll(dir.path() + "/r.json"), reportJSON(plan));
    EXPECT_EQ(readAll(dir.path() + "/r.csv"), skippedCSV(plan));
    // The directory does not exist, so writing fails, and the message names the path.
    const Status refused = writeReport(dir.path() + "/missing/r.json", plan);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message(), HasSubstr("missing/r.json"));
}

TEST(Report, PlansOfBothRunsMakeOneReport) {
    Plan firewall = reportFixture(true);
    firewall.nat = false;
    firewall.natRulesEnabled = false;
    firewall.items.resize(4);
    Plan nat = reportFixture(true);
    nat.firewall = false;
    nat.items.erase(nat.items.begin(), nat.items.begin() + 4);
    // The items of the two plans are concatenated, 4 + 4 = 8. The firewall-only plan's false
    // natRulesEnabled does not turn the flag off. The combined report matches that of the whole
    // fixture.
    const Plan both = combinedPlan({firewall, nat});
    EXPECT_EQ(both.items.size(), 8u);
    EXPECT_TRUE(both.natRulesEnabled);
    EXPECT_EQ(reportJSON(both), reportJSON(reportFixture(true)));
}

}  // namespace
}  // namespace gw::migration
