/*
 * Serves the simulator's control interface. Each request must carry the control token as a bearer
 * Authorization header before it reaches a route. The routes read the simulated state and the
 * request log, clear the log, list, add and clear fault rules, and read or change the settings.
 * Errors are answered as {"message": …}.
 */
#include "control.h"

namespace gw::sim {

namespace {

void refuse(Call& call, int status, const std::string& message) { reply(call, status, Json{{"message", message}}); }

// Lists the same five members that POST /settings reads, so the answer shows what was stored.
Json settingsJson(const Settings& s) {
    return Json{{"taskDurationMs", s.taskDurationMs},
                {"pageSize", s.pageSize},
                {"tpmPageSize", s.tpmPageSize},
                {"putStatus", s.putStatus},
                {"allowUnknownMembers", s.allowUnknownMembers}};
}

// Parses without throwing. A body that is not JSON is answered with 400 here, and nullopt tells
// the route to stop.
std::optional<Json> parseBody(Call& call) {
    Json body = Json::parse(call.req.body, nullptr, false);
    if (body.is_discarded()) {
        refuse(call, 400, "the body is not JSON");
        return std::nullopt;
    }
    return body;
}

}  // namespace

ControlService::ControlService(Sim& sim) : m_sim(sim) {
    m_routes.add("GET", "/state", [this](Call& c) { reply(c, 200, m_sim.state()); });
    m_routes.add("GET", "/requests", [this](Call& c) {
        // Tasks are advanced before the log and taskCount are read.
        m_sim.advanceTasks();
        reply(c, 200, Json{{"requests", m_sim.requests}, {"taskCount", m_sim.taskCount}});
    });
    m_routes.add("DELETE", "/requests", [this](Call& c) {
        // The log and its byte count are reset together.
        m_sim.requests = Json::array();
        m_sim.requestBytes = 0;
        reply(c, 200, Json::object());
    });
    m_routes.add("GET", "/faults", [this](Call& c) {
        Json out = Json::array();
        for (const auto& f : m_sim.faults) {
            out.push_back(Json{{"service", f.service},
                               {"method", f.method},
                               {"path", f.pathPattern},
                               {"nth", f.nth},
                               {"seen", f.seen},
                               {"action", faultActionName(f.action)}});
        }
        reply(c, 200, out);
    });
    m_routes.add("POST", "/faults", [this](Call& c) {
        auto body = parseBody(c);
        if (!body) return;
        // A single rule object is treated as a one-element list.
        Json rules = body->is_array() ? *body : Json::array({*body});
        // All or nothing: if any rule is refused, the list is put back as it was. Of three rules
        // where the second is bad, none stays added. The 201 answer reports the total number of
        // rules, not only the new ones.
        std::vector<Fault> before = m_sim.faults;
        for (const auto& rule : rules) {
            if (auto st = m_sim.addFault(rule); !st) {
                m_sim.faults = before;
                refuse(c, 400, st.error().message());
                return;
            }
        }
        reply(c, 201, Json{{"faults", m_sim.faults.size()}});
    });
    m_routes.add("DELETE", "/faults", [this](Call& c) {
        m_sim.faults.clear();
        reply(c, 200, Json::object());
    });
    m_routes.add("GET", "/settings", [this](Call& c) { reply(c, 200, settingsJson(m_sim.settings)); });
    m_routes.add("POST", "/settings", [this](Call& c) {
        auto body = parseBody(c);
        if (!body) return;
        if (!body->is_object()) return refuse(c, 400, "settings must be an object");
        // The change is built on a copy, so the stored settings stay as they were unless every
        // member reads and validates.
        Settings s = m_sim.settings;
        try {
            // value() keeps the current setting for an absent member and throws on a present one
            // of the wrong type, which is answered with 400 and the exception's text.
            s.taskDurationMs = body->value("taskDurationMs", s.taskDurationMs);
            s.pageSize = body->value("pageSize", s.pageSize);
            s.tpmPageSize = body->value("tpmPageSize", s.tpmPageSize);
            s.putStatus = body->value("putStatus", s.putStatus);
            s.allowUnknownMembers = body->value("allowUnknownMembers", s.allowUnknownMembers);
        } catch (const std::exception& e) {
            return refuse(c, 400, e.what());
        }
        if (s.taskDurationMs < 0 || s.pageSize < 1 || s.tpmPageSize < 1 || (s.putStatus != 200 && s.putStatus != 202)) {
            return refuse(c, 400, "taskDurationMs must be >= 0, page sizes >= 1, putStatus 200 or 202");
        }
        m_sim.settings = s;
        reply(c, 200, settingsJson(s));
    });
}

void ControlService::handle(Call& call) {
    const std::string auth = call.req.get_header_value("Authorization");
    const std::string scheme = "bearer ";
    // The scheme is matched without regard to case. The header must be longer than "bearer ", so
    // an empty token is refused. The token itself is compared with constantTimeEquals.
    if (auth.size() <= scheme.size() || !equalsIgnoreCase(auth.substr(0, scheme.size()), scheme) ||
        !constantTimeEquals(auth.substr(scheme.size()), m_sim.controlToken)) {
        refuse(call, 401, "missing or wrong control token");
        return;
    }
    // Unknown control paths are answered 404, and only after the token has been accepted.
    if (!m_routes.dispatch(call)) refuse(call, 404, "no such control resource");
}

}  // namespace gw::sim
