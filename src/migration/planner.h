#pragma once
// The planner: reads both sides of a migration and computes its plan before any write.
//
// The runs carry out what planFirewall / planNAT return: the plan's items and, for every
// item that writes, the object to send. planMigration gives the plan alone, for the
// front-ends' preview (`gatewright-cli plan`, the window), and writes nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "migration/plan.h"
#include "migration/runs.h"
#include "model/nsxt.h"
#include "vtot/records.h"

namespace gw::migration {

// The whole plan of the firewall run, the NAT run or both (firewall items first). Fails only
// when a read fails; whatever else stops a run is among the plan's problems.
Result<Plan> planMigration(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                           bool firewall, bool nat);

namespace detail {

// An object to write and the plan item it settles.
template <class T>
struct PlannedWrite {
    std::size_t item = 0;
    T object;
    std::string previous;  // for a rewrite: the object as read, encoded
};

// What the firewall run writes, as planned.
struct FirewallWork {
    std::vector<vtot::FWRule> fwRules;              // the converted (and renumbered) source rules
    std::vector<vtot::FWRule> rulesToAppend;        // those appended to the rule document, in order
    std::vector<std::string> staticGroupsToCreate;  // by name; built again from the networks read back
    std::vector<std::size_t> staticGroupItems;      // their items, in the same order
    std::vector<std::size_t> documentItems;         // the items the one PUT of the rule document settles
                                                    // (none: the document stays as it is)
    std::vector<PlannedWrite<model::ApplicationPortProfile>> profiles;
    std::vector<PlannedWrite<model::NetworkGroup>> networks;
    std::vector<PlannedWrite<model::FirewallGroup>> ipSetGroups;
    bool renumbered = false;  // the replacement map was applied
};

// What the NAT run writes, as planned.
struct NATWork {
    std::vector<PlannedWrite<model::ExternalNetwork>> externalNetworks;  // each with its ranges extended
    bool addressOutsideSubnets = false;  // an address kept its number but lies in no subnet
    std::optional<PlannedWrite<model::EdgeGateway>> allocationEdge;
    std::vector<PlannedWrite<model::NSXTEdgeNatRule>> natRules;  // the rules to create
    std::vector<std::size_t> natRuleItems;                       // every NAT rule item, created or present
    bool renumbered = false;
};

// Both fill `plan` (items, problems, warnings) and log today's WARNING lines of the
// conversions; they fail only when a read fails.
Result<FirewallWork> planFirewall(const RunContext& w, const model::EdgeGateway& nsxvEGW,
                                  const model::EdgeGateway& nsxtEGW, Plan& plan);
// `plannedProfiles`: port profiles that an earlier run of the same migration creates.
Result<NATWork> planNAT(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                        Plan& plan, const std::vector<model::ApplicationPortProfile>& plannedProfiles = {});

// True for a rule that lets anything from anywhere to anywhere: such a rule leaves the rule
// document, the destination's own as well as a migrated one.
bool allowsAnyToAny(const model::Rule& rule);

// Marks the Reuse and Skip items settled, for a run that goes on to write.
void settleUnwritten(Plan& plan);

// The plan's header for these two edge gateways.
Plan emptyPlan(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW, bool firewall,
               bool nat);

// The error that ends a run whose plan has problems, naming them all (the front-ends'
// fatal path prints it as one ERROR line).
gw::Error planProblems(const Plan& plan);

}  // namespace detail

}  // namespace gw::migration
