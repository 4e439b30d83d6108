// Assembly of NSX-T edge firewall rules from normalised rules and the objects read back
// from the destination.

#include <string>
#include <utility>

#include "vtot/internal.h"
#include "vtot/vtot.h"

namespace gw::vtot {

namespace {

struct Lookups {
    GroupIndex ipSets;
    GroupIndex staticGroups;
    ProfileIndex profiles;
};

// The planner refuses a rule of any other action before a run converts it; a caller that
// did not gets the error, and its front-end decides what becomes of the program.
Result<std::string> nsxtAction(const std::string& action) {
    if (action == "deny") return std::string("DROP");
    if (action == "accept") return std::string("ALLOW");
    return Error("unknown rule action " + action + " this should not happen!");
}

// Appends a reference to the group called `name`.
Status addGroup(json::List<model::NameID>& refs, const std::string& name, const GroupIndex& groups) {
    Result<std::string> id = getFirewallGroupURN(name, groups);
    if (!id) return id.error();
    refs.push_back(refTo(std::move(id).value()));
    return {};
}

Status addNetworkGroups(json::List<model::NameID>& refs, const FWTarget& target, const GroupIndex& groups) {
    for (const Network& network : target.Networks) {
        if (Status s = addGroup(refs, network.Name, groups); !s) return s;
    }
    return {};
}

Status addNamedGroups(json::List<model::NameID>& refs, const std::vector<std::string>& names,
                      const GroupIndex& groups) {
    for (const std::string& name : names) {
        if (Status s = addGroup(refs, name, groups); !s) return s;
    }
    return {};
}

// Fills `rule`, a fresh Rule, from `fwRule`.
Status convertRule(const FWRule& fwRule, const Lookups& lookups, model::Rule& rule) {
    rule.Name = fwRule.Name;
    rule.Description = fwRule.Description;
    rule.Enabled = fwRule.Enabled;
    rule.Logging = fwRule.LoggingEnabled;
    rule.IPProtocol = "IPV4";
    rule.Direction = "IN_OUT";
    rule.Comments = kMigratedDescription;
    Result<std::string> action = nsxtAction(fwRule.Action);
    if (!action) return action.error();
    rule.Action = std::move(action).value();

    const FWTarget& src = fwRule.Source;
    const FWTarget& dst = fwRule.Destination;
    // Reserving leaves a list absent ("any") until a reference is appended.
    rule.ApplicationPortProfiles.reserve(fwRule.Services.size());
    rule.SourceFirewallGroups.reserve(src.Networks.size() + src.IPSets.size() + src.IPAddresses.size());
    rule.DestinationFirewallGroups.reserve(dst.Networks.size() + dst.IPSets.size() + dst.IPAddresses.size());

    for (const Service& service : fwRule.Services) {
        if (service.Protocol == "any") continue;
        Result<std::string> id =
            getAppPortProfileURN(serviceName(service.Protocol, service.DestinationPort), lookups.profiles);
        if (!id) return id.error();
        rule.ApplicationPortProfiles.push_back(refTo(std::move(id).value()));
    }

    // Per side: static groups, then IP set groups, then address groups; the first failure stops.
    Status s = addNetworkGroups(rule.SourceFirewallGroups, src, lookups.staticGroups);
    if (s) s = addNetworkGroups(rule.DestinationFirewallGroups, dst, lookups.staticGroups);
    if (s) s = addNamedGroups(rule.SourceFirewallGroups, src.IPSets, lookups.ipSets);
    if (s) s = addNamedGroups(rule.DestinationFirewallGroups, dst.IPSets, lookups.ipSets);
    if (s) s = addNamedGroups(rule.SourceFirewallGroups, src.IPAddresses, lookups.ipSets);
    if (s) s = addNamedGroups(rule.DestinationFirewallGroups, dst.IPAddresses, lookups.ipSets);
    return s;
}

}  // namespace

Result<model::FirewallRules> ConvertToNSXTFWRules(model::FirewallRules nsxtRules, const std::vector<FWRule>& rulesToAdd,
                                                  const std::vector<model::FirewallGroup>& ipSets,
                                                  const std::vector<model::FirewallGroup>& staticGroups,
                                                  const std::vector<model::ApplicationPortProfile>& appPortProfiles) {
    if (rulesToAdd.empty()) return nsxtRules;

    const Lookups lookups{GroupIndex(ipSets), GroupIndex(staticGroups), ProfileIndex(appPortProfiles)};
    // The rules are built in place behind the existing ones; on failure the whole document
    // is dropped, so nothing half-converted reaches the caller.
    json::List<model::Rule>& userRules = nsxtRules.UserDefinedRules;
    userRules.reserve(userRules.size() + rulesToAdd.size());
    for (const FWRule& fwRule : rulesToAdd) {
        if (Status s = convertRule(fwRule, lookups, userRules.emplace_back()); !s) return s.error();
    }
    return nsxtRules;
}

}  // namespace gw::vtot
