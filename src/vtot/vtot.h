#pragma once
// Conversion of an NSX-V edge gateway's firewall rules, IP sets, networks and NAT rules
// into their NSX-T counterparts. Pure transformations: nothing here talks to Cloud Director.
//
// The usual order in a firewall run: ConvertFWRules -> GetUniqueAppPortProfiles ->
// GetUniqueNetworks / ConvertToOrgVDCNetwork -> ConvertToNSXTFWGroup + ExtractIPSetsFromRules
// -> ReplaceIPs (only with a non-empty map) -> ExtractStaticGroupsFromRules -> ConvertToNSXTFWRules.
// A NAT run: ConvertToNSXTNATRules -> ReplaceNATIPs (only with a non-empty map).
//
// Where a result is gathered as a set or map, it comes out in first-seen order, so that a
// run and its log are the same every time.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "model/nsxt.h"
#include "model/nsxv.h"
#include "vtot/records.h"

namespace gw::vtot {

// Old address -> new address; entries match whole address texts only.
using ReplacementMap = std::map<std::string, std::string>;

// The description of every group, network and port profile that a migration creates,
// and the comment of every firewall rule it creates.
inline constexpr const char* kMigratedDescription = "Migrated from NSXV to NSXT";

// ---- NSX-V firewall rule normalisation -----------------------------------

// One FWRule per NSX-V rule that is not skipped, in input order. Never fails.
Result<std::vector<FWRule>> ConvertFWRules(const std::vector<model::FirewallRule>& nsxvRules,
                                           const std::vector<model::IPSet>& ipSets,
                                           const std::vector<model::NetworkGroup>& networks);

// ---- Application port profiles -------------------------------------------

// The error of a failed port profile lookup.
inline const Error ErrPortProfileNotFound{"no machting port profile was found", Errc::PortProfileNotFound};

// One profile per distinct protocol/port name used by the NAT rules and then the firewall
// services, ready to be created for the destination edge gateway; first seen first.
std::vector<model::ApplicationPortProfile> GetUniqueAppPortProfiles(
    const std::vector<FWRule>& fwRules, const std::vector<model::NatRulesDtos>& natRules,
    const model::EdgeGateway& edgeGW);

// ---- IP sets, firewall groups and address replacement --------------------

// One IP-set group per NSX-V IP set, in input order.
std::vector<model::FirewallGroup> ConvertToNSXTFWGroup(const std::vector<model::IPSet>& nsxvIPSets,
                                                            const std::string& edgeGWID);

// One IP-set group per distinct literal address of the rules' sources and destinations,
// named after the address; first seen first (rules in order, source before destination).
std::vector<model::FirewallGroup> ExtractIPSetsFromRules(const std::vector<FWRule>& rules,
                                                              const std::string& edgeGWID);

// Applies the replacement map to the groups' addresses (renaming a group whose name was the
// replaced address) and to the rules' literal addresses; returns both lists.
std::pair<std::vector<model::FirewallGroup>, std::vector<FWRule>> ReplaceIPs(
    std::vector<model::FirewallGroup> ipSets, std::vector<FWRule> fwRules, const ReplacementMap& replacementIPs);

// Applies the replacement map to the external addresses of NAT rules; nothing else changes.
std::vector<model::NSXTEdgeNatRule> ReplaceNATIPs(std::vector<model::NSXTEdgeNatRule> nsxtEdgeNATRules,
                                                       const ReplacementMap& replacementIPs);

// One static group per distinct network of the rules (first seen first), whose member is the
// destination network of the same name ("default-network" for gateway 172.30.0.1).
// Fails with the network lookup's error (Errc::NetworkNotFound).
Result<std::vector<model::FirewallGroup>> ExtractStaticGroupsFromRules(
    const std::vector<FWRule>& rules, const std::vector<model::NetworkGroup>& nsxtNetworks,
    const std::string& edgeGWID);

// ---- Network conversion --------------------------------------------------

// Every network the rules use, sources before destinations; a later network of the same
// name replaces the earlier one in the earlier one's position.
NetworkMap GetUniqueNetworks(const std::vector<FWRule>& rules);

// The org VDC networks to create on the destination, in map order; networks whose gateway
// is 172.30.0.1 are left out.
std::vector<model::NetworkGroup> ConvertToOrgVDCNetwork(const NetworkMap& networks,
                                                             const model::EdgeGateway& edgeGW);

// ---- NSX-T firewall rule assembly ----------------------------------------

// Appends one NSX-T rule per FWRule behind the document's user-defined rules and returns the
// document. Fails with ErrPortProfileNotFound or Errc::FirewallGroupNotFound; an action other
// than "accept" or "deny" ends the program.
Result<model::FirewallRules> ConvertToNSXTFWRules(
    model::FirewallRules nsxtRules, const std::vector<FWRule>& rulesToAdd,
    const std::vector<model::FirewallGroup>& ipSets, const std::vector<model::FirewallGroup>& staticGroups,
    const std::vector<model::ApplicationPortProfile>& appPortProfiles);

// ---- NAT rule conversion -------------------------------------------------

// One NSX-T NAT rule per NSX-V NAT rule that is not an address range, in input order.
// Fails with ErrPortProfileNotFound (and no rules) when a DNAT rule's profile is missing.
Result<std::vector<model::NSXTEdgeNatRule>> ConvertToNSXTNATRules(
    const std::vector<model::NatRulesDtos>& nsxvRules,
    const std::vector<model::ApplicationPortProfile>& appPortProfiles);

}  // namespace gw::vtot
