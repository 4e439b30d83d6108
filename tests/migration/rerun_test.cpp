// Plans and re-runs against gatewright-sim: a plan writes nothing and names exactly the
// writes of the run that follows; a run after success writes nothing; a run that failed at
// any kind of write, run again, ends where one clean run ends; a conflict or a rule that
// cannot be converted stops the run before any write, every problem named.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "migration/planner.h"
#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kDestinationEdgeID = "urn:vcloud:gateway:b5000000-0000-4000-8000-000000000004";
constexpr const char* kDestinationVDCID = "urn:vcloud:vdc:b5000000-0000-4000-8000-000000000003";

// "Migrate Both" on the common fixture, every public address keeping its number.
struct Migration {
    explicit Migration(Json fixture = readFixture("runs.json")) : h(std::move(fixture)) {
        source = h.sourceEdge("vdc-v", "edge-v");
        destination = h.destinationEdge("vdc-t", "edge-gateway");
        context = h.context("vdc-t", {{"203.0.113.10", ""}, {"203.0.113.11", ""}, {"203.0.113.12", ""}});
    }

    Status both() {
        if (auto firewall = runFirewall(context, source, destination, {}); !firewall) return firewall;
        return runNAT(context, source, destination, {});
    }
    Result<Plan> plan() { return planMigration(context, source, destination, true, true); }

    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& r : h.cloudDirectorRequests()) {
            if (isWrite(r)) out.push_back(r.value("method", "") + " " + r.value("path", ""));
        }
        return out;
    }

    // What a migration leaves on the destination, with names for ids.
    Json state() const {
        const Json all = h.destinationState();
        return {{"firewall", normalisedFirewallState(all, kDestinationEdgeID, kDestinationVDCID)},
                {"nat", normalisedNATRules(all, kDestinationEdgeID)},
                {"ranges", rangesOf(all, kDestinationEdgeID)}};
    }

    RunHarness h;
    model::EdgeGateway source;
    model::EdgeGateway destination;
    RunContext context;
};

// The request each written item of the plan stands for; the rule items share one PUT.
std::vector<std::string> writesOfPlan(const Plan& plan) {
    const std::string api = "/cloudapi/1.0.0/";
    std::vector<std::string> out;
    bool documentWritten = false;
    for (const auto& item : plan.items) {
        if (item.action != Action::Create && item.action != Action::Change) continue;
        switch (item.kind) {
            case ObjectKind::PortProfile:
                out.push_back("POST " + api + "applicationPortProfiles");
                break;
            case ObjectKind::Network:
                out.push_back("POST " + api + "orgVdcNetworks");
                break;
            case ObjectKind::IPSetGroup:
            case ObjectKind::StaticGroup:
                out.push_back("POST " + api + "firewallGroups");
                break;
            case ObjectKind::FirewallRule:
                if (!documentWritten)
                    out.push_back("PUT " + api + "edgeGateways/" + kDestinationEdgeID + "/firewall/rules");
                documentWritten = true;
                break;
            case ObjectKind::Allocation:
                out.push_back("PUT " + api +
                              (item.id.starts_with("urn:vcloud:gateway:") ? "edgeGateways/" : "externalNetworks/") +
                              item.id);
                break;
            case ObjectKind::NATRule:
                out.push_back("POST " + api + "edgeGateways/" + kDestinationEdgeID + "/nat/rules");
                break;
        }
    }
    return out;
}

const Json& cleanState() {
    static const Json state = [] {
        Migration m;
        const Status status = m.both();
        EXPECT_TRUE(status.ok()) << status.error().message();
        return m.state();
    }();
    return state;
}

TEST(Plan, WritesNothingAndNamesExactlyTheWritesOfTheRunThatFollows) {
    Migration m;
    m.h.sim().clearRequests();
    auto plan = m.plan();
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_TRUE(plan->ok());
    EXPECT_THAT(m.writes(), IsEmpty());

    // The skipped rules carry their reasons.
    bool skippedNonUser = false;
    for (const auto& item : plan->items) {
        if (item.action == Action::Skip && item.detail == "not a user generated rule") skippedNonUser = true;
    }
    EXPECT_TRUE(skippedNonUser);

    const std::vector<std::string> planned = writesOfPlan(*plan);
    ASSERT_FALSE(planned.empty());
    ASSERT_TRUE(m.both().ok());
    EXPECT_THAT(m.writes(), ElementsAreArray(planned));
}

TEST(Plan, ASecondRunAfterSuccessWritesNothingAndPlansOnlyReuse) {
    Migration m;
    ASSERT_TRUE(m.both().ok());
    const Json first = m.state();
    m.h.sim().clearRequests();

    auto plan = m.plan();
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    for (const auto& item : plan->items) {
        EXPECT_TRUE(item.action == Action::Reuse || item.action == Action::Skip)
            << kindName(item.kind) << " " << item.name << ": " << actionName(item.action) << " " << item.detail;
    }
    const Status again = m.both();
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_THAT(m.writes(), IsEmpty());
    EXPECT_EQ(m.state(), first);
}

struct FaultCase {
    const char* name;
    const char* method;
    const char* path;
    int nth;
    bool task;  // the write's task ends in error; otherwise the write is refused at once
};

// Every kind of write, each failing at a request that is not always the first of its kind.
const FaultCase kFaults[] = {
    {"profile creation", "POST", "^/cloudapi/1\\.0\\.0/applicationPortProfiles$", 2, true},
    {"network creation", "POST", "^/cloudapi/1\\.0\\.0/orgVdcNetworks$", 2, true},
    {"IP-set group creation", "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 3, true},
    {"static group creation", "POST", "^/cloudapi/1\\.0\\.0/firewallGroups$", 5, false},
    {"rule document PUT", "PUT", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/firewall/rules$", 1, true},
    {"external network PUT", "PUT", "^/cloudapi/1\\.0\\.0/externalNetworks/", 1, false},
    {"edge gateway PUT", "PUT", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+$", 1, false},
    {"NAT rule creation", "POST", "^/cloudapi/1\\.0\\.0/edgeGateways/[^/]+/nat/rules$", 2, true},
};

TEST(Rerun, AfterAFaultAtEachKindOfWriteEndsInTheStateOfOneCleanRun) {
    const Json& clean = cleanState();
    for (const auto& c : kFaults) {
        SCOPED_TRACE(c.name);
        Migration m;
        Json fault = {{"service", kDestinationEnv}, {"method", c.method}, {"path", c.path}, {"nth", c.nth}};
        if (c.task) {
            fault.update({{"action", "failTask"}, {"message", "injected failure"}});
        } else {
            fault.update(
                {{"action", "status"},
                 {"status", 400},
                 {"body",
                  {{"minorErrorCode", "BAD_REQUEST"}, {"message", "injected failure"}, {"majorErrorCode", 400}}}});
        }
        m.h.sim().addFault(fault);
        const Status failed = m.both();
        ASSERT_FALSE(failed.ok());
        EXPECT_THAT(failed.error().message(), HasSubstr("injected failure"));
        m.h.sim().clearFaults();

        const Status again = m.both();
        ASSERT_TRUE(again.ok()) << again.error().message();
        EXPECT_TRUE(m.state() == clean) << Json::diff(clean, m.state()).dump(1);
    }
}

// The destination's edge gateway in the fixture.
Json& destinationEdge(Json& fixture) { return fixture["environments"][1]["orgs"][0]["vdcs"][0]["edgeGateways"][0]; }
Json& destinationVDC(Json& fixture) { return fixture["environments"][1]["orgs"][0]["vdcs"][0]; }
Json& sourceRules(Json& fixture) {
    return fixture["environments"][0]["orgs"][0]["vdcs"][0]["edgeGateways"][0]["nsxvFirewall"];
}

TEST(Plan, StopsBeforeAnyWriteNamingEveryProblemAtOnce) {
    struct Case {
        const char* name;
        void (*change)(Json&);
        std::vector<std::string> named;  // each in one problem
    };
    const Case cases[] = {
        {"a group of the same name and other addresses",
         [](Json& f) {
             destinationEdge(f)["firewallGroups"].push_back({{"name", "office"}, {"ipAddresses", {"10.9.9.9"}}});
         },
         {"IP set group \"office\" exists on the destination with other content"}},
        {"a port profile of the same name and other ports",
         [](Json& f) {
             destinationVDC(f)["applicationPortProfiles"] =
                 Json::array({{{"name", "tcp_443"},
                               {"applicationPorts", {{{"protocol", "TCP"}, {"destinationPorts", {"8443"}}}}}}});
         },
         {"port profile \"tcp_443\" exists on the destination with other content: ports"}},
        {"a network of the same name and another subnet",
         [](Json& f) {
             Json network = destinationVDC(f)["networks"][0];
             network["name"] = "app-net";
             network["subnets"]["values"][0] = {{"gateway", "10.7.1.1"}, {"prefixLength", 24}};
             destinationVDC(f)["networks"].push_back(network);
         },
         {"network \"app-net\" exists on the destination with other content: subnets"}},
        {"a user rule of the same name and another action",
         [](Json& f) {
             destinationEdge(f)["firewallRules"]["userDefinedRules"] = Json::array({{{"name", "allow-web"},
                                                                                     {"action", "DROP"},
                                                                                     {"actionValue", "DROP"},
                                                                                     {"direction", "IN_OUT"},
                                                                                     {"ipProtocol", "IPV4"},
                                                                                     {"enabled", true}}});
         },
         {"firewall rule \"allow-web\" exists on the destination with other content: action"}},
        {"two unknown actions and a conflicting group",
         [](Json& f) {
             sourceRules(f)[0]["action"] = "reject";
             sourceRules(f)[1]["action"] = "bounce";
             destinationEdge(f)["firewallGroups"].push_back({{"name", "office"}, {"ipAddresses", {"10.9.9.9"}}});
         },
         {"firewall rule \"allow-web\": unknown action \"reject\"",
          "firewall rule \"ssh-from-office\": unknown action \"bounce\"", "\"office\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json fixture = readFixture("runs.json");
        c.change(fixture);
        Migration m(fixture);
        m.h.sim().clearRequests();

        auto plan = m.plan();
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_EQ(plan->problems.size(), c.named.size());
        for (const auto& text : c.named) EXPECT_THAT(plan->problems, Contains(HasSubstr(text)));

        const Status status = runFirewall(m.context, m.source, m.destination, {});
        ASSERT_FALSE(status.ok());
        for (const auto& text : c.named) EXPECT_THAT(status.error().message(), HasSubstr(text));
        EXPECT_THAT(m.writes(), IsEmpty());
    }
}

}  // namespace
}  // namespace gw::migration::testing
