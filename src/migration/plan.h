#pragma once
// A migration's plan: what a run will write on the destination, computed from
// reads of both sides before its first write, with every problem that stops it.
//
// The same value serves four readers: the run, which carries it out item by item
// (recording each item's outcome); `gatewright-cli plan` and the window's preview,
// which show it; and the end-of-run report, which counts the outcomes per kind.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gw::migration {

// The kinds of object a migration touches, in the order a run writes them.
enum class ObjectKind {
    PortProfile,   // application port profile
    Network,       // routed org VDC network
    IPSetGroup,    // firewall group of type IP_SET
    StaticGroup,   // firewall group of type STATIC_MEMBERS
    FirewallRule,  // user rule of the destination's rule document
    Allocation,    // public addresses of a provider gateway's subnet or of the edge gateway's uplink
    NATRule,       // NAT rule of the destination edge gateway
};

enum class Action {
    Create,    // the destination has no object of that name: the run creates it
    Reuse,     // the destination has one of that name and the same content: nothing is written
    Conflict,  // the destination has one of that name and other content: the run stops before any write
    Change,    // an existing object is rewritten (the rule document, an allocation)
    Skip,      // a source rule that the run does not carry over (the detail says why)
};

// What became of an item when the run carried it out.
enum class Outcome {
    Pending,  // not reached (a plan, or a run that stopped before it)
    Done,     // written (or, for Reuse and Skip, settled without a write)
    Failed,   // the write failed: the run stopped here
};

struct PlanItem {
    ObjectKind kind{};
    Action action{};
    std::string name;    // the object's name on the destination; for Skip the source rule's name
    std::string detail;  // for the operator: why a rule is skipped, what differs in a conflict,
                         // the ranges an allocation adds
    std::string id;      // the destination object's id, once known (reused, or created and read back)
    Outcome outcome = Outcome::Pending;
};

struct Plan {
    std::string sourceEdge;  // "name (urn)" of both edge gateways
    std::string destinationEdge;
    bool firewall = false;  // which runs the plan covers
    bool nat = false;
    bool natRulesEnabled = false;       // whether NAT rules are created enabled
    std::vector<PlanItem> items;        // in write order; skipped rules in source order
    std::vector<std::string> problems;  // each stops the run before its first write
    std::vector<std::string> warnings;  // shown, but the run goes on

    bool ok() const { return problems.empty(); }
};

// The words a plan and a report use for kinds, actions and outcomes
// ("port profile", "create", "done", ...).
std::string_view kindName(ObjectKind kind);
std::string_view actionName(Action action);
std::string_view outcomeName(Outcome outcome);

// One line of the end-of-run summary: how many items of a kind came out how.
struct Tally {
    ObjectKind kind{};
    std::size_t created = 0;  // Create and Change items done
    std::size_t reused = 0;   // Reuse items
    std::size_t skipped = 0;  // Skip items
    std::size_t failed = 0;   // items whose write failed
    std::size_t pending = 0;  // items the run did not reach
};

// One plan of several runs: the items of each in order, the NAT rules' enabled state from
// the plan that creates NAT rules.
Plan combinedPlan(const std::vector<Plan>& plans);

// One Tally per kind that has items, in the order of ObjectKind.
std::vector<Tally> summarize(const Plan& plan);

}  // namespace gw::migration
