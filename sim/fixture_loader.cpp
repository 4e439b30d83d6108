// The fixture loader: a fixture (see sim/README.md) read into the simulator's state, every
// CloudAPI object checked against the published definition and completed as Cloud Director
// would hand it out.

#include <algorithm>

#include "apidef.h"
#include "common/format.h"
#include "state.h"

namespace gw::sim {

namespace {

// Sets `key` only when the member is absent, so anything the fixture gives wins over the default,
// including an explicit null.
void fill(Json& doc, const std::string& key, Json value) {
    if (!doc.contains(key)) doc[key] = std::move(value);
}

// A name/id reference built from the object; a missing name or id becomes "".
Json ref(const Json& object) { return Json{{"name", object.value("name", "")}, {"id", object.value("id", "")}}; }

// Loads one environment's fixture into the flat collections of `Environment::data`.
class EnvironmentLoader {
public:
    // Keeps a reference to the fixture, which must stay alive while load() runs.
    EnvironmentLoader(Environment& env, const Json& fixture, std::string where, bool allowUnknownMembers)
        : m_env(env), m_fixture(fixture), m_where(std::move(where)), m_allowUnknownMembers(allowUnknownMembers) {}

    // External networks and system profiles are loaded before orgs, so an edge uplink that gives
    // only an uplinkName can find its network's id through idByName. Any earlier `data` of the
    // environment is replaced.
    Status load() {
        if (!m_fixture.is_object()) return fail("", "must be an object");
        m_env.name = m_fixture.value("name", "");
        if (m_env.name.empty()) return fail("", "missing name");
        // The port is 0 when the fixture gives none.
        m_env.port = m_fixture.value("port", 0);
        const Json admin = m_fixture.value("admin", Json::object());
        m_env.user = admin.value("user", "");
        m_env.password = admin.value("password", "");
        if (m_env.user.empty() || m_env.password.empty()) return fail(".admin", "needs user and password");
        m_env.versions =
            m_fixture.value("apiVersions", std::vector<std::string>{"35.0", "36.0", "37.0", "37.1", "37.2", "38.0"});
        // Any backing other than "NSXV", including a missing one, counts as NSX-T. A VDC may
        // override this with its own backing.
        m_nsxt = m_fixture.value("backing", std::string("NSXT")) != "NSXV";
        // The edgeFirewallRules and edgeNatRules maps are keyed by the full edge id. nsxvFirewall
        // and nsxvNat are keyed by urnTail of the edge id, and ipSets by urnTail of the VDC id.
        m_env.data = Json{{"orgs", Json::array()},
                          {"vdcs", Json::array()},
                          {"edgeGateways", Json::array()},
                          {"externalNetworks", Json::array()},
                          {"orgVdcNetworks", Json::array()},
                          {"firewallGroups", Json::array()},
                          {"applicationPortProfiles", Json::array()},
                          {"edgeFirewallRules", Json::object()},
                          {"edgeNatRules", Json::object()},
                          {"nsxvFirewall", Json::object()},
                          {"nsxvNat", Json::object()},
                          {"ipSets", Json::object()}};
        const Json networks = m_fixture.value("externalNetworks", Json::array());
        for (std::size_t i = 0; i < networks.size(); ++i) {
            // The first failing entry stops the load, and its error names that entry's index path.
            if (auto st = addExternalNetwork(networks[i], Sprintf(".externalNetworks[%d]", i)); !st) return st;
        }
        const Json profiles = m_fixture.value("applicationPortProfiles", Json::array());
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            if (auto st = addSystemProfile(profiles[i], Sprintf(".applicationPortProfiles[%d]", i)); !st) return st;
        }
        const Json orgs = m_fixture.value("orgs", Json::array());
        // An org named "System" is added first when the fixture lists none. It is passed an empty
        // path, so its errors would name only the environment.
        bool hasSystem =
            std::any_of(orgs.begin(), orgs.end(), [](const Json& o) { return o.value("name", "") == "System"; });
        if (!hasSystem) {
            if (auto st = addOrg(Json{{"name", "System"}}, ""); !st) return st;
        }
        for (std::size_t i = 0; i < orgs.size(); ++i) {
            if (auto st = addOrg(orgs[i], Sprintf(".orgs[%d]", i)); !st) return st;
        }
        return {};
    }

private:
    // The path is appended directly to m_where, for example "fixture environments[0].admin: needs
    // user and password".
    Status fail(const std::string& path, const std::string& what) {
        return Error(Sprintf("fixture %s%s: %s", m_where, path, what));
    }

    // A CloudAPI object of the fixture, as filled, against its published definition (at the
    // definition's version): unknown members (unless the fixture allows them), types, enums,
    // required members. Members that a later version removed are let through: answers of
    // that version leave them out. Every problem names its member.
    Status conform(const Json& object, const std::string& schema, const std::string& path) {
        const apidef::Definition& api = apidef::Definition::published();
        std::string problems;
        for (const auto& f : api.checkBody(object, schema, api.version(), apidef::Direction::Answer, m_where + path)) {
            // Members a later version removed are skipped here; every other finding is collected.
            if (f.problem == apidef::Problem::Removed) continue;
            if (f.problem == apidef::Problem::UnknownMember && m_allowUnknownMembers) continue;
            // All findings are joined with "; ", so one error reports every problem of the object
            // instead of only the first.
            problems += (problems.empty() ? "" : "; ") + f.text();
        }
        if (problems.empty()) return {};
        // The hint about allowUnknownMembers is appended only while that setting is off.
        return Error(
            "fixture " + problems + " (" + schema + " of the published definition" +
            (m_allowUnknownMembers ? ")" : "; \"settings\": {\"allowUnknownMembers\": true} lets unknown members in)"));
    }

    Status addOrg(const Json& org, const std::string& where) {
        if (!org.is_object() || org.value("name", "").empty()) return fail(where, "missing name");
        // The id is generated only when the fixture gives none, and fullName defaults to the name.
        // The local copy `o` supplies the org refs of everything below it.
        Json o{{"name", org["name"]}, {"id", org.value("id", "urn:vcloud:org:" + nextUuid())}};
        o["fullName"] = org.value("fullName", o["name"].get<std::string>());
        m_env.data["orgs"].push_back(o);
        const Json vdcs = org.value("vdcs", Json::array());
        for (std::size_t i = 0; i < vdcs.size(); ++i) {
            if (auto st = addVdc(o, vdcs[i], Sprintf("%s.vdcs[%d]", where, i)); !st) return st;
        }
        return {};
    }

    Status addVdc(const Json& org, const Json& vdc, const std::string& where) {
        if (!vdc.is_object() || vdc.value("name", "").empty()) return fail(where, "missing name");
        // A VDC's own backing overrides the environment default; the comparison is against the
        // Json value "NSXV".
        bool nsxt = vdc.contains("backing") ? vdc["backing"] != "NSXV" : m_nsxt;
        Json v{{"name", vdc["name"]},
               {"id", vdc.value("id", "urn:vcloud:vdc:" + nextUuid())},
               {"orgRef", ref(org)},
               {"nsxtBacked", nsxt}};
        m_env.data["vdcs"].push_back(v);
        // Edges go in before networks so that a network's routerRef name can be resolved to an
        // edge id of this VDC by edgeIdByName.
        const Json edges = vdc.value("edgeGateways", Json::array());
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (auto st = addEdge(org, v, edges[i], Sprintf("%s.edgeGateways[%d]", where, i)); !st) return st;
        }
        const Json networks = vdc.value("networks", Json::array());
        for (std::size_t i = 0; i < networks.size(); ++i) {
            if (auto st = addNetwork(org, v, networks[i], Sprintf("%s.networks[%d]", where, i)); !st) return st;
        }
        // Groups come last: their members may name the networks, whose routers name the edges.
        std::vector<PendingGroup> groups = std::move(m_groups);
        m_groups.clear();
        for (auto& g : groups) {
            if (auto st = addGroup(org, v, g.edge, std::move(g.group), g.where); !st) return st;
        }
        const Json profiles = vdc.value("applicationPortProfiles", Json::array());
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            const std::string at = Sprintf("%s.applicationPortProfiles[%d]", where, i);
            if (auto st = addTenantProfile(org, v, profiles[i], at); !st) return st;
        }
        Json sets = Json::array();
        // The counter starts afresh for each VDC, so generated objectIds restart at "ipset-1" in
        // every VDC.
        int n = 1;
        for (Json set : vdc.value("ipSets", Json::array())) {
            fill(set, "objectId", Sprintf("ipset-%d", n++));
            fill(set, "objectTypeName", "IPSet");
            // The first four characters of a fresh uuid are replaced by "4200", which keeps the
            // length unchanged.
            fill(set, "vsmUuid", "4200" + nextUuid().substr(4));
            fill(set, "nodeId", nextUuid());
            fill(set, "revision", 1);
            fill(set, "type", Json{{"typeName", "IPSet"}});
            fill(set, "scope",
                 Json{{"id", urnTail(v["id"])}, {"objectTypeName", "VirtualDatacenter"}, {"name", v["name"]}});
            fill(set, "clientHandle", "");
            fill(set, "extendedAttributes", Json::array());
            fill(set, "isUniversal", false);
            fill(set, "universalRevision", 0);
            fill(set, "isTemporal", false);
            fill(set, "inheritanceAllowed", false);
            fill(set, "value", "");
            sets.push_back(std::move(set));
        }
        // Stored under the VDC's urnTail even when the VDC lists no IP sets, so every VDC has an
        // entry.
        m_env.data["ipSets"][urnTail(v["id"])] = std::move(sets);
        return {};
    }

    Status addEdge(const Json& org, const Json& vdc, const Json& entry, const std::string& where) {
        // Each entry wraps the gateway object together with its per-edge firewall rules, NAT rules
        // and groups.
        if (!entry.is_object() || !entry.contains("gateway")) return fail(where, "needs a gateway object");
        Json edge = entry["gateway"];
        if (edge.value("name", "").empty()) return fail(where + ".gateway", "missing name");
        bool nsxt = vdc["nsxtBacked"].get<bool>();
        fill(edge, "status", "REALIZED");
        fill(edge, "id", "urn:vcloud:gateway:" + nextUuid());
        fill(edge, "description", "");
        fill(edge, "edgeGatewayUplinks", Json::array());
        // An uplink that names its external network is given that network's id. An unknown name
        // yields "".
        for (auto& uplink : edge["edgeGatewayUplinks"]) {
            if (!uplink.contains("uplinkId") && uplink.contains("uplinkName")) {
                uplink["uplinkId"] = idByName("externalNetworks", uplink["uplinkName"]);
            }
            fill(uplink, "connected", true);
            fill(uplink, "dedicated", false);
            fill(uplink, "subnets", Json{{"values", Json::array()}});
        }
        countUplinkAddresses(edge, false);
        fill(edge, "distributedRoutingEnabled", false);
        fill(edge, "orgVdcNetworkCount", 0);
        fill(edge, "gatewayBacking",
             Json{{"backingId", nextUuid()},
                  {"gatewayType", nsxt ? "NSXT_BACKED" : "NSXV_BACKED"},
                  {"networkProvider",
                   Json{{"name", nsxt ? "nsxt-manager" : "vcenter"},
                        {"id", (nsxt ? "urn:vcloud:nsxtmanager:" : "urn:vcloud:vimserver:") + nextUuid()}}}});
        fill(edge, "orgVdc", ref(vdc));
        fill(edge, "ownerRef", ref(vdc));
        fill(edge, "orgRef", ref(org));
        // Checked after all defaults are filled, so generated members count toward required ones.
        // A failing edge is never added to the collection.
        if (auto st = conform(edge, "EdgeGateway", where + ".gateway"); !st) return st;
        m_env.data["edgeGateways"].push_back(edge);
        // The id is read after fill, so a generated id keys the rule maps as well.
        const std::string id = edge["id"];
        if (nsxt) {
            // Every NSX-T rule has an id and a version, which goes up with every change.
            Json rules = entry.value("firewallRules", defaultFirewallRules());
            if (rules.is_object() && rules.contains("userDefinedRules") && rules["userDefinedRules"].is_array()) {
                for (auto& rule : rules["userDefinedRules"]) {
                    fill(rule, "id", nextUuid());
                    fill(rule, "version", Json{{"version", 0}});
                }
            }
            if (auto st = conform(rules, "EdgeFirewallRules", where + ".firewallRules"); !st) return st;
            m_env.data["edgeFirewallRules"][id] = std::move(rules);
            Json nat = Json::array();
            const Json natRules = entry.value("natRules", Json::array());
            for (std::size_t i = 0; i < natRules.size(); ++i) {
                Json rule = natRules[i];
                fill(rule, "id", nextUuid());
                fill(rule, "version", Json{{"version", 0}});
                if (auto st = conform(rule, "EdgeNatRule", Sprintf("%s.natRules[%d]", where, i)); !st) return st;
                nat.push_back(std::move(rule));
            }
            m_env.data["edgeNatRules"][id] = std::move(nat);
            const Json fixtureGroups = entry.value("firewallGroups", Json::array());
            for (std::size_t i = 0; i < fixtureGroups.size(); ++i) {
                // Each group keeps a copy of its completed edge for its refs. It is added in
                // addVdc only after the VDC's networks exist.
                m_groups.push_back({edge, fixtureGroups[i], Sprintf("%s.firewallGroups[%d]", where, i)});
            }
        } else {
            // NSX-V edges get NSX-V firewall and NAT documents and no NSX-T rules or groups; any
            // firewallGroups in the entry are not read.
            m_env.data["nsxvFirewall"][urnTail(id)] = nsxvFirewall(entry.value("nsxvFirewall", Json::array()));
            m_env.data["nsxvNat"][urnTail(id)] = nsxvNat(entry.value("nsxvNat", Json::array()));
        }
        return {};
    }

    Status addGroup(const Json& org, const Json& vdc, const Json& edge, Json group, const std::string& where) {
        fill(group, "id", "urn:vcloud:firewallGroup:" + nextUuid());
        fill(group, "orgRef", ref(org));
        fill(group, "edgeGatewayRef", ref(edge));
        fill(group, "ownerRef", ref(edge));
        fill(group, "status", "REALIZED");
        fill(group, "description", "");
        fill(group, "type", "IP_SET");
        // Derived after the type default is filled: "SECURITY_GROUP" gives "STATIC_MEMBERS", and
        // any other type gives "IP_SET".
        fill(group, "typeValue", group["type"] == "SECURITY_GROUP" ? "STATIC_MEMBERS" : "IP_SET");
        if (group.contains("members") && group["members"].is_array()) {
            for (auto& member : group["members"]) {
                // Members without an id are resolved by name to a network of this VDC; an unknown
                // name yields "".
                if (!member.contains("id")) member["id"] = networkIdByName(vdc, member.value("name", ""));
            }
        }
        if (auto st = conform(group, "FirewallGroupDetails", where); !st) return st;
        m_env.data["firewallGroups"].push_back(std::move(group));
        return {};
    }

    Status addNetwork(const Json& org, const Json& vdc, Json net, const std::string& where) {
        fill(net, "id", "urn:vcloud:network:" + nextUuid());
        fill(net, "description", "");
        fill(net, "subnets", Json{{"values", Json::array()}});
        fill(net, "networkType", "NAT_ROUTED");
        fill(net, "orgVdc", ref(vdc));
        fill(net, "ownerRef", ref(vdc));
        fill(net, "orgVdcIsNsxTBacked", vdc["nsxtBacked"]);
        fill(net, "orgRef", ref(org));
        fill(net, "connection", Json{{"routerRef", Json::object()}});
        // A routerRef with a name but no id is resolved to the edge of that name in this VDC, or
        // "" if there is none.
        if (net["connection"].is_object() && net["connection"].contains("routerRef")) {
            Json& router = net["connection"]["routerRef"];
            if (router.is_object() && router.contains("name") && !router.contains("id")) {
                router["id"] = edgeIdByName(vdc, router["name"]);
            }
        }
        fill(net, "status", "REALIZED");
        if (auto st = conform(net, "VdcNetwork", where); !st) return st;
        m_env.data["orgVdcNetworks"].push_back(std::move(net));
        return {};
    }

    Status addTenantProfile(const Json& org, const Json& vdc, Json profile, const std::string& where) {
        fill(profile, "orgRef", ref(org));
        // Tenant profiles are bound to the VDC by its id, unlike system profiles, whose org and
        // context are null.
        fill(profile, "contextEntityId", vdc["id"]);
        fill(profile, "status", "REALIZED");
        fill(profile, "id", "urn:vcloud:applicationPortProfile:" + nextUuid());
        fill(profile, "description", "");
        fill(profile, "scope", "TENANT");
        fill(profile, "applicationPorts", Json::array());
        fill(profile, "usableForNAT", true);
        if (auto st = conform(profile, "ApplicationPortProfile", where); !st) return st;
        m_env.data["applicationPortProfiles"].push_back(std::move(profile));
        return {};
    }

    Status addSystemProfile(Json profile, const std::string& where) {
        fill(profile, "orgRef", nullptr);
        fill(profile, "contextEntityId", nullptr);
        fill(profile, "status", "REALIZED");
        fill(profile, "id", "urn:vcloud:applicationPortProfile:" + nextUuid());
        fill(profile, "description", "");
        fill(profile, "scope", "SYSTEM");
        fill(profile, "applicationPorts", Json::array());
        fill(profile, "usableForNAT", true);
        if (auto st = conform(profile, "ApplicationPortProfile", where); !st) return st;
        m_env.data["applicationPortProfiles"].push_back(std::move(profile));
        return {};
    }

    Status addExternalNetwork(Json net, const std::string& where) {
        fill(net, "id", "urn:vcloud:network:" + nextUuid());
        fill(net, "description", "");
        fill(net, "subnets", Json{{"values", Json::array()}});
        // The default backing is named "tier0-" plus the network's name, or "tier0-gateway" when
        // the network has none.
        fill(
            net, "networkBackings",
            Json{{"values", Json::array({Json{{"backingId", nextUuid()},
                                              {"backingType", "NSXT_TIER0"},
                                              {"backingTypeValue", "NSXT_TIER0"},
                                              {"networkProvider", Json{{"name", "nsxt-manager"},
                                                                       {"id", "urn:vcloud:nsxtmanager:" + nextUuid()}}},
                                              {"name", "tier0-" + net.value("name", std::string("gateway"))}}})}});
        fill(net, "dedicatedOrg", nullptr);
        fill(net, "dedicatedEdgeGateway", nullptr);
        fill(net, "usingIpSpace", false);
        if (auto st = conform(net, "ExternalNetwork", where); !st) return st;
        m_env.data["externalNetworks"].push_back(std::move(net));
        return {};
    }

    // The NSX-V firewall document. A list in the fixture holds the user rules only;
    // the edge's own rule comes first and the default rule last, as NSX-V lists them.
    static Json nsxvFirewall(const Json& fixture) {
        // A list becomes the user rules of a full default document. Any other value is taken as
        // the whole document and only its rule list is completed.
        Json doc = fixture.is_array() ? Json{{"featureType", "firewall_4.0"},
                                             {"version", 42},
                                             {"enabled", true},
                                             {"globalConfig", globalConfig()},
                                             {"defaultPolicy", Json{{"action", "deny"}, {"loggingEnabled", false}}},
                                             {"firewallRules", Json{{"firewallRules", fixture}}}}
                                      : fixture;
        Json& rules = doc["firewallRules"]["firewallRules"];
        if (!rules.is_array()) rules = Json::array();
        // Rules without a number get 131073, 131074 and so on in list order. The edge rule takes
        // 131072, and the default rule takes the last tag + 1000: with two user rules, tag ends at
        // 131075 and the default rule gets 132075.
        int tag = 131073;
        for (auto& rule : rules) {
            fill(rule, "ruleId", tag);
            fill(rule, "ruleTag", tag);
            fill(rule, "ruleType", "user");
            fill(rule, "enabled", true);
            fill(rule, "loggingEnabled", false);
            ++tag;
        }
        // Inserted only after numbering, so the built-in first rule does not shift the user rule
        // tags. After this step the list is never empty, so back() below has an element.
        if (rules.empty() || rules.front().value("ruleType", "") != "internal_high") {
            rules.insert(rules.begin(), nsxvRule(131072, "firewall", "internal_high", "accept"));
        }
        if (rules.back().value("ruleType", "") != "default_policy") {
            rules.push_back(nsxvRule(tag + 1000, "default rule for ingress traffic", "default_policy", "deny"));
        }
        return doc;
    }

    static Json nsxvRule(int id, const std::string& name, const std::string& type, const std::string& action) {
        return Json{{"ruleId", id},
                    {"ruleTag", id},
                    {"name", name},
                    {"ruleType", type},
                    {"enabled", true},
                    {"loggingEnabled", false},
                    {"description", ""},
                    {"action", action},
                    {"source", Json{{"exclude", false}}},
                    {"destination", Json{{"exclude", false}}},
                    {"application", Json{{"service", Json::array()}}}};
    }

    static Json globalConfig() {
        return Json{{"tcpPickOngoingConnections", false},
                    {"enableFtpLooseMode", false},
                    {"tcpAllowOutOfWindowPackets", false},
                    {"tcpSendResetForClosedVsePorts", true},
                    {"dropInvalidTraffic", true},
                    {"logInvalidTraffic", false},
                    {"tcpTimeoutOpen", 30},
                    {"tcpTimeoutEstablished", 21600},
                    {"tcpTimeoutClose", 30},
                    {"udpTimeout", 60},
                    {"icmpTimeout", 10},
                    {"icmp6Timeout", 10},
                    {"ipGenericTimeout", 120},
                    {"enableSynFloodProtection", false},
                    {"logIcmpErrors", false},
                    {"dropIcmpReplays", false},
                    {"enableSnmpAlg", false},
                    {"enableFtpAlg", true},
                    {"enableTftpAlg", true}};
    }

    // The NSX-V NAT document; a list in the fixture holds the rules.
    static Json nsxvNat(const Json& fixture) {
        Json doc = fixture.is_array() ? Json{{"featureType", "nat"},
                                             {"version", 17},
                                             {"enabled", true},
                                             {"rules", Json{{"natRulesDtos", fixture}}},
                                             {"nat64Rules", Json{{"nat64RulesDtos", Json::array()}}}}
                                      : fixture;
        Json& rules = doc["rules"]["natRulesDtos"];
        if (!rules.is_array()) rules = Json::array();
        // NAT rules are numbered from 196609 in list order where absent; no built-in rules are
        // added.
        int id = 196609;
        for (auto& rule : rules) {
            fill(rule, "ruleId", id);
            fill(rule, "ruleTag", id);
            fill(rule, "ruleType", "user");
            fill(rule, "enabled", true);
            fill(rule, "loggingEnabled", false);
            fill(rule, "description", "");
            fill(rule, "icmpType", "any");
            fill(rule, "protocol", "any");
            fill(rule, "originalPort", "any");
            fill(rule, "translatedPort", "any");
            fill(rule, "vnic", "0");
            ++id;
        }
        return doc;
    }

    static Json defaultFirewallRules() {
        // Each call draws a fresh uuid, so the default rule of every edge has its own id.
        return Json{{"systemRules", Json::array()},
                    {"defaultRules", Json::array({Json{{"id", nextUuid()},
                                                       {"name", "Default Incoming Rule"},
                                                       {"description", ""},
                                                       {"sourceFirewallGroups", nullptr},
                                                       {"destinationFirewallGroups", nullptr},
                                                       {"applicationPortProfiles", nullptr},
                                                       {"ipProtocol", "IPV4_IPV6"},
                                                       {"action", "DROP"},
                                                       {"actionValue", "DROP"},
                                                       {"direction", "IN_OUT"},
                                                       {"logging", false},
                                                       {"enabled", true},
                                                       {"version", Json{{"version", 0}}}}})},
                    {"userDefinedRules", Json::array()}};
    }

    // Returns the id of the first item with this name, or "" when none has it. The name is
    // compared as Json, so a number never equals a string.
    std::string idByName(const std::string& collection, const Json& name) {
        for (const auto& item : m_env.data[collection]) {
            if (item.value("name", Json()) == name) return item.value("id", "");
        }
        return "";
    }

    std::string edgeIdByName(const Json& vdc, const Json& name) {
        for (const auto& edge : m_env.data["edgeGateways"]) {
            // Only edges whose orgVdc is the given VDC count, so equal edge names in other VDCs do
            // not collide.
            if (edge["name"] == name && edge["orgVdc"].value("id", "") == vdc["id"]) return edge["id"];
        }
        return "";
    }

    std::string networkIdByName(const Json& vdc, const std::string& name) {
        for (const auto& net : m_env.data["orgVdcNetworks"]) {
            if (net.value("name", "") == name && net["ownerRef"].value("id", "") == vdc["id"]) return net["id"];
        }
        return "";
    }

    Environment& m_env;
    // The firewall groups of the VDC being loaded, with their edge, until its networks are in.
    struct PendingGroup {
        Json edge;
        Json group;
        std::string where;
    };
    std::vector<PendingGroup> m_groups;
    // Refers to one element of the caller's environments array.
    const Json& m_fixture;
    std::string m_where;
    bool m_allowUnknownMembers = false;
    bool m_nsxt = true;
};

Status loadPasswordManager(PasswordManager& pm, const Json& fixture) {
    // Without a passwordManager member the manager stays disabled. Otherwise it is enabled before
    // the checks, but any failure aborts fromFixture.
    if (fixture.is_null()) return {};
    if (!fixture.is_object()) return Error("fixture passwordManager: must be an object");
    pm.enabled = true;
    pm.port = fixture.value("port", 0);
    // The base path defaults to "/tpm/" and must start and end with "/".
    pm.basePath = fixture.value("basePath", std::string("/tpm/"));
    if (pm.basePath.empty() || pm.basePath.front() != '/' || pm.basePath.back() != '/') {
        return Error("fixture passwordManager.basePath: must begin and end with \"/\"");
    }
    pm.publicKey = fixture.value("publicKey", "");
    pm.privateKey = fixture.value("privateKey", "");
    if (pm.publicKey.empty() || pm.privateKey.empty()) {
        return Error("fixture passwordManager: needs publicKey and privateKey");
    }
    // A missing id takes `next`, and `next` then becomes the larger of itself and this id, plus
    // one. Entries {}, {"id": 10}, {} get 1, 10 and 11.
    std::int64_t next = 1;
    for (Json entry : fixture.value("entries", Json::array())) {
        if (!entry.is_object()) return Error("fixture passwordManager.entries: every entry must be an object");
        fill(entry, "id", next);
        next = std::max(next, entry["id"].get<std::int64_t>()) + 1;
        pm.entries.push_back(std::move(entry));
    }
    return {};
}

Status loadSettings(Settings& s, const Json& fixture) {
    if (fixture.is_null()) return {};
    if (!fixture.is_object()) return Error("fixture settings: must be an object");
    // Each setting keeps its current value when the fixture omits it.
    s.taskDurationMs = fixture.value("taskDurationMs", s.taskDurationMs);
    s.pageSize = fixture.value("pageSize", s.pageSize);
    s.tpmPageSize = fixture.value("tpmPageSize", s.tpmPageSize);
    s.putStatus = fixture.value("putStatus", s.putStatus);
    s.allowUnknownMembers = fixture.value("allowUnknownMembers", s.allowUnknownMembers);
    // A negative taskDurationMs is rejected as well, even though the message does not name it.
    if (s.pageSize < 1 || s.tpmPageSize < 1 || (s.putStatus != 200 && s.putStatus != 202) || s.taskDurationMs < 0) {
        return Error("fixture settings: pageSize and tpmPageSize must be positive, putStatus 200 or 202");
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Sim>> Sim::fromFixture(const Json& fixture) {
    if (!fixture.is_object()) return Error("fixture: must be a JSON object");
    auto sim = std::make_unique<Sim>();
    // Settings are read first because allowUnknownMembers governs how every environment is
    // checked.
    if (auto st = loadSettings(sim->settings, fixture.value("settings", Json())); !st) return st.error();
    const Json envs = fixture.value("environments", Json::array());
    for (std::size_t i = 0; i < envs.size(); ++i) {
        auto env = std::make_unique<Environment>();
        EnvironmentLoader loader(*env, envs[i], Sprintf("environments[%d]", i), sim->settings.allowUnknownMembers);
        if (auto st = loader.load(); !st) return st.error();
        // The lookup runs before the push, so the new environment is compared only with those
        // already added. Names are compared after loading, so a duplicate is reported only if its
        // fixture loads cleanly.
        if (sim->environment(env->name)) return Error(Sprintf("fixture: environment %q named twice", env->name));
        sim->environments.push_back(std::move(env));
    }
    if (auto st = loadPasswordManager(sim->passwordManager, fixture.value("passwordManager", Json())); !st) {
        return st.error();
    }
    const Json control = fixture.value("control", Json::object());
    // The control port is 0 when absent, and every Sim gets a fresh random control token.
    sim->controlPort = control.value("port", 0);
    sim->controlToken = randomHex(24);
    return sim;
}

}  // namespace gw::sim
