// The concurrentWrite fault action: another writer (the portal, another tool) changes the
// destination just before a matched request is handled, or just after the change it makes.

#include <algorithm>

#include "apidef.h"
#include "common/format.h"
#include "state.h"

namespace gw::sim {

namespace {

using EditRange = std::pair<Address, Address>;

// Returns the first element, in array order, whose "id" or whose "name" equals `idOrName`. The
// comparison is between JSON values, so a member that is not a string never matches. The pointer
// points into `array` and holds only until that array changes.
Json* findByIdOrName(Json& array, const std::string& idOrName) {
    for (auto& item : array) {
        if (item.value("id", Json()) == idOrName || item.value("name", Json()) == idOrName) return &item;
    }
    return nullptr;
}

// One of `what` ("firewallRules", "natRule", "externalNetwork", "edgeGateway") the edit names.
std::string editTarget(const Json& edit) {
    // The keys are tried in this fixed order, so an edit that names several targets gets the
    // earliest one: {"natRule": …, "edgeGateway": …} gives "natRule". An empty string means none
    // is named, which checkEdit refuses.
    for (const char* key : {"firewallRules", "natRule", "externalNetwork", "edgeGateway"}) {
        if (edit.contains(key)) return key;
    }
    return "";
}

std::optional<EditRange> editRange(const Json& range) {
    auto start = parseAddress(text(range, "startAddress"));
    auto end = parseAddress(text(range, "endAddress"));
    if (!start || !end || isIPv4(*start) != isIPv4(*end) || *end < *start) return std::nullopt;
    return EditRange{*start, *end};
}

Address stepAddress(Address a, int direction) {
    for (std::size_t i = a.size(); i-- > 0;) {
        if (direction > 0) {
            if (++a[i] != 0) break;
        } else {
            if (a[i]-- != 0) break;
        }
    }
    return a;
}

Json editRangeJson(const EditRange& r) {
    return Json{{"startAddress", formatAddress(r.first)}, {"endAddress", formatAddress(r.second)}};
}

// The subnets (objects with gateway, prefixLength, ipRanges) of a provider gateway or of an
// edge gateway's uplinks.
std::vector<Json*> editSubnets(Json& object, bool edge) {
    // For a provider gateway only the object's own subnets.values are read; for an edge gateway,
    // those of each element of edgeGatewayUplinks are. The pointers point into `object` and are
    // used at once by the callers.
    std::vector<Json*> out;
    auto collect = [&](Json& holder) {
        if (!holder.is_object() || !holder.contains("subnets")) return;
        Json& values = holder["subnets"]["values"];
        if (!values.is_array()) return;
        for (auto& subnet : values) out.push_back(&subnet);
    };
    if (!edge) {
        collect(object);
    } else if (object.contains("edgeGatewayUplinks") && object["edgeGatewayUplinks"].is_array()) {
        for (auto& uplink : object["edgeGatewayUplinks"]) collect(uplink);
    }
    return out;
}

// The subnet of `object` that holds the whole range.
Json* editSubnetHolding(Json& object, bool edge, const EditRange& range) {
    // Subnets without a parsable gateway or an integer prefixLength are skipped. Checking both
    // ends is enough, because a subnet is contiguous. The first subnet in uplink and subnet order
    // wins.
    for (Json* subnet : editSubnets(object, edge)) {
        auto gateway = parseAddress(text(*subnet, "gateway"));
        const Json prefix = subnet->value("prefixLength", Json());
        if (!gateway || !prefix.is_number_integer()) continue;
        if (inSubnet(range.first, *gateway, prefix.get<int>()) && inSubnet(range.second, *gateway, prefix.get<int>())) {
            return subnet;
        }
    }
    return nullptr;
}

// Adds a range to, or takes its addresses out of, the subnet that holds it.
Status editRanges(Json& object, bool edge, const Json& range, bool add) {
    // An address range is checked first, so a malformed range never touches the object.
    auto r = editRange(range);
    if (!r) return Error("concurrentWrite: " + range.dump() + " is not an address range");
    Json* subnet = editSubnetHolding(object, edge, *r);
    if (!subnet) {
        return Error(Sprintf("concurrentWrite: no subnet of %s holds %s-%s", text(object, "name"),
                             text(range, "startAddress"), text(range, "endAddress")));
    }
    // Missing ipRanges or values members are created by operator[], and a values that is not an
    // array starts over as an empty array.
    Json& values = (*subnet)["ipRanges"]["values"];
    if (!values.is_array()) values = Json::array();
    if (add) {
        // An added range is appended as given: it is not merged with, or checked against, the
        // ranges already there.
        values.push_back(editRangeJson(*r));
    } else {
        Json kept = Json::array();
        for (const auto& existing : values) {
            auto e = editRange(existing);
            // Entries that do not parse as a range are kept untouched, as are ranges that do not
            // overlap the removed one.
            if (!e || e->second < r->first || r->second < e->first) {
                kept.push_back(existing);
                continue;
            }
            // Each piece is added only when something lies outside the removed range on that side,
            // so a range covered entirely leaves nothing.
            if (e->first < r->first) kept.push_back(editRangeJson({e->first, stepAddress(r->first, -1)}));
            if (r->second < e->second) kept.push_back(editRangeJson({stepAddress(r->second, 1), e->second}));
        }
        values = std::move(kept);
    }
    // Only edge gateways have countUplinkAddresses run on them after the change.
    if (edge) countUplinkAddresses(object, true);
    return {};
}

// The object a network or gateway edit works on, in `env`; nullptr when there is none.
Json* editRangeHolder(Environment& env, const Json& edit, bool& edge) {
    // `edge` is an out-parameter, set from whether the edit has an "edgeGateway" key; otherwise
    // the "externalNetwork" name is used. A name that is not a string gives nullptr.
    edge = edit.contains("edgeGateway");
    const Json& name = edge ? edit["edgeGateway"] : edit["externalNetwork"];
    if (!name.is_string()) return nullptr;
    return findByIdOrName(env.data[edge ? "edgeGateways" : "externalNetworks"], name.get<std::string>());
}

// The edge gateway is looked up by id or name. Its rules are keyed in edgeNatRules by the
// gateway's id, and the rule is the first whose name equals the one in `which`.
Json* editNatRule(Environment& env, const Json& which) {
    if (!which.is_object()) return nullptr;
    Json* edge = findByIdOrName(env.data["edgeGateways"], which.value("edge", ""));
    if (!edge || !env.data["edgeNatRules"].contains(text(*edge, "id"))) return nullptr;
    for (auto& rule : env.data["edgeNatRules"][text(*edge, "id")]) {
        if (rule.value("name", Json()) == which.value("name", Json())) return &rule;
    }
    return nullptr;
}

// Whether the edit's target exists in `env`.
bool editTargetExists(Environment& env, const Json& edit) {
    const std::string target = editTarget(edit);
    if (target == "firewallRules") {
        const Json* edge = edit["firewallRules"].is_string()
                               ? findByIdOrName(env.data["edgeGateways"], edit["firewallRules"].get<std::string>())
                               : nullptr;
        return edge && env.data["edgeFirewallRules"].contains(text(*edge, "id"));
    }
    if (target == "natRule") {
        // The rule itself may be one that a run is yet to create: its edge gateway must exist.
        const Json& which = edit["natRule"];
        const Json* edge =
            which.is_object() ? findByIdOrName(env.data["edgeGateways"], which.value("edge", "")) : nullptr;
        return edge && env.data["edgeNatRules"].contains(text(*edge, "id")) && which.value("name", Json()).is_string();
    }
    bool edge = false;
    return editRangeHolder(env, edit, edge) != nullptr;
}

}  // namespace

// Validates the edit of a concurrentWrite fault rule: its shape, conformance to the published
// schema, and that its target exists. An empty `service` accepts a target in any environment.
Status Sim::checkEdit(const Json& edit, const std::string& service) {
    if (!edit.is_object()) return Error("bad fault rule: concurrentWrite needs an edit object");
    const std::string target = editTarget(edit);
    if (target.empty()) {
        return Error("bad fault rule: the edit names firewallRules, natRule, externalNetwork or edgeGateway");
    }
    if (target == "firewallRules" && !(edit.contains("appendRule") && edit["appendRule"].is_object())) {
        return Error("bad fault rule: a firewallRules edit needs appendRule (a rule object)");
    }
    if (target == "natRule" && !(edit.contains("set") && edit["set"].is_object())) {
        return Error("bad fault rule: a natRule edit needs set (an object of members)");
    }
    // What the other writer stores must be what Cloud Director would store.
    const apidef::Definition& api = apidef::Definition::published();
    auto conforms = [&](const Json& body, const std::string& schema, const std::string& what) -> Status {
        for (const auto& f : api.checkBody(body, schema, api.version(), apidef::Direction::Request, what)) {
            // A "set" object is merged into an existing rule, so members it leaves out are not
            // really missing.
            if (f.problem == apidef::Problem::MissingRequired && what == "set") continue;  // merged into a rule
            if (f.problem == apidef::Problem::UnknownMember && settings.allowUnknownMembers) continue;
            return Error("bad fault rule: " + f.text());
        }
        return {};
    };
    if (target == "firewallRules") {
        if (auto st = conforms(edit["appendRule"], "EdgeFirewallRule", "appendRule"); !st) return st;
    }
    if (target == "natRule") {
        if (auto st = conforms(edit["set"], "EdgeNatRule", "set"); !st) return st;
    }
    if (target == "externalNetwork" || target == "edgeGateway") {
        // `revert` counts only when true, so exactly one action must be present. {"addRange": …,
        // "revert": true} counts 2 and is refused.
        const int actions = static_cast<int>(edit.contains("addRange")) +
                            static_cast<int>(edit.contains("removeRange")) +
                            static_cast<int>(edit.value("revert", false));
        if (actions != 1)
            return Error("bad fault rule: the edit needs one of addRange, removeRange or \"revert\": true");
        for (const char* key : {"addRange", "removeRange"}) {
            if (edit.contains(key) && !editRange(edit[key])) {
                return Error(std::string("bad fault rule: ") + key + " needs startAddress and endAddress");
            }
        }
    }
    const bool found = std::any_of(environments.begin(), environments.end(), [&](const auto& env) {
        return (service.empty() || env->name == service) && editTargetExists(*env, edit);
    });
    if (!found) return Error("bad fault rule: the " + target + " that the edit names does not exist");
    return {};
}

// Only a revert edit takes a snapshot: a whole copy of the network or edge gateway, which
// applyEdit later writes back. Any other edit, or a missing holder, gives a null Json.
Json Sim::editSnapshot(Environment& env, const Json& edit) {
    if (!edit.value("revert", false)) return Json();
    bool edge = false;
    const Json* holder = editRangeHolder(env, edit, edge);
    return holder ? *holder : Json();
}

Status Sim::applyEdit(Environment& env, const Json& edit, const Json& snapshot) {
    const std::string target = editTarget(edit);
    if (target == "firewallRules") {
        const Json* edge = findByIdOrName(env.data["edgeGateways"], edit["firewallRules"].get<std::string>());
        if (!edge || !env.data["edgeFirewallRules"].contains(text(*edge, "id"))) {
            return Error("concurrentWrite: no rule document of " + edit["firewallRules"].dump());
        }
        Json rule = edit["appendRule"];
        // The appended rule gets a fresh id when it has none, and starts at version 0.
        if (text(rule, "id").empty()) rule["id"] = nextUuid();
        rule["version"] = Json{{"version", 0}};
        Json& rules = env.data["edgeFirewallRules"][text(*edge, "id")]["userDefinedRules"];
        if (!rules.is_array()) rules = Json::array();
        // The document changed as a whole: every rule already in it moves on a version, so
        // that a write made on the document as read before is refused as stale.
        for (Json& kept : rules) {
            const Json* version = memberAt(kept, "version.version");
            // A rule without an integer version.version moves on to 1, and one with version 3
            // moves on to 4.
            const std::int64_t next = version && version->is_number_integer() ? version->get<std::int64_t>() + 1 : 1;
            kept["version"] = Json{{"version", next}};
        }
        rules.push_back(std::move(rule));
        return {};
    }
    if (target == "natRule") {
        Json* rule = editNatRule(env, edit["natRule"]);
        if (!rule) return Error("concurrentWrite: no NAT rule " + edit["natRule"].dump());
        // The next version is read before `set` is merged, so a version given in `set` is
        // overwritten. The rule's id is never replaced.
        const Json* version = memberAt(*rule, "version.version");
        const std::int64_t next = version && version->is_number_integer() ? version->get<std::int64_t>() + 1 : 1;
        for (const auto& [key, value] : edit["set"].items()) {
            if (key != "id") (*rule)[key] = value;
        }
        (*rule)["version"] = Json{{"version", next}};
        return {};
    }
    bool edge = false;
    Json* holder = editRangeHolder(env, edit, edge);
    if (!holder) return Error("concurrentWrite: no " + target + " " + edit[target].dump());
    if (edit.value("revert", false)) {
        // A snapshot that is not an object, such as the null one from a non-revert edit, leaves
        // the holder as it is.
        if (snapshot.is_object()) *holder = snapshot;
        return {};
    }
    // checkEdit has allowed exactly one action, so an edit that is neither revert nor addRange is
    // a removeRange.
    const bool add = edit.contains("addRange");
    return editRanges(*holder, edge, add ? edit["addRange"] : edit["removeRange"], add);
}

}  // namespace gw::sim
