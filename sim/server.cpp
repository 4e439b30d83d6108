#include "server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>

namespace gw::sim {

namespace {

// Headers that carry credentials are left out of the request log.
bool isCredentialHeader(const std::string& name) {
    static const char* const hidden[] = {"authorization", "x-request-hash", "cookie", "x-vcloud-authorization",
                                         "proxy-authorization"};
    for (const char* h : hidden) {
        if (equalsIgnoreCase(name, h)) return true;
    }
    return false;
}

Json loggedHeaders(const httplib::Headers& headers) {
    Json out = Json::object();
    for (const auto& [name, value] : headers) {
        if (isCredentialHeader(name) || name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        if (out.contains(name)) {
            out[name] = out[name].get<std::string>() + ", " + value;
        } else {
            out[name] = value;
        }
    }
    return out;
}

// Ends the TCP connection under the request at once, so that the client gets no answer at all.
void dropConnection(const httplib::Request& req) {
    if (req.ssl) {
        int fd = SSL_get_fd(req.ssl);
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

void answerFault(httplib::Response& res, const Fault& fault) {
    res.status = fault.status;
    if (fault.body.is_string()) {
        res.set_content(fault.body.get<std::string>(), "text/plain");
    } else if (!fault.body.is_null()) {
        res.set_content(fault.body.dump(), "application/json");
    }
}

}  // namespace

void reply(Call& call, int status, const Json& body, const std::string& contentType) {
    call.res.status = status;
    if (call.shape) {
        Json shaped = body;
        call.shape(status, shaped);
        call.res.set_content(shaped.dump(), contentType);
        return;
    }
    call.res.set_content(body.dump(), contentType);
}

void Routes::add(const std::string& method, const std::string& pattern, Handler handler) {
    m_routes.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

bool Routes::dispatch(Call& call) const {
    for (const auto& route : m_routes) {
        if (route.method != call.req.method) continue;
        if (std::regex_match(call.req.path, call.match, route.pattern)) {
            route.handler(call);
            return true;
        }
    }
    return false;
}

Listener::Listener(Sim& sim, Service& service, const std::string& certDir, int threads)
    : m_sim(sim), m_service(service), m_server((certDir + "/server.pem").c_str(), (certDir + "/server.key").c_str()) {
    // A worker per connection: cpp-httplib's own pool (8 on a small machine) starves the
    // ninth client that keeps its connection open.
    const auto workers = static_cast<std::size_t>(std::max(threads, 1));
    m_server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // The listening socket, to give it a longer queue once it listens (see bind).
    m_server.set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        m_socket = sock;
    });
    // Short keep-alive so that stopping does not wait long for idle connections.
    m_server.set_keep_alive_timeout(2);
    // Headers and body go out in separate writes; without this, Nagle and delayed ACKs add 40 ms to each answer.
    m_server.set_tcp_nodelay(true);
    m_server.set_read_timeout(10);
    m_server.set_write_timeout(10);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    m_server.Get(".*", handler);
    m_server.Post(".*", handler);
    m_server.Put(".*", handler);
    m_server.Delete(".*", handler);
    m_server.Patch(".*", handler);
}

Listener::~Listener() { stop(); }

Result<int> Listener::bind(int port) {
    if (!m_server.is_valid()) return Error("cannot load the server certificate or key");
    if (port == 0) {
        port = m_server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return Error("cannot listen on 127.0.0.1");
    } else if (!m_server.bind_to_port("127.0.0.1", port)) {
        return Error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // cpp-httplib listens with a queue of 5 connections: many clients connecting at once
    // overflow it, and the ones refused try again only after a second. Listening again
    // on the same socket lengthens the queue.
    if (m_socket >= 0 && ::listen(m_socket, kBacklog) != 0) {
        return Error("cannot listen on 127.0.0.1:" + std::to_string(port) + " with a longer queue");
    }
    return port;
}

void Listener::start() {
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
}

void Listener::stop() {
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

void Listener::serve(const httplib::Request& req, httplib::Response& res) {
    const bool observed = m_service.observed();
    const std::string service = m_service.name();
    std::optional<std::int64_t> logSeq;
    std::optional<Fault> fault;
    if (observed) {
        std::lock_guard lock(m_sim.mu);
        m_sim.advanceTasks();
        logSeq =
            m_sim.logRequest(service, req.method, req.path, queryOf(req.target), loggedHeaders(req.headers), req.body);
        if (const Fault* f = m_sim.matchFault(service, req.method, req.path)) {
            fault = *f;
            if (Json* logged = m_sim.loggedRequest(*logSeq)) (*logged)["fault"] = faultActionName(f->action);
            // Another client starts a task on the edge gateway just before this request arrives.
            if (Environment* env = m_sim.environment(service); env && f->action == FaultAction::Busy) {
                m_sim.keepEdgeBusy(*env, f->edge, f->durationMs);
            }
        }
    }
    // The log keeps the answer as sent: status and body text (none when the connection was dropped).
    auto finish = [&](bool answered = true) {
        if (!logSeq) return;
        std::lock_guard lock(m_sim.mu);
        if (Json* logged = m_sim.loggedRequest(*logSeq)) {
            (*logged)["status"] = res.status;
            (*logged)["answer"] = answered ? Json{{"status", res.status}, {"body", res.body}} : Json();
            m_sim.requestBytes += static_cast<std::int64_t>(res.body.size());
        }
    };
    if (fault && fault->action == FaultAction::Drop) {
        dropConnection(req);
        res.status = 500;
        finish(false);
        return;
    }
    if (fault && fault->action == FaultAction::Status) {
        answerFault(res, *fault);
        finish();
        return;
    }
    if (fault && fault->action == FaultAction::Delay) m_sim.sleepFor(fault->delayMs);

    Call call{req, res, {}, std::nullopt, nullptr};
    if (fault && fault->action == FaultAction::FailTask) call.failTask = fault->message;
    {
        std::lock_guard lock(m_sim.mu);
        Environment* env = m_sim.environment(service);
        const bool write = fault && fault->action == FaultAction::ConcurrentWrite && env != nullptr;
        // Another writer changes the destination just before this request is handled, or just
        // after the change it makes has taken effect (when its task succeeds, for a task).
        auto edited = [this, seq = logSeq](const Status& st) {
            if (st) return;
            if (Json* logged = seq ? m_sim.loggedRequest(*seq) : nullptr)
                (*logged)["faultError"] = st.error().message();
        };
        if (write && !fault->after) edited(m_sim.applyEdit(*env, fault->edit, m_sim.editSnapshot(*env, fault->edit)));
        if (write && fault->after) {
            m_sim.pendingAfterChange = [this, env, edit = fault->edit, snapshot = m_sim.editSnapshot(*env, fault->edit),
                                        edited] { edited(m_sim.applyEdit(*env, edit, snapshot)); };
        }
        m_service.handle(call);
        if (m_sim.pendingAfterChange) {
            // No task was started: a synchronous answer, whose change (if any) is made.
            auto change = std::move(m_sim.pendingAfterChange);
            m_sim.pendingAfterChange = nullptr;
            if (res.status >= 200 && res.status < 300) change();
        }
    }
    if (fault && fault->action == FaultAction::AppendBody) res.body += fault->text;
    if (fault && fault->action == FaultAction::PrependBody) res.body.insert(0, fault->text);
    finish();
}

}  // namespace gw::sim
