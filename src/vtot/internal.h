#pragma once
// Helpers of the conversions in vtot.h, reachable for tests. Not for use by other components.
//
// Every lookup of an element by name or id goes through an index (index.h) that the
// conversion builds once over the list it searches; it finds what a walk of the list in
// order would find, the first element carrying the key. Replacement addresses are looked up
// through a ReplacementIndex the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "model/nsxt.h"
#include "model/nsxv.h"
#include "vtot/index.h"
#include "vtot/records.h"
#include "vtot/vtot.h"

namespace gw::vtot {

// The gateway address that marks an edge gateway's default network.
inline const std::string kDefaultGateway = "172.30.0.1";

// True when the network has at least one subnet; a network without one is never found by id.
inline bool hasSubnet(const model::NetworkGroup& network) { return !network.Subnets.Values.empty(); }

// Application port profiles: Name -> ID.
using ProfileIndex =
    FirstMatch<model::ApplicationPortProfile, &model::ApplicationPortProfile::Name, &model::ApplicationPortProfile::ID>;
// Firewall groups: Name -> ID.
using GroupIndex = FirstMatch<model::FirewallGroup, &model::FirewallGroup::Name, &model::FirewallGroup::ID>;
// NSX-V IP sets: ObjectID -> Name.
using IPSetIndex = FirstMatch<model::IPSet, &model::IPSet::ObjectID, &model::IPSet::Name>;
// Org VDC networks: Name -> ID.
using NetworkNameIndex = FirstMatch<model::NetworkGroup, &model::NetworkGroup::Name, &model::NetworkGroup::ID>;
// Org VDC networks that have a subnet: ID -> Name.
using NetworkIDIndex =
    FirstMatch<model::NetworkGroup, &model::NetworkGroup::ID, &model::NetworkGroup::Name, &hasSubnet>;

// ---- NSX-V firewall rule normalisation -----------------------------------

// True when the target names members and every grouping object is a virtual machine
// (the others being vNICs). Logs one WARNING per virtual machine and per vNIC group.
bool isVnicOrVMRule(const model::Target& fwTarget, std::int64_t ID);

// One Service per NSX-V service, in order. A port list that is empty gives the port "any".
std::vector<Service> getServicesForRule(const std::vector<model::FWService>& services);

// The target's address entries without the entries "any".
std::vector<std::string> checkForIPs(const model::Target& targetToCheck);

// ---- Application port profiles -------------------------------------------

// "protocol_port", the name of a service's profile.
std::string serviceName(std::string_view protocol, std::string_view port);

// The id of the first profile named `name` ("icmp_" and "icmp_any" stand for "ICMPv4_any"),
// or ErrPortProfileNotFound.
Result<std::string> getAppPortProfileURN(const std::string& name, const ProfileIndex& profiles);

// ---- IP sets, firewall groups and address replacement --------------------

// The id of the first group named `name`, or "no firewall group with name %s was found"
// (Errc::FirewallGroupNotFound).
Result<std::string> getFirewallGroupURN(const std::string& name, const GroupIndex& firewallGroups);

// True when "ipset-" followed by an ASCII digit occurs anywhere in `objectID`.
bool hasIPSetID(std::string_view objectID);

// The IP set names of the target's grouping objects that carry an IP set id, in order;
// an id that names no IP set gives an empty name.
std::vector<std::string> checkForIPSets(const model::Target& targetToCheck, const IPSetIndex& ipSets);

// The name and the comma-split value of the first IP set whose ObjectID is `objectID`;
// an empty name and no values when there is none.
std::pair<std::string, std::vector<std::string>> findIPSet(const std::string& objectID, const IPSetIndex& ipSets);

// The replacement map hashed once, for conversions that replace many addresses.
class ReplacementIndex {
public:
    // Refers to the map's texts: the map must outlive the index unchanged.
    explicit ReplacementIndex(const ReplacementMap& replacementIPs);
    explicit ReplacementIndex(const ReplacementMap&&) = delete;
    // The new address for `address`, or `address` itself.
    const std::string& replace(const std::string& address) const;
    // Replaces `address` in place; true when it had a replacement.
    bool apply(std::string& address) const;

private:
    std::unordered_map<std::string_view, const std::string*> m_entries;
};

// Replaces the target's literal addresses through the map.
void replaceTargetIPs(FWTarget& target, const ReplacementIndex& replacementIPs);

// The map's value for `IPToCheck`, or `IPToCheck` itself.
std::string checkReplacementIP(const std::string& IPToCheck, const ReplacementIndex& replacementIPs);

// ---- Network conversion --------------------------------------------------

// The routed networks named by the target's grouping objects, in order; unknown and
// unrouted networks are logged at WARNING and left out.
std::vector<Network> checkforNetworks(const model::Target& targetToCheck, const NetworkIDIndex& networks);

// The first network with ID `networkURN` that has a subnet, reduced to a Network.
std::optional<Network> checkNetworks(const NetworkIDIndex& networks, const std::string& networkURN);

// The id of the first network named `name`, or "no network was found with name %s"
// (Errc::NetworkNotFound).
Result<std::string> getNetworkURN(const std::string& name, const NetworkNameIndex& networks);

// ---- Shared ---------------------------------------------------------------

// Distinct texts in the order they were first inserted.
class OrderedSet {
public:
    // Adds `text` unless it is present; true when it was new.
    bool insert(const std::string& text) {
        const auto [it, added] = m_seen.insert(text);
        if (added) m_order.push_back(&*it);
        return added;
    }
    // The texts, first inserted first (pointers into the set's own nodes).
    const std::vector<const std::string*>& items() const { return m_order; }

private:
    std::unordered_set<std::string> m_seen;
    std::vector<const std::string*> m_order;
};

// ASCII upper-case form.
std::string toUpper(std::string_view text);

// A reference by id alone.
inline model::NameID refTo(std::string id) { return model::NameID{std::string(), std::move(id)}; }

}  // namespace gw::vtot
