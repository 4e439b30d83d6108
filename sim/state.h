#pragma once
// The simulator's whole state: the environments loaded from the fixture, the
// password manager's entries, tasks, the request log, fault rules and settings.
// One mutex (`mu`) guards all of it; request handlers run while holding it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "util.h"

namespace gw::sim {

struct Settings {
    std::int64_t taskDurationMs = 0;
    int pageSize = 128;    // largest page of a CloudAPI collection or query (the default page is 25)
    int tpmPageSize = 20;  // password-manager search results per page
    int putStatus = 200;   // answer of PUT edgeGateways/{id} and externalNetworks/{id}: 200 or 202 + task
    // Members unknown to the published definition are accepted in the fixture and in request
    // bodies (and kept as written): only for tests that unknown members survive a round trip.
    bool allowUnknownMembers = false;
};

enum class FaultAction { Status, FailTask, Delay, Drop, AppendBody, PrependBody, Busy, ConcurrentWrite };
const char* faultActionName(FaultAction action);

struct Fault {
    std::string service;  // environment name, "passwordManager", or empty for every service
    std::string method;   // empty for every method
    std::string pathPattern;
    std::regex path;
    int nth = 0;  // fire on the n-th matching request only; 0 fires on every one
    int seen = 0;
    FaultAction action = FaultAction::Status;
    int status = 500;
    Json body;                    // Status: the answer's body (object or text)
    std::string message;          // FailTask: the task's error message
    int delayMs = 0;              // Delay
    std::string text;             // AppendBody / PrependBody
    std::string edge;             // Busy: the edge gateway (id or name) that a task of another client holds
    std::int64_t durationMs = 0;  // Busy: how long that task runs
    bool after = false;           // ConcurrentWrite: "when": "after" (else before the request is handled)
    Json edit;                    // ConcurrentWrite: what the other writer changes
};

// An asynchronous change: `apply` runs when the task's time is up and returns
// an error message when the change cannot be made any more.
struct Task {
    Json doc;
    std::chrono::steady_clock::time_point start;
    std::chrono::system_clock::time_point startTime;  // the same moment, for the task's startTime and endTime
    std::int64_t durationMs = 0;
    std::function<std::optional<std::string>()> apply;
    std::function<void()> onSuccess;  // runs right after `apply` took effect (a concurrentWrite "after")
    std::optional<std::string> failWith;
    bool finished = false;
    // The edge gateway (URN) that the task changes: while it runs, every other write to that
    // edge is refused with BUSY_ENTITY. Empty: none.
    std::string edge;
};

struct Environment {
    std::string name;
    int port = 0;
    std::string user;
    std::string password;
    std::vector<std::string> versions;
    std::string baseUrl;  // https://127.0.0.1:port
    // Collections, each as Cloud Director would hand them out:
    //   orgs, vdcs, edgeGateways, externalNetworks, orgVdcNetworks, firewallGroups,
    //   applicationPortProfiles (arrays); edgeFirewallRules, edgeNatRules (by edge URN);
    //   nsxvFirewall, nsxvNat (by edge UUID); ipSets (by VDC UUID).
    Json data;
    std::map<std::string, Task> tasks;  // by task UUID
    std::set<std::string> tokens;
};

struct PasswordManager {
    bool enabled = false;
    int port = 0;
    std::string basePath = "/tpm/";
    std::string publicKey;
    std::string privateKey;
    Json entries = Json::array();  // detail records; the list records are derived from them
    std::string baseUrl;           // https://127.0.0.1:port/tpm/
};

class Sim {
public:
    // Reads a fixture (see sim/README.md); every failure names the place in the fixture.
    static Result<std::unique_ptr<Sim>> fromFixture(const Json& fixture);

    std::mutex mu;
    std::vector<std::unique_ptr<Environment>> environments;
    PasswordManager passwordManager;
    Settings settings;
    std::vector<Fault> faults;
    Json requests = Json::array();
    std::int64_t requestBytes = 0;  // body texts the log holds (requests and answers), to bound it
    std::int64_t requestSeq = 0;
    std::int64_t taskCount = 0;
    int controlPort = 0;
    std::string controlToken;

    Environment* environment(const std::string& name);

    // Finishes every task whose time is up (under `mu`).
    void advanceTasks();
    // Starts a task in `env`; returns its UUID. `failWith` makes it end in error; `edge`
    // names the edge gateway that the task holds until it ends; a negative `durationMs`
    // stands for the setting taskDurationMs.
    std::string startTask(Environment& env, const std::string& operation, const Json& owner,
                          std::function<std::optional<std::string>()> apply, std::optional<std::string> failWith,
                          const std::string& edge = {}, std::int64_t durationMs = -1);
    // Starts a task of another client (the portal, another tool) that holds the edge gateway
    // `edgeIdOrName` of `env` for `durationMs`; false when there is no such edge.
    bool keepEdgeBusy(Environment& env, const std::string& edgeIdOrName, std::int64_t durationMs);
    // The running task that holds the edge gateway `edgeId`, or nullptr.
    const Task* taskHolding(Environment& env, const std::string& edgeId);
    Json taskDoc(Environment& env, const std::string& uuid);

    // The whole state as the control port shows it.
    Json state();

    // Request log and faults (under `mu`). Returns the request's sequence number.
    std::int64_t logRequest(const std::string& service, const std::string& method, const std::string& path,
                            const std::string& query, const Json& headers, const std::string& body);
    // The logged request with that number, or nullptr once the log no longer holds it.
    Json* loggedRequest(std::int64_t seq);
    const Fault* matchFault(const std::string& service, const std::string& method, const std::string& path);
    Status addFault(const Json& rule);

    // concurrentWrite edits (sim/concurrent_write.cpp). checkEdit: the edit is well formed and
    // its target exists in an environment that `service` (empty: any) names. editSnapshot: what
    // a "revert" edit puts back, taken now. applyEdit: the other writer's change, in `env`.
    Status checkEdit(const Json& edit, const std::string& service);
    Json editSnapshot(Environment& env, const Json& edit);
    Status applyEdit(Environment& env, const Json& edit, const Json& snapshot);
    // Set while a request with a concurrentWrite "after" is handled: the next task started
    // takes it as its onSuccess; when none is started, it runs once the answer is ready.
    std::function<void()> pendingAfterChange;

    // Waits `ms` or until the simulator stops (without `mu`).
    void sleepFor(int ms);
    void stop();

private:
    std::condition_variable m_stopCv;
    std::mutex m_stopMu;
    bool m_stopping = false;
};

}  // namespace gw::sim
