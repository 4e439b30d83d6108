/*
 * Simulates a Cloud Director endpoint. `handle` routes every call through a fixed chain: answer
 * the versions list, check the Accept version, handle login on the provider session path, check
 * the bearer token, validate cloudapi requests against the published definition, then dispatch to
 * the routes registered at construction. `checkPublished` stores the matched operation in
 * `m_operation` and sets `call.shape`, so later replies are trimmed to the requested version;
 * `requestedPageSize` reads that stored operation again. Shared helpers build error bodies, read
 * JSON bodies and answer collections as numbered or cursor pages with Link headers. `m_version`
 * and `m_operation` describe only the call currently being handled.
 */
#include "cloud_director.h"

#include <algorithm>

namespace gw::sim {

namespace {

// Only a POST to this path is allowed without a bearer token, because it is the call that issues
// one.
const char* const kLoginPath = "/cloudapi/1.0.0/sessions/provider";

// Matches "/cloudapi" itself or anything below "/cloudapi/", but not a sibling such as
// "/cloudapix".
bool isCloudApi(const std::string& path) { return path == "/cloudapi" || path.rfind("/cloudapi/", 0) == 0; }

// Joins with "; " and no trailing separator, e.g. {"a", "b"} gives "a; b" and an empty list gives
// "".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += (out.empty() ? "" : "; ") + t;
    return out;
}

// The version named in Accept ("application/json;version=37.1" or "application/*+json;version=37.1").
std::string acceptedVersion(const std::string& accept) {
    // Case-insensitive, with spaces allowed around ";" and "=": "Application/JSON ; version =
    // 37.1" yields group 2 = "37.1". Without a match the result is an empty string.
    static const std::regex version(R"(application/(json|\*\+json|[a-z.+-]*\+json)\s*;\s*version\s*=\s*([0-9.]+))",
                                    std::regex::icase);
    std::smatch m;
    return std::regex_search(accept, m, version) ? m[2].str() : std::string();
}

}  // namespace

// Every route is registered once here; `handle` only dispatches through `m_routes`.
CloudDirectorService::CloudDirectorService(Sim& sim, Environment& env) : m_sim(sim), m_env(env) {
    addLegacyRoutes();
    addCloudApiRoutes();
    addNsxvRoutes();
}

void CloudDirectorService::handle(Call& call) {
    // Cleared on every call, so `requestedPageSize` never sees an operation matched for an earlier
    // request.
    m_operation = nullptr;
    // The versions list needs neither a version nor a token, so it is answered before both checks,
    // with or without a trailing slash.
    if (call.req.method == "GET" && (call.req.path == "/api/versions" || call.req.path == "/api/versions/")) {
        Json infos = Json::array();
        for (const auto& v : m_env.versions) {
            infos.push_back(Json{{"version", v}, {"loginUrl", m_env.baseUrl + "/api/sessions"}, {"deprecated", false}});
        }
        reply(call, 200, Json{{"versionInfo", infos}}, "application/vnd.vmware.vcloud.supportedversions+json");
        return;
    }
    // From here on every request, login included, must name a version listed in the environment.
    if (!checkVersion(call)) return;
    // Login is still validated against the published definition, but it skips the token check it
    // would otherwise fail.
    if (call.req.method == "POST" && call.req.path == kLoginPath) {
        if (!checkPublished(call)) return;
        login(call);
        return;
    }
    if (!checkToken(call)) return;
    // Only cloudapi paths are validated against the published definition; legacy paths go straight
    // to the routes.
    if (isCloudApi(call.req.path) && !checkPublished(call)) return;
    if (!m_routes.dispatch(call)) {
        vcdError(call, 404, "NOT_FOUND", "No resource found for " + call.req.method + " " + call.req.path);
    }
}

// Returns false after it has already written the error reply, so the caller just stops. Returns
// true when the call should go on to the routes.
bool CloudDirectorService::checkPublished(Call& call) {
    const apidef::Definition& api = published();
    const apidef::Match match = api.find(call.req.method, call.req.path);
    if (match.lookup == apidef::Lookup::UnknownPath) {
        vcdError(call, 404, "NOT_FOUND", "No resource found for " + call.req.method + " " + call.req.path);
        return false;
    }
    // The Allow header lists the published methods joined by ", ", e.g. "GET, PUT", and the same
    // list is repeated in the message.
    if (match.lookup == apidef::Lookup::MethodNotPublished) {
        std::string allowed;
        for (const auto& m : match.methods) allowed += (allowed.empty() ? "" : ", ") + m;
        call.res.set_header("Allow", allowed);
        vcdError(
            call, 405, "METHOD_NOT_ALLOWED",
            "Method " + call.req.method + " is not allowed for " + match.pathTemplate + " (allowed: " + allowed + ")");
        return false;
    }
    if (match.lookup != apidef::Lookup::Found) return true;  // published, not simulated: the routes say 404
    const apidef::Operation& op = *match.operation;
    // Kept so `requestedPageSize` can use this operation's published default for pageSize.
    m_operation = &op;
    // Answers carry the members of the declared version only.
    call.shape = [&op, version = m_version](int status, Json& body) {
        // Only statuses that declare a non-empty schema are reshaped; any other status passes
        // through unchanged. `version` is captured by value, so a later change to `m_version` does
        // not affect it.
        auto it = op.answers.find(status);
        if (it != op.answers.end() && !it->second.empty()) body = published().forVersion(body, it->second, version);
    };
    std::vector<std::string> problems;
    // The query is parsed from the raw request target, not from the parameters the server already
    // split out.
    for (const auto& f : api.checkQuery(op, apidef::parseQuery(queryOf(call.req.target)))) {
        // Parameters the operation does not publish are ignored, as Cloud Director does.
        if (f.problem != apidef::Problem::UnknownParameter) problems.push_back(f.text());
    }
    if (!problems.empty()) {
        badRequest(call, "Invalid query: " + joined(problems));
        return false;
    }
    // An operation without a body schema does not read the body, so no Content-Type is required.
    if (op.bodySchema.empty()) return true;
    // When this fails, `jsonBody` has already answered with 415 or 400.
    auto body = jsonBody(call);
    if (!body) return false;
    for (const auto& f : api.checkBody(*body, op.bodySchema, m_version, apidef::Direction::Request)) {
        // Unknown members are skipped only when the settings allow them; every other finding is
        // reported.
        if (f.problem == apidef::Problem::UnknownMember && m_sim.settings.allowUnknownMembers) continue;
        problems.push_back(f.text());
    }
    if (!problems.empty()) {
        // Message reads like "Invalid X (API 37.1): a; b", with all findings in one reply.
        badRequest(call, "Invalid " + op.bodySchema + " (API " + m_version + "): " + joined(problems));
        return false;
    }
    return true;
}

bool CloudDirectorService::checkVersion(Call& call) {
    // `m_version` is set even when the check fails, so it always reflects the current request's
    // Accept header.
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
    // The scheme is matched case-insensitively and must be followed by at least one character. The
    // rest must be a token that login has added to `m_env.tokens`.
    if (auth.size() > scheme.size() && equalsIgnoreCase(auth.substr(0, scheme.size()), scheme) &&
        m_env.tokens.count(auth.substr(scheme.size())) > 0) {
        return true;
    }
    vcdError(call, 401, "UNAUTHORIZED", "Unauthorized: the request carries no valid session token");
    return false;
}

// Expects Basic credentials of the form "user@System:password". A missing or non-Basic header
// leaves the credentials empty, which finds no colon and gets 401.
void CloudDirectorService::login(Call& call) {
    const std::string auth = call.req.get_header_value("Authorization");
    const std::string scheme = "basic ";
    std::string credentials;
    if (auth.size() > scheme.size() && equalsIgnoreCase(auth.substr(0, scheme.size()), scheme)) {
        credentials = base64Decode(auth.substr(scheme.size()));
    }
    auto colon = credentials.find(':');
    std::string principal = credentials.substr(0, colon);
    // Splitting at the last '@' lets the user part itself contain '@'.
    auto at = principal.rfind('@');
    // The colon test comes first, so `colon + 1` is evaluated only after a colon has been found.
    bool ok = colon != std::string::npos && at != std::string::npos &&
              equalsIgnoreCase(principal.substr(0, at), m_env.user) &&
              equalsIgnoreCase(principal.substr(at + 1), "System") &&
              constantTimeEquals(credentials.substr(colon + 1), m_env.password);
    if (!ok) {
        vcdError(call, 401, "UNAUTHORIZED", "Invalid credentials");
        return;
    }
    // The token goes into the environment's shared set, which is the same set `checkToken`
    // searches.
    const std::string token = randomHex(32);
    m_env.tokens.insert(token);
    Json system;
    // The org id comes from the org named "System" in the environment data; if several match, the
    // last one wins.
    for (const auto& org : m_env.data["orgs"]) {
        if (org["name"] == "System") system = org;
    }
    // Except for the org, every id is a fresh UUID on each login, so two sessions never share a
    // session id.
    Json session{
        {"id", "urn:vcloud:session:" + nextUuid()},
        {"site", Json{{"name", m_env.name}, {"id", "urn:vcloud:site:" + nextUuid()}}},
        {"user", Json{{"name", m_env.user}, {"id", "urn:vcloud:user:" + nextUuid()}}},
        {"org", Json{{"name", "System"}, {"id", system.value("id", "")}}},
        {"location", "urn:vcloud:location:" + nextUuid()},
        {"roles", Json::array({"System Administrator"})},
        {"roleRefs", Json::array({Json{{"name", "System Administrator"}, {"id", "urn:vcloud:role:" + nextUuid()}}})},
        {"sessionIdleTimeoutMinutes", 30}};
    // The token is returned only in this header; the session body does not contain it.
    call.res.set_header("X-VMWARE-VCLOUD-ACCESS-TOKEN", token);
    call.res.set_header("X-VMWARE-VCLOUD-TOKEN-TYPE", "Bearer");
    reply(call, 200, session, "application/json;version=" + m_version);
}

}  // namespace gw::sim

namespace gw::sim {

void vcdError(Call& call, int status, const std::string& minor, const std::string& message) {
    // Each message is prefixed with a fresh UUID in brackets, e.g. "[ <uuid> ] Invalid
    // credentials".
    reply(call, status,
          Json{{"minorErrorCode", minor}, {"message", "[ " + nextUuid() + " ] " + message}, {"stackTrace", nullptr}});
}

void badRequest(Call& call, const std::string& message, const std::string& minor) {
    vcdError(call, 400, minor, message);
}

void forbidden(Call& call, const std::string& id) {
    vcdError(call, 403, "ACCESS_TO_RESOURCE_IS_FORBIDDEN",
             "Either you need some or all of the following rights [ORG_VDC_GATEWAY_VIEW] to perform operations [" +
                 call.req.method + "] for " + id + " or the target entity is invalid.");
}

namespace {

// "application/json" or "application/<something>+json", parameters (";charset=...") allowed.
bool isJsonMediaType(const std::string& contentType) {
    // Parameters are cut off at ';', the rest is lowercased and trailing blanks are removed.
    // "Application/Vnd.x+JSON ; charset=utf-8" becomes "application/vnd.x+json", which is
    // accepted. Leading blanks are not removed.
    std::string type = toLower(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    const std::string prefix = "application/";
    if (type.rfind(prefix, 0) != 0) return false;
    const std::string subtype = type.substr(prefix.size());
    // Requiring more than 5 characters rejects a bare "+json" subtype.
    return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

}  // namespace

// The media type is checked before parsing, so a bad Content-Type gets 415 even when the body is
// valid JSON.
std::optional<Json> jsonBody(Call& call) {
    const std::string type = call.req.get_header_value("Content-Type");
    if (!isJsonMediaType(type)) {
        vcdError(call, 415, "UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json, not \"" + type + "\"");
        return std::nullopt;
    }
    // Parsing does not throw. Invalid text comes back discarded, and arrays or scalars are
    // rejected next as non-objects.
    Json body = Json::parse(call.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        badRequest(call, "The request body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

Json* findById(Json& array, const std::string& id) {
    for (auto& item : array) {
        // Items without an "id" compare as null, so they never match a string id. The first match
        // wins.
        if (item.value("id", Json()) == id) return &item;
    }
    return nullptr;
}

// An absent parameter returns `fallback` without checking it. Only plain digits are accepted, so
// "+5" and "-1" fail. At most 9 digits keeps `stoi` within int, and "0" is rejected.
std::optional<int> positiveParam(const httplib::Request& req, const std::string& name, int fallback) {
    if (!req.has_param(name)) return fallback;
    const std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int n = std::stoi(v);
    if (n < 1) return std::nullopt;
    return n;
}

// Every parameter except page and pageSize is percent-encoded again in the order `req.params`
// yields them. The new page and pageSize are appended last.
std::string pageUrl(const std::string& base, const httplib::Request& req, int page, int pageSize) {
    std::string query;
    for (const auto& [key, value] : req.params) {
        if (key == "page" || key == "pageSize") continue;
        query += percentEncode(key) + "=" + percentEncode(value) + "&";
    }
    query += "page=" + std::to_string(page) + "&pageSize=" + std::to_string(pageSize);
    return base + req.path + "?" + query;
}

PageSlice pageSlice(std::int64_t total, std::int64_t page, std::int64_t pageSize) {
    PageSlice slice;
    // Ceiling division, e.g. total 51 with pageSize 25 gives 3 pages. Page 3 then gives first 50
    // and end 51. `pageSize` must be positive, which the caller ensures.
    slice.pageCount = total / pageSize + (total % pageSize != 0 ? 1 : 0);
    // A page past the last one, including page 1 of an empty list, returns the slice with only
    // `pageCount` filled in.
    if (page > slice.pageCount) return slice;
    slice.first = (page - 1) * pageSize;
    slice.end = std::min(total, slice.first + pageSize);
    return slice;
}

void setPageLinks(Call& call, const std::vector<std::pair<std::string, std::string>>& relationTargets,
                  const CollectionLinks& links, const std::string& type) {
    // Targets in the order first named, each with every relation it serves.
    std::vector<std::pair<std::string, std::string>> merged;
    // Relations that share a URL are merged. On page 1 of 1, firstPage and lastPage point to the
    // same URL and become rel="firstPage lastPage".
    for (const auto& relationTarget : relationTargets) {
        const std::string& target = relationTarget.second;
        auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.first == target; });
        if (same != merged.end()) {
            same->second += " " + relationTarget.first;
        } else {
            merged.emplace_back(target, relationTarget.first);
        }
    }
    std::string field;
    for (const auto& [target, relations] : merged) {
        if (!field.empty()) field += ", ";
        field += "<" + target + ">;rel=\"" + relations + "\";type=\"" + type + "\"";
    }
    if (!field.empty()) call.res.set_header("Link", field);
    if (!links.add.empty()) call.res.set_header("Link", "<" + links.add + ">;rel=add;type=\"application/json\"");
    if (!links.up.empty()) call.res.set_header("Link", "<" + links.up + ">;rel=\"up\";type=\"application/json\"");
}

// Starts at 25, replaced by the operation's published integer default, then by a numeric pageSize
// parameter, and finally capped at the settings. A request for 200 with a cap of 128 gives 128.
int CloudDirectorService::requestedPageSize(Call& call) const {
    int size = 25;
    if (m_operation) {
        if (auto p = m_operation->query.find("pageSize");
            p != m_operation->query.end() && p->second.defaultValue.is_number_integer()) {
            size = p->second.defaultValue.get<int>();
        }
    }
    // The published bounds were checked before: a value here is a number within them.
    if (call.req.has_param("pageSize")) {
        const std::string v = call.req.get_param_value("pageSize");
        if (!v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos) size = std::stoi(v);
    }
    return std::min(size, m_sim.settings.pageSize);
}

void CloudDirectorService::answerPage(Call& call, const Json& items, const CollectionLinks& links) {
    // An absent page means 1; a non-positive or non-numeric page is answered with 400.
    auto page = positiveParam(call.req, "page", 1);
    if (!page) {
        badRequest(call, "page must be a positive integer");
        return;
    }
    const int pageSize = requestedPageSize(call);
    const auto total = static_cast<std::int64_t>(items.size());
    // A page size of 0 (published as allowed) counts without listing.
    const PageSlice slice = pageSize > 0 ? pageSlice(total, *page, pageSize) : PageSlice{};
    Json values = Json::array();
    for (std::int64_t i = slice.first; i < slice.end; ++i) values.push_back(items[static_cast<std::size_t>(i)]);
    const auto pageCount = static_cast<int>(slice.pageCount);
    std::vector<std::pair<std::string, std::string>> relations;
    auto link = [&](int target, const char* rel) {
        // Every link carries the effective page size, so following it keeps the size the server
        // applied.
        relations.emplace_back(rel, pageUrl(m_env.baseUrl, call.req, target, pageSize));
    };
    if (pageCount > 0) {
        link(1, "firstPage");
        // A page past the last one gets only the first and last links: both the previous and next
        // tests fail, and its values are empty.
        if (*page > 1 && *page <= pageCount) link(*page - 1, "previousPage");
        link(pageCount, "lastPage");
        if (*page < pageCount) link(*page + 1, "nextPage");
    }
    setPageLinks(call, relations, links);
    reply(call, 200,
          Json{{"resultTotal", total},
               {"pageCount", pageCount},
               {"page", *page},
               {"pageSize", pageSize},
               {"associations", nullptr},
               {"values", values}},
          "application/json;version=" + m_version);
}

// Items after the cursor position are returned, and there are no page totals.
void CloudDirectorService::answerCursorPage(Call& call, const Json& items, const CollectionLinks& links) {
    const auto pageSize = static_cast<std::size_t>(requestedPageSize(call));
    // The cursor names the last item of the page before (hexadecimal text of its id).
    std::size_t first = 0;
    if (call.req.has_param("cursor")) {
        const std::string cursor = call.req.get_param_value("cursor");
        // Only lowercase hex with an even length is well formed. Each pair is decoded into one
        // byte of the id, e.g. "6162" gives "ab".
        const bool wellFormed = !cursor.empty() && cursor.size() % 2 == 0 &&
                                cursor.find_first_not_of("0123456789abcdef") == std::string::npos;
        std::string id;
        for (std::size_t i = 0; wellFormed && i < cursor.size(); i += 2) {
            id += static_cast<char>(std::stoi(cursor.substr(i, 2), nullptr, 16));
        }
        auto after = std::find_if(items.begin(), items.end(),
                                  [&](const Json& item) { return wellFormed && item.value("id", Json()) == id; });
        if (after == items.end()) {
            badRequest(call, "Invalid cursor \"" + cursor + "\"", "INVALID_CURSOR");
            return;
        }
        // The page starts right after the item the cursor names.
        first = static_cast<std::size_t>(after - items.begin()) + 1;
    }
    Json values = Json::array();
    for (std::size_t i = first; i < items.size() && i < first + pageSize; ++i) values.push_back(items[i]);
    std::vector<std::pair<std::string, std::string>> relations;
    // A next link is made only when items remain beyond this page; the last value's id,
    // hex-encoded, becomes the next cursor. A page size of 0 never gets a next link.
    if (pageSize > 0 && first + pageSize < items.size()) {
        std::string cursor;
        for (unsigned char c : text(values.back(), "id")) {
            cursor += "0123456789abcdef"[c >> 4];
            cursor += "0123456789abcdef"[c & 0xF];
        }
        std::string query;
        for (const auto& [key, value] : call.req.params) {
            // The old cursor and paging parameters are dropped, so only the new cursor and
            // pageSize appear in the link.
            if (key == "cursor" || key == "page" || key == "pageSize") continue;
            query += percentEncode(key) + "=" + percentEncode(value) + "&";
        }
        relations.emplace_back("nextPage", m_env.baseUrl + call.req.path + "?" + query + "cursor=" + cursor +
                                               "&pageSize=" + std::to_string(pageSize));
    }
    setPageLinks(call, relations, links);
    // EdgeNatRules: the rules alone, no page totals.
    reply(call, 200, Json{{"values", values}}, "application/json;version=" + m_version);
}

void CloudDirectorService::answerCollection(Call& call, const Json& items, const SpecialProperty& special,
                                            const CollectionLinks& links) {
    // An absent filter is parsed from an empty string. A parse failure is answered with 400
    // INVALID_FILTER.
    auto filter = parseFilter(call.req.has_param("filter") ? call.req.get_param_value("filter") : "");
    if (!filter) {
        badRequest(call, filter.error().message(), "INVALID_FILTER");
        return;
    }
    Json selected = Json::array();
    for (const auto& item : items) {
        // Filtering happens before paging, so `resultTotal` and `pageCount` count only the
        // matching items.
        if (matches(*filter, item, special)) selected.push_back(item);
    }
    answerPage(call, selected, links);
}

void CloudDirectorService::answerTask(Call& call, const std::string& operation, const Json& owner,
                                      std::function<std::optional<std::string>()> apply, const std::string& edge) {
    // The simulator runs the task. `call.failTask` is passed along with it, and the reply itself
    // only carries 202 and a Location header pointing to /api/task/<uuid>.
    const std::string uuid = m_sim.startTask(m_env, operation, owner, std::move(apply), call.failTask, edge);
    call.res.set_header("Location", m_env.baseUrl + "/api/task/" + uuid);
    call.res.status = 202;
}

// Linear scan that returns a pointer into the environment data, or null when there is no match.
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

// An edge counts as NSX-T only when the member at gatewayBacking.gatewayType is a string equal to
// "NSXT_BACKED"; a missing or non-string value gives false.
bool CloudDirectorService::isNsxtEdge(const Json& edge) const {
    const Json* type = memberAt(edge, "gatewayBacking.gatewayType");
    return type && type->is_string() && type->get<std::string>() == "NSXT_BACKED";
}

}  // namespace gw::sim
