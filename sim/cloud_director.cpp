#include "cloud_director.h"

namespace gw::sim {

namespace {

const char* const kLoginPath = "/cloudapi/1.0.0/sessions/provider";

void error(Call& call, int status, const std::string& minor, const std::string& message) {
    reply(call, status,
          Json{{"minorErrorCode", minor}, {"message", message}, {"majorErrorCode", status}, {"stackTrace", nullptr}});
}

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
        error(call, 404, "NOT_FOUND",
              "[ " + nextUuid() + " ] No resource found for " + call.req.method + " " + call.req.path);
    }
}

bool CloudDirectorService::checkVersion(Call& call) {
    m_version = acceptedVersion(call.req.get_header_value("Accept"));
    for (const auto& v : m_env.versions) {
        if (v == m_version) return true;
    }
    error(call, 406, "NOT_ACCEPTABLE",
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
    error(call, 401, "UNAUTHORIZED", "Unauthorized: the request carries no valid session token");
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
        error(call, 401, "UNAUTHORIZED", "Invalid credentials");
        return;
    }
    const std::string token = randomHex(32);
    m_env.tokens.insert(token);
    const Json& system = m_env.data["orgs"][0];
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
