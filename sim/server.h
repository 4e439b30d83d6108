#pragma once
// One TLS listener on 127.0.0.1 and the path every request takes through it:
// request log, fault rules, then the service's own handler under the state lock.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "state.h"

namespace gw::sim {

// One request as a handler sees it.
struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::smatch match;                    // captures of the route's pattern
    std::optional<std::string> failTask;  // set by a failTask fault: the task this request starts fails
    // Set by the service before its handler runs: shapes every JSON body `reply` sends with
    // that status (CloudAPI answers lose the members their declared version does not have).
    std::function<void(int status, Json& body)> shape;
};

// Answers with a JSON body (shaped by `call.shape`, if set).
void reply(Call& call, int status, const Json& body, const std::string& contentType = "application/json");

// A table of routes: method and a pattern matched against the whole decoded path.
class Routes {
public:
    using Handler = std::function<void(Call&)>;
    void add(const std::string& method, const std::string& pattern, Handler handler);
    // Runs the matching handler; false when no route matches.
    bool dispatch(Call& call) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> m_routes;
};

// What a listener serves.
class Service {
public:
    virtual ~Service() = default;
    // The name under which requests are logged and faults are matched ("de-1", "passwordManager", "control").
    virtual std::string name() const = 0;
    // Whether requests are logged and subject to faults (the control port's are not).
    virtual bool observed() const { return true; }
    // Answers one request; called with the state lock held.
    virtual void handle(Call& call) = 0;
};

class Listener {
public:
    // Each open connection keeps one of `threads` workers while it is kept alive (up to 2 s
    // idle): more clients than that at once wait for a worker.
    static constexpr int kDefaultThreads = 64;
    // Connections waiting to be accepted.
    static constexpr int kBacklog = 1024;

    Listener(Sim& sim, Service& service, const std::string& certDir, int threads = kDefaultThreads);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds 127.0.0.1 on `port` (0: any free port); returns the port or an error.
    Result<int> bind(int port);
    void start();
    void stop();

private:
    void serve(const httplib::Request& req, httplib::Response& res);

    Sim& m_sim;
    Service& m_service;
    httplib::SSLServer m_server;
    socket_t m_socket = -1;  // the listening socket once bound
    std::thread m_thread;
};

}  // namespace gw::sim
