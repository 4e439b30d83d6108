// CloudAPI 1.0.0 deletes of what a migration creates: application port profiles, org VDC
// networks, firewall groups and NAT rules. Each answers 202 and a task that removes the
// object; an unknown id is 403, an object that something still refers to is refused at once
// (400), and again when the task runs, should a reference have appeared meanwhile.

#include <algorithm>
#include <functional>

#include "cloud_director.h"

namespace gw::sim {

namespace {

using Problem = std::optional<std::string>;

// True when a member `key` of `object` (an array of references or one reference) names `id`.
bool refers(const Json& object, const char* key, const std::string& id) {
    auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_object()) return text(*it, "id") == id;
    if (!it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const Json& ref) { return text(ref, "id") == id; });
}

// Removes the element with that id from `array`; false when there is none.
bool eraseById(Json& array, const std::string& id) {
    for (auto it = array.begin(); it != array.end(); ++it) {
        if (it->value("id", Json()) == id) {
            array.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> CloudDirectorService::profileUser(const std::string& profileId) {
    for (const auto& [edgeId, doc] : m_env.data["edgeFirewallRules"].items()) {
        for (const auto& rule : doc.value("userDefinedRules", Json::array())) {
            if (refers(rule, "applicationPortProfiles", profileId)) {
                return "firewall rule " + text(rule, "name") + " of edge gateway " + edgeId;
            }
        }
    }
    for (const auto& [edgeId, rules] : m_env.data["edgeNatRules"].items()) {
        for (const auto& rule : rules) {
            if (refers(rule, "applicationPortProfile", profileId)) {
                return "NAT rule " + text(rule, "name") + " of edge gateway " + edgeId;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> CloudDirectorService::networkUser(const std::string& networkId) {
    for (const auto& group : m_env.data["firewallGroups"]) {
        if (refers(group, "members", networkId)) return "firewall group " + text(group, "name");
    }
    return std::nullopt;
}

std::optional<std::string> CloudDirectorService::groupUser(const std::string& groupId) {
    for (const auto& [edgeId, doc] : m_env.data["edgeFirewallRules"].items()) {
        for (const auto& rule : doc.value("userDefinedRules", Json::array())) {
            if (refers(rule, "sourceFirewallGroups", groupId) || refers(rule, "destinationFirewallGroups", groupId)) {
                return "firewall rule " + text(rule, "name") + " of edge gateway " + edgeId;
            }
        }
    }
    return std::nullopt;
}

void CloudDirectorService::addCloudApiDeletes() {
    // One object of a top-level collection: `kind` names it in messages, `user` finds what
    // still refers to it, `removed` (if any) sees the object as it goes.
    using User = std::optional<std::string> (CloudDirectorService::*)(const std::string&);
    using Removed = std::function<void(const Json&)>;
    auto deleteFrom = [this](const char* collection, std::string kind, User user, Removed removed = nullptr) {
        return [this, collection, kind, user, removed](Call& c) {
            const std::string id = c.match[1];
            const Json* item = findById(m_env.data[collection], id);
            if (!item) return forbidden(c, id);
            if (text(*item, "scope") == "SYSTEM")
                return badRequest(c, "A system-defined " + kind + " cannot be deleted");
            if (auto in = (this->*user)(id)) {
                return badRequest(c, kind + " " + id + " cannot be deleted: it is in use by " + *in, "BUSY_ENTITY");
            }
            answerTask(c, "Deleting " + kind + " " + text(*item, "name"), refOf(*item),
                       [this, collection, kind, user, removed, id]() -> Problem {
                           if (auto in = (this->*user)(id)) return kind + " " + id + " is in use by " + *in;
                           const Json* gone = findById(m_env.data[collection], id);
                           if (!gone) return kind + " " + id + " no longer exists";
                           if (removed) removed(*gone);
                           eraseById(m_env.data[collection], id);
                           return std::nullopt;
                       });
        };
    };
    m_routes.add("DELETE", kCloudApiPath + "/applicationPortProfiles/([^/]+)",
                 deleteFrom("applicationPortProfiles", "Application Port Profile", &CloudDirectorService::profileUser));
    m_routes.add(
        "DELETE", kCloudApiPath + "/orgVdcNetworks/([^/]+)",
        deleteFrom("orgVdcNetworks", "Org VDC network", &CloudDirectorService::networkUser,
                   [this](const Json& network) {
                       const Json* router = memberAt(network, "connection.routerRef.id");
                       Json* edge = router && router->is_string() ? edgeById(router->get<std::string>()) : nullptr;
                       if (edge) (*edge)["orgVdcNetworkCount"] = std::max(0, edge->value("orgVdcNetworkCount", 0) - 1);
                   }));
    m_routes.add("DELETE", kCloudApiPath + "/firewallGroups/([^/]+)",
                 deleteFrom("firewallGroups", "Firewall group", &CloudDirectorService::groupUser));

    // A NAT rule of an NSX-T edge gateway; nothing refers to NAT rules.
    m_routes.add("DELETE", kCloudApiPath + "/edgeGateways/([^/]+)/nat/rules/([^/]+)", [this](Call& c) {
        const std::string edgeId = c.match[1];
        const std::string ruleId = c.match[2];
        const Json* edge = edgeById(edgeId);
        if (!edge || !m_env.data["edgeNatRules"].contains(edgeId)) return forbidden(c, edgeId);
        const Json* rule = findById(m_env.data["edgeNatRules"][edgeId], ruleId);
        if (!rule) return forbidden(c, ruleId);
        answerTask(c, "Deleting NAT rule " + text(*rule, "name"), refOf(*edge), [this, edgeId, ruleId]() -> Problem {
            if (!eraseById(m_env.data["edgeNatRules"][edgeId], ruleId))
                return "NAT rule " + ruleId + " no longer exists";
            return std::nullopt;
        });
    });
}

}  // namespace gw::sim
