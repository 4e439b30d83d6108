#pragma once
// A session with one Cloud Director: the small API client that every request of the
// program goes through.
//
//   auto session = Session::create("https://vcd.example.com/api", options);
//   (*session)->setAPIVersion("37.1");
//   (*session)->login(user, password, "system");
//   auto url = (*session)->cloudApiUrl("1.0.0/edgeGateways");
//   auto edges = (*session)->getAllItems<model::EdgeGateway>(*url, {{"filter", "orgVdc.name==" +
//   escapeFilterValue(vdc)}});
//
// Every request declares the session's current API version in
// "Accept: application/json;version=X"; a request with a body sends it as
// "Content-Type: application/json"; after the login every request carries the
// session's bearer token. One HTTPS client is reused, so the connection stays open.
// Each request is bounded by the request time limit, each wait for a task by the
// task time limit. Answers with a status outside 200-299 are errors of kind
// `Errc::HttpStatus` that carry the status and the service's own "message".
//
// A write that Cloud Director refuses because the entity is busy with another task
// (400 with minorErrorCode BUSY_ENTITY: nothing was done) is sent again after a pause
// that doubles each time, up to a bound, a bounded number of times. Nothing else is
// sent again: a write whose connection failed may have been carried out. A task status
// poll that fails on the way (connection, time-out, 5xx) is repeated until the task's
// deadline, since reading a task changes nothing.
//
// Links found in answers (further pages, tasks, organisations) are followed only to
// the origin (scheme, host, port) of the base URL, so the token never goes elsewhere.
//
// A collection is read page by page: the next page is the one its "nextPage" link
// names, else (unless the collection pages by links only) the next page number while
// the total the page reports says there are more. Every read of a collection is bounded
// by a number of pages and by the bytes of all its pages together; each page is
// decoded on its own and its values are moved out of it, so no text of the whole
// collection is ever built.
//
// The session logs nothing (the caller may listen to the retries through the options);
// the password and the token never appear in an error.
//
// Once logged in, a session may be shared between threads: each request takes a
// connection of the session's own (an idle one, else a new one), and at most
// maxConcurrentRequests requests are under way at once; a request over that bound waits
// for one to end. Log in before sharing it; setAPIVersion may come at any time. What it
// learns of its tasks' times is shared by those threads too.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/format.h"
#include "common/secret.h"
#include "https/client.h"
#include "json/codec.h"
#include "json/json.h"
#include "model/maps.h"
#include "model/schema.h"
#include "vcdapi/polling.h"
#include "vcdapi/url.h"

namespace gw::vcdapi {

// A write that was refused because the entity is busy, about to be sent again.
struct BusyRetry {
    std::string_view method;
    const Url& url;
    int attempt;                     // the refused attempt, from 1
    int attempts;                    // attempts in all
    std::chrono::milliseconds wait;  // the pause before the next attempt
    std::string_view message;        // the service's own message
};

// A task status poll that failed and is about to be repeated.
struct PollRetry {
    const Url& task;
    const Error& error;
};

// The time of the waits (task polls, pauses before a busy write is sent again). Tests
// put a clock of their own here; members left empty are the steady clock and a real sleep.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct SessionOptions {
    std::string caFile;  // empty: the system's trusted roots
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(300)};
    std::chrono::milliseconds taskTimeout{std::chrono::seconds(3600)};
    // Task polling: the first poll this long after the task was accepted, then each
    // interval half as long again as the one before, up to maxPoll.
    std::chrono::milliseconds firstPoll{50};
    std::chrono::milliseconds maxPoll{3000};
    // Once tasks of a kind have been seen, the first poll of the next one when it is
    // expected to end, then short steps (see vcdapi/polling.h); false: always the
    // schedule above.
    bool adaptivePolling = true;
    int pageSize = 128;
    // A collection longer than this many pages is an error (Errc::Paging).
    int maxPages = 10000;
    // A collection whose pages hold more bytes than this, all together, is an error
    // (Errc::ResponseTooLarge); so is any single answer above it.
    std::size_t maxCollectionBytes = std::size_t{256} << 20;
    // A write refused as busy: at most busyRetryAttempts attempts in all (1: none again),
    // the first pause busyRetryFirstWait, each further pause twice the one before, none
    // longer than busyRetryMaxWait.
    int busyRetryAttempts = 8;
    std::chrono::milliseconds busyRetryFirstWait{1000};
    std::chrono::milliseconds busyRetryMaxWait{std::chrono::seconds(60)};
    // Told before each pause of a busy write, and before each repeated task poll.
    // Requests under way at once, from every thread and every session that shares this
    // one's bound (see share()); at least 1.
    int maxConcurrentRequests = 8;
    std::function<void(const BusyRetry&)> onBusyRetry;
    std::function<void(const PollRetry&)> onPollRetry;
    WaitClock clock;
};

// How a collection names its next page.
enum class Paging {
    // The "nextPage" link, else the next page number while the reported total says
    // there are more pages.
    LinksThenTotal,
    // Only the "nextPage" link (collections paged by a cursor, whose totals and page
    // numbers mean nothing).
    LinksOnly,
};

// A Cloud Director task that an answer named.
struct Task {
    Url href;
    std::string kind;                                // what started it (see taskKind), to learn its time
    std::chrono::steady_clock::time_point accepted;  // when the answer naming it came; empty: unknown
};

// What a finished task reported.
struct TaskState {
    std::string id;
    std::string operation;
    std::string status;
    std::string message;    // the task's error message, if any
    std::string ownerID;    // the id of the object the task is about (for a create: the new one), if named
    std::string startTime;  // as the task reported them (ISO 8601), if it did
    std::string endTime;
};

class Session {
public:
    // A session for `baseUrl` (the /api URL of a Cloud Director), not logged in,
    // declaring no version until setAPIVersion.
    static Result<std::unique_ptr<Session>> create(const std::string& baseUrl, SessionOptions options = {});

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    void setAPIVersion(std::string version);
    std::string apiVersion() const;
    const Url& baseUrl() const { return m_base; }
    const SessionOptions& options() const { return m_options; }
    bool loggedIn() const { return !m_token.empty(); }

    // Logs in as user@org with Basic authentication at the provider session
    // endpoint (`path` below /cloudapi); the answer's access token authorises every later
    // request.
    Status login(const std::string& user, const Secret& password, const std::string& org,
                 std::string_view path = "1.0.0/sessions/provider");

    // A session with the same base URL, options, API version and token (no new login), and
    // connections of its own, whose requests count against this session's bound: for a
    // worker that would rather not share the connections of others.
    std::unique_ptr<Session> share() const;

    // The organisations the session can see.
    Result<std::vector<model::OrgReference>> listOrgs();
    // One organisation by its exact name, and the VDCs of an organisation (all pages).
    Result<model::OrgReference> getOrgByName(const std::string& name);
    Result<std::vector<model::VDCRecord>> queryVDCs(const model::OrgReference& org);

    // The URL of a CloudAPI resource: scheme, host and port of the base URL, then
    // "/cloudapi/", then `path`.
    Result<Url> cloudApiUrl(std::string_view path) const;

    // Every item of a CloudAPI collection, page by page.
    // `pageSize`: the page size asked for, never above the session's (0: the session's).
    template <class R>
    Result<std::vector<R>> getAllItems(const Url& url, const Query& query = {}, Paging paging = Paging::LinksThenTotal,
                                       int pageSize = 0);
    // One item, read with a GET of `url`.
    template <class R>
    Result<R> getItem(const Url& url);

    // Creates: a POST of a JSON body. The answer must be 202 naming a task, which is
    // returned, not waited for. Every write (POST and PUT) is sent again while the
    // entity is busy, as the options say.
    Result<Task> postItemAsync(const Url& url, std::string body);
    // Updates and waits: a PUT of a JSON body. 200: done. 202: the task is waited for and
    // the item read again.
    Status putItem(const Url& url, std::string body);
    // Updates without waiting: a PUT of a JSON body. The answer must be 202 naming a
    // task, which is returned, not waited for.
    Result<Task> putItemAsync(const Url& url, std::string body);

    // Polls the task until it ends: soon at first, then less often (never more than
    // maxPoll apart), for at most the task time limit. Once tasks of the same kind have
    // succeeded, the first poll comes when the task is expected to end, then short steps.
    // Only status "success" is success. Status "error" gives an error with the task's
    // message; so do "aborted" and "canceled", as the change was not made; any other end
    // status is an error naming it.
    // A poll that fails on the way (connection, time-out, status 5xx, 408 or 429) is
    // repeated on the same schedule until the deadline; any other failure ends the wait.
    Result<TaskState> waitTask(const Task& task);

    // Deletes: a DELETE of `url`. 202: the task it names is waited for; 200 or 204: done.
    Status deleteItem(const Url& url);

    // The values of every page of a collection: `valuesKey` names the array of a page,
    // `totalKey` the item count used when a page has no link to the next one (empty:
    // pages are followed by their links only).
    // `pageSize` the page size asked for: never above the session's, which 0 stands for.
    // Later pages are asked with the size a page reports when it is smaller.
    struct PageShape {
        std::string_view valuesKey;
        std::string_view totalKey;
        int pageSize = 0;
    };
    // Hands the values of each page, moved out of the page's document, to `sink` as the
    // page arrives; an error of `sink` ends the read.
    using PageSink = std::function<Status(json::Json::Array&& values)>;
    Status forEachPage(const Url& url, const Query& query, PageShape shape, const PageSink& sink);
    // The values of every page, in order.
    Result<std::vector<json::Json>> collectPages(const Url& url, const Query& query, PageShape shape);

    // One GET whose answer must be 2xx; the answer's body.
    Result<std::string> getBody(const Url& url);

private:
    Session(Url base, SessionOptions options);

    // One exchange; an answer outside 200-299 is an error.
    Result<https::Response> send(std::string_view method, const Url& url, const std::string* body);
    // One exchange, whatever the answer's status.
    Result<https::Response> exchange(std::string_view method, const Url& url, const std::string* body);
    // A write: sent again while the answer says the entity is busy.
    Result<https::Response> sendWrite(std::string_view method, const Url& url, const std::string& body);
    Result<Task> taskOf(std::string_view method, const Url& url, const https::Response& response);
    Result<TaskState> pollTask(const Task& task);
    // Keeps how long a task of `kind` took, by its own times or else by the poll
    // (`asked` after it was accepted) that found it done.
    void learn(const std::string& kind, const TaskState& state, std::chrono::milliseconds asked, bool seenRunning,
               const TaskHistory& history);

    // Sends one request on an idle connection of this session, within the bound.
    Result<https::Response> onConnection(const https::Request& request);

    class Bound;
    class Connections;

    Url m_base;
    SessionOptions m_options;
    std::shared_ptr<Bound> m_bound;
    std::unique_ptr<Connections> m_connections;
    mutable std::mutex m_versionMutex;
    std::string m_version;  // guarded by m_versionMutex
    Secret m_token;
    TaskTimes m_taskTimes;
};

// The error `cause` with the request named in front; kind and status are kept.
Error requestError(std::string_view method, const Url& url, const Error& cause);

template <class R>
Result<std::vector<R>> Session::getAllItems(const Url& url, const Query& query, Paging paging, int pageSize) {
    std::vector<R> items;
    const PageShape shape{"values", paging == Paging::LinksOnly ? std::string_view() : std::string_view("resultTotal"),
                          pageSize};
    const Status read = forEachPage(url, query, shape, [&](json::Json::Array&& values) -> Status {
        items.reserve(items.size() + values.size());
        for (json::Json& value : values) {
            auto item = json::decodeValue<R>(value);
            if (!item) {
                return requestError("GET", url,
                                    Error(Sprintf("item %d: %s", items.size(), item.error().message()), Errc::Decode));
            }
            items.push_back(std::move(item).value());
            value = json::Json();
        }
        return {};
    });
    if (!read) return read.error();
    return items;
}

template <class R>
Result<R> Session::getItem(const Url& url) {
    auto body = getBody(url);
    if (!body) return body.error();
    auto item = json::decode<R>(*body);
    if (!item) return requestError("GET", url, item.error());
    return item;
}

}  // namespace gw::vcdapi
