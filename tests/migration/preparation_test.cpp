// The public-address preparation against gatewright-sim, case by case: what is added to
// the provider gateways and to "edge-gateway", what is written, what is reported.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/format.h"
#include "migration/public_ips.h"
#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The destination VDC's id: the fixture gives it to the tenant's "vdc-t", and the test copies it
// into ctx.destinationVDCID, which is what sets this VDC apart from the other organisation's VDC
// of the same name.
constexpr const char* kVDCID = "urn:vcloud:vdc:c0000000-0000-4000-8000-000000000001";
// The id of the tenant's own edge gateway, passed to rangesOf to read back its allocated ranges.
constexpr const char* kEdgeID = "urn:vcloud:gateway:c0000000-0000-4000-8000-000000000002";
// The edge gateway "edge-gateway" of another organisation's VDC "vdc-t".
constexpr const char* kOtherEdgeUUID = "c0000000-0000-4000-8000-000000000009";
// The same UUID as kOtherEdgeUUID behind the gateway prefix; the test searches request paths for
// the bare UUID, so a request naming this gateway is caught whatever its path looks like around
// the id.
constexpr const char* kOtherEdgeID = "urn:vcloud:gateway:c0000000-0000-4000-8000-000000000009";

// Builds the {"values": [{startAddress, endAddress}, ...]} shape used for both pools and
// allocations; an empty list gives an empty values array, as in the provider-07 case.
Json ranges(std::initializer_list<std::pair<const char*, const char*>> list) {
    Json values = Json::array();
    for (const auto& [start, end] : list) values.push_back({{"startAddress", start}, {"endAddress", end}});
    return {{"values", values}};
}

// Every subnet built here is enabled, so no case depends on a disabled subnet being skipped.
Json subnet(const char* gateway, int prefix, Json ipRanges) {
    return {{"gateway", gateway}, {"prefixLength", prefix}, {"enabled", true}, {"ipRanges", std::move(ipRanges)}};
}

// The id takes the last two characters of the name, so "provider-01" ends in ...000001 and
// "provider-02" in ...000002; a name shorter than two characters would make substr throw
// std::out_of_range.
Json externalNetwork(const std::string& name, Json subnetJson) {
    return {{"name", name},
            {"id", Sprintf("urn:vcloud:network:c0000000-0000-4000-8000-0000000000%s", name.substr(name.size() - 2))},
            {"subnets", {{"values", Json::array({std::move(subnetJson)})}}}};
}

// One uplink carrying one subnet, wrapped in a "gateway" object; the uplink names the external
// network by name.
Json edge(const std::string& name, const std::string& id, const std::string& uplink, Json subnetJson) {
    return {
        {"gateway",
         {{"name", name},
          {"id", id},
          {"edgeGatewayUplinks",
           Json::array({{{"uplinkName", uplink}, {"subnets", {{"values", Json::array({std::move(subnetJson)})}}}}})}}}};
}

// The tenant organisation always comes first and otherOrgs are appended after it, so any other
// organisation appears later in the listing. Only the destination environment gets external
// networks and organisations.
Json fixture(Json externalNetworks, Json edges, Json otherOrgs = Json::array()) {
    Json orgs = Json::array(
        {{{"name", "Tenant"}, {"vdcs", Json::array({{{"name", "vdc-t"}, {"id", kVDCID}, {"edgeGateways", edges}}})}}});
    for (auto& org : otherOrgs) orgs.push_back(org);
    return {{"environments", Json::array({{{"name", kSourceEnv},
                                           {"backing", "NSXV"},
                                           {"admin", {{"user", "svc"}, {"password", "source-pass"}}}},
                                          {{"name", kDestinationEnv},
                                           {"admin", {{"user", "svc"}, {"password", "destination-pass"}}},
                                           {"externalNetworks", std::move(externalNetworks)},
                                           {"orgs", std::move(orgs)}}})}};
}

// The usual destination: one provider gateway 203.0.113.0/24 with a pool, and the VDC's
// "edge-gateway" holding two addresses of it.
Json provider01(Json pool = ranges({{"203.0.113.100", "203.0.113.120"}})) {
    return externalNetwork("provider-01", subnet("203.0.113.1", 24, std::move(pool)));
}
Json edgeGateway(Json allocated = ranges({{"203.0.113.100", "203.0.113.101"}})) {
    // Defaults to .100-.101 allocated, inside provider-01's pool.
    return edge("edge-gateway", kEdgeID, "provider-01", subnet("203.0.113.1", 24, std::move(allocated)));
}

// Each caller passes a literal that parses.
net::IP ip(const char* text) { return *net::IP::parse(text); }

// The expected result of prepareProviderGateway; this local enum hides any Outcome of the
// enclosing namespaces inside this file.
enum class Outcome { Ok, NotPartOfSubnet, CountedTwice, ParseError };

// One table row: the fixture, the addresses handed to both steps, and what must follow from them.
struct Case {
    const char* name;
    Json fixture;
    std::vector<net::IP> ips;
    Outcome provider;                 // what prepareProviderGateway returns
    std::vector<std::string> writes;  // the objects written, in order ("provider-01", "edge-gateway")
    Json rangesAfter;                 // rangesOf the destination afterwards; null: not checked
    std::vector<double> fractions;    // empty: not checked
};

// Cases are rebuilt on each call because each one is moved into its own harness.
std::vector<Case> cases() {
    const Json provider02 =
        externalNetwork("provider-02", subnet("203.0.113.1", 24, ranges({{"203.0.113.200", "203.0.113.210"}})));
    Json otherTenant = {
        {"name", "Other"},
        {"vdcs",
         Json::array({{{"name", "vdc-t"},
                       {"id", "urn:vcloud:vdc:c0000000-0000-4000-8000-000000000009"},
                       {"edgeGateways", Json::array({edge("edge-gateway", kOtherEdgeID, "provider-01",
                                                          subnet("203.0.113.1", 24,
                                                                 ranges({{"203.0.113.110", "203.0.113.110"}})))})}}})}};
    // First case traced: the pool 100-120 plus .10, .11, .12 and .99 becomes 10-12 and 99-120,
    // because .99 touches .100; the edge's 100-101 plus the same addresses becomes 10-12 and
    // 99-101. The input order (.12 before .10) shows the result is sorted. The four fractions are
    // the progress values the recorder must see, in that order.
    return {
        {"addresses join the pool and the edge, merged with their neighbours",
         fixture(Json::array({provider01()}), Json::array({edgeGateway()})),
         {ip("203.0.113.12"), ip("203.0.113.10"), ip("203.0.113.11"), ip("203.0.113.99")},
         Outcome::Ok,
         {"provider-01", "edge-gateway"},
         Json::parse(R"({"provider-01": [["203.0.113.10-203.0.113.12", "203.0.113.99-203.0.113.120"]],
                         "edge:edge-gateway": [[["203.0.113.10-203.0.113.12", "203.0.113.99-203.0.113.101"]]]})"),
         {0.05, 0.1, 0.15, 0.2}},
        {"an address already in the pool and on the edge writes nothing",
         fixture(Json::array({provider01()}), Json::array({edgeGateway(ranges({{"203.0.113.100", "203.0.113.105"}}))})),
         {ip("203.0.113.103")},
         Outcome::Ok,
         {},
         nullptr,
         {0.05, 0.15, 0.2}},
        {"an address in subnets of two provider gateways is added to both, then fails",
         fixture(Json::array({provider01(), provider02}), Json::array({edgeGateway()})),
         {ip("203.0.113.10")},
         Outcome::CountedTwice,
         {"provider-01", "provider-02"},
         Json::parse(R"({"provider-01": [["203.0.113.10-203.0.113.10", "203.0.113.100-203.0.113.120"]],
                         "provider-02": [["203.0.113.10-203.0.113.10", "203.0.113.200-203.0.113.210"]],
                         "edge:edge-gateway": [[["203.0.113.100-203.0.113.101"]]]})"),
         {0.05, 0.1, 0.1}},
        {"one address counted twice cannot hide one that found no subnet",
         fixture(Json::array({provider01(), provider02}), Json::array({edgeGateway()})),
         {ip("203.0.113.10"), ip("192.0.2.5")},
         Outcome::CountedTwice,
         {"provider-01", "provider-02"},
         nullptr,
         {}},
        {"no addresses: touching stored ranges are still written merged, the edge is not",
         fixture(Json::array(
                     {provider01(ranges({{"203.0.113.100", "203.0.113.110"}, {"203.0.113.111", "203.0.113.120"}}))}),
                 Json::array({edgeGateway()})),
         {},
         Outcome::Ok,
         {"provider-01"},
         Json::parse(R"({"provider-01": [["203.0.113.100-203.0.113.120"]],
                         "edge:edge-gateway": [[["203.0.113.100-203.0.113.101"]]]})"),
         {}},
        {"stored ranges that are merely out of order are not written",
         fixture(Json::array(
                     {provider01(ranges({{"203.0.113.150", "203.0.113.160"}, {"203.0.113.100", "203.0.113.120"}}))}),
                 Json::array({edgeGateway()})),
         {ip("203.0.113.155")},
         Outcome::Ok,
         {"edge-gateway"},
         Json::parse(R"({"provider-01": [["203.0.113.150-203.0.113.160", "203.0.113.100-203.0.113.120"]],
                         "edge:edge-gateway": [[["203.0.113.100-203.0.113.101", "203.0.113.155-203.0.113.155"]]]})"),
         {}},
        {"unsorted edge ranges that already hold the address are written sorted",
         fixture(Json::array({provider01()}), Json::array({edgeGateway(ranges({{"203.0.113.110", "203.0.113.111"},
                                                                               {"203.0.113.100", "203.0.113.105"}}))})),
         {ip("203.0.113.103")},
         Outcome::Ok,
         {"edge-gateway"},
         Json::parse(R"({"provider-01": [["203.0.113.100-203.0.113.120"]],
                         "edge:edge-gateway": [[["203.0.113.100-203.0.113.105", "203.0.113.110-203.0.113.111"]]]})"),
         {}},
        {"an address outside every subnet is reported, the others are still added",
         fixture(Json::array({provider01()}), Json::array({edgeGateway()})),
         {ip("192.0.2.5"), ip("203.0.113.121"), net::IP{}},
         Outcome::NotPartOfSubnet,
         {"provider-01", "edge-gateway"},
         Json::parse(R"({"provider-01": [["203.0.113.100-203.0.113.121"]],
                         "edge:edge-gateway": [[["203.0.113.100-203.0.113.101", "203.0.113.121-203.0.113.121"]]]})"),
         {}},
        {"IPv6 addresses are merged by the same rule",
         fixture(Json::array({externalNetwork("provider-06",
                                              subnet("2001:db8::1", 64, ranges({{"2001:db8::10", "2001:db8::20"}})))}),
                 Json::array({edge("edge-gateway", kEdgeID, "provider-06",
                                   subnet("2001:db8::1", 64, ranges({{"2001:db8::10", "2001:db8::10"}})))})),
         {ip("2001:db8::21"), ip("2001:db8::11")},
         Outcome::Ok,
         {"provider-06", "edge-gateway"},
         Json::parse(R"({"provider-06": [["2001:db8::10-2001:db8::21"]],
                         "edge:edge-gateway": [[["2001:db8::10-2001:db8::11", "2001:db8::21-2001:db8::21"]]]})"),
         {}},
        {"a VDC without an edge gateway named edge-gateway gets no allocation",
         fixture(Json::array({provider01()}),
                 Json::array({edge("tenant-edge", kEdgeID, "provider-01",
                                   subnet("203.0.113.1", 24, ranges({{"203.0.113.100", "203.0.113.101"}})))})),
         {ip("203.0.113.10")},
         Outcome::Ok,
         {"provider-01"},
         nullptr,
         {0.05, 0.1, 0.15, 0.2}},
        // The other organisation's VDC and edge gateway share the names and come later in the
        // listing, so that a choice by name alone would take them.
        {"an edge-gateway of another organisation's VDC of the same name is never taken",
         fixture(Json::array({provider01()}), Json::array({edgeGateway()}), Json::array({otherTenant})),
         {ip("203.0.113.10")},
         Outcome::Ok,
         {"provider-01", "edge-gateway"},
         Json::parse(R"({"provider-01": [["203.0.113.10-203.0.113.10", "203.0.113.100-203.0.113.120"]],
                         "edge:edge-gateway": [[["203.0.113.10-203.0.113.10", "203.0.113.100-203.0.113.101"]]]})"),
         {0.05, 0.1, 0.15, 0.2}},
        {"without an edge-gateway of its own the VDC gets no allocation, the other organisation's stays",
         fixture(Json::array({provider01()}),
                 Json::array({edge("tenant-edge", kEdgeID, "provider-01",
                                   subnet("203.0.113.1", 24, ranges({{"203.0.113.100", "203.0.113.101"}})))}),
                 Json::array({otherTenant})),
         {ip("203.0.113.10")},
         Outcome::Ok,
         {"provider-01"},
         nullptr,
         {0.05, 0.1, 0.15, 0.2}},
        {"a subnet whose gateway is not an address ends the step before anything is written",
         fixture(Json::array({externalNetwork("provider-07", subnet("gateway.example", 24, ranges({}))), provider01()}),
                 Json::array({edgeGateway()})),
         {ip("203.0.113.10")},
         Outcome::ParseError,
         {},
         nullptr,
         {0.05}},
    };
}

// The other organisation's edge gateway in the simulator's state; null when the case has none.
Json otherTenantEdge(const Json& state) {
    // Searched by id, not name, since both edge gateways are called "edge-gateway".
    for (const auto& edge : state.at("edgeGateways")) {
        if (edge.value("id", "") == kOtherEdgeID) return edge;
    }
    // A null here makes the later range check skip cases without the other organisation.
    return nullptr;
}

// The names of the objects that the requests wrote, in order.
std::vector<std::string> writtenNames(const std::vector<Json>& requests) {
    // Names are taken from each write's body, which is why writes are listed as "provider-01" and
    // "edge-gateway".
    std::vector<std::string> out;
    for (const auto& r : requests) {
        if (!isWrite(r)) continue;
        // Parsed without exceptions: a missing or unreadable body yields a discarded value that is
        // not an object, and the write is then listed as "?".
        const Json body = Json::parse(r.value("body", "{}"), nullptr, false);
        out.push_back(body.is_object() ? body.value("name", "?") : "?");
    }
    return out;
}

// Each case is built and checked on its own harness, so writes, state and log of one case never
// reach the next.
TEST(Preparation, ProviderThenEdgeCaseByCase) {
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        RunHarness h(c.fixture);
        // context gives the run's view of "vdc-t"; the id below decides which of the same-named
        // VDCs is meant.
        RunContext ctx = h.context("vdc-t");
        ctx.destinationVDCID = kVDCID;
        // Drops the requests made while setting up, so the checks below see only those of the two
        // steps.
        h.sim().clearRequests();
        ProgressRecorder recorder;
        // Every progress change is forwarded to the recorder, whose fractions are compared with
        // the case.
        Progress progress([&](const ProgressState& state) { recorder.progressed(RunKind::NAT, state); });
        // Announces the start with the initial state, as a run does, before any step reports
        // progress.
        recorder.runStarted(RunKind::NAT, progress.state());

        LogCapture log;
        // Both steps get the same addresses, including any that are invalid or outside every
        // subnet.
        const Status provider = prepareProviderGateway(ctx, c.ips, progress);
        Status edgeStep;
        // The edge step follows only a success or the not-part-of-subnet error; a double count or
        // a parse error stops before it, so those cases list no edge write.
        const bool goesOn = provider.ok() || provider.error().code() == Errc::IPNotPartOfDestSubnet;
        if (goesOn) edgeStep = prepareEdgeGateway(ctx, c.ips, progress);
        log.finish();

        switch (c.provider) {
            case Outcome::Ok:
                EXPECT_TRUE(provider.ok()) << provider.error().message();
                break;
            case Outcome::NotPartOfSubnet:
                ASSERT_FALSE(provider.ok());
                EXPECT_EQ(provider.error().code(), Errc::IPNotPartOfDestSubnet);
                // The message is compared whole, so its wording is part of what the test fixes.
                EXPECT_EQ(provider.error().message(),
                          "one of the IPs provided is not part of an existing destination subnet");
                break;
            case Outcome::CountedTwice:
                ASSERT_FALSE(provider.ok());
                // Checked to differ from the subnet error code, so a double count can never let
                // the edge step run.
                EXPECT_EQ(provider.error().message(), "call us, how did you add more IPs than there are?");
                EXPECT_NE(provider.error().code(), Errc::IPNotPartOfDestSubnet);
                break;
            case Outcome::ParseError:
                ASSERT_FALSE(provider.ok());
                EXPECT_THAT(provider.error().message(), HasSubstr("gateway.example"));
                break;
        }
        if (goesOn) {
            // Whenever it runs, the edge step succeeds, even after the provider step reported an
            // address outside every subnet.
            EXPECT_TRUE(edgeStep.ok()) << edgeStep.error().message();
        }
        // The exact list and order of writes; an empty list means nothing was written, not even
        // the merged form of ranges that were already present.
        EXPECT_THAT(writtenNames(h.cloudDirectorRequests()), ElementsAreArray(c.writes));
        if (!c.rangesAfter.is_null()) {
            // Keys are provider network names and "edge:<gateway name>", each holding the sorted,
            // merged ranges as "start-end" strings.
            const Json got = rangesOf(h.destinationState(), kEdgeID);
            EXPECT_TRUE(got == c.rangesAfter) << Json::diff(c.rangesAfter, got).dump(1);
        }
        if (!c.fractions.empty()) {
            EXPECT_THAT(recorder.fractions(), ElementsAreArray(c.fractions));
        }
        // Nothing names the other organisation's edge gateway, not even a read.
        const Json otherEdge = otherTenantEdge(h.destinationState());
        // Reads count here too: a request for any path holding the other organisation's gateway
        // UUID fails the case.
        for (const auto& r : h.cloudDirectorRequests()) {
            EXPECT_EQ(r.value("path", "").find(kOtherEdgeUUID), std::string::npos) << r.value("path", "");
        }
        if (!otherEdge.is_null()) {
            // The other organisation's allocation stays exactly its one address, .110.
            EXPECT_EQ(rangesOf(h.destinationState(), kOtherEdgeID).at("edge:edge-gateway"),
                      Json::parse(R"([[["203.0.113.110-203.0.113.110"]]])"));
        }
        // Each provider network written must have logged its DEBUG line first; the edge gateway
        // write is not checked this way.
        for (const auto& name : c.writes) {
            if (name != "edge-gateway") {
                EXPECT_THAT(log.lines(), Contains("DEBUG Try to PUT network " + name));
            }
        }
    }
}

}  // namespace
}  // namespace gw::migration::testing
