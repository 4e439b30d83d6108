#include "cloud_director.h"

namespace gw::sim {

namespace {

const char* const kLoginPath = "/cloudapi/1.0.0/sessions/provider";

// The version named in Accept ("application/json;version=37.1" or "application/*+json;version=37.1").
std::string acceptedVersion(const std::string& accept) {
    static const std::regex version(R"(application/(json|\*\+json|[a-z.+-]*\+json)\s*;\s*version\s*=\s*([0-9.]+))",
                                    std::regex::icase);
    std::smatch m;
    return std::regex_search(accept, m, version) ? m[2].str() : std::string();
}

}  // namespace

CloudDirectorService::CloudDirectorService(Sim& sim, Environment& env) : m_sim(sim), m_env(env) {
    addLegacyRoutes();
    addCloudApiRoutes();
    addNsxvRoutes();
}

void CloudDirectorService::handle(Call& call) {
    if (call.req.method == "GET" && (call.req.path == "/api/versions" || call.req.path == "/api/versions/")) {
        Json infos = Json::array();
        for (const auto& v : m_env.versions) {
            infos.push_back(Json{{"version", v}, {"loginUrl", m_env.baseUrl + "/api/sessions"}, {"deprecated", false}});
        }
        reply(call, 200, Json{{"versionInfo", infos}}, "application/vnd.vmware.vcloud.supportedversions+json");
        return;
    }
    if (!checkVersion(call)) return;
    if (call.req.method == "POST" && call.req.path == kLoginPath) {
        login(call);
        return;
    }
    if (!checkToken(call)) return;
    if (!m_routes.dispatch(call)) {
        vcdError(call, 404, "NOT_FOUND", "No resource found for " + call.req.method + " " + call.req.path);
    }
}

bool CloudDirectorService::checkVersion(Call& call) {
    m_version = acceptedVersion(call.req.get_header_value("Accept"));
    for (const auto& v : m_env.versions) {
        if (v == m_version) return true;
    }
    vcdError(call, 406, "NOT_ACCEPTABLE",
             "The request has invalid accept header: Invalid API version requested. Supported API versions are listed "
             "at /api/versions");
    return false;
}

bool CloudDirectorService::checkToken(Call& call) {
    const std::string auth = call.req.get_header_value("Authorization");
    const std::string scheme = "bearer ";
    if (auth.size() > scheme.size() && equalsIgnoreCase(auth.substr(0, scheme.size()), scheme) &&
        m_env.tokens.count(auth.substr(scheme.size())) > 0) {
        return true;
    }
    vcdError(call, 401, "UNAUTHORIZED", "Unauthorized: the request carries no valid session token");
    return false;
}

void CloudDirectorService::login(Call& call) {
    const std::string auth = call.req.get_header_value("Authorization");
    const std::string scheme = "basic ";
    std::string credentials;
    if (auth.size() > scheme.size() && equalsIgnoreCase(auth.substr(0, scheme.size()), scheme)) {
        credentials = base64Decode(auth.substr(scheme.size()));
    }
    auto colon = credentials.find(':');
    std::string principal = credentials.substr(0, colon);
    auto at = principal.rfind('@');
    bool ok = colon != std::string::npos && at != std::string::npos &&
              equalsIgnoreCase(principal.substr(0, at), m_env.user) &&
              equalsIgnoreCase(principal.substr(at + 1), "System") &&
              constantTimeEquals(credentials.substr(colon + 1), m_env.password);
    if (!ok) {
        vcdError(call, 401, "UNAUTHORIZED", "Invalid credentials");
        return;
    }
    const std::string token = randomHex(32);
    m_env.tokens.insert(token);
    Json system;
    for (const auto& org : m_env.data["orgs"]) {
        if (org["name"] == "System") system = org;
    }
    Json session{
        {"id", "urn:vcloud:session:" + nextUuid()},
        {"site", Json{{"name", m_env.name}, {"id", "urn:vcloud:site:" + nextUuid()}}},
        {"user", Json{{"name", m_env.user}, {"id", "urn:vcloud:user:" + nextUuid()}}},
        {"org", Json{{"name", "System"}, {"id", system.value("id", "")}}},
        {"operatingOrg", Json{{"name", "System"}, {"id", system.value("id", "")}}},
        {"location", "urn:vcloud:location:" + nextUuid()},
        {"roles", Json::array({"System Administrator"})},
        {"roleRefs", Json::array({Json{{"name", "System Administrator"}, {"id", "urn:vcloud:role:" + nextUuid()}}})},
        {"sessionIdleTimeoutMinutes", 30}};
    call.res.set_header("X-VMWARE-VCLOUD-ACCESS-TOKEN", token);
    call.res.set_header("X-VMWARE-VCLOUD-TOKEN-TYPE", "Bearer");
    reply(call, 200, session, "application/json;version=" + m_version);
}

}  // namespace gw::sim

namespace gw::sim {

void vcdError(Call& call, int status, const std::string& minor, const std::string& message) {
    reply(call, status,
          Json{{"minorErrorCode", minor},
               {"message", "[ " + nextUuid() + " ] " + message},
               {"majorErrorCode", status},
               {"stackTrace", nullptr}});
}

void badRequest(Call& call, const std::string& message, const std::string& minor) {
    vcdError(call, 400, minor, message);
}

void forbidden(Call& call, const std::string& id) {
    vcdError(call, 403, "ACCESS_TO_RESOURCE_IS_FORBIDDEN",
             "Either you need some or all of the following rights [ORG_VDC_GATEWAY_VIEW] to perform operations [" +
                 call.req.method + "] for " + id + " or the target entity is invalid.");
}

std::optional<Json> jsonBody(Call& call) {
    const std::string type = call.req.get_header_value("Content-Type");
    if (toLower(type).find("json") == std::string::npos) {
        vcdError(call, 415, "UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json, not \"" + type + "\"");
        return std::nullopt;
    }
    Json body = Json::parse(call.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        badRequest(call, "The request body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

Json* findById(Json& array, const std::string& id) {
    for (auto& item : array) {
        if (item.value("id", Json()) == id) return &item;
    }
    return nullptr;
}

std::optional<int> positiveParam(const httplib::Request& req, const std::string& name, int fallback) {
    if (!req.has_param(name)) return fallback;
    const std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int n = std::stoi(v);
    if (n < 1) return std::nullopt;
    return n;
}

std::string pageUrl(const std::string& base, const httplib::Request& req, int page, int pageSize) {
    std::string query;
    for (const auto& [key, value] : req.params) {
        if (key == "page" || key == "pageSize") continue;
        query += percentEncode(key) + "=" + percentEncode(value) + "&";
    }
    query += "page=" + std::to_string(page) + "&pageSize=" + std::to_string(pageSize);
    return base + req.path + "?" + query;
}

void CloudDirectorService::answerPage(Call& call, const Json& items) {
    const int largest = m_sim.settings.pageSize;
    auto page = positiveParam(call.req, "page", 1);
    auto size = positiveParam(call.req, "pageSize", std::min(25, largest));
    if (!page || !size) {
        badRequest(call, "page and pageSize must be positive integers");
        return;
    }
    const int pageSize = std::min(*size, largest);
    const int total = static_cast<int>(items.size());
    const int pageCount = (total + pageSize - 1) / pageSize;
    Json values = Json::array();
    for (int i = (*page - 1) * pageSize; i < total && i < *page * pageSize; ++i) {
        values.push_back(items[static_cast<std::size_t>(i)]);
    }
    auto link = [&](int target, const char* rel) {
        std::string value = "<";
        value += pageUrl(m_env.baseUrl, call.req, target, pageSize);
        value += ">;rel=\"";
        value += rel;
        value += "\";type=\"application/json\"";
        call.res.set_header("Link", value);
    };
    if (pageCount > 0) {
        link(1, "firstPage");
        link(pageCount, "lastPage");
    }
    if (*page > 1 && *page <= pageCount) link(*page - 1, "previousPage");
    if (*page < pageCount) link(*page + 1, "nextPage");
    reply(call, 200,
          Json{{"resultTotal", total},
               {"pageCount", pageCount},
               {"page", *page},
               {"pageSize", pageSize},
               {"associations", nullptr},
               {"values", values}},
          "application/json;version=" + m_version);
}

void CloudDirectorService::answerCollection(Call& call, const Json& items, const SpecialProperty& special) {
    auto filter = parseFilter(call.req.has_param("filter") ? call.req.get_param_value("filter") : "");
    if (!filter) {
        badRequest(call, filter.error().message(), "INVALID_FILTER");
        return;
    }
    Json selected = Json::array();
    for (const auto& item : items) {
        if (matches(*filter, item, special)) selected.push_back(item);
    }
    answerPage(call, selected);
}

void CloudDirectorService::answerTask(Call& call, const std::string& operation, const Json& owner,
                                      std::function<std::optional<std::string>()> apply, const std::string& edge) {
    const std::string uuid = m_sim.startTask(m_env, operation, owner, std::move(apply), call.failTask, edge);
    call.res.set_header("Location", m_env.baseUrl + "/api/task/" + uuid);
    call.res.status = 202;
}

const Json* CloudDirectorService::vdcById(const std::string& id) const {
    for (const auto& vdc : m_env.data["vdcs"]) {
        if (vdc["id"] == id) return &vdc;
    }
    return nullptr;
}

const Json* CloudDirectorService::orgById(const std::string& id) const {
    for (const auto& org : m_env.data["orgs"]) {
        if (org["id"] == id) return &org;
    }
    return nullptr;
}

Json* CloudDirectorService::edgeById(const std::string& id) { return findById(m_env.data["edgeGateways"], id); }

bool CloudDirectorService::isNsxtEdge(const Json& edge) const {
    const Json* type = memberAt(edge, "gatewayBacking.gatewayType");
    return type && type->is_string() && type->get<std::string>() == "NSXT_BACKED";
}

}  // namespace gw::sim
