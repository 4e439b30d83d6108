// CloudAPI 1.0.0 writes: creates (202 + task), the firewall rule document, edge gateway and
// provider gateway updates, with the refusals Cloud Director makes at once (400).

#include <algorithm>

#include "cloud_director.h"

namespace gw::sim {

namespace {

using Range = std::pair<Address, Address>;
using Problem = std::optional<std::string>;

// The comparison is exact and case sensitive. An empty value fails unless "" is listed.
bool isOneOf(const std::string& value, std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return value == a; });
}

// A missing, null or non-array member yields a static empty array. Callers can therefore iterate
// without checks, and the returned reference stays valid after the call.
const Json& arrayOrEmpty(const Json& object, const char* key) {
    static const Json empty = Json::array();
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// A port ("443") or port range ("1024-65535") of a TCP or UDP profile.
bool validPort(const std::string& text) {
    // Only one to five ASCII digits reach stoi, so it cannot throw or overflow. Zero and values
    // above 65535 give -1; for example "0" and "70000" are both invalid.
    auto number = [](const std::string& s) {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
        int n = std::stoi(s);
        return n >= 1 && n <= 65535 ? n : -1;
    };
    // The text is split at the first dash. "1024-65535" is valid. "443-80" fails because low must
    // not exceed high. "-5" and "80-" fail because one side is empty, and "1-2-3" fails because
    // "2-3" is not a number.
    auto dash = text.find('-');
    if (dash == std::string::npos) return number(text) > 0;
    int low = number(text.substr(0, dash));
    int high = number(text.substr(dash + 1));
    return low > 0 && high > 0 && low <= high;
}

Problem checkProfilePorts(const Json& profile) {
    const Json& ports = arrayOrEmpty(profile, "applicationPorts");
    // A profile with no ports, or a missing or non-array applicationPorts member, is refused.
    if (ports.empty()) return "Application Port Profile must have at least one application port";
    // Checking stops at the first bad entry, so only one problem is reported.
    for (const auto& entry : ports) {
        const std::string protocol = text(entry, "protocol");
        if (!isOneOf(protocol, {"TCP", "UDP", "ICMPv4", "ICMPv6"})) return "Invalid protocol \"" + protocol + "\"";
        const Json& dest = arrayOrEmpty(entry, "destinationPorts");
        // ICMP entries may not list destination ports. TCP and UDP entries may list none.
        if ((protocol == "ICMPv4" || protocol == "ICMPv6") && !dest.empty()) {
            return "Destination ports are not allowed for protocol " + protocol;
        }
        for (const auto& port : dest) {
            // The literal "any" is accepted. Any non-string port is refused, and dump() shows it
            // in the message with its JSON quoting.
            if (!port.is_string() || (port != "any" && !validPort(port.get<std::string>()))) {
                return "Invalid destination port " + port.dump();
            }
        }
    }
    return std::nullopt;
}

// A range is rejected when either end does not parse, the two ends are of different address
// families, or the end lies before the start. Equal ends give a one-address range.
std::optional<Range> rangeOf(const Json& range) {
    auto start = parseAddress(text(range, "startAddress"));
    auto end = parseAddress(text(range, "endAddress"));
    if (!start || !end || isIPv4(*start) != isIPv4(*end) || *end < *start) return std::nullopt;
    return Range{*start, *end};
}

// Malformed ranges are skipped silently here. Callers compare subnets that checkSubnet has already
// passed with the pool's own ranges.
std::vector<Range> rangesOf(const Json& subnet) {
    std::vector<Range> out;
    const Json* values = memberAt(subnet, "ipRanges.values");
    if (!values || !values->is_array()) return out;
    for (const auto& r : *values) {
        if (auto range = rangeOf(r)) out.push_back(*range);
    }
    return out;
}

std::string subnetName(const Json& subnet) {
    return text(subnet, "gateway") + "/" + scalarText(subnet.value("prefixLength", Json()));
}

// Gateway and prefix valid; every range well formed, inside the subnet, none overlapping another.
Problem checkSubnet(const Json& subnet) {
    // The prefix must be a JSON integer from 1 to 32 for IPv4 or 1 to 128 for IPv6. A prefix of 0
    // and a string "24" are both refused.
    auto gateway = parseAddress(text(subnet, "gateway"));
    const Json prefix = subnet.value("prefixLength", Json());
    if (!gateway || !prefix.is_number_integer()) return "Subnet needs a gateway address and a prefix length";
    const int length = prefix.get<int>();
    if (length < 1 || length > (isIPv4(*gateway) ? 32 : 128)) return "Invalid prefix length " + prefix.dump();
    const Json* values = memberAt(subnet, "ipRanges.values");
    std::vector<Range> ranges;
    if (values && values->is_array()) {
        for (const auto& r : *values) {
            auto range = rangeOf(r);
            if (!range) return "Invalid IP range " + r.dump();
            if (!inSubnet(range->first, *gateway, length) || !inSubnet(range->second, *gateway, length)) {
                return "IP range " + text(r, "startAddress") + "-" + text(r, "endAddress") + " is not within subnet " +
                       subnetName(subnet);
            }
            ranges.push_back(*range);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (!(ranges[i - 1].second < ranges[i].first)) return "IP ranges overlap in subnet " + subnetName(subnet);
    }
    return std::nullopt;
}

// A range counts as covered only when it fits inside one pool range. A range spanning two pool
// ranges that touch is not covered.
bool covered(const Range& r, const std::vector<Range>& pool) {
    return std::any_of(pool.begin(), pool.end(),
                       [&](const Range& p) { return !(r.first < p.first) && !(p.second < r.second); });
}

// A subnet matches when the gateway addresses are equal and the prefixLength JSON values are
// equal. A prefix sent as a number never equals one stored as a string.
const Json* matchingSubnet(const Json& network, const Json& subnet) {
    const Json* values = memberAt(network, "subnets.values");
    if (!values || !values->is_array()) return nullptr;
    auto gateway = parseAddress(text(subnet, "gateway"));
    for (const auto& candidate : *values) {
        auto g = parseAddress(text(candidate, "gateway"));
        if (g && gateway && *g == *gateway &&
            candidate.value("prefixLength", Json()) == subnet.value("prefixLength", Json())) {
            return &candidate;
        }
    }
    return nullptr;
}

// Every allocated range of an edge uplink must lie in its subnet and in the provider gateway's pool.
Problem checkUplinks(const Json& edge, const Json& externalNetworks) {
    for (const auto& uplink : arrayOrEmpty(edge, "edgeGatewayUplinks")) {
        const std::string networkId = text(uplink, "uplinkId");
        const Json* network = nullptr;
        // The loop does not stop at a hit, so with duplicate ids the last network found is used.
        for (const auto& n : externalNetworks) {
            if (n["id"] == networkId) network = &n;
        }
        if (!network) return "External network " + networkId + " does not exist";
        const Json* subnets = memberAt(uplink, "subnets.values");
        // An uplink without subnets is accepted once its network exists.
        if (!subnets || !subnets->is_array()) continue;
        for (const auto& subnet : *subnets) {
            // Each subnet must be valid on its own before it is compared with the provider's
            // subnet and pool.
            if (auto problem = checkSubnet(subnet)) return problem;
            const Json* pool = matchingSubnet(*network, subnet);
            if (!pool) return "Subnet " + subnetName(subnet) + " is not a subnet of " + text(*network, "name");
            const auto poolRanges = rangesOf(*pool);
            for (const auto& r : rangesOf(subnet)) {
                if (!covered(r, poolRanges)) {
                    return "IP addresses allocated in subnet " + subnetName(subnet) +
                           " are not within the static IP pool of " + text(*network, "name");
                }
            }
        }
    }
    return std::nullopt;
}

// The number of an object's "version" ({"version": {"version": n}}); nullopt when absent.
std::optional<std::int64_t> versionOf(const Json& object) {
    const Json* v = memberAt(object, "version.version");
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

// An update of `stored` must carry its current version, as Cloud Director requires of every
// update: a missing version, or another one (someone else changed the object since it was
// read), is refused.
Problem staleVersion(const std::string& kind, const Json& stored, const Json& sent) {
    // A stored object without a version counts as version 0, so a sent version 0 matches it.
    const std::int64_t current = versionOf(stored).value_or(0);
    const auto given = versionOf(sent);
    const std::string what = kind + " \"" + text(stored, "name") + "\" (" + text(stored, "id") + ")";
    if (!given) {
        return "The update of " + what + " carries no version: an update must send the version it read (" +
               std::to_string(current) + ")";
    }
    // For example, with version 3 stored and 2 sent, the update is refused and both numbers are
    // given.
    if (*given != current) {
        return what + " was changed by someone else: version " + std::to_string(*given) +
               " was sent, the current version is " + std::to_string(current) + ". Read it again and retry";
    }
    return std::nullopt;
}

// The same rule apart from its version and members that are null.
bool sameContent(const Json& a, const Json& b) {
    // Each rule is converted to unordered nlohmann::json with version and null members dropped.
    // Member order and explicit nulls therefore do not count as a change.
    auto plain = [](const Json& rule) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, value] : rule.items()) {
            if (key != "version" && !value.is_null()) out[key] = nlohmann::json(value);
        }
        return out;
    };
    return plain(a) == plain(b);
}

// Top-level members of `update` replace those of `current`; read-only ones such as the id stay.
void mergeInto(Json& current, const Json& update) {
    // The merge is shallow: nested objects and arrays replace the stored ones whole. Members
    // absent from the update stay, and the id is never overwritten.
    for (auto it = update.begin(); it != update.end(); ++it) {
        if (it.key() != "id") current[it.key()] = it.value();
    }
}

}  // namespace

void CloudDirectorService::addCloudApiWrites() {
    // Every route here only dispatches; each handler answers the call itself, with either an
    // immediate refusal or a task.
    m_routes.add("POST", kCloudApiPath + "/applicationPortProfiles/?", [this](Call& c) { createProfile(c); });
    m_routes.add("POST", kCloudApiPath + "/firewallGroups/?", [this](Call& c) { createGroup(c); });
    m_routes.add("POST", kCloudApiPath + "/orgVdcNetworks/?", [this](Call& c) { createNetwork(c); });
    m_routes.add("POST", kCloudApiPath + "/edgeGateways/([^/]+)/nat/rules/?", [this](Call& c) { createNatRule(c); });
    m_routes.add("PUT", kCloudApiPath + "/edgeGateways/([^/]+)/nat/rules/([^/]+)",
                 [this](Call& c) { updateNatRule(c); });
    m_routes.add("PUT", kCloudApiPath + "/edgeGateways/([^/]+)/firewall/rules/?",
                 [this](Call& c) { updateFirewallRules(c); });
    m_routes.add("PUT", kCloudApiPath + "/edgeGateways/([^/]+)", [this](Call& c) { updateEdgeGateway(c); });
    m_routes.add("PUT", kCloudApiPath + "/externalNetworks/([^/]+)", [this](Call& c) { updateProviderGateway(c); });
}

// Application port profiles: a new name in the organisation, a known organisation and VDC.
void CloudDirectorService::createProfile(Call& c) {
    // When jsonBody yields nothing, the handler returns without replying itself.
    auto body = jsonBody(c);
    if (!body) return;
    Json profile = *body;
    const std::string name = text(profile, "name");
    const std::string scope = text(profile, "scope");
    if (name.empty()) return badRequest(c, "Application Port Profile name is required");
    if (!isOneOf(scope, {"TENANT", "PROVIDER"})) return badRequest(c, "Invalid scope \"" + scope + "\"");
    if (auto problem = checkProfilePorts(profile)) return badRequest(c, *problem);
    std::string orgId = text(profile.value("orgRef", Json::object()), "id");
    const std::string context = text(profile, "contextEntityId");
    // For TENANT, the organisation comes from orgRef, or from the context VDC when orgRef has no
    // id. The VDC must exist and belong to that organisation, and orgRef is rewritten as a
    // reference to it. A PROVIDER profile skips these checks and keeps orgId as sent, possibly "".
    if (scope == "TENANT") {
        const Json* vdc = context.empty() ? nullptr : vdcById(context);
        if (!context.empty() && !vdc) return badRequest(c, "VDC " + context + " does not exist");
        if (orgId.empty() && vdc) orgId = (*vdc)["orgRef"]["id"];
        const Json* org = orgById(orgId);
        if (!org) return badRequest(c, "Organization " + orgId + " does not exist");
        if (vdc && (*vdc)["orgRef"]["id"] != orgId) return badRequest(c, "VDC " + context + " is not in " + orgId);
        profile["orgRef"] = refOf(*org);
    }
    // The duplicate key is name, scope and organisation. The check runs now and again inside the
    // task, because another create may have been stored between the answer and the task's run.
    auto duplicate = [this, name, orgId, scope] {
        for (const auto& p : m_env.data["applicationPortProfiles"]) {
            if (text(p, "name") == name && text(p, "scope") == scope &&
                text(p.value("orgRef", Json::object()), "id") == orgId) {
                return true;
            }
        }
        return false;
    };
    if (duplicate()) {
        return badRequest(c, "Application Port Profile with name \"" + name + "\" already exists", "DUPLICATE_NAME");
    }
    // The id and status are set before the task, so the task's reference and the stored profile
    // name the same object.
    profile["id"] = "urn:vcloud:applicationPortProfile:" + nextUuid();
    profile["status"] = "REALIZED";
    answerTask(c, "Creating Application Port Profile " + name, refOf(profile),
               [this, profile, duplicate, name]() -> Problem {
                   if (duplicate()) return "Application Port Profile with name \"" + name + "\" already exists";
                   m_env.data["applicationPortProfiles"].push_back(profile);
                   return std::nullopt;
               });
}

// Firewall groups on an NSX-T edge: IP sets (valid addresses) and static groups (known networks).
void CloudDirectorService::createGroup(Call& c) {
    auto body = jsonBody(c);
    if (!body) return;
    Json group = *body;
    const std::string name = text(group, "name");
    if (name.empty()) return badRequest(c, "Firewall group name is required");
    // ownerRef is preferred, and edgeGatewayRef is the fallback.
    std::string edgeId = text(group.value("ownerRef", Json::object()), "id");
    if (edgeId.empty()) edgeId = text(group.value("edgeGatewayRef", Json::object()), "id");
    const Json* edge = edgeById(edgeId);
    // An edge that is not NSX-T is refused with the same message as a missing one.
    if (!edge || !isNsxtEdge(*edge)) return badRequest(c, "Edge gateway " + edgeId + " does not exist");
    // refuseWhileBusy has already answered 400 when it returns true.
    if (refuseWhileBusy(c, *edge)) return;
    std::string typeValue = text(group, "typeValue");
    // Without typeValue, the kind follows type: SECURITY_GROUP gives STATIC_MEMBERS, and anything
    // else, including no type, gives IP_SET.
    if (typeValue.empty()) typeValue = text(group, "type") == "SECURITY_GROUP" ? "STATIC_MEMBERS" : "IP_SET";
    if (!isOneOf(typeValue, {"IP_SET", "STATIC_MEMBERS"})) return badRequest(c, "Invalid typeValue " + typeValue);
    if (typeValue == "IP_SET") {
        // An IP set may have no addresses, but each one it lists must parse as an address set.
        for (const auto& address : arrayOrEmpty(group, "ipAddresses")) {
            if (!address.is_string() || !parseAddressSet(address.get<std::string>())) {
                return badRequest(c, "Invalid IP address " + address.dump() + " in firewall group " + name);
            }
        }
    } else {
        const Json& members = arrayOrEmpty(group, "members");
        if (members.empty()) return badRequest(c, "A static group needs at least one member");
        for (const auto& member : members) {
            const std::string id = text(member, "id");
            const Json* net = findById(m_env.data["orgVdcNetworks"], id);
            if (!net) return badRequest(c, "Org VDC network " + id + " does not exist");
            // A member network must be owned by the VDC of the edge the group is created on.
            if (text((*net)["ownerRef"], "id") != text((*edge)["orgVdc"], "id")) {
                return badRequest(c, "Org VDC network " + id + " is not in the edge gateway's VDC");
            }
        }
    }
    // Duplicates are judged per edge and per kind, so an IP set and a static group may share a
    // name.
    auto duplicate = [this, name, edgeId, typeValue] {
        for (const auto& g : m_env.data["firewallGroups"]) {
            if (text(g, "name") == name && text(g, "typeValue") == typeValue &&
                text(g.value("ownerRef", Json::object()), "id") == edgeId) {
                return true;
            }
        }
        return false;
    };
    if (duplicate()) {
        return badRequest(c, "Firewall group with name \"" + name + "\" already exists", "DUPLICATE_NAME");
    }
    group["id"] = "urn:vcloud:firewallGroup:" + nextUuid();
    // Both edgeGatewayRef and ownerRef are set to the edge, whichever one the body used. The
    // organisation is taken from the edge, and type is filled in to match typeValue.
    group["orgRef"] = (*edge)["orgRef"];
    group["edgeGatewayRef"] = refOf(*edge);
    group["ownerRef"] = refOf(*edge);
    group["typeValue"] = typeValue;
    if (text(group, "type").empty()) group["type"] = typeValue == "IP_SET" ? "IP_SET" : "SECURITY_GROUP";
    group["status"] = "REALIZED";
    answerTask(
        c, "Creating firewall group " + name, refOf(group),
        [this, group, duplicate, name]() -> Problem {
            if (duplicate()) return "Firewall group with name \"" + name + "\" already exists";
            m_env.data["firewallGroups"].push_back(group);
            return std::nullopt;
        },
        edgeId);
}

// Org VDC networks: a new name in a known VDC, valid subnets, a known edge gateway when routed.
void CloudDirectorService::createNetwork(Call& c) {
    auto body = jsonBody(c);
    if (!body) return;
    Json net = *body;
    const std::string name = text(net, "name");
    if (name.empty()) return badRequest(c, "Network name is required");
    // The VDC comes from ownerRef, or from orgVdc when ownerRef has no id.
    std::string vdcId = text(net.value("ownerRef", Json::object()), "id");
    if (vdcId.empty()) vdcId = text(net.value("orgVdc", Json::object()), "id");
    const Json* vdc = vdcById(vdcId);
    if (!vdc) return badRequest(c, "VDC " + vdcId + " does not exist");
    const std::string type = text(net, "networkType");
    if (!isOneOf(type, {"NAT_ROUTED", "ISOLATED", "DIRECT", "OPAQUE"})) {
        return badRequest(c, "Invalid network type \"" + type + "\"");
    }
    const Json* subnets = memberAt(net, "subnets.values");
    // A network needs at least one subnet, and every subnet must pass checkSubnet.
    if (!subnets || !subnets->is_array() || subnets->empty()) return badRequest(c, "Network needs a subnet");
    for (const auto& subnet : *subnets) {
        if (auto problem = checkSubnet(subnet)) return badRequest(c, *problem);
    }
    Json* edge = nullptr;
    if (type == "NAT_ROUTED") {
        // A routed network needs a string router id. When it is missing, the message shows an
        // empty id.
        const Json* router = memberAt(net, "connection.routerRef.id");
        const std::string edgeId = router && router->is_string() ? router->get<std::string>() : "";
        edge = edgeById(edgeId);
        if (!edge) return badRequest(c, "Edge gateway \"" + edgeId + "\" does not exist");
        if (text((*edge)["orgVdc"], "id") != vdcId) {
            return badRequest(c, "Edge gateway " + edgeId + " is not in VDC " + vdcId);
        }
        if (refuseWhileBusy(c, *edge)) return;
        // The router reference is rewritten from the stored edge. connectionTypeValue defaults to
        // INTERNAL when absent or empty.
        net["connection"]["routerRef"] = refOf(*edge);
        if (text(net["connection"], "connectionTypeValue").empty()) {
            net["connection"]["connectionTypeValue"] = "INTERNAL";
        }
    }
    // Network names must be unique within a VDC.
    auto duplicate = [this, name, vdcId] {
        for (const auto& n : m_env.data["orgVdcNetworks"]) {
            if (text(n, "name") == name && text(n.value("ownerRef", Json::object()), "id") == vdcId) return true;
        }
        return false;
    };
    if (duplicate()) {
        return badRequest(c, "Network with name \"" + name + "\" already exists in VDC", "DUPLICATE_NAME");
    }
    net["id"] = "urn:vcloud:network:" + nextUuid();
    net["orgVdc"] = refOf(*vdc);
    net["ownerRef"] = refOf(*vdc);
    net["orgRef"] = (*vdc)["orgRef"];
    // Whether the network is NSX-T backed is copied from its VDC, not taken from the body.
    net["orgVdcIsNsxTBacked"] = (*vdc)["nsxtBacked"];
    net["status"] = "REALIZED";
    const std::string edgeId = edge ? text(*edge, "id") : "";
    answerTask(
        c, "Creating network " + name, refOf(net),
        [this, net, duplicate, name, edgeId]() -> Problem {
            if (duplicate()) return "Network with name \"" + name + "\" already exists in VDC";
            m_env.data["orgVdcNetworks"].push_back(net);
            // The edge's network count is raised only when the network is stored and the edge
            // still exists. The org VDC network delete route lowers it again.
            if (Json* e = edgeById(edgeId)) (*e)["orgVdcNetworkCount"] = (*e).value("orgVdcNetworkCount", 0) + 1;
            return std::nullopt;
        },
        edgeId);
}

// NAT rules of an NSX-T edge gateway.
void CloudDirectorService::createNatRule(Call& c) {
    const std::string edgeId = c.match[1];
    const Json* edge = edgeById(edgeId);
    if (!edge) return forbidden(c, edgeId);
    // The NSX-T check and the busy check run before the body is parsed, so they answer first even
    // for a malformed body.
    if (!m_env.data["edgeNatRules"].contains(edgeId)) return badRequest(c, "Edge gateway is not backed by NSX-T");
    if (refuseWhileBusy(c, *edge)) return;
    auto body = jsonBody(c);
    if (!body) return;
    Json rule = *body;
    if (auto problem = checkNatRule(rule)) return badRequest(c, *problem);
    const std::string name = text(rule, "name");
    // The id is a bare UUID, not a URN like those of the other creates. systemRule is forced to
    // false and the version starts at 0. NAT rule names are not checked for duplicates.
    rule["id"] = nextUuid();
    rule["systemRule"] = false;
    rule["version"] = Json{{"version", 0}};
    answerTask(
        c, "Creating NAT rule " + name, refOf(*edge),
        [this, rule, edgeId]() -> Problem {
            m_env.data["edgeNatRules"][edgeId].push_back(rule);
            return std::nullopt;
        },
        edgeId);
}

// One NAT rule, replaced; the body must carry the rule's current version, which goes up by one.
void CloudDirectorService::updateNatRule(Call& c) {
    const std::string edgeId = c.match[1];
    const std::string ruleId = c.match[2];
    const Json* edge = edgeById(edgeId);
    if (!edge || !m_env.data["edgeNatRules"].contains(edgeId)) return forbidden(c, edgeId);
    const Json* stored = findById(m_env.data["edgeNatRules"][edgeId], ruleId);
    if (!stored) return forbidden(c, ruleId);
    if (refuseWhileBusy(c, *edge)) return;
    auto body = jsonBody(c);
    if (!body) return;
    if (!text(*body, "id").empty() && text(*body, "id") != ruleId) {
        return badRequest(c, "The id in the body does not match " + ruleId);
    }
    // The version is checked against the stored rule before checkNatRule normalises the type
    // members.
    if (auto problem = staleVersion("NAT rule", *stored, *body)) return badRequest(c, *problem);
    // Read-only members (systemRule) stay as they are.
    Json rule = published().keepReadOnly(*body, *stored, "EdgeNatRule");
    if (auto problem = checkNatRule(rule)) return badRequest(c, *problem);
    rule["id"] = ruleId;
    answerTask(
        c, "Updating NAT rule " + text(rule, "name"), refOf(*edge),
        [this, rule, edgeId, ruleId]() -> Problem {
            Json* current = findById(m_env.data["edgeNatRules"][edgeId], ruleId);
            if (!current) return "NAT rule " + ruleId + " no longer exists";
            // The version is checked again when the task runs. A second PUT that carried the same
            // version and ran first now makes this one fail.
            if (auto problem = staleVersion("NAT rule", *current, rule)) return problem;
            Json next = rule;
            // The stored version goes up by one; for example, version 4 sent and matched becomes
            // 5.
            next["version"] = Json{{"version", versionOf(*current).value_or(0) + 1}};
            *current = std::move(next);
            return std::nullopt;
        },
        edgeId);
}

// The whole firewall rule document; every referenced group and profile must exist, and
// every rule that names an existing rule must carry that rule's current version.
void CloudDirectorService::updateFirewallRules(Call& c) {
    const std::string edgeId = c.match[1];
    const Json* edge = edgeById(edgeId);
    if (!edge) return forbidden(c, edgeId);
    if (!m_env.data["edgeFirewallRules"].contains(edgeId)) return badRequest(c, "Edge gateway is not backed by NSX-T");
    if (refuseWhileBusy(c, *edge)) return;
    auto body = jsonBody(c);
    if (!body) return;
    // Read-only members (the system rules, the status) are not the writer's to set.
    const Json& stored = m_env.data["edgeFirewallRules"][edgeId];
    const Json sent = published().keepReadOnly(*body, stored, "EdgeFirewallRules");
    Json rules = sent.value("userDefinedRules", Json::array());
    // value() returns the stored null when the member is present as null, so null is turned back
    // into an empty list here.
    if (rules.is_null()) rules = Json::array();
    if (!rules.is_array()) return badRequest(c, "userDefinedRules must be a list");
    Json current = stored.value("userDefinedRules", Json::array());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        Json& rule = rules[i];
        // Direction and protocol are optional, with the published defaults.
        if (!rule.contains("direction") || rule["direction"].is_null()) rule["direction"] = "IN_OUT";
        if (!rule.contains("ipProtocol") || rule["ipProtocol"].is_null()) rule["ipProtocol"] = "IPV4_IPV6";
        if (auto problem = checkRule(rule, edgeId)) return badRequest(c, *problem);
        // A rule without an id gets a new one. A rule whose id is not in the current document
        // keeps that id and is stored as new with version 0.
        if (text(rule, "id").empty()) {
            rule["id"] = nextUuid();
        } else if (const Json* existing = findById(current, text(rule, "id"))) {
            if (auto problem = staleVersion("Firewall rule", *existing, rule)) {
                // The index of the rule is put in front of the message so the writer can tell
                // which rule is stale.
                return badRequest(c, "userDefinedRules[" + std::to_string(i) + "]: " + *problem);
            }
        }
    }
    Json defaults = sent.value("defaultRules", Json());
    answerTask(
        c, "Updating firewall rules of " + text(*edge, "name"), refOf(*edge),
        [this, rules, defaults, edgeId]() -> Problem {
            Json& doc = m_env.data["edgeFirewallRules"][edgeId];
            // The task rebuilds the list in the order sent. Stored rules the body leaves out are
            // dropped, and each matched rule is checked for staleness again.
            const Json before = doc.value("userDefinedRules", Json::array());
            Json next = Json::array();
            for (Json rule : rules) {
                const Json* existing = nullptr;
                for (const auto& r : before) {
                    if (r.value("id", Json()) == rule["id"]) existing = &r;
                }
                if (existing) {
                    // Someone else may have changed the rule since the request was taken.
                    if (auto problem = staleVersion("Firewall rule", *existing, rule)) return problem;
                    const std::int64_t version = versionOf(*existing).value_or(0);
                    // An unchanged rule keeps its version; a changed one goes up by one. For
                    // example, an existing version 2 with a new action becomes 3.
                    rule["version"] = Json{{"version", sameContent(*existing, rule) ? version : version + 1}};
                } else {
                    rule["version"] = Json{{"version", 0}};
                }
                next.push_back(std::move(rule));
            }
            doc["userDefinedRules"] = std::move(next);
            // Default rules are replaced only by a non-empty array. A missing, null or empty
            // defaultRules member leaves them as they are.
            if (defaults.is_array() && !defaults.empty()) doc["defaultRules"] = defaults;
            return std::nullopt;
        },
        edgeId);
}

// Edge gateway: allocated addresses inside their subnets and the provider gateway's pool.
void CloudDirectorService::updateEdgeGateway(Call& c) {
    const std::string id = c.match[1];
    const Json* current = edgeById(id);
    if (!current) return forbidden(c, id);
    if (refuseWhileBusy(c, *current)) return;
    auto body = jsonBody(c);
    if (!body) return;
    // Unlike a NAT rule update, the body must carry an id, and it must equal the one in the path.
    if (text(*body, "id") != id) return badRequest(c, "The id in the body does not match " + id);
    // Read-only members (status, uplink names, used counts) stay as they are.
    const Json update = published().keepReadOnly(*body, *current, "EdgeGateway");
    // The uplinks are checked after read-only members are restored, against the provider gateways
    // as stored now.
    if (auto problem = checkUplinks(update, m_env.data["externalNetworks"])) return badRequest(c, *problem);
    answerUpdate(
        c, "Updating edge gateway " + text(update, "name"), update,
        [this, id, update]() -> Problem {
            Json* edge = edgeById(id);
            if (!edge) return "Edge gateway " + id + " no longer exists";
            mergeInto(*edge, update);
            countUplinkAddresses(*edge, true);
            return std::nullopt;
        },
        id);
}

// Provider gateway: valid, non-overlapping ranges that still hold every address edges use.
void CloudDirectorService::updateProviderGateway(Call& c) {
    // Unlike the edge writes, this update makes no busy check.
    const std::string id = c.match[1];
    if (!findById(m_env.data["externalNetworks"], id)) return forbidden(c, id);
    auto body = jsonBody(c);
    if (!body) return;
    if (text(*body, "id") != id) return badRequest(c, "The id in the body does not match " + id);
    // Read-only members (status, used counts) stay as they are.
    const Json update =
        published().keepReadOnly(*body, *findById(m_env.data["externalNetworks"], id), "ExternalNetwork");
    const Json* subnets = memberAt(update, "subnets.values");
    if (subnets && subnets->is_array()) {
        for (const auto& subnet : *subnets) {
            if (auto problem = checkSubnet(subnet)) return badRequest(c, *problem);
        }
    }
    // The check works on a copy of every provider gateway with the update merged in, so a refusal
    // leaves nothing changed. Each edge's uplinks must still fit: a pool shrunk below an address
    // an edge already has is refused.
    Json networks = m_env.data["externalNetworks"];
    mergeInto(*findById(networks, id), update);
    for (const auto& edge : m_env.data["edgeGateways"]) {
        if (auto problem = checkUplinks(edge, networks)) {
            return badRequest(c, "Addresses in use by edge gateway " + text(edge, "name") + ": " + *problem);
        }
    }
    answerUpdate(c, "Updating external network " + text(update, "name"), update, [this, id, update]() -> Problem {
        Json* network = findById(m_env.data["externalNetworks"], id);
        if (!network) return "External network " + id + " no longer exists";
        mergeInto(*network, update);
        return std::nullopt;
    });
}

// One user-defined NSX-T firewall rule: known action, direction, protocol, groups and profiles.
std::optional<std::string> CloudDirectorService::checkRule(const Json& rule, const std::string& edgeId) {
    const std::string name = text(rule, "name");
    if (name.empty()) return "Firewall rule name is required";
    // actionValue wins over action; one of them must be ALLOW, DROP or REJECT.
    std::string action = text(rule, "actionValue");
    if (action.empty()) action = text(rule, "action");
    if (!isOneOf(action, {"ALLOW", "DROP", "REJECT"})) return "Invalid action \"" + action + "\" in rule " + name;
    if (!isOneOf(text(rule, "direction"), {"IN", "OUT", "IN_OUT"})) return "Invalid direction in rule " + name;
    if (!isOneOf(text(rule, "ipProtocol"), {"IPV4", "IPV6", "IPV4_IPV6"})) return "Invalid ipProtocol in rule " + name;
    for (const char* key : {"sourceFirewallGroups", "destinationFirewallGroups"}) {
        for (const auto& ref : arrayOrEmpty(rule, key)) {
            const std::string id = text(ref, "id");
            const Json* group = findById(m_env.data["firewallGroups"], id);
            // A group of another edge is reported as not existing, just like an unknown id.
            if (!group || text(group->value("ownerRef", Json::object()), "id") != edgeId) {
                return "Firewall group " + id + " does not exist (rule " + name + ")";
            }
        }
    }
    for (const auto& ref : arrayOrEmpty(rule, "applicationPortProfiles")) {
        const std::string id = text(ref, "id");
        // Port profiles are only required to exist. Their scope and organisation are not compared
        // with the edge.
        if (!findById(m_env.data["applicationPortProfiles"], id)) {
            return "Application Port Profile " + id + " does not exist (rule " + name + ")";
        }
    }
    return std::nullopt;
}

// One NSX-T NAT rule: a known type (`type`, or the deprecated `ruleType`: both are set to it,
// `ruleType` only where its enum has the type), addresses, ports and profile.
std::optional<std::string> CloudDirectorService::checkNatRule(Json& rule) {
    const std::string name = text(rule, "name");
    if (name.empty()) return "NAT rule name is required";
    std::string type = text(rule, "type");
    const std::string ruleType = text(rule, "ruleType");
    // An empty type takes ruleType. When both are given, they must be equal.
    if (type.empty()) type = ruleType;
    if (!isOneOf(type, {"DNAT", "SNAT", "NO_SNAT", "NO_DNAT", "REFLEXIVE"}))
        return "Invalid NAT rule type \"" + type + "\"";
    if (!ruleType.empty() && ruleType != type) return "NAT rule type and ruleType differ";
    const std::string external = text(rule, "externalAddresses");
    const std::string internal = text(rule, "internalAddresses");
    // DNAT, SNAT and REFLEXIVE need both addresses; NO_SNAT and NO_DNAT may omit them.
    if ((type == "DNAT" || type == "SNAT" || type == "REFLEXIVE") && (external.empty() || internal.empty())) {
        return type + " rule needs external and internal addresses";
    }
    for (const std::string* a : {&external, &internal}) {
        if (!a->empty() && !parseAddressSet(*a)) return "Invalid address \"" + *a + "\"";
    }
    for (const char* key : {"dnatExternalPort", "internalPort"}) {
        // Ports go through validPort, so ranges are accepted and "any" is not.
        const std::string port = text(rule, key);
        if (!port.empty() && !validPort(port)) return "Invalid port \"" + port + "\"";
    }
    if (rule.contains("applicationPortProfile") && rule["applicationPortProfile"].is_object()) {
        const std::string id = text(rule["applicationPortProfile"], "id");
        if (!findById(m_env.data["applicationPortProfiles"], id))
            return "Application Port Profile " + id + " does not exist";
    }
    // The rule is changed in place. For example, {ruleType: "DNAT"} gains type DNAT and keeps
    // ruleType DNAT, while a REFLEXIVE rule loses ruleType.
    rule["type"] = type;
    if (type == "REFLEXIVE") {
        rule.erase("ruleType");
    } else {
        rule["ruleType"] = type;
    }
    return std::nullopt;
}

// 200 with the change made now, or 202 and a task, as the settings say.
void CloudDirectorService::answerUpdate(Call& call, const std::string& operation, const Json& owner,
                                        std::function<std::optional<std::string>()> apply, const std::string& edge) {
    // With putStatus 202, the change runs in a task. Otherwise it is applied at once: a problem
    // answers 400, and success answers 200 with `owner`, the update as sent and not the merged
    // stored object.
    if (m_sim.settings.putStatus == 202) return answerTask(call, operation, owner, std::move(apply), edge);
    if (auto problem = apply()) return badRequest(call, *problem);
    reply(call, 200, owner, "application/json;version=" + m_version);
}

}  // namespace gw::sim

namespace gw::sim {

bool CloudDirectorService::refuseWhileBusy(Call& call, const Json& edge) {
    // The edge is busy while a task holds its id. The refusal names that task's operation, or an
    // empty one when it has no operationName.
    const Task* holder = m_sim.taskHolding(m_env, text(edge, "id"));
    if (!holder) return false;
    vcdError(call, 400, "BUSY_ENTITY",
             "The entity EdgeGateway \"" + text(edge, "name") + "\" (" + text(edge, "id") +
                 ") is busy completing an operation " + holder->doc.value("operationName", "") + ".");
    return true;
}

}  // namespace gw::sim
