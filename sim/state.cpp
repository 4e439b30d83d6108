/*
 * Keeps the simulator's shared state: environments, simulated asynchronous tasks whose status
 * follows elapsed time, a bounded request log and fault rules. startTask creates a task and
 * advanceTasks moves every unfinished task on. The server runs advanceTasks before each observed
 * request, and state and taskHolding run it themselves, so a task finishes when it is next looked
 * at after its time is up. logRequest hands out sequence numbers that loggedRequest later uses to
 * find the entry and attach the answer. addFault turns a JSON rule into a Fault that matchFault
 * tests requests against, and sleepFor waits for injected delays, which stop cuts short.
 */
#include "state.h"

#include <algorithm>

#include "common/format.h"

namespace gw::sim {

// The names match the action keys addFault accepts and are written into logged requests.
const char* faultActionName(FaultAction a) {
    switch (a) {
        case FaultAction::Status:
            return "status";
        case FaultAction::FailTask:
            return "failTask";
        case FaultAction::Delay:
            return "delay";
        case FaultAction::Drop:
            return "drop";
        case FaultAction::AppendBody:
            return "appendBody";
        case FaultAction::PrependBody:
            return "prependBody";
        case FaultAction::Busy:
            return "busy";
        case FaultAction::ConcurrentWrite:
            return "concurrentWrite";
    }
    return "?";
}

// Returns the first environment with that name, or nullptr; the server looks environments up by
// service name.
Environment* Sim::environment(const std::string& name) {
    for (auto& env : environments) {
        if (env->name == name) return env.get();
    }
    return nullptr;
}

void Sim::advanceTasks() {
    auto now = std::chrono::steady_clock::now();
    for (auto& env : environments) {
        for (auto& [uuid, task] : env->tasks) {
            // Finished tasks are skipped, so apply and onSuccess run at most once per task.
            if (task.finished) continue;
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - task.start).count();
            if (elapsed < task.durationMs) {
                // The first quarter of the duration reports "queued", the rest "running": with
                // 2000 ms, 400 ms elapsed gives queued with progress 0, and 1000 ms gives running
                // with 50.
                bool queued = elapsed < task.durationMs / 4;
                task.doc["status"] = queued ? "queued" : "running";
                task.doc["progress"] = queued ? 0 : static_cast<int>(elapsed * 100 / task.durationMs);
                continue;
            }
            task.finished = true;
            // A failWith message wins and apply is then never called. A message returned by apply
            // also fails the task, and onSuccess runs only when neither gives a failure.
            std::optional<std::string> failure = task.failWith;
            if (!failure && task.apply) failure = task.apply();
            if (!failure && task.onSuccess) task.onSuccess();
            // The task ended when its time was up, however much later it is looked at.
            task.doc["endTime"] = isoTime(task.startTime + std::chrono::milliseconds(task.durationMs));
            task.doc["progress"] = 100;
            if (failure) {
                task.doc["status"] = "error";
                task.doc["error"] = Json{{"otherAttributes", Json::object()},  {"majorErrorCode", 400},
                                         {"minorErrorCode", "BAD_REQUEST"},    {"message", *failure},
                                         {"vendorSpecificErrorCode", nullptr}, {"stackTrace", nullptr}};
            } else {
                task.doc["status"] = "success";
            }
        }
    }
}

std::string Sim::startTask(Environment& env, const std::string& operation, const Json& owner,
                           std::function<std::optional<std::string>()> apply, std::optional<std::string> failWith,
                           const std::string& edge, std::int64_t durationMs) {
    const std::string uuid = nextUuid();
    Task task;
    task.start = std::chrono::steady_clock::now();
    task.startTime = std::chrono::system_clock::now();
    // A negative duration means the configured default.
    task.durationMs = durationMs < 0 ? settings.taskDurationMs : durationMs;
    task.apply = std::move(apply);
    task.failWith = std::move(failWith);
    task.edge = edge;
    // Takes over the change the server registered for after this request, so a concurrent write
    // runs only when the task succeeds. Clearing it keeps serve from also running it at once.
    task.onSuccess = std::move(pendingAfterChange);
    pendingAfterChange = nullptr;
    task.doc = Json{{"otherAttributes", Json::object()},
                    {"href", env.baseUrl + "/api/task/" + uuid},
                    {"id", "urn:vcloud:task:" + uuid},
                    {"type", "application/vnd.vmware.vcloud.task+json"},
                    {"name", "task"},
                    {"operationKey", nullptr},
                    {"cancelRequested", false},
                    {"expiryTime", nullptr},
                    {"operation", operation},
                    {"operationName", operation},
                    {"serviceNamespace", "com.vmware.cloud"},
                    {"startTime", isoTime(task.startTime)},
                    {"endTime", nullptr},
                    {"status", "queued"},
                    {"progress", 0},
                    {"owner", owner},
                    {"error", nullptr},
                    {"details", ""}};
    env.tasks.emplace(uuid, std::move(task));
    ++taskCount;
    // Advancing at once finishes a task with a duration of 0 before its uuid is returned, because
    // 0 elapsed is not below 0.
    advanceTasks();
    return uuid;
}

// Starts an unowned task with no apply on the first edge whose id or name matches. The task
// carries the edge id, so taskHolding reports the edge as busy for durationMs. Returns false when
// no edge matches.
bool Sim::keepEdgeBusy(Environment& env, const std::string& edgeIdOrName, std::int64_t durationMs) {
    for (const auto& edge : env.data["edgeGateways"]) {
        if (edge.value("id", "") != edgeIdOrName && edge.value("name", "") != edgeIdOrName) continue;
        const std::string name = edge.value("name", "");
        startTask(env, "Updating edge gateway " + name + " (another client)", Json{{"name", name}, {"id", edge["id"]}},
                  nullptr, std::nullopt, edge.value("id", ""), durationMs);
        return true;
    }
    return false;
}

const Task* Sim::taskHolding(Environment& env, const std::string& edgeId) {
    // Advancing first keeps a task whose time is up from still holding the edge.
    advanceTasks();
    for (const auto& [uuid, task] : env.tasks) {
        if (!task.finished && !task.edge.empty() && task.edge == edgeId) return &task;
    }
    return nullptr;
}

Json Sim::taskDoc(Environment& env, const std::string& uuid) {
    auto it = env.tasks.find(uuid);
    // An unknown uuid gives a null document.
    return it == env.tasks.end() ? Json() : it->second.doc;
}

// Builds a copy of every environment's data with its task documents appended. The password manager
// entries are included only when it is enabled.
Json Sim::state() {
    advanceTasks();
    Json out{{"environments", Json::object()}};
    for (auto& env : environments) {
        Json e = env->data;
        e["tasks"] = Json::array();
        for (auto& [uuid, task] : env->tasks) e["tasks"].push_back(task.doc);
        out["environments"][env->name] = std::move(e);
    }
    if (passwordManager.enabled) out["passwordManager"] = Json{{"entries", passwordManager.entries}};
    out["settings"] = Json{{"taskDurationMs", settings.taskDurationMs},
                           {"pageSize", settings.pageSize},
                           {"tpmPageSize", settings.tpmPageSize},
                           {"putStatus", settings.putStatus},
                           {"allowUnknownMembers", settings.allowUnknownMembers}};
    out["taskCount"] = taskCount;
    return out;
}

std::int64_t Sim::logRequest(const std::string& service, const std::string& method, const std::string& path,
                             const std::string& query, const Json& headers, const std::string& body) {
    // A long demo session must not grow the log without bound: the oldest half goes when it
    // holds too many requests or too many bytes of bodies (answers included).
    constexpr std::size_t kMaxLogged = 20000;
    // 256 << 20 is 268435456 bytes.
    constexpr std::int64_t kMaxLoggedBytes = std::int64_t{256} << 20;
    // The byte limit trims only when more than one request is kept. Erasing size/2 drops the older
    // half, rounded down: from 20000 entries, 10000 go. The byte count is then rebuilt from the
    // bodies and answers that remain.
    if (requests.size() >= kMaxLogged || (requestBytes > kMaxLoggedBytes && requests.size() > 1)) {
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(requests.size() / 2));
        requestBytes = 0;
        for (const auto& r : requests) {
            requestBytes += static_cast<std::int64_t>(r.value("body", std::string()).size());
            if (r.contains("answer") && r["answer"].is_object()) {
                requestBytes += static_cast<std::int64_t>(r["answer"].value("body", std::string()).size());
            }
        }
    }
    requestBytes += static_cast<std::int64_t>(body.size());
    // Sequence numbers keep rising across trims. The status stays null until the server records
    // the answer.
    requests.push_back(Json{{"seq", ++requestSeq},
                            {"service", service},
                            {"method", method},
                            {"path", path},
                            {"query", query},
                            {"headers", headers},
                            {"body", body},
                            {"status", nullptr}});
    return requestSeq;
}

Json* Sim::loggedRequest(std::int64_t seq) {
    // Searches newest first, since the sequence looked up is usually recent. Returns nullptr once
    // the entry has been trimmed away.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if ((*it)["seq"] == seq) return &*it;
    }
    return nullptr;
}

// Every matching rule counts the request, even after an earlier rule has fired, and the first rule
// in order that fires wins. nth 0 fires on every match, while nth 3 fires only on the third.
const Fault* Sim::matchFault(const std::string& service, const std::string& method, const std::string& path) {
    const Fault* fired = nullptr;
    for (auto& fault : faults) {
        if (!fault.service.empty() && fault.service != service) continue;
        if (!fault.method.empty() && !equalsIgnoreCase(fault.method, method)) continue;
        if (!std::regex_search(path, fault.path)) continue;
        ++fault.seen;
        if (!fired && (fault.nth == 0 || fault.seen == fault.nth)) fired = &fault;
    }
    return fired;
}

Status Sim::addFault(const Json& rule) {
    if (!rule.is_object()) return Error("a fault rule must be an object");
    static const std::map<std::string, FaultAction> actions{{"status", FaultAction::Status},
                                                            {"failTask", FaultAction::FailTask},
                                                            {"delay", FaultAction::Delay},
                                                            {"drop", FaultAction::Drop},
                                                            {"appendBody", FaultAction::AppendBody},
                                                            {"prependBody", FaultAction::PrependBody},
                                                            {"busy", FaultAction::Busy},
                                                            {"concurrentWrite", FaultAction::ConcurrentWrite}};
    Fault f;
    // value() throws on a member of the wrong type and std::regex on a bad pattern; both become an
    // error here instead of escaping.
    try {
        f.service = rule.value("service", "");
        f.method = rule.value("method", "");
        f.pathPattern = rule.value("path", "");
        f.path = std::regex(f.pathPattern, std::regex::ECMAScript);
        f.nth = rule.value("nth", 0);
        auto it = actions.find(rule.value("action", ""));
        if (it == actions.end())
            return Error(
                "unknown fault action; use status, failTask, delay, drop, appendBody, prependBody, busy or "
                "concurrentWrite");
        f.action = it->second;
        f.status = rule.value("status", 500);
        f.body = rule.value("body", Json());
        f.message = rule.value("message", "injected task failure");
        f.delayMs = rule.value("delayMs", 0);
        f.text = rule.value("text", "");
        f.edge = rule.value("edge", "");
        f.durationMs = rule.value("durationMs", std::int64_t{0});
        // A missing "when" means before: the concurrent write is applied before the request is
        // handled.
        const std::string when = rule.value("when", std::string("before"));
        if (when != "before" && when != "after") return Error("bad fault rule: when is \"before\" or \"after\"");
        f.after = when == "after";
        f.edit = rule.value("edit", Json());
    } catch (const std::exception& e) {
        return Error(std::string("bad fault rule: ") + e.what());
    }
    // nth, delayMs and status are checked only after parsing, so a rule that breaks a range adds
    // nothing.
    if (f.nth < 0 || f.delayMs < 0 || f.status < 100 || f.status > 599)
        return Error("bad fault rule: nth, delayMs or status out of range");
    if (f.action == FaultAction::Busy) {
        if (f.durationMs < 1) return Error("bad fault rule: busy needs durationMs of 1 or more");
        // With an empty service, an edge in any environment will do; otherwise it must be in the
        // environment of that name.
        const bool known = std::any_of(environments.begin(), environments.end(), [&](const auto& env) {
            if (!f.service.empty() && env->name != f.service) return false;
            return std::any_of(env->data["edgeGateways"].begin(), env->data["edgeGateways"].end(), [&](const Json& e) {
                return e.value("id", "") == f.edge || e.value("name", "") == f.edge;
            });
        });
        if (!known) return Error("bad fault rule: busy needs the id or name of an edge gateway in edge");
    }
    if (f.action == FaultAction::ConcurrentWrite) {
        // A concurrentWrite rule is kept only when checkEdit accepts its edit for that service.
        if (auto st = checkEdit(f.edit, f.service); !st) return st;
    }
    // Rules added earlier take precedence in matchFault.
    faults.push_back(std::move(f));
    return {};
}

void Sim::sleepFor(int ms) {
    std::unique_lock lock(m_stopMu);
    // Returns early once stop has been called, and at once on every later call.
    m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void Sim::stop() {
    {
        std::lock_guard lock(m_stopMu);
        // The flag is set under the same mutex the sleepers wait on, so none misses the wake-up
        // that follows.
        m_stopping = true;
    }
    m_stopCv.notify_all();
}

}  // namespace gw::sim
