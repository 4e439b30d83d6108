#include "vcdapi/session.h"

#include <string.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <set>
#include <thread>

namespace gw::vcdapi {
namespace {

using json::Json;
using Clock = std::chrono::steady_clock;

const char* const kTokenHeader = "X-VMWARE-VCLOUD-ACCESS-TOKEN";

// Overwrites a text that held credentials before its memory is given back.
void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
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

std::string textOf(const Json* j) { return j != nullptr && j->isString() ? j->stringValue() : std::string(); }

std::string member(const Json& object, std::string_view key) { return textOf(object.find(key)); }

const std::string_view kOrgURNPrefix = "urn:vcloud:org:";

// What follows the last "/" or ":" of an href or URN: the object's UUID.
std::string lastSegment(std::string_view ref) {
    while (ref.ends_with('/')) ref.remove_suffix(1);
    const std::size_t cut = ref.find_last_of("/:");
    return std::string(cut == std::string_view::npos ? ref : ref.substr(cut + 1));
}

// A non-negative integer member; nullopt when absent or not an integer of 64 bits.
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json* j = object.find(key);
    if (j == nullptr || !j->isNumber()) return std::nullopt;
    std::int64_t v = 0;
    const std::string& text = j->numberText();
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

// The service's own message of an error answer. CloudAPI publishes its errors as
// {"minorErrorCode", "message", "stackTrace"} (the /api answers alike, some with a
// majorErrorCode besides): the message, else the minor code. The stack trace is never taken:
// it is the server's inside, many lines long.
std::string serviceMessage(const std::string& body) {
    auto doc = Json::parse(body);
    if (!doc || !doc->isObject()) return {};
    std::string message = member(*doc, "message");
    if (message.empty()) message = member(*doc, "minorErrorCode");
    return message;
}

// The number of pages that `total` items fill at `size` a page, for any total up to the
// largest 64-bit integer.
std::int64_t pageCountOf(std::int64_t total, std::int64_t size) { return total / size + (total % size != 0 ? 1 : 0); }

// The value of the last member `key` of an object, for moving out of it.
Json* mutableMember(Json& object, std::string_view key) {
    Json* found = nullptr;
    for (auto& [name, value] : object.objectValue()) {
        if (name == key) found = &value;
    }
    return found;
}

// Cloud Director's refusal of a write to an entity that another task is changing:
// 400 with minorErrorCode BUSY_ENTITY. Nothing was done, so the write may be sent again.
bool isBusyAnswer(const https::Response& response) {
    if (response.status != 400) return false;
    auto doc = Json::parse(response.body);
    return doc && doc->isObject() && member(*doc, "minorErrorCode") == "BUSY_ENTITY";
}

Error statusError(std::string_view method, const Url& url, const https::Response& response) {
    const std::string message = serviceMessage(response.body);
    return Error(Sprintf("%s %s: status %d%s%s", method, url.withoutQuery(), response.status,
                         message.empty() ? "" : ": ", message),
                 Errc::HttpStatus, response.status);
}

// A failed task poll that may be made again: the answer did not come (connection, time
// limit) or the service could not give it right now.
bool pollMayBeRepeated(const Error& error) {
    switch (error.code()) {
        case Errc::Timeout:
        case Errc::Connection:
            return true;
        case Errc::HttpStatus:
            return error.status() >= 500 || error.status() == 408 || error.status() == 429;
        default:
            return false;
    }
}

std::string withQuery(const Url& url, const Query& extra) {
    std::string query = url.query;
    const std::string more = encodeQuery(extra);
    if (!query.empty() && !more.empty()) query += '&';
    return query + more;
}

std::string seconds(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return Sprintf("%d s", d.count() / 1000);
    return Sprintf("%d ms", d.count());
}

std::string taskName(const Task& task, const TaskState& state) {
    const std::string id = state.id.empty() ? task.href.withoutQuery() : state.id;
    return state.operation.empty() ? id : Sprintf("%s (%s)", id, state.operation);
}

}  // namespace

Error requestError(std::string_view method, const Url& url, const Error& cause) {
    return Error(Sprintf("%s %s: %s", method, url.withoutQuery(), cause.message()), cause.code(), cause.status());
}

// ---- sharing between threads -------------------------------------------------------------

// A counting bound of the requests under way, shared by a session and the sessions made by
// its share().
class Session::Bound {
public:
    explicit Bound(int limit) : m_free(std::max(limit, 1)) {}
    void acquire() {
        std::unique_lock lock(m_mutex);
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
    std::unique_ptr<Session> shared(new Session(m_base, m_options));
    shared->m_bound = m_bound;
    shared->m_version = apiVersion();
    shared->m_token = m_token;
    return shared;
}

Result<https::Response> Session::onConnection(const https::Request& request) {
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
    url->query.clear();
    options.pageSize = std::max(options.pageSize, 1);
    options.maxPages = std::max(options.maxPages, 1);
    options.maxCollectionBytes = std::max<std::size_t>(options.maxCollectionBytes, 1);
    options.firstPoll = std::max(options.firstPoll, std::chrono::milliseconds(1));
    options.maxPoll = std::max(options.maxPoll, options.firstPoll);
    options.busyRetryAttempts = std::max(options.busyRetryAttempts, 1);
    options.busyRetryMaxWait = std::max(options.busyRetryMaxWait, std::chrono::milliseconds(1));
    options.busyRetryFirstWait =
        std::clamp(options.busyRetryFirstWait, std::chrono::milliseconds(1), options.busyRetryMaxWait);
    if (!options.clock.now) options.clock.now = [] { return Clock::now(); };
    if (!options.clock.sleep) options.clock.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return std::unique_ptr<Session>(new Session(std::move(url).value(), std::move(options)));
}

Result<https::Response> Session::send(std::string_view method, const Url& url, const std::string* body) {
    auto response = exchange(method, url, body);
    if (!response) return response.error();
    if (response->status < 200 || response->status > 299) return statusError(method, url, *response);
    return response;
}

Result<https::Response> Session::sendWrite(std::string_view method, const Url& url, const std::string& body) {
    const int attempts = m_options.busyRetryAttempts;
    auto wait = m_options.busyRetryFirstWait;
    for (int attempt = 1;; ++attempt) {
        // A failed exchange is not sent again: the write may have been carried out.
        auto response = exchange(method, url, &body);
        if (!response) return response.error();
        if (response->status >= 200 && response->status <= 299) return response;
        if (!isBusyAnswer(*response)) return statusError(method, url, *response);
        if (attempt >= attempts) {
            const Error refused = statusError(method, url, *response);
            if (attempts == 1) return refused;
            return Error(Sprintf("%s (still busy after %d attempts)", refused.message(), attempts), refused.code(),
                         refused.status());
        }
        if (m_options.onBusyRetry) {
            const std::string message = serviceMessage(response->body);
            m_options.onBusyRetry(BusyRetry{method, url, attempt, attempts, wait, message});
        }
        m_options.clock.sleep(wait);
        wait = std::min(wait * 2, m_options.busyRetryMaxWait);
    }
}

Result<https::Response> Session::exchange(std::string_view method, const Url& url, const std::string* body) {
    https::Request request;
    request.method = std::string(method);
    request.url = url.str();
    request.headers.add("Accept", "application/json;version=" + apiVersion());
    if (!m_token.empty()) {
        std::string auth = "Bearer ";
        auth += m_token.reveal();
        request.headers.add("Authorization", auth);
        wipe(auth);
    }
    if (body != nullptr) {
        request.headers.add("Content-Type", "application/json");
        request.body = *body;
    }
    return onConnection(request);
}

Status Session::login(const std::string& user, const Secret& password, const std::string& org, std::string_view path) {
    if (user.find(':') != std::string::npos) return Error("a Cloud Director user name cannot contain \":\"");
    auto url = cloudApiUrl(path);
    if (!url) return url.error();
    std::string credentials = user + "@" + org + ":";
    credentials += password.reveal();
    std::string auth = "Basic " + base64(credentials);
    wipe(credentials);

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
    if (!token || token->empty()) {
        return Error(Sprintf("login to %s: the answer carries no %s header", m_base.origin(), kTokenHeader),
                     Errc::Decode, response->status);
    }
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
    url.path = (url.path.ends_with('/') ? url.path : url.path + "/") + "org";
    auto body = getBody(url);
    if (!body) return body.error();
    auto doc = Json::parse(*body);
    if (!doc) return requestError("GET", url, doc.error());
    std::vector<model::OrgReference> orgs;
    const Json* list = doc->find("org");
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
    auto url = m_base.resolve(it->HREF);
    if (!url) return url.error();
    if (!url->sameOrigin(m_base)) return Error(Sprintf("organization %q lies outside %s", name, m_base.origin()));
    auto body = getBody(*url);
    if (!body) return body.error();
    auto doc = Json::parse(*body);
    if (!doc) return requestError("GET", *url, doc.error());
    model::OrgReference org = *it;
    if (const std::string id = member(*doc, "id"); !id.empty()) org.ID = id;
    if (const std::string href = member(*doc, "href"); !href.empty()) org.HREF = href;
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
    auto records = collectPages(url, query, PageShape{"record", "total"});
    if (!records) return records.error();
    // Only the organisation's own VDCs: a record that names another organisation, or none,
    // is left out, whatever the filter let through.
    const std::string orgUUID = lastSegment(org.ID.starts_with(kOrgURNPrefix) ? org.ID : org.HREF);
    const auto ofThisOrg = [&](const Json& record) {
        const std::string orgHref = member(record, "org");
        const std::string orgName = member(record, "orgName");
        if (orgHref.empty() && orgName.empty()) return false;
        if (!orgHref.empty() && (orgUUID.empty() || lastSegment(orgHref) != orgUUID)) return false;
        return orgName.empty() || orgName == org.Name;
    };
    std::vector<model::VDCRecord> vdcs;
    vdcs.reserve(records->size());
    for (const Json& record : *records) {
        if (!ofThisOrg(record)) continue;
        model::VDCRecord vdc{member(record, "name"), member(record, "id"), member(record, "href"),
                             member(record, "orgName")};
        if (vdc.ID.empty() && !vdc.HREF.empty()) vdc.ID = "urn:vcloud:vdc:" + vdc.HREF.substr(vdc.HREF.rfind('/') + 1);
        vdcs.push_back(std::move(vdc));
    }
    return vdcs;
}

Result<std::vector<Json>> Session::collectPages(const Url& url, const Query& query, PageShape shape) {
    std::vector<Json> items;
    const Status read = forEachPage(url, query, shape, [&](Json::Array&& values) -> Status {
        if (items.empty()) {
            items = std::move(values);
        } else {
            items.insert(items.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
        }
        return {};
    });
    if (!read) return read.error();
    return items;
}

Status Session::forEachPage(const Url& url, const Query& query, PageShape shape, const PageSink& sink) {
    const int pageSize = shape.pageSize > 0 ? std::min(shape.pageSize, m_options.pageSize) : m_options.pageSize;
    Url current = url;
    Query first = query;
    first.emplace_back("pageSize", std::to_string(pageSize));
    current.query = withQuery(url, first);

    std::size_t bytes = 0;
    std::set<std::string> seen;
    for (int page = 1;; ++page) {
        if (page > m_options.maxPages) {
            return requestError(
                "GET", url, Error(Sprintf("the collection has more than %d pages", m_options.maxPages), Errc::Paging));
        }
        if (!seen.insert(current.str()).second) {
            return requestError("GET", url, Error("the links to further pages go round in a circle", Errc::Paging));
        }
        auto response = send("GET", current, nullptr);
        if (!response) return response.error();
        bytes += response->body.size();
        if (bytes > m_options.maxCollectionBytes) {
            return requestError("GET", url,
                                Error(Sprintf("the collection holds more than %d bytes (at page %d)",
                                              m_options.maxCollectionBytes, page),
                                      Errc::ResponseTooLarge));
        }
        auto doc = Json::parse(response->body);
        response->body = std::string();
        if (!doc) return requestError("GET", current, doc.error());
        if (!doc->isObject()) return requestError("GET", current, Error("the page is not an object", Errc::Decode));
        std::size_t received = 0;
        if (Json* values = mutableMember(*doc, shape.valuesKey); values != nullptr && !values->isNull()) {
            if (!values->isArray()) {
                return requestError("GET", current, Error(Sprintf("%q is not a list", shape.valuesKey), Errc::Decode));
            }
            received = values->arrayValue().size();
            if (auto st = sink(std::move(values->arrayValue())); !st) return st;
        }

        // The next page: the nextPage link of the headers or of the body, else the page count.
        std::vector<std::string> next = linkTargets(response->headers.values("Link"), "nextPage");
        if (const Json* links = doc->find("link"); next.empty() && links != nullptr && links->isArray()) {
            for (const Json& link : links->arrayValue()) {
                if (member(link, "rel") == "nextPage" && !member(link, "href").empty())
                    next.push_back(member(link, "href"));
            }
        }
        if (!next.empty()) {
            auto target = current.resolve(next.front());
            if (!target) return requestError("GET", current, Error(target.error().message(), Errc::Paging));
            if (!target->sameOrigin(m_base)) {
                return requestError(
                    "GET", current,
                    Error(Sprintf("the link to the next page leads away from %s", m_base.origin()), Errc::Paging));
            }
            current = std::move(target).value();
            continue;
        }
        // Without a link, a total counts on: an empty page ends the collection whatever
        // the total claims.
        if (shape.totalKey.empty() || received == 0) break;
        const auto total = integerMember(*doc, shape.totalKey);
        const std::int64_t size = std::min<std::int64_t>(integerMember(*doc, "pageSize").value_or(pageSize), pageSize);
        if (!total || size < 1) break;
        if (page >= pageCountOf(*total, size)) break;
        Query nextQuery = query;
        nextQuery.emplace_back("page", std::to_string(page + 1));
        nextQuery.emplace_back("pageSize", std::to_string(size));
        current = url;
        current.query = withQuery(url, nextQuery);
    }
    return {};
}

Result<Task> Session::taskOf(std::string_view method, const Url& url, const https::Response& response) {
    auto location = response.headers.first("Location");
    if (response.status != 202 || !location || location->empty()) {
        return requestError(method, url,
                            Error(Sprintf("expected 202 and the Location of a task, got status %d%s", response.status,
                                          location ? "" : " without a Location"),
                                  Errc::HttpStatus, response.status));
    }
    auto href = url.resolve(*location);
    if (!href) return requestError(method, url, href.error());
    if (!href->sameOrigin(m_base)) {
        return requestError(method, url, Error(Sprintf("the task lies outside %s", m_base.origin())));
    }
    return Task{std::move(href).value(), taskKind(method, url.path), m_options.clock.now()};
}

Result<Task> Session::postItemAsync(const Url& url, std::string body) {
    auto response = sendWrite("POST", url, body);
    if (!response) return response.error();
    return taskOf("POST", url, *response);
}

Result<Task> Session::putItemAsync(const Url& url, std::string body) {
    auto response = sendWrite("PUT", url, body);
    if (!response) return response.error();
    return taskOf("PUT", url, *response);
}

Status Session::putItem(const Url& url, std::string body) {
    auto response = sendWrite("PUT", url, body);
    if (!response) return response.error();
    if (response->status == 200) return {};
    auto task = taskOf("PUT", url, *response);
    if (!task) return task.error();
    if (auto done = waitTask(*task); !done) return done.error();
    if (auto again = getBody(url); !again) return again.error();
    return {};
}

Status Session::deleteItem(const Url& url) {
    auto response = send("DELETE", url, nullptr);
    if (!response) return response.error();
    if (response->status != 202) return {};
    auto task = taskOf("DELETE", url, *response);
    if (!task) return task.error();
    if (auto done = waitTask(*task); !done) return done.error();
    return {};
}

Result<TaskState> Session::pollTask(const Task& task) {
    auto body = getBody(task.href);
    if (!body) return body.error();
    auto doc = Json::parse(*body);
    if (!doc) return requestError("GET", task.href, doc.error());
    TaskState state;
    state.id = member(*doc, "id");
    state.operation = member(*doc, "operationName");
    if (state.operation.empty()) state.operation = member(*doc, "operation");
    state.status = member(*doc, "status");
    if (const Json* owner = doc->find("owner"); owner != nullptr && owner->isObject()) {
        state.ownerID = member(*owner, "id");
    }
    state.startTime = member(*doc, "startTime");
    state.endTime = member(*doc, "endTime");
    if (const Json* error = doc->find("error"); error != nullptr && error->isObject()) {
        state.message = member(*error, "message");
    }
    if (state.status.empty()) {
        return requestError("GET", task.href, Error("the task document has no status", Errc::Decode));
    }
    return state;
}

Result<TaskState> Session::waitTask(const Task& task) {
    const auto start = m_options.clock.now();
    const auto deadline = start + m_options.taskTimeout;
    const auto accepted = task.accepted == Clock::time_point() ? start : std::min(task.accepted, start);
    const TaskHistory history =
        m_options.adaptivePolling && !task.kind.empty() ? m_taskTimes.of(task.kind) : TaskHistory();
    PollSchedule schedule(PollTiming{m_options.firstPoll, m_options.maxPoll, m_options.adaptivePolling}, history);
    bool seenRunning = false;
    TaskState last;  // the last status read, to name the task
    while (true) {
        const auto now = m_options.clock.now();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(deadline - now, {}));
        const auto pause = schedule.next(std::chrono::floor<std::chrono::milliseconds>(now - accepted));
        m_options.clock.sleep(std::min(pause, left));
        const auto asked = m_options.clock.now();
        auto state = pollTask(task);
        if (!state) {
            if (!pollMayBeRepeated(state.error())) return state.error();
            if (m_options.clock.now() >= deadline) {
                return Error(Sprintf("task %s did not end within %s (the last status poll failed: %s)",
                                     taskName(task, last), seconds(m_options.taskTimeout), state.error().message()),
                             Errc::Timeout);
            }
            if (m_options.onPollRetry) m_options.onPollRetry(PollRetry{task.href, state.error()});
            continue;
        }
        last = *state;
        const std::string& status = state->status;
        if (status == "queued" || status == "preRunning" || status == "running") {
            seenRunning = true;
            if (m_options.clock.now() >= deadline) {
                return Error(Sprintf("task %s did not end within %s (status %s)", taskName(task, *state),
                                     seconds(m_options.taskTimeout), status),
                             Errc::Timeout);
            }
            continue;
        }
        if (status == "success") {
            if (m_options.adaptivePolling && !task.kind.empty()) {
                learn(task.kind, *state, std::chrono::floor<std::chrono::milliseconds>(asked - accepted), seenRunning,
                      history);
            }
            return state;
        }
        if (status == "error") {
            return Error(Sprintf("task %s failed: %s", taskName(task, *state),
                                 state->message.empty() ? std::string("no message") : state->message));
        }
        if (status == "aborted" || status == "canceled") {
            return Error(Sprintf("task %s was %s%s%s", taskName(task, *state), status,
                                 state->message.empty() ? "" : ": ", state->message));
        }
        return Error(Sprintf("task %s has the unknown status %q", taskName(task, *state), status), Errc::Decode);
    }
}

void Session::learn(const std::string& kind, const TaskState& state, std::chrono::milliseconds asked, bool seenRunning,
                    const TaskHistory& history) {
    // The task's own times say best how long it took. Without them, the poll that found
    // it done is at most a step late when an earlier poll found it running; a first poll
    // that found it done tells only that it took no longer than the time it was asked at,
    // which is no news when the poll was made at the expected end.
    std::chrono::milliseconds took = asked;
    if (const auto own = taskDuration(state.startTime, state.endTime); own && *own <= m_options.taskTimeout) {
        took = *own;
    } else if (!seenRunning && history.samples > 0) {
        took = std::min(asked, history.typical);
    }
    m_taskTimes.record(kind, took);
}

}  // namespace gw::vcdapi
