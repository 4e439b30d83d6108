#include "run_harness.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/secret.h"

namespace gw::migration::testing {

std::string fixturePath(const std::string& name) { return test::sourceDir() + "/tests/migration/fixtures/" + name; }

Json readFixture(const std::string& name) {
    std::ifstream in(fixturePath(name));
    if (!in) throw std::runtime_error("cannot read fixture " + name);
    return Json::parse(in);
}

namespace {

const Json& environmentOf(const Json& fixture, const std::string& name) {
    for (const auto& env : fixture.at("environments")) {
        if (env.at("name") == name) return env;
    }
    throw std::runtime_error("fixture has no environment " + name);
}

vcd::ClientOptions harnessOptions(std::chrono::seconds requestTimeout) {
    vcd::ClientOptions options;
    options.requestTimeout = requestTimeout;
    options.taskTimeout = std::chrono::seconds(20);
    return options;
}

}  // namespace

std::unique_ptr<vcd::Client> login(const test::SimProcess& sim, const Json& fixture, const std::string& env,
                                   const std::string& loginVersion, vcd::ClientOptions options) {
    options.caFile = sim.caFile();
    auto client = std::make_unique<vcd::Client>(sim.environmentUrl(env), loginVersion, options);
    const Json& admin = environmentOf(fixture, env).at("admin");
    auto st = client->Authenticate(admin.at("user"), Secret(admin.at("password").get<std::string>()), env);
    if (!st) throw std::runtime_error("login to " + env + " failed: " + st.error().message());
    return client;
}

std::unique_ptr<vcd::Client> login(const test::SimProcess& sim, const Json& fixture, const std::string& env,
                                   const std::string& loginVersion) {
    return login(sim, fixture, env, loginVersion, harnessOptions(std::chrono::seconds(10)));
}

namespace {

model::EdgeGateway edgeNamed(vcd::Client& client, const std::string& vdc, const std::string& name) {
    auto edges = client.GetEdgeGatewaysForVDC(vdc);
    if (!edges) throw std::runtime_error("listing the edge gateways of " + vdc + " failed: " + edges.error().message());
    auto it = edges->find(name);
    if (it == edges->end()) throw std::runtime_error("no edge gateway " + name + " in " + vdc);
    return it->second;
}

}  // namespace

RunHarness::RunHarness(const Json& fixture, std::chrono::seconds requestTimeout)
    : RunHarness(fixture, harnessOptions(requestTimeout)) {}

RunHarness::RunHarness(const Json& fixture, vcd::ClientOptions options) {
    m_sim = test::SimProcess::fromJson(fixture.dump());
    m_source = login(*m_sim, fixture, kSourceEnv, "36.0", options);
    // The selection page moves a source session to the destination's API version.
    m_source->SetAPIVersion("37.1");
    m_destination = login(*m_sim, fixture, kDestinationEnv, "37.1", options);
}

model::EdgeGateway RunHarness::sourceEdge(const std::string& vdc, const std::string& name) {
    model::EdgeGateway edge = edgeNamed(*m_source, vdc, name);
    m_sourceVDCID = edge.OrgVdc.ID;
    return edge;
}

model::EdgeGateway RunHarness::destinationEdge(const std::string& vdc, const std::string& name) {
    model::EdgeGateway edge = edgeNamed(*m_destination, vdc, name);
    m_destinationVDCID = edge.OrgVdc.ID;
    return edge;
}

void renumber(RunContext& ctx, const Renumbering& renumbering) {
    ctx.replacements.clear();
    ctx.keptAddresses.clear();
    for (const auto& row : renumbering) {
        if (!row.choice.empty()) {
            ctx.replacements[row.address] = row.choice;
        } else {
            ctx.keptAddresses.push_back(net::IP::parse(row.address).value_or(net::IP{}));
        }
    }
}

RunContext RunHarness::context(const std::string& destinationVDC, Renumbering renumbering) {
    RunContext ctx;
    ctx.source = m_source.get();
    ctx.destination = m_destination.get();
    renumber(ctx, renumbering);
    ctx.destinationVDCName = destinationVDC;
    ctx.sourceVDCID = m_sourceVDCID;
    ctx.destinationVDCID = m_destinationVDCID;
    return ctx;
}

namespace {

// The same UUID gets the same fresh one: references inside the copy stay intact.
class FreshUUIDs {
public:
    explicit FreshUUIDs(std::set<std::string> keep) : m_keep(std::move(keep)) {}

    std::string apply(const std::string& text) {
        static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
        std::string out;
        std::size_t at = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), uuid); it != std::sregex_iterator(); ++it) {
            out += text.substr(at, static_cast<std::size_t>(it->position()) - at);
            out += freshFor(it->str());
            at = static_cast<std::size_t>(it->position() + it->length());
        }
        return out + text.substr(at);
    }

private:
    std::string freshFor(const std::string& old) {
        if (m_keep.contains(old)) return old;
        auto [it, added] = m_fresh.try_emplace(old, "");
        if (added) {
            char fresh[40];
            std::snprintf(fresh, sizeof fresh, "07e40000-0000-4000-8000-%012zu", m_fresh.size());
            it->second = fresh;
        }
        return it->second;
    }

    std::set<std::string> m_keep;
    std::map<std::string, std::string> m_fresh;
};

std::set<std::string> uuidsIn(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), uuid); it != std::sregex_iterator(); ++it) {
        out.insert(it->str());
    }
    return out;
}

// The other tenant's public addresses: its edge gateways' uplink subnets get these ranges
// instead of the demo tenant's (inside the same provider gateway pools).
struct OtherRange {
    const char* env;
    const char* gateway;
    const char* start;
    const char* end;
};
constexpr OtherRange kOtherRanges[] = {
    {kSourceEnv, "198.51.100.1", "198.51.100.40", "198.51.100.44"},
    {kDestinationEnv, "203.0.113.1", "203.0.113.30", "203.0.113.34"},
    {kDestinationEnv, "198.51.100.1", "198.51.100.140", "198.51.100.144"},
};

Json otherTenant(const Json& env, const Json& org) {
    Json outside = env;
    outside.erase("orgs");
    FreshUUIDs fresh(uuidsIn(outside.dump()));
    Json copy = Json::parse(fresh.apply(org.dump()));
    copy["name"] = kOtherTenant;
    copy["fullName"] = "Other Corporation";
    const std::string envName = env.at("name");
    for (auto& vdc : copy.at("vdcs")) {
        if (!vdc.contains("edgeGateways")) continue;
        for (auto& entry : vdc["edgeGateways"]) {
            for (auto& uplink : entry["gateway"]["edgeGatewayUplinks"]) {
                for (auto& subnet : uplink["subnets"]["values"]) {
                    for (const auto& other : kOtherRanges) {
                        if (envName != other.env || subnet.value("gateway", "") != other.gateway) continue;
                        subnet["ipRanges"] = {
                            {"values", Json::array({{{"startAddress", other.start}, {"endAddress", other.end}}})}};
                        subnet["primaryIp"] = other.start;
                    }
                }
            }
        }
        if (envName == kSourceEnv && vdc.value("name", "") == "acme-vdc-01") {
            vdc["edgeGateways"].push_back(
                {{"gateway", {{"name", kOtherOnlyEdge}}}, {"nsxvFirewall", Json::array()}, {"nsxvNat", Json::array()}});
        }
    }
    return copy;
}

}  // namespace

Json twoTenantsFixture() {
    Json fixture = Json::parse(std::ifstream(test::sourceDir() + "/sim/fixtures/demo.json"));
    fixture["settings"]["taskDurationMs"] = 0;
    for (auto& env : fixture.at("environments")) {
        Json& orgs = env.at("orgs");
        for (std::size_t i = 0; i < orgs.size(); ++i) {
            if (orgs[i].value("name", "") != "acme-corp") continue;
            Json other = otherTenant(env, orgs[i]);
            if (env.at("name") == kSourceEnv) {
                for (const auto& named : kFilterCharacterVDCs) {
                    orgs[i]["vdcs"].push_back({{"name", named.vdc},
                                               {"edgeGateways", Json::array({{{"gateway", {{"name", named.edge}}},
                                                                              {"nsxvFirewall", Json::array()},
                                                                              {"nsxvNat", Json::array()}}})}});
                }
            }
            orgs.insert(orgs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(other));
            break;
        }
    }
    return fixture;
}

namespace {

std::string urnTail(const std::string& id) { return id.substr(id.rfind(':') + 1); }

bool ofOrg(const Json& item, const std::string& orgID) {
    return item.value("orgRef", Json::object()).is_object() &&
           item.value("orgRef", Json::object()).value("id", "") == orgID;
}

}  // namespace

Json stateOfOrg(const Json& state, const std::string& org) {
    std::string orgID;
    Json out = Json::object();
    for (const auto& o : state.at("orgs")) {
        if (o.value("name", "") == org) {
            orgID = o.value("id", "");
            out["org"] = o;
        }
    }
    if (orgID.empty()) throw std::runtime_error("no organisation " + org);
    for (const char* collection :
         {"vdcs", "edgeGateways", "orgVdcNetworks", "firewallGroups", "applicationPortProfiles"}) {
        out[collection] = Json::array();
        for (const auto& item : state.at(collection)) {
            if (ofOrg(item, orgID)) out[collection].push_back(item);
        }
    }
    for (const auto& edge : out["edgeGateways"]) {
        const std::string id = edge.value("id", "");
        for (const char* byURN : {"edgeFirewallRules", "edgeNatRules"}) {
            if (state.at(byURN).contains(id)) out[byURN][id] = state.at(byURN).at(id);
        }
        for (const char* byUUID : {"nsxvFirewall", "nsxvNat"}) {
            if (state.at(byUUID).contains(urnTail(id))) out[byUUID][urnTail(id)] = state.at(byUUID).at(urnTail(id));
        }
    }
    for (const auto& vdc : out["vdcs"]) {
        const std::string uuid = urnTail(vdc.value("id", ""));
        if (state.at("ipSets").contains(uuid)) out["ipSets"][uuid] = state.at("ipSets").at(uuid);
    }
    return out;
}

std::vector<std::string> idsOfOrg(const Json& state, const std::string& org) {
    const Json mine = stateOfOrg(state, org);
    std::vector<std::string> ids = {mine["org"].value("id", "")};
    for (const char* collection :
         {"vdcs", "edgeGateways", "orgVdcNetworks", "firewallGroups", "applicationPortProfiles"}) {
        for (const auto& item : mine[collection]) ids.push_back(item.value("id", ""));
    }
    const std::size_t urns = ids.size();
    for (std::size_t i = 0; i < urns; ++i) ids.push_back(urnTail(ids[i]));
    return ids;
}

Renumbering replacing(const std::map<std::string, std::string>& replacements) {
    std::vector<RenumberRow> rows;
    for (const auto& [address, replacement] : replacements) rows.push_back({address, replacement});
    return Renumbering(std::move(rows));
}

namespace {

Json withoutIds(Json value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (auto& [key, member] : value.items()) {
            if (key == "id") continue;
            out[key] = withoutIds(member);
        }
        return out;
    }
    if (value.is_array()) {
        for (auto& element : value) element = withoutIds(element);
    }
    return value;
}

}  // namespace

Json undoComparable(const Json& state) {
    Json out = Json::object();
    for (const char* c : {"externalNetworks", "edgeGateways", "orgVdcNetworks", "firewallGroups",
                          "applicationPortProfiles", "edgeNatRules"}) {
        if (state.contains(c)) out[c] = withoutIds(state.at(c));
    }
    // The rule document keeps its rules' ids: a restore puts back the ids it had.
    if (state.contains("edgeFirewallRules")) out["edgeFirewallRules"] = state.at("edgeFirewallRules");
    return out;
}

Json RunHarness::destinationState() const { return m_sim->state().at("environments").at(kDestinationEnv); }

std::vector<Json> RunHarness::cloudDirectorRequests() const {
    std::vector<Json> out;
    for (const auto& r : m_sim->requests()) {
        if (r.value("service", "") != "passwordManager") out.push_back(r);
    }
    return out;
}

bool RunHarness::waitUntilAnswered(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto requests = m_sim->requests();
        if (std::all_of(requests.begin(), requests.end(), [](const Json& r) { return r.contains("status"); })) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// Id -> name of every object of the destination that a reference may point to.
std::map<std::string, std::string> namesById(const Json& state) {
    std::map<std::string, std::string> names;
    for (const char* collection :
         {"orgs", "vdcs", "edgeGateways", "orgVdcNetworks", "firewallGroups", "applicationPortProfiles"}) {
        for (const auto& item : state.value(collection, Json::array())) {
            names[item.value("id", "")] = item.value("name", "");
        }
    }
    return names;
}

std::string nameOf(const std::map<std::string, std::string>& names, const Json& ref) {
    if (!ref.is_object()) return "";
    const std::string id = ref.value("id", "");
    auto it = names.find(id);
    return it == names.end() ? "?" + id : it->second;
}

Json refNames(const std::map<std::string, std::string>& names, const Json& refs) {
    Json out = Json::array();
    if (refs.is_array()) {
        for (const auto& ref : refs) out.push_back(nameOf(names, ref));
    }
    return out;
}

Json pick(const Json& from, std::initializer_list<const char*> keys) {
    Json out = Json::object();
    for (const char* key : keys) out[key] = from.contains(key) ? from[key] : Json();
    return out;
}

Json sortedByName(Json items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Json& a, const Json& b) { return a.value("name", "") < b.value("name", ""); });
    return items;
}

Json normalisedRules(const std::map<std::string, std::string>& names, const Json& rules) {
    Json out = Json::array();
    if (!rules.is_array()) return out;
    for (const auto& rule : rules) {
        Json r =
            pick(rule, {"name", "description", "action", "ipProtocol", "direction", "logging", "enabled", "comments"});
        r["sourceFirewallGroups"] = refNames(names, rule.value("sourceFirewallGroups", Json()));
        r["destinationFirewallGroups"] = refNames(names, rule.value("destinationFirewallGroups", Json()));
        r["applicationPortProfiles"] = refNames(names, rule.value("applicationPortProfiles", Json()));
        out.push_back(std::move(r));
    }
    return out;
}

Json subnetRanges(const Json& subnets) {
    Json out = Json::array();
    for (const auto& subnet : subnets.value("values", Json::array())) {
        Json ranges = Json::array();
        for (const auto& r : subnet.value("ipRanges", Json::object()).value("values", Json::array())) {
            ranges.push_back(r.value("startAddress", "") + "-" + r.value("endAddress", ""));
        }
        out.push_back(std::move(ranges));
    }
    return out;
}

}  // namespace

Json normalisedFirewallState(const Json& state, const std::string& edgeID, const std::string& vdcID) {
    const auto names = namesById(state);
    Json profiles = Json::array();
    for (const auto& p : state.at("applicationPortProfiles")) {
        if (p.value("contextEntityId", Json()) != vdcID) continue;
        profiles.push_back(pick(p, {"name", "description", "scope", "usableForNAT", "applicationPorts"}));
    }
    Json networks = Json::array();
    for (const auto& n : state.at("orgVdcNetworks")) {
        if (n.value("ownerRef", Json::object()).value("id", "") != vdcID) continue;
        Json net = pick(n, {"name", "description", "networkType"});
        const Json connection = n.value("connection", Json::object());
        net["router"] = nameOf(names, connection.value("routerRef", Json()));
        net["connectionTypeValue"] = connection.value("connectionTypeValue", Json());
        Json subnets = Json::array();
        for (const auto& subnet : n.value("subnets", Json::object()).value("values", Json::array())) {
            subnets.push_back(
                pick(subnet, {"gateway", "prefixLength", "dnsServer1", "dnsServer2", "dnsSuffix", "ipRanges"}));
        }
        net["subnets"] = std::move(subnets);
        networks.push_back(std::move(net));
    }
    Json groups = Json::array();
    for (const auto& g : state.at("firewallGroups")) {
        if (g.value("ownerRef", Json::object()).value("id", "") != edgeID) continue;
        Json group = pick(g, {"name", "description", "typeValue"});
        group["ipAddresses"] = g.value("ipAddresses", Json()).is_array() ? g["ipAddresses"] : Json::array();
        group["members"] = refNames(names, g.value("members", Json()));
        groups.push_back(std::move(group));
    }
    const Json& doc = state.at("edgeFirewallRules").at(edgeID);
    return Json{{"applicationPortProfiles", sortedByName(profiles)},
                {"orgVdcNetworks", sortedByName(networks)},
                {"firewallGroups", sortedByName(groups)},
                {"firewallRules",
                 {{"systemRules", normalisedRules(names, doc.value("systemRules", Json()))},
                  {"userDefinedRules", normalisedRules(names, doc.value("userDefinedRules", Json()))},
                  {"defaultRules", normalisedRules(names, doc.value("defaultRules", Json()))}}}};
}

Json normalisedNATRules(const Json& state, const std::string& edgeID) {
    const auto names = namesById(state);
    Json out = Json::array();
    for (const auto& rule : state.at("edgeNatRules").at(edgeID)) {
        Json r = pick(rule, {"name", "description", "enabled", "type", "externalAddresses", "internalAddresses",
                             "dnatExternalPort", "snatDestinationAddresses", "firewallMatch", "priority"});
        const Json profile = rule.value("applicationPortProfile", Json());
        r["applicationPortProfile"] = profile.is_object() ? Json(nameOf(names, profile)) : Json();
        out.push_back(std::move(r));
    }
    return out;
}

Json rangesOf(const Json& state, const std::string& edgeID) {
    Json out = Json::object();
    for (const auto& net : state.at("externalNetworks")) {
        out[net.value("name", "")] = subnetRanges(net.value("subnets", Json::object()));
    }
    for (const auto& edge : state.at("edgeGateways")) {
        if (edge.value("id", "") != edgeID) continue;
        Json uplinks = Json::array();
        for (const auto& uplink : edge.value("edgeGatewayUplinks", Json::array())) {
            uplinks.push_back(subnetRanges(uplink.value("subnets", Json::object())));
        }
        out["edge:" + edge.value("name", "")] = std::move(uplinks);
    }
    return out;
}

bool isWrite(const Json& request) {
    const std::string method = request.value("method", "");
    if (method == "GET" || method == "HEAD") return false;
    // Logging in creates a session, not a Cloud Director object.
    return request.value("path", "") != "/api/sessions" && request.value("path", "") != "/cloudapi/1.0.0/sessions";
}

void ProgressRecorder::runStarted(RunKind, const ProgressState& greeting) {
    ++m_shows;
    m_greeting = greeting.label;
}

void ProgressRecorder::progressed(RunKind, const ProgressState& state) {
    if (state.change == ProgressState::Change::Label) {
        m_labels.push_back(state.label);
    } else {
        m_fractions.push_back(state.fraction);
    }
}

namespace {

Status runWith(Status (*run)(const RunContext&, const model::EdgeGateway&, const model::EdgeGateway&), RunContext ctx,
               const model::EdgeGateway& source, const model::EdgeGateway& destination, RunObserver* observer) {
    Observers observers;
    observers.add(ctx.observer);
    observers.add(observer);
    ctx.observer = &observers;
    return run(ctx, source, destination);
}

}  // namespace

Status runFirewall(const RunContext& ctx, const model::EdgeGateway& source, const model::EdgeGateway& destination,
                   RunObserver* observer) {
    return runWith(&migrateFirewall, ctx, source, destination, observer);
}

Status runNAT(const RunContext& ctx, const model::EdgeGateway& source, const model::EdgeGateway& destination,
              RunObserver* observer) {
    return runWith(&migrateNAT, ctx, source, destination, observer);
}

std::vector<std::string> ProgressRecorder::steps() const {
    std::vector<std::string> out;
    for (const auto& label : m_labels) {
        if (label.starts_with(kStepPrefix)) out.push_back(label.substr(kStepPrefix.size()));
    }
    return out;
}

bool ProgressRecorder::fractionsNeverFall() const {
    for (std::size_t i = 1; i < m_fractions.size(); ++i) {
        if (m_fractions[i] < m_fractions[i - 1]) return false;
    }
    return true;
}

LogCapture::LogCapture(const char* level)
    : m_level("LOGLEVEL", level), m_out(std::make_unique<test::CaptureStdout>()) {}

LogCapture::~LogCapture() { finish(); }

void LogCapture::finish() {
    if (!m_out) return;
    m_text = m_out->text();
    m_out.reset();
}

std::string LogCapture::text() const { return m_out ? m_out->text() : m_text; }

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
        // "[YYYY-MM-DD hh:mm:ss] [LEVEL] message"
        const auto open = line.find("] [");
        const auto close = line.find("] ", open == std::string::npos ? 0 : open + 3);
        if (open == std::string::npos || close == std::string::npos) {
            out.push_back(line);
            continue;
        }
        out.push_back(line.substr(open + 3, close - open - 3) + " " + line.substr(close + 2));
    }
    return out;
}

std::vector<std::string> LogCapture::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

}  // namespace gw::migration::testing
