/*
 * Names the plan's enums for display, counts a plan's items per object kind, and merges the plans
 * of several runs into one.
 */
#include "migration/plan.h"

namespace gw::migration {

std::string_view kindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::PortProfile:
            return "port profile";
        case ObjectKind::Network:
            return "network";
        case ObjectKind::IPSetGroup:
            return "IP set group";
        case ObjectKind::StaticGroup:
            return "static group";
        case ObjectKind::FirewallRule:
            return "firewall rule";
        case ObjectKind::Allocation:
            return "address allocation";
        case ObjectKind::NATRule:
            return "NAT rule";
    }
    // Reached only for a value outside the enumerators, as with the fallbacks below.
    return "object";
}

std::string_view actionName(Action action) {
    switch (action) {
        case Action::Create:
            return "create";
        case Action::Reuse:
            return "reuse";
        case Action::Conflict:
            return "conflict";
        case Action::Change:
            return "change";
        case Action::Skip:
            return "skip";
    }
    return "unknown";
}

std::string_view outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Pending:
            return "pending";
        case Outcome::Done:
            return "done";
        case Outcome::Failed:
            return "failed";
    }
    return "unknown";
}

std::vector<Tally> summarize(const Plan& plan) {
    // Assumes NATRule is the last ObjectKind, so every kind indexes byKind directly.
    constexpr int kKinds = static_cast<int>(ObjectKind::NATRule) + 1;
    std::vector<Tally> byKind(kKinds);
    std::vector<bool> seen(kKinds, false);
    for (const PlanItem& item : plan.items) {
        const auto at = static_cast<std::size_t>(item.kind);
        Tally& tally = byKind[at];
        tally.kind = item.kind;
        seen[at] = true;
        // A failed item counts as failed whatever its action.
        if (item.outcome == Outcome::Failed) {
            ++tally.failed;
            continue;
        }
        switch (item.action) {
            case Action::Skip:
                ++tally.skipped;
                break;
            case Action::Reuse:
                ++tally.reused;
                break;
            case Action::Create:
            case Action::Change:
            case Action::Conflict:
                // A done Create or Change counts as created; a Conflict, or a Create or Change
                // still pending, counts as pending. For example, items Create/Done,
                // Conflict/Pending and Reuse/Pending give created 1, pending 1 and reused 1.
                if (item.outcome == Outcome::Done && item.action != Action::Conflict) {
                    ++tally.created;
                } else {
                    ++tally.pending;
                }
                break;
        }
    }
    std::vector<Tally> tallies;
    // Only kinds that occur are returned, in enum order rather than item order; an empty plan
    // yields no tallies.
    for (int k = 0; k < kKinds; ++k) {
        if (seen[static_cast<std::size_t>(k)]) tallies.push_back(byKind[static_cast<std::size_t>(k)]);
    }
    return tallies;
}

Plan combinedPlan(const std::vector<Plan>& plans) {
    Plan all;
    for (const Plan& plan : plans) {
        // Edge names come from the first plan that has them; natRulesEnabled comes from the last
        // plan with a NAT run.
        if (all.sourceEdge.empty()) all.sourceEdge = plan.sourceEdge;
        if (all.destinationEdge.empty()) all.destinationEdge = plan.destinationEdge;
        all.firewall = all.firewall || plan.firewall;
        if (plan.nat) {
            all.nat = true;
            all.natRulesEnabled = plan.natRulesEnabled;
        }
        // Items are appended in plan order, so a later plan's item indices shift by the number of
        // items before it. With a 4-item firewall plan, NAT item 0 becomes item 4.
        all.items.insert(all.items.end(), plan.items.begin(), plan.items.end());
        all.problems.insert(all.problems.end(), plan.problems.begin(), plan.problems.end());
        all.warnings.insert(all.warnings.end(), plan.warnings.begin(), plan.warnings.end());
    }
    return all;
}

}  // namespace gw::migration
