// Faults injected into every kind of Cloud Director write that the runs make: the run
// returns the error it met, with its text, and writes nothing to Cloud Director after it.
//
// One simulator serves every case. Each case migrates into its own copy of the
// destination organisation (own VDC, edge gateway, networks, groups and profiles), so that what an
// earlier case left behind cannot get in the way; a NAT case keeps a public address of
// its own, so that the provider gateway is written in every case.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::HasSubstr;

enum class Phase { Firewall, NAT };
enum class Kind { FailTask, Status400, Timeout, Drop };

struct Step {
    const char* name;
    Phase phase;
    const char* method;
    const char* path;
    int nth;  // the matching request that fails
};

// Every kind of write, with the request that fails: not always the first, so that the
// case also shows that the earlier writes of the same kind went through.
const Step kSteps[] = {
    {"profile creation", Phase::Firewall, "POST", "^/cloudapi/1\\.0\\.0/applicationPortProfiles$", 2},
    {"network creation", Phase::Firewall, "POST", "^/cloudapi/1\\.0\\.0/orgVdcNetworks$", 1},
    {"group creation", Phase::Firewall, "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 2},
    // Four IP-set groups come first; the fifth group is the first static group.
    {"static group creation", Phase::Firewall, "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 5},
    {"rule document PUT", Phase::Firewall, "PUT", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/firewall/rules$", 1},
    {"external network PUT", Phase::NAT, "PUT", "^/cloudapi/1\\.0\\.0/externalNetworks/", 1},
    {"edge gateway PUT", Phase::NAT, "PUT", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$", 1},
    {"NAT rule creation", Phase::NAT, "POST", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/nat/rules$", 2},
};
const Kind kKinds[] = {Kind::FailTask, Kind::Status400, Kind::Timeout, Kind::Drop};
constexpr std::size_t kCases = std::size(kSteps) * std::size(kKinds);

constexpr auto kRequestTimeout = std::chrono::seconds(1);
constexpr int kDelayMs = 1600;  // longer than the request time limit

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::FailTask:
            return "a task ending in error";
        case Kind::Status400:
            return "a synchronous 400";
        case Kind::Timeout:
            return "a time-out";
        case Kind::Drop:
            return "a dropped connection";
    }
    return "";
}

std::string caseID(std::size_t i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04zu", i);
    return buf;
}
std::string orgID(std::size_t i) { return "urn:vcloud:org:b5000000-0000-4000-8000-00000003" + caseID(i); }
std::string vdcName(std::size_t i) { return "vdc-t-" + std::to_string(i); }
std::string vdcID(std::size_t i) { return "urn:vcloud:vdc:b5000000-0000-4000-8000-00000001" + caseID(i); }
std::string edgeID(std::size_t i) { return "urn:vcloud:gateway:b5000000-0000-4000-8000-00000002" + caseID(i); }
// The address that case i prepares on the provider gateway.
std::string publicAddress(std::size_t i) { return "203.0.113." + std::to_string(30 + i); }

// The common fixture with one copy of the destination organisation per case. The copies
// of NAT cases hold the port profile that a firewall run would have made for the DNAT rule.
Json faultFixture() {
    Json fixture = readFixture("runs.json");
    fixture["settings"]["putStatus"] = 202;
    Json& orgs = fixture["environments"][1]["orgs"];
    const Json model = orgs[0];
    orgs = Json::array();
    for (std::size_t i = 0; i < kCases; ++i) {
        Json org = model;
        org["name"] = "Tenant-" + std::to_string(i);
        org["id"] = orgID(i);
        Json& vdc = org["vdcs"][0];
        vdc["name"] = vdcName(i);
        vdc["id"] = vdcID(i);
        Json& edge = vdc["edgeGateways"][0];
        edge["gateway"]["id"] = edgeID(i);
        edge["firewallRules"]["defaultRules"][0].erase("id");
        if (kSteps[i / std::size(kKinds)].phase == Phase::NAT) {
            vdc["applicationPortProfiles"] = Json::parse(
                R"([{"name": "tcp_443", "applicationPorts": [{"name": "tcp", "protocol": "TCP",
                                                            "destinationPorts": ["443"]}]}])");
        }
        orgs.push_back(std::move(org));
    }
    return fixture;
}

Json faultRules(const Step& step, Kind kind) {
    Json rule = {{"service", kDestinationEnv}, {"method", step.method}, {"path", step.path}, {"nth", step.nth}};
    switch (kind) {
        case Kind::FailTask:
            rule["action"] = "failTask";
            rule["message"] = std::string("simulated failure of ") + step.name;
            break;
        case Kind::Status400:
            rule["action"] = "status";
            rule["status"] = 400;
            rule["body"] = {{"minorErrorCode", "BAD_REQUEST"},
                            {"message", std::string("refused: ") + step.name},
                            {"majorErrorCode", 400},
                            {"stackTrace", ""}};
            break;
        case Kind::Timeout:
            rule["action"] = "delay";
            rule["delayMs"] = kDelayMs;
            break;
        case Kind::Drop:
            rule["action"] = "drop";
            break;
    }
    return Json::array({rule});
}

void expectError(const Error& error, const Step& step, Kind kind) {
    switch (kind) {
        case Kind::FailTask:
            EXPECT_THAT(error.message(), HasSubstr(std::string("simulated failure of ") + step.name));
            break;
        case Kind::Status400:
            EXPECT_THAT(error.message(), HasSubstr(std::string("refused: ") + step.name));
            EXPECT_EQ(error.status(), 400);
            break;
        case Kind::Timeout:
            EXPECT_EQ(error.code(), Errc::Timeout) << error.message();
            break;
        case Kind::Drop:
            EXPECT_EQ(error.code(), Errc::Connection) << error.message();
            break;
    }
}

TEST(RunFaults, EveryWriteThatFailsEndsTheRunWithItsErrorAndNothingIsWrittenAfterIt) {
    RunHarness h(faultFixture(), kRequestTimeout);
    const auto source = h.sourceEdge("vdc-v", "edge-v");
    std::int64_t seen = 0;  // the log entries of earlier cases
    for (std::size_t i = 0; i < kCases; ++i) {
        const Step& step = kSteps[i / std::size(kKinds)];
        const Kind kind = kKinds[i % std::size(kKinds)];
        SCOPED_TRACE(std::string(kindName(kind)) + " at " + step.name);

        const auto destination = h.destinationEdge(vdcName(i), "edge-gateway");
        RunContext ctx = h.context(vdcName(i), {{publicAddress(i), ""}});
        h.sim().addFault(faultRules(step, kind));
        ProgressRecorder progress;
        const Status status = step.phase == Phase::Firewall
                                  ? migrateFirewall(ctx, source, destination, progress.shower())
                                  : migrateNAT(ctx, source, destination, progress.shower());
        h.sim().clearFaults();

        ASSERT_FALSE(status.ok());
        expectError(status.error(), step, kind);
        EXPECT_LT(progress.last(), 1.0);

        // One request met the fault (or it and the transport's one retry of it): the step's,
        // and no write came after it.
        std::vector<Json> requests;
        for (auto& r : h.cloudDirectorRequests()) {
            if (r.value("seq", std::int64_t{0}) > seen) requests.push_back(std::move(r));
        }
        ASSERT_FALSE(requests.empty());
        seen = requests.back().value("seq", seen);
        std::size_t failed = requests.size();
        int writesBefore = 0;
        for (std::size_t k = 0; k < requests.size(); ++k) {
            const bool faulted = requests[k].contains("fault") && !requests[k]["fault"].is_null();
            if (faulted && failed == requests.size()) {
                failed = k;
            } else if (faulted) {
                const bool retry = kind == Kind::Drop && k == failed + 1 &&
                                   requests[k].value("path", "") == requests[failed].value("path", "") &&
                                   requests[k].value("body", "") == requests[failed].value("body", "");
                EXPECT_TRUE(retry) << "another request met the fault: " << requests[k].dump();
            } else if (failed < requests.size()) {
                EXPECT_FALSE(isWrite(requests[k])) << "written after the failure: " << requests[k].dump();
            } else if (isWrite(requests[k])) {
                ++writesBefore;
            }
        }
        ASSERT_LT(failed, requests.size()) << "no request met the fault";
        EXPECT_EQ(requests[failed].value("method", ""), step.method);
        if (step.nth > 1) {
            EXPECT_GE(writesBefore, step.nth - 1);
        }

        // A delayed request is still handled after the client gave up; let it end before
        // the next case reads and writes the provider gateway that the NAT cases share.
        if (kind == Kind::Timeout && step.phase == Phase::NAT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs));
        }
    }
}

}  // namespace
}  // namespace gw::migration::testing
