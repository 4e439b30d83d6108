// Writes that start tasks, and the wait for a task (see Session::waitTask).

#include <algorithm>

#include "vcdapi/answers.h"
#include "vcdapi/session.h"

namespace gw::vcdapi {
namespace {

using json::Json;
using Clock = std::chrono::steady_clock;
using detail::member;

// A failed task poll that may be made again: the answer did not come (connection, time
// limit) or the service could not give it right now.
bool pollMayBeRepeated(const Error& error) {
    // Timeout and Connection mean no answer came. An HTTP status is repeated only when it is 5xx,
    // 408 or 429. Every other kind, such as a 404 or a Decode error for a task document without a
    // status, ends the wait at once.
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

// Whole seconds are shown in seconds, anything else in milliseconds: 3600000 ms gives "3600 s",
// 1500 ms gives "1500 ms".
std::string seconds(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return Sprintf("%d s", d.count() / 1000);
    return Sprintf("%d ms", d.count());
}

// Uses the task's own id, or the task URL without its query when no status has been read yet; the
// operation, when known, follows in parentheses.
std::string taskName(const Task& task, const TaskState& state) {
    const std::string id = state.id.empty() ? task.href.withoutQuery() : state.id;
    return state.operation.empty() ? id : Sprintf("%s (%s)", id, state.operation);
}

}  // namespace

// Anything but a 202 with a non-empty Location header is an HttpStatus error carrying the answer's
// status. So a 200 fails here, which is why putItem tests for 200 before calling this.
Result<Task> Session::taskOf(std::string_view method, const Url& url, const https::Response& response) {
    auto location = response.headers.first("Location");
    if (response.status != 202 || !location || location->empty()) {
        return requestError(method, url,
                            Error(Sprintf("expected 202 and the Location of a task, got status %d%s", response.status,
                                          location ? "" : " without a Location"),
                                  Errc::HttpStatus, response.status));
    }
    // A relative Location is resolved against the request URL. A task at another origin is
    // refused, so the later polls never send the bearer token elsewhere.
    auto href = url.resolve(*location);
    if (!href) return requestError(method, url, href.error());
    if (!href->sameOrigin(m_base)) {
        return requestError(method, url, Error(Sprintf("the task lies outside %s", m_base.origin())));
    }
    // The acceptance time is taken as the answer arrives, so waitTask measures the task's age from
    // here rather than from the start of the wait.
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
    // 200 means the update is already done and there is no task; any other 2xx goes to taskOf,
    // which rejects everything but 202.
    if (response->status == 200) return {};
    auto task = taskOf("PUT", url, *response);
    if (!task) return task.error();
    if (auto done = waitTask(*task); !done) return done.error();
    // The item is read again only so that a failing read is reported; the body itself is dropped.
    if (auto again = getBody(url); !again) return again.error();
    return {};
}

Status Session::deleteItem(const Url& url) {
    // Unlike the writes, DELETE goes through send, not sendWrite, so a busy refusal is not sent
    // again. Because send already rejects non-2xx answers, any 2xx other than 202 counts as done.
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
    // operationName is preferred; the plain operation field is used only when that one is empty.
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
    // A document without a status cannot be classed. The Decode error it gives is one that
    // pollMayBeRepeated refuses, so it ends the wait.
    if (state.status.empty()) {
        return requestError("GET", task.href, Error("the task document has no status", Errc::Decode));
    }
    return state;
}

Result<TaskState> Session::waitTask(const Task& task) {
    const auto start = m_options.clock.now();
    const auto deadline = start + m_options.taskTimeout;
    // An unknown acceptance time falls back to the start of the wait, and a known one later than
    // that is clamped to it, so now - accepted is never negative.
    const auto accepted = task.accepted == Clock::time_point() ? start : std::min(task.accepted, start);
    // With adaptive polling off or no kind, an empty history makes the schedule grow from
    // firstPoll up to maxPoll only.
    const TaskHistory history =
        m_options.adaptivePolling && !task.kind.empty() ? m_taskTimes.of(task.kind) : TaskHistory();
    PollSchedule schedule(PollTiming{m_options.firstPoll, m_options.maxPoll, m_options.adaptivePolling}, history);
    bool seenRunning = false;
    TaskState last;  // the last status read, to name the task
    while (true) {
        const auto now = m_options.clock.now();
        // The time left is never negative and is rounded up, so 0.4 ms left gives a 1 ms cap. The
        // sleep is capped by it so the last poll falls at the deadline, not after it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(deadline - now, {}));
        const auto pause = schedule.next(std::chrono::floor<std::chrono::milliseconds>(now - accepted));
        m_options.clock.sleep(std::min(pause, left));
        // Taken after the sleep and before the poll: the task's age when the poll that may find it
        // done was asked.
        const auto asked = m_options.clock.now();
        auto state = pollTask(task);
        if (!state) {
            if (!pollMayBeRepeated(state.error())) return state.error();
            // The deadline is checked only after a failed poll, so a poll that fails just before
            // it is still repeated. The error names the task by the last status read, if any.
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
        // These statuses mark the task as seen unfinished, which tells learn that the final poll
        // came at most one step late. A poll made at the deadline still gets to report success
        // first.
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
            // Only successes are learned; failed or cancelled tasks leave the history of their
            // kind unchanged.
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
        // Gives "task X was canceled: msg", or just "task X was canceled" when the task sent no
        // message.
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
    // The task's own times count only when taskDuration yields a value no longer than the task
    // time limit; start and end ten seconds apart record 10 s, whatever the poll times were.
    if (const auto own = taskDuration(state.startTime, state.endTime); own && *own <= m_options.taskTimeout) {
        took = *own;
    } else if (!seenRunning && history.samples > 0) {
        took = std::min(asked, history.typical);
    }
    m_taskTimes.record(kind, took);
}

}  // namespace gw::vcdapi
