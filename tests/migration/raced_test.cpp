// Writers the run does not see, against gatewright-sim: another writer changes an object
// between the run's read and its write, or right after the write. The run keeps the other
// writer's change and writes its own again (one WARNING each time), the journal marks the
// superseded attempt, and an undo of the run leaves the other writer's change in place.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "json/codec.h"
#include "migration/journal.h"
#include "migration/undo.h"
#include "model/schema.h"
#include "run_harness.h"
#include "vcd/endpoints.h"

namespace gw::migration::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kDestinationEdgeID = "urn:vcloud:gateway:b5000000-0000-4000-8000-000000000004";

Renumbering sourceForm() { return {{"203.0.113.10", ""}, {"203.0.113.11", ""}, {"203.0.113.12", ""}}; }

// The journal, and another writer that acts when the run is about to send a write to
// `resource` (before) or has had its answer (after).
class OtherWriter : public RunObserver {
public:
    explicit OtherWriter(Journal& journal) : m_journal(journal) {}

    vcd::Resource resource = vcd::Resource::FirewallRules;
    std::function<void(const Write&)> beforeWrite;
    std::function<void(const Write&)> afterWrite;
    int racesLeft = 1;  // how many attempts it races

    void planned(const Plan& plan) override { m_journal.planned(plan); }
    gw::Status before(const Plan& plan, const Write& write) override {
        auto kept = m_journal.before(plan, write);
        if (beforeWrite && matches(write)) beforeWrite(write);
        return kept;
    }
    void after(const Plan& plan, const Write& write, const gw::Status& status) override {
        m_journal.after(plan, write, status);
        if (afterWrite && status && matches(write) && racesLeft-- > 0) afterWrite(write);
    }
    void finished(const Plan& plan, const gw::Status& status) override { m_journal.finished(plan, status); }

private:
    bool matches(const Write& write) const {
        const auto where = vcd::recognise(write.path);
        return write.method == "PUT" && where && where->resource == resource;
    }
    Journal& m_journal;
};

struct RacedRun {
    RacedRun() : h(readFixture("runs.json")) {
        source = h.sourceEdge("vdc-v", "edge-v");
        destination = h.destinationEdge("vdc-t", "edge-gateway");
        before = undoComparable(h.destinationState());
        JournalHeader header;
        header.operatorName = "alice";
        header.program = "raced_test";
        header.destinationEdge = {destination.Name, destination.ID};
        header.runs = {"firewall", "nat"};
        auto created = Journal::create(header, state.path(), std::chrono::system_clock::now());
        if (!created) throw std::runtime_error(created.error().message());
        journal = std::move(*created);
        writer = std::make_unique<OtherWriter>(*journal);
    }

    // Both runs, firewall first, with the other writer watching.
    Status run() {
        RunContext ctx = h.context("vdc-t", sourceForm());
        if (auto fw = runFirewall(ctx, source, destination, writer.get()); !fw) return fw;
        return runNAT(ctx, source, destination, writer.get());
    }

    std::vector<RecordedWrite> journaledWritesTo(vcd::Resource resource) const {
        auto run = readJournal(journal->path());
        if (!run) throw std::runtime_error(run.error().message());
        std::vector<RecordedWrite> out;
        for (const auto& w : run->writes) {
            const auto where = vcd::recognise(w.path);
            if (where && where->resource == resource) out.push_back(w);
        }
        return out;
    }

    std::vector<std::string> userRuleNames() {
        std::vector<std::string> names;
        auto rules = h.destination().GetFirewallRules(kDestinationEdgeID);
        if (rules) {
            for (const auto& rule : rules->UserDefinedRules) names.push_back(rule.Name);
        }
        return names;
    }

    test::TempDir state;
    RunHarness h;
    model::EdgeGateway source;
    model::EdgeGateway destination;
    Json before;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<OtherWriter> writer;
};

// The tenant appends a rule between the run's read of the rule document and its write;
// Cloud Director refuses the write, whose versions are no longer the document's.
TEST(RacedWrites, ARuleAddedBetweenOurReadAndOurWriteIsKeptAndOursAreAddedToIt) {
    RacedRun r;
    // The tenant appends a rule in the portal just before the run's write of the document
    // arrives: the document moves on a version, and the write made on the one read before
    // is refused as stale.
    r.h.sim().addFault({{"service", kDestinationEnv},
                        {"method", "PUT"},
                        {"path", "/firewall/rules$"},
                        {"nth", 1},
                        {"action", "concurrentWrite"},
                        {"edit",
                         {{"firewallRules", kDestinationEdgeID},
                          {"appendRule",
                           {{"name", "tenant-rule"},
                            {"actionValue", "DROP"},
                            {"direction", "IN_OUT"},
                            {"ipProtocol", "IPV4_IPV6"},
                            {"enabled", true}}}}}});
    LogCapture log("WARNING");
    const Status status = r.run();
    log.finish();
    ASSERT_TRUE(status.ok()) << status.error().message();

    const auto names = r.userRuleNames();
    EXPECT_THAT(names, Contains("tenant-rule"));
    EXPECT_GT(names.size(), 1u) << "the run's rules are missing";
    EXPECT_THAT(log.linesStartingWith("WARNING the firewall rule document"),
                ElementsAre(HasSubstr("was changed by another writer after it was read")));
    const auto writes = r.journaledWritesTo(vcd::Resource::FirewallRules);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(writes[0].refused);
    EXPECT_FALSE(writes[0].ok);
    EXPECT_FALSE(writes[1].refused);
    EXPECT_TRUE(writes[1].ok);

    // The undo puts back the document as the retry found it: the tenant's rule stays.
    auto run = readJournal(r.journal->path());
    ASSERT_TRUE(run.ok());
    const Status undone = undoRun(r.h.destination(), *run, false, nullptr);
    ASSERT_TRUE(undone.ok()) << undone.error().message();
    EXPECT_THAT(r.userRuleNames(), ElementsAre("existing-allow-all", "existing-drop", "tenant-rule"));
}

// An allocation that another writer takes back right after it took effect (the object put
// back as it stood before the run's write) is seen when the run reads it back, and made
// again; a writer that races every attempt ends the run with an error naming the ranges.
TEST(RacedWrites, AnAllocationUndoneByAnotherWriterIsAllocatedAgain) {
    const struct {
        const char* what;
        vcd::Resource resource;
        int races;
        bool succeeds;
    } cases[] = {
        {"external network, once", vcd::Resource::ExternalNetwork, 1, true},
        {"edge gateway, once", vcd::Resource::EdgeGateway, 1, true},
        {"external network, every time", vcd::Resource::ExternalNetwork, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RacedRun r;
        r.writer->resource = c.resource;
        r.writer->racesLeft = c.races;
        r.writer->afterWrite = [&](const Write& write) {
            if (c.resource == vcd::Resource::ExternalNetwork) {
                auto previous = json::decode<model::ExternalNetwork>(write.previous);
                ASSERT_TRUE(previous.ok());
                ASSERT_TRUE(r.h.destination().PutExternalNetwork(*previous).ok());
            } else {
                auto previous = json::decode<model::EdgeGateway>(write.previous);
                ASSERT_TRUE(previous.ok());
                ASSERT_TRUE(r.h.destination().PutEdgeGateway(*previous).ok());
            }
        };
        LogCapture log("WARNING");
        const Status status = r.run();
        log.finish();
        const auto warnings = log.linesStartingWith("WARNING the allocation of");
        const auto writes = r.journaledWritesTo(c.resource);
        if (!c.succeeds) {
            ASSERT_FALSE(status.ok());
            EXPECT_THAT(status.error().message(), HasSubstr("was raced 4 times"));
            EXPECT_THAT(status.error().message(), HasSubstr("203.0.113.10-203.0.113.12"));
            EXPECT_EQ(warnings.size(), 3u);
            EXPECT_EQ(writes.size(), 4u);
            continue;
        }
        ASSERT_TRUE(status.ok()) << status.error().message();
        const Json ranges = rangesOf(r.h.destinationState(), kDestinationEdgeID);
        EXPECT_EQ(ranges["provider-1"],
                  Json::parse(R"([["203.0.113.10-203.0.113.12", "203.0.113.100-203.0.113.120"]])"));
        EXPECT_EQ(ranges["edge:edge-gateway"],
                  Json::parse(R"([[["203.0.113.10-203.0.113.12", "203.0.113.100-203.0.113.101"]]])"));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0], HasSubstr("another writer took away"));
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_TRUE(writes[0].refused);
        EXPECT_FALSE(writes[1].refused);

        // Undone, the destination is as before the runs.
        auto run = readJournal(r.journal->path());
        ASSERT_TRUE(run.ok());
        const Status undone = undoRun(r.h.destination(), *run, false, nullptr);
        ASSERT_TRUE(undone.ok()) << undone.error().message();
        EXPECT_EQ(undoComparable(r.h.destinationState()), r.before);
    }
}

}  // namespace
}  // namespace gw::migration::testing
