/*
 * Builds the model records the conversion tests feed in, filling only the fields a case names and
 * leaving the rest at their defaults. The target, addresses and service builders route every
 * string list through list(), so an empty vector yields an absent list rather than a present empty
 * one. LogCapture holds two environment settings and a standard-output capture. Declaration order
 * builds the settings before the capture member. lines() parses the captured text, so a test
 * creates a LogCapture before the calls whose log it checks.
 */
#pragma once
// Small builders for the records the conversion tests feed in, and a log capture that
// hands back the lines without their time stamps.

#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "model/nsxt.h"
#include "model/nsxv.h"
#include "vtot/records.h"

namespace gw::vtot::testing {

namespace model = gw::model;
using Strings = std::vector<std::string>;

// Captures standard output with every level let through and no colour.
class LogCapture {
public:
    // Each line as "LEVEL message", e.g. "WARNING skipping rule 3 web: ...".
    Strings lines() const {
        // Splits the captured text into lines and cuts each at the first "] [" and the next "] "
        // after it. The part between them is the level, and everything after "] " is the message;
        // the two are joined with one space. A line lacking either marker is kept whole.
        Strings out;
        std::istringstream in(m_out.text());
        for (std::string line; std::getline(in, line);) {
            // "[YYYY-MM-DD hh:mm:ss] [LEVEL] message"
            const auto open = line.find("] [");
            const auto close = line.find("] ", open + 3);
            if (open == std::string::npos || close == std::string::npos) {
                out.push_back(line);
                continue;
            }
            out.push_back(line.substr(open + 3, close - open - 3) + " " + line.substr(close + 2));
        }
        return out;
    }

private:
    // Constructed before m_out and destroyed after it, by declaration order, so both settings
    // cover the whole capture.
    gw::test::ScopedEnv m_level{"LOGLEVEL", "DEBUG"};
    gw::test::ScopedEnv m_colour{"NO_COLOR", "1"};
    gw::test::CaptureStdout m_out;
};

// A list that is absent when `items` is empty.
inline json::List<std::string> list(const Strings& items) {
    // Tests that need a present but empty list build json::List<std::string>{} directly instead.
    return items.empty() ? json::List<std::string>() : json::List<std::string>(items);
}

// Arguments run grouping objects, vNIC groups, literal addresses; target({}) leaves all three
// absent, which the conversion tests read as any.
inline model::Target target(const Strings& groupingObjects, const Strings& vnics = {}, const Strings& addresses = {}) {
    model::Target t;
    t.GroupingObjectID = list(groupingObjects);
    t.VnicGroupID = list(vnics);
    t.IPAddresses = list(addresses);
    return t;
}

inline model::Target addresses(const Strings& ips) { return target({}, {}, ips); }

// Arguments are protocol, destination ports, source ports. The converted Service puts source
// before destination, so service("tcp", {"5432"}, {"any"}) becomes {"tcp", "any", "5432"}.
inline model::FWService service(std::string protocol, const Strings& ports, const Strings& sourcePorts) {
    return model::FWService{std::move(protocol), list(ports), list(sourcePorts)};
}

inline model::FirewallRule nsxvRule(std::int64_t id, std::string name, model::Target source, model::Target destination,
                                    std::vector<model::FWService> services = {}, std::string action = "accept") {
    model::FirewallRule r;
    r.RuleID = id;
    r.Name = std::move(name);
    r.RuleType = "user";
    r.Action = std::move(action);
    r.Source = std::move(source);
    r.Destination = std::move(destination);
    // Unlike list(), the vector constructor is used here even when services is empty.
    r.Application.Service = json::List<model::FWService>(std::move(services));
    return r;
}

inline model::IPSet ipSet(std::string objectID, std::string name, std::string value) {
    model::IPSet s;
    s.ObjectID = std::move(objectID);
    s.Name = std::move(name);
    s.Value = std::move(value);
    return s;
}

inline model::IPRange range(const char* start, const char* end) {
    // Dereferences the parse result, so both arguments must be addresses that parse.
    return model::IPRange{*gw::net::IP::parse(start), *gw::net::IP::parse(end)};
}

// An org VDC network with one subnet (none when `gateway` is nullptr).
inline model::NetworkGroup orgNetwork(std::string id, std::string name, std::string type = "NAT_ROUTED",
                                      const char* gateway = "10.1.0.1") {
    model::NetworkGroup n;
    n.ID = std::move(id);
    n.Name = std::move(name);
    n.NetworkType = std::move(type);
    if (gateway != nullptr) {
        model::Subnet s;
        s.Gateway = gateway;
        s.PrefixLength = 24;
        s.DNSServer1 = "10.9.9.1";
        s.DNSServer2 = "10.9.9.2";
        s.DNSSuffix = "corp.example";
        s.IPRanges.Values.push_back(range("10.1.0.10", "10.1.0.20"));
        n.Subnets.Values.push_back(s);
    }
    return n;
}

inline Network net(std::string name, std::string gateway = "10.1.0.1", std::string type = "NAT_ROUTED") {
    Network n;
    n.Name = std::move(name);
    n.Gateway = std::move(gateway);
    n.Type = std::move(type);
    n.PrefixLength = 24;
    return n;
}

inline model::FirewallGroup group(std::string name, std::string id) {
    model::FirewallGroup g;
    g.Name = std::move(name);
    g.ID = std::move(id);
    return g;
}

inline model::ApplicationPortProfile profile(std::string name, std::string id) {
    model::ApplicationPortProfile p;
    p.Name = std::move(name);
    p.ID = std::move(id);
    return p;
}

// Both targets stay default, so a rule built here has no addresses, sets or networks on either
// side.
inline FWRule fwRule(std::string name, std::string action = "accept") {
    FWRule r;
    r.Name = std::move(name);
    r.Action = std::move(action);
    return r;
}

}  // namespace gw::vtot::testing
