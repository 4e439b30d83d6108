/*
 * Builds a migration's plan by reading the source edge gateway and the destination, converting the
 * source's firewall and NAT rules, and settling each object the run needs as Create, Reuse or
 * Conflict against what the destination already holds. planMigration checks the chosen VDCs,
 * starts an empty plan, plans the firewall run and then the NAT run, and passes the port profiles
 * the firewall run would create to the NAT planning so NAT rules can refer to them.
 * FirewallPlanner works in a fixed order because later steps resolve references against objects
 * the earlier steps planned; those objects get ids of the form "planned:kind:name", and a shared
 * id-to-name map lets differences compare and print names. A failed read is returned as an error,
 * while conflicts and conversion failures are collected as plan problems so planning goes on and
 * shows them all.
 */
#include "migration/planner.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "common/format.h"
#include "json/codec.h"
#include "logger/logger.h"
#include "migration/public_ips.h"
#include "migration/run_support.h"
#include "model/schema.h"
#include "vtot/vtot.h"

namespace gw::migration {

namespace {

using model::ApplicationPortProfile;
using model::FirewallGroup;
using model::NetworkGroup;

// ---- Same content ---------------------------------------------------------
//
// Whether an object found on the destination under the name the run would create is the
// one the run would create. Each kind is compared by the members the run itself sets;
// lists the server may reorder are compared as sets, members the server adds are ignored.

using NameOf = std::map<std::string, std::string>;  // id -> name of what a reference points at

// The map is looked up first, so a reference compares by the name the plan knows even when the
// reference carries none; otherwise its own name, or the raw id when that name is empty (id "x"
// with no name and no map entry gives "x").
std::string nameOf(const model::NameID& ref, const NameOf& names) {
    if (auto it = names.find(ref.ID); it != names.end()) return it->second;
    return ref.Name.empty() ? ref.ID : ref.Name;
}

// A set, so order and duplicate references do not count as a difference.
std::set<std::string> namesOf(const json::List<model::NameID>& refs, const NameOf& names) {
    std::set<std::string> out;
    for (const auto& ref : refs) out.insert(nameOf(ref, names));
    return out;
}

// Values come out in the set's sorted order, e.g. {"b", "a"} gives "[a, b]"; an empty set gives
// "[]".
std::string joined(const std::set<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return "[" + out + "]";
}

// Empty when the two are the same; otherwise what differs, e.g. "addresses [a] instead of [b]".
std::string differs(const char* member, const std::string& found, const std::string& wanted) {
    // The empty result means "same"; firstDifference and settle rely on it.
    if (found == wanted) return {};
    return Sprintf("%s %s instead of %s", member, found, wanted);
}

// Only the first difference in the caller's order is reported, so a conflict detail names one
// member even when several differ; every argument is still computed.
std::string firstDifference(std::initializer_list<std::string> differences) {
    for (const auto& d : differences) {
        if (!d.empty()) return d;
    }
    return {};
}

// Each entry becomes "protocol [ports]" with its ports sorted as strings and deduplicated, e.g.
// TCP with 80, 443, 80 gives "TCP [443, 80]".
std::set<std::string> portsOf(const ApplicationPortProfile& profile) {
    std::set<std::string> out;
    for (const auto& ports : profile.ApplicationPorts) {
        std::set<std::string> destination(ports.DestinationPorts.begin(), ports.DestinationPorts.end());
        out.insert(ports.Protocol + " " + joined(destination));
    }
    return out;
}

std::string profileDifference(const ApplicationPortProfile& found, const ApplicationPortProfile& wanted) {
    return differs("ports", joined(portsOf(found)), joined(portsOf(wanted)));
}

std::set<std::string> subnetsOf(const NetworkGroup& network) {
    std::set<std::string> out;
    for (const auto& subnet : network.Subnets.Values) out.insert(Sprintf("%s/%d", subnet.Gateway, subnet.PrefixLength));
    return out;
}

// Compares type, then subnets as a set, then the router's id; other members are ignored.
std::string networkDifference(const NetworkGroup& found, const NetworkGroup& wanted) {
    return firstDifference({differs("type", found.NetworkType, wanted.NetworkType),
                            differs("subnets", joined(subnetsOf(found)), joined(subnetsOf(wanted))),
                            differs("edge gateway", found.Connection.RouterRef.ID, wanted.Connection.RouterRef.ID)});
}

// The edge gateway reference's id when it is set and non-empty, else the owner reference's id,
// else an empty string, so a group tied to the edge only through its owner still compares equal.
std::string groupEdge(const FirewallGroup& group) {
    if (group.EdgeGatewayRef && !group.EdgeGatewayRef->ID.empty()) return group.EdgeGatewayRef->ID;
    return group.OwnerRef ? group.OwnerRef->ID : std::string();
}

// Addresses compared as sets: order and duplicates do not matter.
std::string ipSetDifference(const FirewallGroup& found, const FirewallGroup& wanted) {
    const std::set<std::string> foundAddresses(found.IPAddresses.begin(), found.IPAddresses.end());
    const std::set<std::string> wantedAddresses(wanted.IPAddresses.begin(), wanted.IPAddresses.end());
    return firstDifference({differs("type", found.TypeValue, wanted.TypeValue),
                            differs("addresses", joined(foundAddresses), joined(wantedAddresses)),
                            differs("edge gateway", groupEdge(found), groupEdge(wanted))});
}

// Members compare by name through the map, so a wanted member pointing at a planned network's
// placeholder id matches a found member with the real id of the same-named network.
std::string staticGroupDifference(const FirewallGroup& found, const FirewallGroup& wanted, const NameOf& networks) {
    return firstDifference(
        {differs("type", found.TypeValue, wanted.TypeValue),
         differs("networks", joined(namesOf(found.Members, networks)), joined(namesOf(wanted.Members, networks))),
         differs("edge gateway", groupEdge(found), groupEdge(wanted))});
}

// Group and profile references compare by name through the map, so references to planned
// placeholders match existing objects of the same name; the two flags print as on/off.
std::string ruleDifference(const model::Rule& found, const model::Rule& wanted, const NameOf& names) {
    auto flag = [](bool b) { return std::string(b ? "on" : "off"); };
    return firstDifference({differs("action", found.Action, wanted.Action),
                            differs("direction", found.Direction, wanted.Direction),
                            differs("protocol", found.IPProtocol, wanted.IPProtocol),
                            differs("sources", joined(namesOf(found.SourceFirewallGroups, names)),
                                    joined(namesOf(wanted.SourceFirewallGroups, names))),
                            differs("destinations", joined(namesOf(found.DestinationFirewallGroups, names)),
                                    joined(namesOf(wanted.DestinationFirewallGroups, names))),
                            differs("port profiles", joined(namesOf(found.ApplicationPortProfiles, names)),
                                    joined(namesOf(wanted.ApplicationPortProfiles, names))),
                            differs("enabled", flag(found.Enabled), flag(wanted.Enabled)),
                            differs("logging", flag(found.Logging), flag(wanted.Logging))});
}

// ---- Building the plan ----------------------------------------------------

// The id an object the run creates goes by in the plan, until the run reads the real one.
std::string plannedID(ObjectKind kind, const std::string& name) {
    // E.g. a port profile "web" goes by "planned:" plus kindName's word plus ":web"; the kind
    // keeps same-named objects of different kinds apart.
    return Sprintf("planned:%s:%s", kindName(kind), name);
}

std::size_t addItem(Plan& plan, ObjectKind kind, Action action, std::string name, std::string detail = {},
                    std::string id = {}) {
    // Returns the new item's index, which work lists keep so the run can record that item's
    // outcome; an index stays valid as items are appended, a pointer would not.
    plan.items.push_back(PlanItem{kind, action, std::move(name), std::move(detail), std::move(id), Outcome::Pending});
    return plan.items.size() - 1;
}

// Adds the item for an object the run needs: Reuse when `found` has the same content,
// Conflict (and a problem naming it) when it has other content, Create when there is none.
template <class T, class Difference>
std::optional<std::size_t> settle(Plan& plan, ObjectKind kind, const T& wanted, const T* found, Difference difference) {
    // Only Create returns an index: callers add an object to the work only then, so Reuse and
    // Conflict lead to no write; a Conflict also adds a problem, which makes ok() false.
    if (found == nullptr) return addItem(plan, kind, Action::Create, wanted.Name);
    const std::string diff = difference(*found, wanted);
    if (diff.empty()) {
        addItem(plan, kind, Action::Reuse, wanted.Name, {}, found->ID);
        return std::nullopt;
    }
    addItem(plan, kind, Action::Conflict, wanted.Name, diff, found->ID);
    plan.problems.push_back(
        Sprintf("%s %q exists on the destination with other content: %s", kindName(kind), wanted.Name, diff));
    return std::nullopt;
}

template <class T>
const T* byName(const std::vector<T>& objects, const std::string& name) {
    // The first object of that name, or null; later ones of the same name are never looked at.
    auto it = std::find_if(objects.begin(), objects.end(), [&](const T& o) { return o.Name == name; });
    return it == objects.end() ? nullptr : &*it;
}

// Used both for destination rules removed from the document and for converted source rules that
// are skipped.
constexpr const char* kAnyToAnyReason = "source: any, destination: any, protocol: any, action: allow";

// Comma-separated without brackets; no addresses give an empty string.
std::string addressList(const std::vector<net::IP>& addresses) {
    std::string out;
    for (const auto& ip : addresses) out += (out.empty() ? "" : ", ") + ip.toString();
    return out;
}

// The destination's groups of one type, those named in `wanted` read in full (a listing
// gives summaries without addresses and members).
Result<std::vector<FirewallGroup>> groupsNamed(vcd::Client& destination, const std::vector<FirewallGroup>& listed,
                                               const std::vector<FirewallGroup>& wanted) {
    // One request per listed group whose name is wanted, so only groups settle will compare are
    // read in full; the first failed read ends the whole call.
    std::vector<FirewallGroup> out;
    for (const auto& group : listed) {
        if (byName(wanted, group.Name) == nullptr) continue;
        auto full = destination.GetFirewallGroup(group.ID);
        if (!full) return full.error();
        out.push_back(std::move(*full));
    }
    return out;
}

}  // namespace

namespace detail {

// An ALLOW rule with no source groups, destination groups or port profiles; direction and protocol
// are not looked at.
bool allowsAnyToAny(const model::Rule& rule) {
    return rule.Action == "ALLOW" && rule.SourceFirewallGroups.empty() && rule.DestinationFirewallGroups.empty() &&
           rule.ApplicationPortProfiles.empty();
}

// A plan with no items, problems or warnings; NAT rules' enabled state comes from the run context.
Plan emptyPlan(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW, bool firewall,
               bool nat) {
    Plan plan;
    plan.sourceEdge = Sprintf("%s (%s)", nsxvEGW.Name, nsxvEGW.ID);
    plan.destinationEdge = Sprintf("%s (%s)", nsxtEGW.Name, nsxtEGW.ID);
    plan.firewall = firewall;
    plan.nat = nat;
    plan.natRulesEnabled = w.enableNATRules;
    return plan;
}

// All problems joined with "; " into one error message.
gw::Error planProblems(const Plan& plan) {
    std::string all;
    for (const auto& problem : plan.problems) all += (all.empty() ? "" : "; ") + problem;
    return Error(Sprintf("the migration cannot be carried out, nothing was changed: %s", all));
}

namespace {

// The plan of the firewall run, step by step: the source read, the destination read (each
// collection once), then port profiles, networks, IP-set groups, static groups and the rule
// document, each settled against what the destination holds and what the steps before plan.
class FirewallPlanner {
public:
    // Holds references only: the context, both edge gateways and the plan must outlive the
    // planner.
    FirewallPlanner(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                    Plan& plan)
        : m_w(w), m_nsxvEGW(nsxvEGW), m_nsxtEGW(nsxtEGW), m_plan(plan) {}

    // The order matters: static groups need the networks present and planned, and each rule
    // converts against profiles, IP sets and static groups including those planned before it. Only
    // failed reads stop early; conflicts just add problems.
    Result<FirewallWork> plan() {
        if (auto read = readSource(); !read) return read.error();
        if (auto read = readDestination(); !read) return read.error();
        planProfiles();
        planNetworks();
        if (auto planned = planIPSetGroups(); !planned) return planned.error();
        if (auto planned = planStaticGroups(); !planned) return planned.error();
        planRuleDocument();
        return std::move(m_work);
    }

private:
    gw::Status readSource();
    gw::Status readDestination();
    void planProfiles();
    void planNetworks();
    gw::Status planIPSetGroups();
    gw::Status planStaticGroups();
    void planRuleDocument();
    // One converted source rule against the rule document.
    void planRule(const vtot::FWRule& fwRule);

    const RunContext& m_w;
    const model::EdgeGateway& m_nsxvEGW;
    const model::EdgeGateway& m_nsxtEGW;
    Plan& m_plan;
    FirewallWork m_work;

    // The source.
    std::vector<model::NatRulesDtos> m_nsxvNATUserRules;
    std::vector<model::IPSet> m_nsxvIPSets;
    // The destination, with what the plan adds to it.
    model::FirewallRules m_nsxtRules;
    std::vector<FirewallGroup> m_ipSetGroups;
    std::vector<NetworkGroup> m_networks;
    // After planProfiles it also holds the profiles the plan creates, under placeholder ids.
    std::vector<ApplicationPortProfile> m_profiles;  // of the edge's tenant and the provider
    std::vector<FirewallGroup> m_staticGroups;
    // These three start as copies of the destination's listings and gain each planned object;
    // m_networks, m_ipSetGroups and m_staticGroups stay as read, for lookups against the
    // destination itself.
    std::vector<NetworkGroup> m_allNetworks;
    std::vector<FirewallGroup> m_allIPSets;
    std::vector<FirewallGroup> m_allStaticGroups;
    // Placeholder ids join it as objects are planned, so differences print names rather than ids.
    NameOf m_names;  // every id a rule or a group may refer to
};

// The source, read as the run always read it.
gw::Status FirewallPlanner::readSource() {
    vcd::Client& source = *m_w.source;
    const std::string edgeID = edgeShortID(m_nsxvEGW.ID);
    auto nsxvRules = source.GetNSXVFirewallRules(edgeID);
    if (!nsxvRules) return nsxvRules.error();
    for (const auto& rule : *nsxvRules) {
        // Non-user rules get their Skip items first, so they come before the rules left out by the
        // conversion.
        if (rule.RuleType != "user") {
            addItem(m_plan, ObjectKind::FirewallRule, Action::Skip, rule.Name, "not a user generated rule");
        }
    }
    const auto nsxvUserRules = getUserGeneratedNSXVFirewallRules(*nsxvRules);
    auto nsxvNetworks = source.GetOrgVDCNetworks(m_nsxvEGW.OrgVdc.ID);
    if (!nsxvNetworks) return nsxvNetworks.error();
    auto nsxvIPSets = source.GetNSXVIPSets(vdcShortID(m_nsxvEGW.OrgVdc.ID));
    if (!nsxvIPSets) return nsxvIPSets.error();
    m_nsxvIPSets = std::move(*nsxvIPSets);
    auto fwRules = vtot::ConvertFWRules(nsxvUserRules, m_nsxvIPSets, *nsxvNetworks);
    if (!fwRules) return fwRules.error();
    m_work.fwRules = std::move(*fwRules);
    // The conversion keeps the rules in order and leaves out those of machines only.
    std::size_t kept = 0;
    for (const auto& rule : nsxvUserRules) {
        if (kept < m_work.fwRules.size() && m_work.fwRules[kept].Name == rule.Name) {
            ++kept;
            continue;
        }
        addItem(m_plan, ObjectKind::FirewallRule, Action::Skip, rule.Name,
                "source or destination only contains vNICs or VMs");
    }
    auto nsxvNATRules = source.GetNSXVNATRules(edgeID);
    if (!nsxvNATRules) return nsxvNATRules.error();
    // Read here because the port profiles planned below cover those NAT rules need as well as the
    // firewall rules'.
    m_nsxvNATUserRules = getUserGeneratedNSXVNATRules(*nsxvNATRules);
    return {};
}

// The destination, each collection once.
gw::Status FirewallPlanner::readDestination() {
    vcd::Client& destination = *m_w.destination;
    auto nsxtRules = destination.GetFirewallRules(m_nsxtEGW.ID);
    if (!nsxtRules) return nsxtRules.error();
    m_nsxtRules = std::move(*nsxtRules);
    auto ipSetGroups = destination.GetFirewallGroups(m_nsxtEGW.ID, {"IP_SET"});
    if (!ipSetGroups) return ipSetGroups.error();
    m_ipSetGroups = std::move(*ipSetGroups);
    auto networks = destination.GetOrgVDCNetworks(m_nsxtEGW.OrgVdc.ID);
    if (!networks) return networks.error();
    m_networks = std::move(*networks);
    auto allProfiles = destination.GetApplicationPortProfiles(m_nsxtEGW.OrgVdc.ID);
    if (!allProfiles) return allProfiles.error();
    // Filtered with withoutOtherTenants before any lookup.
    m_profiles = withoutOtherTenants(std::move(*allProfiles), m_nsxtEGW);
    auto staticGroups = destination.GetFirewallGroups(m_nsxtEGW.ID, {"STATIC_MEMBERS"});
    if (!staticGroups) return staticGroups.error();
    m_staticGroups = std::move(*staticGroups);

    // Filled before planning so every existing id resolves to its name.
    for (const auto& p : m_profiles) m_names[p.ID] = p.Name;
    for (const auto& n : m_networks) m_names[n.ID] = n.Name;
    for (const auto& g : m_ipSetGroups) m_names[g.ID] = g.Name;
    for (const auto& g : m_staticGroups) m_names[g.ID] = g.Name;
    // Copies taken before any planned object is added.
    m_allNetworks = m_networks;
    m_allIPSets = m_ipSetGroups;
    m_allStaticGroups = m_staticGroups;
    return {};
}

// Port profiles: only the organisation's own are ours to reuse.
void FirewallPlanner::planProfiles() {
    // Only TENANT profiles count as found, so a same-named profile of another scope leads to
    // Create, while rules may still refer to it through m_profiles.
    std::vector<ApplicationPortProfile> tenantProfiles;
    std::copy_if(m_profiles.begin(), m_profiles.end(), std::back_inserter(tenantProfiles),
                 [](const ApplicationPortProfile& p) { return p.Scope == "TENANT"; });
    // Profiles wanted by both the converted firewall rules and the source's NAT user rules.
    for (auto& profile : vtot::GetUniqueAppPortProfiles(m_work.fwRules, m_nsxvNATUserRules, m_nsxtEGW)) {
        auto item =
            settle(m_plan, ObjectKind::PortProfile, profile, byName(tenantProfiles, profile.Name), profileDifference);
        if (!item) continue;
        ApplicationPortProfile planned = profile;
        planned.ID = plannedID(ObjectKind::PortProfile, profile.Name);
        m_names[planned.ID] = planned.Name;
        // Added so planRule's conversion can refer to the planned profile.
        m_profiles.push_back(std::move(planned));
        // The item index goes with the object so the run records the write's outcome on it.
        m_work.profiles.push_back({*item, std::move(profile)});
    }
}

void FirewallPlanner::planNetworks() {
    // Networks the converted rules refer to, converted for the destination edge and compared with
    // the destination's networks only.
    for (auto& network : vtot::ConvertToOrgVDCNetwork(vtot::GetUniqueNetworks(m_work.fwRules), m_nsxtEGW)) {
        auto item = settle(m_plan, ObjectKind::Network, network, byName(m_networks, network.Name), networkDifference);
        if (!item) continue;
        NetworkGroup planned = network;
        planned.ID = plannedID(ObjectKind::Network, network.Name);
        m_names[planned.ID] = planned.Name;
        m_allNetworks.push_back(std::move(planned));
        m_work.networks.push_back({*item, std::move(network)});
    }
}

// IP-set groups, renumbered as the rules are.
gw::Status FirewallPlanner::planIPSetGroups() {
    // Groups from the source's IP sets plus those drawn from addresses in the rules.
    std::vector<FirewallGroup> nsxtIPSets = vtot::ConvertToNSXTFWGroup(m_nsxvIPSets, m_nsxtEGW.ID);
    auto extracted = vtot::ExtractIPSetsFromRules(m_work.fwRules, m_nsxtEGW.ID);
    nsxtIPSets.insert(nsxtIPSets.end(), std::make_move_iterator(extracted.begin()),
                      std::make_move_iterator(extracted.end()));
    // Groups and rules are renumbered together so their addresses stay consistent, and before
    // settle so comparison uses the new addresses.
    if (!m_w.replacements.empty()) {
        auto replaced = vtot::ReplaceIPs(std::move(nsxtIPSets), std::move(m_work.fwRules), m_w.replacements);
        nsxtIPSets = std::move(replaced.first);
        m_work.fwRules = std::move(replaced.second);
        m_work.renumbered = true;
    }
    // A listing lacks addresses, so the same-named destination groups are read in full before
    // comparing.
    auto fullIPSets = groupsNamed(*m_w.destination, m_ipSetGroups, nsxtIPSets);
    if (!fullIPSets) return fullIPSets.error();
    for (auto& group : nsxtIPSets) {
        auto item = settle(m_plan, ObjectKind::IPSetGroup, group, byName(*fullIPSets, group.Name), ipSetDifference);
        if (!item) continue;
        FirewallGroup planned = group;
        planned.ID = plannedID(ObjectKind::IPSetGroup, group.Name);
        m_names[planned.ID] = planned.Name;
        m_allIPSets.push_back(std::move(planned));
        m_work.ipSetGroups.push_back({*item, std::move(group)});
    }
    return {};
}

// Static groups, whose members are the networks present and planned.
gw::Status FirewallPlanner::planStaticGroups() {
    // Members resolve against networks present and planned. A failed extraction becomes a problem
    // and planning goes on to the rule document.
    auto nsxtStaticGroups = vtot::ExtractStaticGroupsFromRules(m_work.fwRules, m_allNetworks, m_nsxtEGW.ID);
    if (!nsxtStaticGroups) {
        m_plan.problems.push_back(Sprintf("static groups: %s", nsxtStaticGroups.error().message()));
        return {};
    }
    auto fullStatic = groupsNamed(*m_w.destination, m_staticGroups, *nsxtStaticGroups);
    if (!fullStatic) return fullStatic.error();
    for (auto& group : *nsxtStaticGroups) {
        // The lambda passes the shared map so network members compare by name.
        auto item = settle(m_plan, ObjectKind::StaticGroup, group, byName(*fullStatic, group.Name),
                           [&](const FirewallGroup& found, const FirewallGroup& wanted) {
                               return staticGroupDifference(found, wanted, m_names);
                           });
        if (!item) continue;
        FirewallGroup planned = group;
        planned.ID = plannedID(ObjectKind::StaticGroup, group.Name);
        m_names[planned.ID] = planned.Name;
        m_allStaticGroups.push_back(std::move(planned));
        // Kept by name and item index, not by object, unlike the other kinds.
        m_work.staticGroupsToCreate.push_back(group.Name);
        m_work.staticGroupItems.push_back(*item);
    }
    return {};
}

// The rule document: rules that allow anything go, the destination's own included.
void FirewallPlanner::planRuleDocument() {
    // The destination's own any-to-any rules get Change items that remove them from the document;
    // their indexes join documentItems with the created rules' indexes.
    for (const auto& rule : m_nsxtRules.UserDefinedRules) {
        if (!allowsAnyToAny(rule)) continue;
        logger::PrintWarningf("skipping rule %s: %s", rule.Name, kAnyToAnyReason);
        m_work.documentItems.push_back(addItem(m_plan, ObjectKind::FirewallRule, Action::Change, rule.Name,
                                               Sprintf("removed from the rule document: %s", kAnyToAnyReason),
                                               rule.ID));
    }
    // Source rules in converted order, each after all the groups and profiles they may refer to
    // are planned.
    for (const auto& fwRule : m_work.fwRules) planRule(fwRule);
}

void FirewallPlanner::planRule(const vtot::FWRule& fwRule) {
    // Only accept and deny are carried over; anything else is a Conflict plus a problem.
    if (fwRule.Action != "accept" && fwRule.Action != "deny") {
        addItem(m_plan, ObjectKind::FirewallRule, Action::Conflict, fwRule.Name,
                Sprintf("unknown action %q", fwRule.Action));
        m_plan.problems.push_back(Sprintf("firewall rule %q: unknown action %q", fwRule.Name, fwRule.Action));
        return;
    }
    // Converted alone against an empty document, so a reference that does not resolve fails this
    // rule only and becomes its Conflict and problem.
    auto converted =
        vtot::ConvertToNSXTFWRules(model::FirewallRules{}, {fwRule}, m_allIPSets, m_allStaticGroups, m_profiles);
    if (!converted) {
        addItem(m_plan, ObjectKind::FirewallRule, Action::Conflict, fwRule.Name, converted.error().message());
        m_plan.problems.push_back(Sprintf("firewall rule %q: %s", fwRule.Name, converted.error().message()));
        return;
    }
    // The single rule of that one-rule conversion.
    const model::Rule& rule = converted->UserDefinedRules.items().front();
    // Checked on the converted rule, whose action is in the destination's form compared with
    // ALLOW.
    if (allowsAnyToAny(rule)) {
        logger::PrintWarningf("skipping rule %s: %s", rule.Name, kAnyToAnyReason);
        addItem(m_plan, ObjectKind::FirewallRule, Action::Skip, rule.Name, kAnyToAnyReason);
        return;
    }
    // Matched by name against the destination's rule document: same content reuses it, other
    // content is a Conflict plus a problem, none creates it and keeps the source rule for the run
    // to append.
    const model::Rule* present = byName(m_nsxtRules.UserDefinedRules.items(), rule.Name);
    std::string diff = present != nullptr ? ruleDifference(*present, rule, m_names) : std::string();
    if (present != nullptr && diff.empty()) {
        addItem(m_plan, ObjectKind::FirewallRule, Action::Reuse, rule.Name, {}, present->ID);
    } else if (present != nullptr) {
        addItem(m_plan, ObjectKind::FirewallRule, Action::Conflict, rule.Name, diff, present->ID);
        m_plan.problems.push_back(
            Sprintf("firewall rule %q exists on the destination with other content: %s", rule.Name, diff));
    } else {
        m_work.documentItems.push_back(addItem(m_plan, ObjectKind::FirewallRule, Action::Create, rule.Name));
        m_work.rulesToAppend.push_back(fwRule);
    }
}

}  // namespace

// A fresh planner per call, so its work starts empty.
Result<FirewallWork> planFirewall(const RunContext& w, const model::EdgeGateway& nsxvEGW,
                                  const model::EdgeGateway& nsxtEGW, Plan& plan) {
    return FirewallPlanner(w, nsxvEGW, nsxtEGW, plan).plan();
}

// Plans the NAT run: address allocations that keep their numbers first, then the NAT rules,
// converted against the destination's profiles plus the firewall run's planned ones.
Result<NATWork> planNAT(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                        Plan& plan, const std::vector<ApplicationPortProfile>& plannedProfiles) {
    NATWork work;
    const std::vector<net::IP>& kept = w.keptAddresses;

    // The addresses that keep their number: provider gateways, then the allocation edge gateway.
    auto externalNetworks = w.destination->GetExternalNetworks();
    if (!externalNetworks) return externalNetworks.error();
    std::map<std::string, std::string> asRead;
    // Each network's JSON as read, kept with its change as the state before the write.
    for (const auto& network : *externalNetworks) asRead[network.ID] = json::encode(network);
    auto changes = providerGatewayChanges(std::move(*externalNetworks), kept);
    if (!changes) return changes.error();
    for (auto& change : changes->changed) {
        const std::size_t item = addItem(plan, ObjectKind::Allocation, Action::Change, change.network.Name,
                                         Sprintf("adds %s", addressList(change.added)), change.network.ID);
        std::string previous = asRead[change.network.ID];
        work.externalNetworks.push_back({item, std::move(change.network), std::move(previous)});
    }
    // An address outside the destination's subnets is only a warning and sets a flag; any other
    // check failure is a problem.
    if (!changes->check) {
        if (changes->check.error().code() == Errc::IPNotPartOfDestSubnet) {
            plan.warnings.push_back(ErrIPNotPartOfDestSubnet.message());
            work.addressOutsideSubnets = true;
        } else {
            plan.problems.push_back(changes->check.error().message());
        }
    }
    auto edges = readAllocationEdges(w);
    if (!edges) return edges.error();
    auto allocation = edgeGatewayAllocation(*edges, kept);
    if (!allocation) return allocation.error();
    // An allocation item only when the edge gateway needs a write; its previous JSON is empty when
    // no edge of that name was read.
    if (allocation->writeNeeded) {
        std::string previous;
        if (auto it = edges->find(kAllocationEdgeName); it != edges->end()) previous = json::encode(it->second);
        const std::size_t item = addItem(plan, ObjectKind::Allocation, Action::Change, allocation->edge.Name,
                                         Sprintf("adds %s", addressList(allocation->added)), allocation->edge.ID);
        work.allocationEdge = PlannedWrite<model::EdgeGateway>{item, std::move(allocation->edge), std::move(previous)};
    }

    // The rules.
    auto nsxvNATRules = w.source->GetNSXVNATRules(edgeShortID(nsxvEGW.ID));
    if (!nsxvNATRules) return nsxvNATRules.error();
    // Skip items, named by rule id as text, for non-user rules and for original addresses that
    // contain "-".
    for (const auto& rule : *nsxvNATRules) {
        if (rule.RuleType != "user") {
            addItem(plan, ObjectKind::NATRule, Action::Skip, std::to_string(rule.RuleID), "not a user generated rule");
        } else if (rule.OriginalAddress.find('-') != std::string::npos) {
            addItem(plan, ObjectKind::NATRule, Action::Skip, std::to_string(rule.RuleID),
                    Sprintf("IP ranges are not supported in NSXT. Range: %s", rule.OriginalAddress));
        }
    }
    const auto nsxvNATUserRules = getUserGeneratedNSXVNATRules(*nsxvNATRules);
    auto existing = w.destination->GetNSXTNATRules(nsxtEGW.ID);
    if (!existing) return existing.error();
    auto profiles = w.destination->GetApplicationPortProfiles(nsxtEGW.OrgVdc.ID);
    if (!profiles) return profiles.error();
    // The destination's profiles plus the firewall run's planned ones, so NAT rules may refer to
    // profiles not yet created.
    auto usable = withoutOtherTenants(std::move(*profiles), nsxtEGW);
    usable.insert(usable.end(), plannedProfiles.begin(), plannedProfiles.end());
    auto converted = vtot::ConvertToNSXTNATRules(nsxvNATUserRules, usable);
    // A failed conversion leaves the plan without NAT rule items; the allocation items already
    // added stay.
    if (!converted) {
        plan.problems.push_back(Sprintf("NAT rules: %s", converted.error().message()));
        return work;
    }
    // Replacements are applied to the converted rules, as the firewall planner does to its groups
    // and rules.
    if (!w.replacements.empty()) {
        *converted = vtot::ReplaceNATIPs(std::move(*converted), w.replacements);
        work.renumbered = true;
    }
    for (auto& rule : *converted) {
        if (!w.enableNATRules) rule.Enabled = false;
        // NAT rules match by name only: a same-named rule is reused whatever its content, so NAT
        // rules never conflict.
        if (const auto* present = byName(*existing, rule.Name); present != nullptr) {
            work.natRuleItems.push_back(
                addItem(plan, ObjectKind::NATRule, Action::Reuse, rule.Name, "already present", present->ID));
            continue;
        }
        // natRuleItems holds Reuse and Create indexes alike; natRules holds only the rules to
        // write.
        const std::size_t item = addItem(plan, ObjectKind::NATRule, Action::Create, rule.Name);
        work.natRuleItems.push_back(item);
        work.natRules.push_back({item, std::move(rule)});
    }
    return work;
}

void settleUnwritten(Plan& plan) {
    for (auto& item : plan.items) {
        // Reuse and Skip need no write, so they are settled as Done; Create, Change and Conflict
        // stay Pending.
        if (item.action == Action::Reuse || item.action == Action::Skip) item.outcome = Outcome::Done;
    }
}

}  // namespace detail

Result<Plan> planMigration(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                           bool firewall, bool nat) {
    // Checked before anything else, so a wrong VDC choice fails without a plan.
    if (auto chosen = checkChosenVDCs(w, nsxvEGW, nsxtEGW); !chosen) return chosen.error();
    Plan plan = detail::emptyPlan(w, nsxvEGW, nsxtEGW, firewall, nat);
    std::vector<ApplicationPortProfile> plannedProfiles;  // what the firewall run creates, for the NAT rules
    if (firewall) {
        auto work = detail::planFirewall(w, nsxvEGW, nsxtEGW, plan);
        if (!work) return work.error();
        // Placeholder ids are rebuilt with the same kind and name the planner used, so NAT rules
        // refer to the same ids.
        for (const auto& p : work->profiles) {
            ApplicationPortProfile planned = p.object;
            planned.ID = plannedID(ObjectKind::PortProfile, planned.Name);
            plannedProfiles.push_back(std::move(planned));
        }
    }
    // NAT is planned after the firewall so it can see the firewall run's planned profiles; both
    // add to the same plan.
    if (nat) {
        auto work = detail::planNAT(w, nsxvEGW, nsxtEGW, plan, plannedProfiles);
        if (!work) return work.error();
    }
    return plan;
}

}  // namespace gw::migration
