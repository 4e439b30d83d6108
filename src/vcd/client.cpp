/*
 * Wraps one Cloud Director session for the migration. Authenticate turns ClientOptions into
 * session options, logs in and only then stores the session, and detail::session hands it to each
 * operation once logged in. Listings turn the session's vectors into name-keyed maps. filterQuery,
 * createAndWait and deleteAndWait are the shared request steps that the per-resource files call.
 */
#include "vcd/client.h"

#include "logger/logger.h"
#include "vcd/operations.h"
#include "vcdapi/session.h"

namespace gw::vcd {

namespace {

std::string duration(std::chrono::milliseconds d) {
    // 2000 ms gives "2 s" and 0 gives "0 s", while 1500 ms stays "1500 ms".
    if (d.count() % 1000 == 0) return Sprintf("%d s", d.count() / 1000);
    return Sprintf("%d ms", d.count());
}

// The session logs nothing; its retries are told here.
void warnBusyRetry(const vcdapi::BusyRetry& retry) {
    // The URL is logged without its query string.
    logger::PrintWarningf("%s %s: attempt %d of %d refused, the entity is busy; trying again in %s: %q", retry.method,
                          retry.url.withoutQuery(), retry.attempt, retry.attempts, duration(retry.wait), retry.message);
}

void warnPollRetry(const vcdapi::PollRetry& retry) {
    logger::PrintWarningf("the status of a task could not be read; asking again: %s", retry.error.message());
}

}  // namespace

Client::Client(std::string endpoint, std::string loginAPIVersion, ClientOptions options)
    : Endpoint(std::move(endpoint)), LoginAPIVersion(std::move(loginAPIVersion)), Options(std::move(options)) {}

// The destructor is defined here, where the session header is included, because unique_ptr needs
// the complete Session type to delete it.
Client::~Client() = default;

gw::Status Client::Authenticate(const std::string& username, const Secret& password, const std::string& prg) {
    logger::PrintDebug("logging into", prg);
    vcdapi::SessionOptions options;
    options.caFile = Options.caFile;
    options.requestTimeout = Options.requestTimeout;
    options.taskTimeout = Options.taskTimeout;
    options.maxCollectionBytes = Options.maxCollectionBytes;
    options.busyRetryAttempts = Options.busyRetryAttempts;
    options.busyRetryFirstWait = Options.busyRetryFirstWait;
    options.busyRetryMaxWait = Options.busyRetryMaxWait;
    options.maxConcurrentRequests = Options.maxConcurrentRequests;
    options.adaptivePolling = Options.adaptivePolling;
    options.onBusyRetry = warnBusyRetry;
    options.onPollRetry = warnPollRetry;
    auto created = vcdapi::Session::create(Endpoint + "/api", std::move(options));
    if (!created) return created.error();
    std::unique_ptr<vcdapi::Session> api = std::move(created).value();
    // The login version is set before the login, so the login request already declares it.
    api->setAPIVersion(LoginAPIVersion);
    if (auto login = api->login(username, password, "system", apiPath(Resource::SessionsProvider)); !login)
        return login.error();
    // The session and the Authenticated flag are set only after the login succeeded, so a failed
    // login leaves the client as it was.
    m_api = std::move(api);
    Authenticated = true;
    return {};
}

void Client::SetAPIVersion(const std::string& version) {
    // Without a session this does nothing, and APIVersion returns "".
    if (m_api) m_api->setAPIVersion(version);
}

std::string Client::APIVersion() const { return m_api ? m_api->apiVersion() : std::string(); }

Result<model::Orgs> Client::GetOrgsForPRG(const std::string& prg) {
    auto api = detail::session(*this);
    if (!api) return api.error();
    auto orgs = (*api)->listOrgs();
    if (!orgs) return orgs.error();
    model::Orgs map;
    for (auto& org : *orgs) {
        // Only an org named exactly "System" is left out.
        if (org.Name == "System") continue;
        // The key is copied before the record is moved into the map, since the move could empty
        // org.Name while the key is still read.
        const std::string name = org.Name;
        map.insert_or_assign(name, std::move(org));
    }
    logger::PrintDebug("number of orgs in PRG", prg, map.size());
    return map;
}

Result<model::OrgVDCs> Client::GetVDCsForOrg(const std::string& orgName) {
    auto api = detail::session(*this);
    if (!api) return api.error();
    auto org = (*api)->getOrgByName(orgName);
    if (!org) return org.error();
    auto vdcs = (*api)->queryVDCs(*org);
    if (!vdcs) return vdcs.error();
    model::OrgVDCs map;
    for (auto& vdc : *vdcs) {
        const std::string name = vdc.Name;
        map.insert_or_assign(name, std::move(vdc));
    }
    return map;
}

namespace {

// The edge gateways that the filter on the VDC's name selects, each checked for that name
// exactly: the filter syntax has wildcards, so the answer may hold VDCs of other names.
Result<std::vector<model::EdgeGateway>> edgesOfVDCsNamed(Client& client, const std::string& vdcName) {
    auto edges = detail::getAllItems<model::EdgeGateway>(client, Resource::EdgeGateways, {},
                                                         detail::filterQuery("orgVdc.name==%s", {vdcName}));
    if (!edges) return edges.error();
    // Only an exact, case-sensitive name match is kept.
    std::erase_if(*edges, [&](const model::EdgeGateway& edge) { return edge.OrgVdc.Name != vdcName; });
    return edges;
}

model::Edges byName(std::vector<model::EdgeGateway> edges, const std::string& vdcName) {
    model::Edges map;
    for (auto& edge : edges) {
        const std::string name = edge.Name;
        // A later edge with the same name replaces the earlier one.
        map.insert_or_assign(name, std::move(edge));
    }
    logger::PrintDebug("number of edge gateways in VDC", vdcName, map.size());
    return map;
}

}  // namespace

Result<model::Edges> Client::GetEdgeGatewaysForVDC(const std::string& vdcName) {
    auto edges = edgesOfVDCsNamed(*this, vdcName);
    if (!edges) return edges.error();
    return byName(std::move(*edges), vdcName);
}

Result<model::Edges> Client::GetEdgeGatewaysForVDC(const model::VDCRecord& vdc) {
    // The id is checked first, so no request is sent for a record without one.
    if (vdc.ID.empty())
        return Error(Sprintf("virtual datacenter %q has no id to check its edge gateways by", vdc.Name));
    auto edges = edgesOfVDCsNamed(*this, vdc.Name);
    if (!edges) return edges.error();
    std::erase_if(*edges, [&](const model::EdgeGateway& edge) {
        if (edge.OrgVdc.ID == vdc.ID) return false;
        logger::PrintDebug("leaving out edge gateway", edge.ID, "of VDC", edge.OrgVdc.ID, "- not", vdc.ID);
        return true;
    });
    return byName(std::move(*edges), vdc.Name);
}

namespace detail {

Result<vcdapi::Session*> session(Client& client) {
    // Both checks are needed: the session pointer and the flag are each set only by a successful
    // Authenticate.
    if (!client.m_api || !client.Authenticated) {
        return Error(Sprintf("not logged in to Cloud Director at %q", client.Endpoint));
    }
    return client.m_api.get();
}

Result<vcdapi::Url> cloudApiUrl(Client& client, Resource resource, const std::vector<std::string>& ids) {
    auto api = session(client);
    if (!api) return api.error();
    return (*api)->cloudApiUrl(apiPath(resource, ids));
}

vcdapi::Query filterQuery(std::string_view format, const std::vector<std::string>& values) {
    std::string filter;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Each "%s" takes the next value, escaped. Once the values run out, a "%s" stays as it is,
        // values left over are ignored, and any other '%' is copied unchanged.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next < values.size()) {
            filter += vcdapi::escapeFilterValue(values[next++]);
            ++i;
        } else {
            filter += format[i];
        }
    }
    return {{"filter", filter}};
}

Result<std::string> createAndWait(Client& client, Resource resource, const std::vector<std::string>& ids,
                                  const std::string& body, std::string_view before, std::string_view after,
                                  const std::string& name, std::string_view idPrefix) {
    logger::PrintDebug(before, name);
    auto api = session(client);
    if (!api) return api.error();
    auto url = cloudApiUrl(client, resource, ids);
    if (!url) return url.error();
    auto task = (*api)->postItemAsync(*url, body);
    if (!task) return task.error();
    auto done = (*api)->waitTask(*task);
    if (!done) return done.error();
    if (!after.empty()) logger::PrintInfo(after, name);
    const std::string& owner = done->ownerID;
    // "" is returned when no prefix is given, when the owner lacks the prefix, or when the owner
    // is only the prefix; for example a gateway URN as owner, with the port profile prefix, gives
    // "".
    if (idPrefix.empty() || !owner.starts_with(idPrefix) || owner.size() == idPrefix.size()) return std::string();
    return owner;
}

Status deleteAndWait(Client& client, Resource resource, const std::vector<std::string>& ids, std::string_view before,
                     std::string_view after, const std::string& id) {
    logger::PrintDebug(before, id);
    auto url = cloudApiUrl(client, resource, ids);
    if (!url) return url.error();
    // cloudApiUrl already failed if there was no session, so the session is present when this
    // dereference runs.
    if (auto done = (*session(client))->deleteItem(*url); !done) return done;
    logger::PrintInfo(after, id);
    return {};
}

}  // namespace detail

}  // namespace gw::vcd
