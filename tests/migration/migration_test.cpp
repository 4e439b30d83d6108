// The migration service end to end against gatewright-sim: one request, the firewall run
// then the NAT run, the journal, the observers, and the result a front-end renders.

#include "migration/migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "migration/report.h"
#include "migration/undo.h"
#include "run_harness.h"
#include "vcd/edgegateway_ips.h"

namespace gw::migration::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Both names refer to the demo fixture: kSourceVDC holds the source edge gateway acme-edge-01, and
// kVDC is the destination VDC whose "edge-gateway" receives the migration.
constexpr const char* kSourceVDC = "acme-vdc-01";
constexpr const char* kVDC = "acme-vdc-t01";

// Zeroes the fixture's taskDurationMs setting before the harness is built from it, so each case
// runs against a fresh copy of the demo.
Json demoFixture() {
    std::ifstream in(test::sourceDir() + "/sim/fixtures/demo.json");
    Json fixture = Json::parse(in);
    fixture["settings"]["taskDurationMs"] = 0;
    return fixture;
}

// What an observer of the whole migration hears, in order.
class Watcher : public RunObserver {
public:
    // Any RunKind other than Firewall is recorded as "nat". The strings must match Case::events
    // character for character, because the test compares the whole list.
    void runStarted(RunKind run, const ProgressState& greeting) override {
        events.push_back(std::string(run == RunKind::Firewall ? "firewall" : "nat") + " started: " + greeting.label);
    }
    // Only plan.firewall decides the label, so a plan that has the firewall flag set is recorded
    // as "firewall planned".
    void planned(const Plan& plan) override { events.push_back(plan.firewall ? "firewall planned" : "nat planned"); }
    void finished(const Plan& plan, const gw::Status& status) override {
        events.push_back(std::string(plan.firewall ? "firewall" : "nat") + (status ? " ok" : " failed"));
    }
    // Keeps only the latest state; the success case checks that its fraction ends at exactly 1.0.
    void progressed(RunKind, const ProgressState& state) override { last = state; }

    std::vector<std::string> events;
    ProgressState last;
};

// The demo's "Migrate Both" as the window and gatewright-cli ask for it.
Request demoRequest(RunHarness& h) {
    // Each endpoint holds a client pointer taken from the harness, so `h` must outlive the
    // Migration built from this request.
    Request request;
    const auto source = h.sourceEdge(kSourceVDC, "acme-edge-01");
    const auto destination = h.destinationEdge(kVDC, "edge-gateway");
    request.source = {kSourceEnv, &h.source(), kSourceVDC, source.OrgVdc.ID, source};
    request.destination = {kDestinationEnv, &h.destination(), kVDC, destination.OrgVdc.ID, destination};
    std::vector<RenumberRow> form;
    // Every public address of the source is listed with an empty new address, so none of them is
    // renumbered.
    for (const auto& address : vcd::GetEdgeGWPublicIPs(source)) form.push_back({address, ""});
    request.renumbering = readdressed(form);
    // operatorName and program are read back from the journal header by the test below.
    request.operatorName = "operator";
    request.serviceAccount = "svc";
    request.program = "gatewright-cli";
    return request;
}

// Counts the plan items of one kind; a count of zero for NATRule items shows the NAT run never
// planned.
std::size_t countOf(const Plan& plan, ObjectKind kind) {
    return static_cast<std::size_t>(
        std::count_if(plan.items.begin(), plan.items.end(), [&](const PlanItem& i) { return i.kind == kind; }));
}

struct Case {
    const char* name;
    // A simulator fault rule, added after plan() so the plan itself still succeeds.
    std::optional<Json> fault;  // on the destination, before the run
    bool stopFirst = false;     // a stop requested before the migration begins
    std::vector<std::string> events;
    // When set, the run must fail with a message that contains this text.
    const char* error = nullptr;  // null: success
};

TEST(Migration, CarriesOutTheFirewallRunThenTheNATRunAndReportsWhatCameOfIt) {
    // The second case fails the first PUT of the destination edge gateway's firewall rule document
    // as a failed task. That is the firewall run's write, so the NAT run never starts.
    const Case cases[] = {
        {"both runs",
         std::nullopt,
         false,
         {"firewall started: Please wait for the FW migration to finish...", "firewall planned", "firewall ok",
          "nat started: Please wait for the NAT migration to finish...", "nat planned", "nat ok"}},
        {"a failed firewall run keeps the NAT run from starting",
         Json{{"service", kDestinationEnv},
              {"method", "PUT"},
              {"path", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/firewall/rules$"},
              {"nth", 1},
              {"action", "failTask"},
              {"message", "simulated failure of the rule document"}},
         false,
         {"firewall started: Please wait for the FW migration to finish...", "firewall planned", "firewall failed"},
         "simulated failure of the rule document"},
        {"a stop before the first run",
         std::nullopt,
         true,
         {"firewall started: Please wait for the FW migration to finish..."},
         "migration stopped before the firewall run: no change after it was made"},
    };
    // Each case gets its own harness and journal directory, so no requests, faults or journals
    // carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHarness h(demoFixture());
        test::TempDir dir;
        StopRequest stop;
        if (c.stopFirst) stop.request();
        Options options;
        options.stop = &stop;
        options.journalDirectory = dir.path();
        Migration migration(demoRequest(h), options);
        Watcher watcher;
        migration.addObserver(&watcher);
        // Planning happens before the fault and before clearRequests, so its reads are neither
        // faulted nor counted.
        const Result<Plan> planned = migration.plan();
        ASSERT_TRUE(planned.ok()) << planned.error().message();
        if (c.fault) h.sim().addFault(*c.fault);
        h.sim().clearRequests();

        LogCapture log;
        const MigrationResult result = migration.run();
        log.finish();

        // The order is checked too: a failed firewall run ends at "firewall failed", and the NAT
        // run gets no events at all.
        EXPECT_EQ(watcher.events, c.events);
        ASSERT_FALSE(result.journalPath.empty());
        auto journal = readJournal(result.journalPath);
        ASSERT_TRUE(journal.ok()) << journal.error().message();
        // The header lists both runs even when the stop prevents either run from starting.
        EXPECT_EQ(journal->header.runs, (std::vector<std::string>{"firewall", "nat"}));
        EXPECT_EQ(journal->header.program, "gatewright-cli");
        EXPECT_EQ(journal->header.operatorName, "operator");
        if (c.error == nullptr) {
            ASSERT_TRUE(result.status.ok()) << result.status.error().message();
            EXPECT_FALSE(result.stopped);
            EXPECT_EQ(watcher.last.fraction, 1.0);
            // The plan made beforehand is the one carried out, every item settled.
            ASSERT_EQ(result.plan.items.size(), planned->items.size());
            // Items are compared by index, so run() must keep the order and actions of the plan
            // made beforehand.
            for (std::size_t i = 0; i < planned->items.size(); ++i) {
                EXPECT_EQ(result.plan.items[i].name, planned->items[i].name);
                EXPECT_EQ(result.plan.items[i].action, planned->items[i].action);
                EXPECT_EQ(result.plan.items[i].outcome, Outcome::Done) << result.plan.items[i].name;
            }
            EXPECT_TRUE(result.plan.firewall && result.plan.nat);
            EXPECT_GT(countOf(result.plan, ObjectKind::NATRule), 0u);
            EXPECT_EQ(result.report, reportText(result.plan));
            EXPECT_TRUE(journal->finished);
            EXPECT_THAT(log.text(), ::testing::HasSubstr("Migration of NAT rules finished"));
            // The success case ends here; everything below checks the two failing cases.
            continue;
        }
        ASSERT_FALSE(result.status.ok());
        EXPECT_THAT(result.status.error().message(), ::testing::HasSubstr(c.error));
        EXPECT_EQ(result.stopped, c.stopFirst);
        EXPECT_EQ(countOf(result.plan, ObjectKind::NATRule), 0u);  // the NAT run never planned
        EXPECT_THAT(log.text(), Not(::testing::HasSubstr("Migration of NAT rules finished")));
        if (c.stopFirst) {
            // After clearRequests, the stop case must have made no Cloud Director request at all
            // and rendered no report.
            EXPECT_THAT(h.cloudDirectorRequests(), IsEmpty());
            EXPECT_TRUE(result.report.empty());
        } else {
            std::vector<Outcome> outcomes;
            for (const auto& item : result.plan.items) outcomes.push_back(item.outcome);
            EXPECT_THAT(outcomes, Contains(Outcome::Failed));
            EXPECT_FALSE(result.report.empty());
        }
    }
}

// Without a journal nothing starts: no observer hears of a run and Cloud Director is not asked.
TEST(Migration, AJournalThatCannotBeMadeStartsNothing) {
    RunHarness h(demoFixture());
    test::TempDir dir;
    Options options;
    // The journal directory is placed under a regular file named "a-file", so the directory cannot
    // be created; the error is expected to name that file.
    options.journalDirectory = dir.write("a-file", "") + "/runs";
    Migration migration(demoRequest(h), options);
    Watcher watcher;
    migration.addObserver(&watcher);
    h.sim().clearRequests();

    const MigrationResult result = migration.run();
    ASSERT_FALSE(result.status.ok());
    EXPECT_THAT(result.status.error().message(), ::testing::HasSubstr("a-file"));
    // No journal path is returned, no observer event fires and no request is made, because nothing
    // starts without a journal.
    EXPECT_TRUE(result.journalPath.empty());
    EXPECT_THAT(watcher.events, IsEmpty());
    EXPECT_THAT(h.cloudDirectorRequests(), IsEmpty());
    // A migration is carried out once.
    EXPECT_FALSE(migration.run().status.ok());
}

}  // namespace
}  // namespace gw::migration::testing
