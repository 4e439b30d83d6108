/*
 * Carries every HTTPS exchange of a Cloud Director session. It builds requests with the API
 * version and bearer token, bounds how many requests run at once, reuses connections, logs in,
 * retries writes refused as busy, and lists organisations and VDCs. Each request goes through
 * exchange and then onConnection, which holds a slot of the shared Bound and uses an idle or new
 * https::Client. send and sendWrite turn non-2xx answers into errors that name the method, the URL
 * without its query and the service's message. Requests carry a token only after login succeeds;
 * share() copies the base URL, options, version and token into a session that shares the bound but
 * keeps its own connections.
 */
#include "vcdapi/session.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "common/wiping.h"
#include "vcdapi/answers.h"

namespace gw::vcdapi {
namespace {

using detail::integerMember;
using detail::member;
using detail::serviceMessage;
using json::Json;
using Clock = std::chrono::steady_clock;

// login reads the access token from this response header.
const char* const kTokenHeader = "X-VMWARE-VCLOUD-ACCESS-TOKEN";

// Overwrites a text that held credentials before its memory is given back.
void wipe(std::string& s) {
    // The bytes are overwritten first, so clearing the string does not leave the credential in
    // memory.
    WipeBytes(s.data(), s.size());
    s.clear();
}

std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of 3 input bytes gives 4 output characters: 5 bytes give 8.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of 3 bytes forms a 24-bit value that is split into four 6-bit indices of the
    // alphabet.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // A tail of one byte gives two characters plus "=="; a tail of two bytes gives three
    // characters plus "=".
    if (i < in.size()) {
        const bool two = i + 1 < in.size();
        const unsigned n =
            (static_cast<unsigned char>(in[i]) << 16) | (two ? static_cast<unsigned char>(in[i + 1]) << 8 : 0U);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += two ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const std::string_view kOrgURNPrefix = "urn:vcloud:org:";

// What follows the last "/" or ":" of an href or URN: the object's UUID.
std::string lastSegment(std::string_view ref) {
    while (ref.ends_with('/')) ref.remove_suffix(1);
    // "urn:vcloud:org:abc" gives "abc", and so does ".../org/abc/", because trailing slashes are
    // removed first.
    const std::size_t cut = ref.find_last_of("/:");
    return std::string(cut == std::string_view::npos ? ref : ref.substr(cut + 1));
}

// Cloud Director's refusal of a write to an entity that another task is changing:
// 400 with minorErrorCode BUSY_ENTITY. Nothing was done, so the write may be sent again.
bool isBusyAnswer(const https::Response& response) {
    // Only a 400 answer's body is parsed; any other status is never treated as busy.
    if (response.status != 400) return false;
    auto doc = Json::parse(response.body);
    return doc && doc->isObject() && member(*doc, "minorErrorCode") == "BUSY_ENTITY";
}

Error statusError(std::string_view method, const Url& url, const https::Response& response) {
    const std::string message = serviceMessage(response.body);
    // Gives, for example, "GET <url without query>: status 404: <message>". The ": " is added only
    // when the service sent a message.
    return Error(Sprintf("%s %s: status %d%s%s", method, url.withoutQuery(), response.status,
                         message.empty() ? "" : ": ", message),
                 Errc::HttpStatus, response.status);
}

}  // namespace

Error requestError(std::string_view method, const Url& url, const Error& cause) {
    // Keeps the cause's code and status and adds the method and the URL without its query in front
    // of its message.
    return Error(Sprintf("%s %s: %s", method, url.withoutQuery(), cause.message()), cause.code(), cause.status());
}

// ---- sharing between threads -------------------------------------------------------------

// A counting bound of the requests under way, shared by a session and the sessions made by
// its share().
class Session::Bound {
public:
    // A limit below 1 becomes 1, so acquire can always succeed once a slot is released.
    explicit Bound(int limit) : m_free(std::max(limit, 1)) {}
    void acquire() {
        std::unique_lock lock(m_mutex);
        // Waits until a slot is free; release wakes one waiter after unlocking.
        m_changed.wait(lock, [this] { return m_free > 0; });
        --m_free;
    }
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            ++m_free;
        }
        m_changed.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_free;
};

// The session's connections: one HTTPS client per request under way, kept for the next
// request when it ends, so that every connection stays open.
class Session::Connections {
public:
    explicit Connections(https::Options options) : m_options(std::move(options)) {}
    // Reuses the most recently returned client, or creates one when none is idle, so the number of
    // clients grows to the largest number of requests running at once.
    std::unique_ptr<https::Client> take() {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                auto client = std::move(m_idle.back());
                m_idle.pop_back();
                return client;
            }
        }
        return std::make_unique<https::Client>(m_options);
    }
    void giveBack(std::unique_ptr<https::Client> client) {
        const std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(client));
    }

private:
    https::Options m_options;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<https::Client>> m_idle;
};

// A single body may not exceed maxCollectionBytes, because maxBodyBytes is capped at that value.
Session::Session(Url base, SessionOptions options)
    : m_base(std::move(base)),
      m_options(std::move(options)),
      m_bound(std::make_shared<Bound>(m_options.maxConcurrentRequests)),
      m_connections(std::make_unique<Connections>(
          https::Options{m_options.caFile, m_options.requestTimeout,
                         std::min(https::Options{}.maxBodyBytes, m_options.maxCollectionBytes)})) {}

Session::~Session() = default;

void Session::setAPIVersion(std::string version) {
    const std::lock_guard lock(m_versionMutex);
    m_version = std::move(version);
}

std::string Session::apiVersion() const {
    const std::lock_guard lock(m_versionMutex);
    return m_version;
}

std::unique_ptr<Session> Session::share() const {
    // Built directly rather than through create, since m_options was already normalised. The new
    // session gets its own Connections, and its Bound is then replaced by the shared one.
    std::unique_ptr<Session> shared(new Session(m_base, m_options));
    shared->m_bound = m_bound;
    // The version is read under its mutex because another thread may set it at the same time.
    shared->m_version = apiVersion();
    shared->m_token = m_token;
    return shared;
}

Result<https::Response> Session::onConnection(const https::Request& request) {
    // The slot is taken before a client is chosen. The client is returned to the idle list before
    // the slot is released.
    m_bound->acquire();
    std::unique_ptr<https::Client> client = m_connections->take();
    auto response = client->exchange(request);
    m_connections->giveBack(std::move(client));
    m_bound->release();
    return response;
}

Result<std::unique_ptr<Session>> Session::create(const std::string& baseUrl, SessionOptions options) {
    auto url = Url::parse(baseUrl);
    if (!url) return url.error();
    // Any query on the base URL is dropped; paths and queries are added per request.
    url->query.clear();
    // Values that are zero or negative are raised to usable minimums: pageSize 0 becomes 1, and
    // busyRetryFirstWait is held within [1 ms, busyRetryMaxWait].
    options.pageSize = std::max(options.pageSize, 1);
    options.maxPages = std::max(options.maxPages, 1);
    options.maxCollectionBytes = std::max<std::size_t>(options.maxCollectionBytes, 1);
    options.firstPoll = std::max(options.firstPoll, std::chrono::milliseconds(1));
    options.maxPoll = std::max(options.maxPoll, options.firstPoll);
    options.busyRetryAttempts = std::max(options.busyRetryAttempts, 1);
    options.busyRetryMaxWait = std::max(options.busyRetryMaxWait, std::chrono::milliseconds(1));
    options.busyRetryFirstWait =
        std::clamp(options.busyRetryFirstWait, std::chrono::milliseconds(1), options.busyRetryMaxWait);
    // When the caller supplies no clock, the steady clock and a real thread sleep are used.
    if (!options.clock.now) options.clock.now = [] { return Clock::now(); };
    if (!options.clock.sleep) options.clock.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return std::unique_ptr<Session>(new Session(std::move(url).value(), std::move(options)));
}

Result<https::Response> Session::send(std::string_view method, const Url& url, const std::string* body) {
    auto response = exchange(method, url, body);
    if (!response) return response.error();
    // A transport failure is returned as it is; a non-2xx status becomes a statusError.
    if (response->status < 200 || response->status > 299) return statusError(method, url, *response);
    return response;
}

Result<https::Response> Session::sendWrite(std::string_view method, const Url& url, const std::string& body) {
    // The attempt count includes the first send: with 3, there are at most 3 sends and 2 sleeps.
    const int attempts = m_options.busyRetryAttempts;
    auto wait = m_options.busyRetryFirstWait;
    for (int attempt = 1;; ++attempt) {
        // A failed exchange is not sent again: the write may have been carried out.
        auto response = exchange(method, url, &body);
        if (!response) return response.error();
        if (response->status >= 200 && response->status <= 299) return response;
        // Only a 400 answer with BUSY_ENTITY is retried; every other status fails at once.
        if (!isBusyAnswer(*response)) return statusError(method, url, *response);
        if (attempt >= attempts) {
            const Error refused = statusError(method, url, *response);
            // With a single attempt allowed, the plain refusal is returned without the "still
            // busy" note.
            if (attempts == 1) return refused;
            return Error(Sprintf("%s (still busy after %d attempts)", refused.message(), attempts), refused.code(),
                         refused.status());
        }
        if (m_options.onBusyRetry) {
            const std::string message = serviceMessage(response->body);
            // The callback receives the attempt number, the total, the wait to come and the
            // service's message before the sleep.
            m_options.onBusyRetry(BusyRetry{method, url, attempt, attempts, wait, message});
        }
        m_options.clock.sleep(wait);
        // The wait doubles up to the cap: a first wait of 1000 with a maximum of 5000 gives 1000,
        // 2000, 4000, then 5000.
        wait = std::min(wait * 2, m_options.busyRetryMaxWait);
    }
}

Result<https::Response> Session::exchange(std::string_view method, const Url& url, const std::string* body) {
    https::Request request;
    request.method = std::string(method);
    request.url = url.str();
    // Every request asks for JSON in the session's current API version.
    request.headers.add("Accept", "application/json;version=" + apiVersion());
    // No Authorization header is sent until login has stored a token.
    if (!m_token.empty()) {
        std::string auth = "Bearer ";
        auth += m_token.reveal();
        request.headers.add("Authorization", auth);
        // The local text that held the bearer token is wiped once it has been passed to the header
        // list.
        wipe(auth);
    }
    if (body != nullptr) {
        request.headers.add("Content-Type", "application/json");
        request.body = *body;
    }
    return onConnection(request);
}

Status Session::login(const std::string& user, const Secret& password, const std::string& org, std::string_view path) {
    // Basic credentials are split at the first colon, so a colon in the user name would move part
    // of it into the password.
    if (user.find(':') != std::string::npos) return Error("a Cloud Director user name cannot contain \":\"");
    auto url = cloudApiUrl(path);
    if (!url) return url.error();
    // The credentials have the form "user@org:password" and are base64-encoded into a Basic
    // header.
    std::string credentials = user + "@" + org + ":";
    credentials += password.reveal();
    std::string auth = "Basic " + base64(credentials);
    wipe(credentials);

    // The request is built here rather than through exchange, so it carries Basic credentials
    // instead of a bearer token.
    https::Request request;
    request.method = "POST";
    request.url = url->str();
    request.headers.add("Accept", "application/json;version=" + apiVersion());
    request.headers.add("Authorization", auth);
    wipe(auth);
    auto response = onConnection(request);
    if (!response) return response.error();
    if (response->status < 200 || response->status > 299) {
        const std::string message = serviceMessage(response->body);
        return Error(Sprintf("login to %s as %s@%s refused: status %d%s%s", m_base.origin(), user, org,
                             response->status, message.empty() ? "" : ": ", message),
                     Errc::HttpStatus, response->status);
    }
    auto token = response->headers.first(kTokenHeader);
    // A missing or empty token header counts as a failed login, even when the status was 2xx.
    if (!token || token->empty()) {
        return Error(Sprintf("login to %s: the answer carries no %s header", m_base.origin(), kTokenHeader),
                     Errc::Decode, response->status);
    }
    // The token is stored as a Secret; exchange sends it as a Bearer token from then on.
    m_token = Secret(std::move(*token));
    return {};
}

Result<Url> Session::cloudApiUrl(std::string_view path) const {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    Url url = m_base;
    url.path = "/cloudapi/" + std::string(path);
    url.query.clear();
    return url;
}

Result<std::string> Session::getBody(const Url& url) {
    auto response = send("GET", url, nullptr);
    if (!response) return response.error();
    return std::move(response->body);
}

Result<std::vector<model::OrgReference>> Session::listOrgs() {
    Url url = m_base;
    // "org" is added after the base path with exactly one slash: "/api" and "/api/" both give
    // "/api/org".
    url.path = (url.path.ends_with('/') ? url.path : url.path + "/") + "org";
    auto body = getBody(url);
    if (!body) return body.error();
    auto doc = Json::parse(*body);
    if (!doc) return requestError("GET", url, doc.error());
    std::vector<model::OrgReference> orgs;
    const Json* list = doc->find("org");
    // A missing or null "org" member gives an empty list, not an error.
    if (list == nullptr || list->isNull()) return orgs;
    if (!list->isArray()) return requestError("GET", url, Error("\"org\" is not a list", Errc::Decode));
    for (const Json& org : list->arrayValue()) {
        orgs.push_back({member(org, "name"), member(org, "id"), member(org, "href"), member(org, "type")});
    }
    return orgs;
}

Result<model::OrgReference> Session::getOrgByName(const std::string& name) {
    auto orgs = listOrgs();
    if (!orgs) return orgs.error();
    const auto it = std::find_if(orgs->begin(), orgs->end(), [&](const auto& o) { return o.Name == name; });
    if (it == orgs->end()) return Error(Sprintf("organization %q not found in %s", name, m_base.origin()));
    // The href may be relative to the base URL. It must stay on the base URL's origin before it is
    // fetched.
    auto url = m_base.resolve(it->HREF);
    if (!url) return url.error();
    if (!url->sameOrigin(m_base)) return Error(Sprintf("organization %q lies outside %s", name, m_base.origin()));
    auto body = getBody(*url);
    if (!body) return body.error();
    auto doc = Json::parse(*body);
    if (!doc) return requestError("GET", *url, doc.error());
    model::OrgReference org = *it;
    // Non-empty id and href from the organisation's own answer replace those from the list.
    if (const std::string id = member(*doc, "id"); !id.empty()) org.ID = id;
    if (const std::string href = member(*doc, "href"); !href.empty()) org.HREF = href;
    // An answer whose name differs from the one asked for is rejected as a decode error.
    if (member(*doc, "name") != name) {
        return requestError("GET", *url, Error(Sprintf("the answer is not organization %q", name), Errc::Decode));
    }
    return org;
}

Result<std::vector<model::VDCRecord>> Session::queryVDCs(const model::OrgReference& org) {
    Url url = m_base;
    url.path = (url.path.ends_with('/') ? url.path : url.path + "/") + "query";
    const Query query{
        {"type", "adminOrgVdc"}, {"format", "records"}, {"filter", "org==" + escapeFilterValue(org.HREF)}};
    // Values are read from "record" and the page count is worked out from "total".
    auto records = collectPages(url, query, PageShape{"record", "total"});
    if (!records) return records.error();
    // Only the organisation's own VDCs: a record that names another organisation, or none,
    // is left out, whatever the filter let through.
    const std::string orgUUID = lastSegment(org.ID.starts_with(kOrgURNPrefix) ? org.ID : org.HREF);
    const auto ofThisOrg = [&](const Json& record) {
        const std::string orgHref = member(record, "org");
        const std::string orgName = member(record, "orgName");
        if (orgHref.empty() && orgName.empty()) return false;
        // A record must name at least the organisation's href or its name. A given href must end
        // in orgUUID, and a given name must equal org.Name.
        if (!orgHref.empty() && (orgUUID.empty() || lastSegment(orgHref) != orgUUID)) return false;
        return orgName.empty() || orgName == org.Name;
    };
    std::vector<model::VDCRecord> vdcs;
    vdcs.reserve(records->size());
    for (const Json& record : *records) {
        if (!ofThisOrg(record)) continue;
        model::VDCRecord vdc{member(record, "name"), member(record, "id"), member(record, "href"),
                             member(record, "orgName")};
        // When a record has no ID, one is built from the last segment of its href: ".../vdc/abc"
        // gives "urn:vcloud:vdc:abc".
        if (vdc.ID.empty() && !vdc.HREF.empty()) vdc.ID = "urn:vcloud:vdc:" + vdc.HREF.substr(vdc.HREF.rfind('/') + 1);
        vdcs.push_back(std::move(vdc));
    }
    return vdcs;
}

}  // namespace gw::vcdapi
