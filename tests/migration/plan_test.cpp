#include "migration/plan.h"

#include <gtest/gtest.h>

namespace {

using gw::migration::Action;
using gw::migration::ObjectKind;
using gw::migration::Outcome;
using gw::migration::Plan;
using gw::migration::PlanItem;
using gw::migration::summarize;

PlanItem item(ObjectKind kind, Action action, Outcome outcome) { return PlanItem{kind, action, "x", "", "", outcome}; }

// A run that stopped at its third network: every outcome lands in its own column,
// kinds come out in write order whatever the order of the items, and a kind
// without items has no line.
TEST(PlanSummary, CountsEachOutcomeOncePerKind) {
    Plan plan;
    plan.items = {
        item(ObjectKind::NATRule, Action::Skip, Outcome::Done),
        item(ObjectKind::PortProfile, Action::Create, Outcome::Done),
        item(ObjectKind::PortProfile, Action::Reuse, Outcome::Done),
        item(ObjectKind::Network, Action::Create, Outcome::Done),
        item(ObjectKind::Network, Action::Reuse, Outcome::Pending),
        item(ObjectKind::Network, Action::Create, Outcome::Failed),
        item(ObjectKind::Network, Action::Create, Outcome::Pending),
        item(ObjectKind::Allocation, Action::Change, Outcome::Pending),
    };
    const auto tallies = summarize(plan);
    ASSERT_EQ(tallies.size(), 4u);

    struct Row {
        ObjectKind kind;
        std::size_t created, reused, skipped, failed, pending;
    };
    const Row want[] = {
        {ObjectKind::PortProfile, 1, 1, 0, 0, 0},
        {ObjectKind::Network, 1, 1, 0, 1, 1},
        {ObjectKind::Allocation, 0, 0, 0, 0, 1},
        {ObjectKind::NATRule, 0, 0, 1, 0, 0},
    };
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        SCOPED_TRACE(std::string(gw::migration::kindName(want[i].kind)));
        EXPECT_EQ(tallies[i].kind, want[i].kind);
        EXPECT_EQ(tallies[i].created, want[i].created);
        EXPECT_EQ(tallies[i].reused, want[i].reused);
        EXPECT_EQ(tallies[i].skipped, want[i].skipped);
        EXPECT_EQ(tallies[i].failed, want[i].failed);
        EXPECT_EQ(tallies[i].pending, want[i].pending);
    }
}

// A conflict is never counted as created, even when an item says done.
TEST(PlanSummary, ConflictIsNotCreated) {
    Plan plan;
    plan.items = {item(ObjectKind::IPSetGroup, Action::Conflict, Outcome::Done)};
    plan.problems = {"conflict"};
    const auto tallies = summarize(plan);
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_EQ(tallies[0].created, 0u);
    EXPECT_EQ(tallies[0].pending, 1u);
    EXPECT_FALSE(plan.ok());
}

}  // namespace
