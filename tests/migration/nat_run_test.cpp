// The NAT run against gatewright-sim, alone and behind the firewall run: the rules it
// creates, the public addresses it prepares, its steps and progress and its skips.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The id of the destination edge gateway in runs.json. It is used to read the rules and ranges
// back and to build the request paths that writes() reports.
constexpr const char* kDestinationEdgeID = "urn:vcloud:gateway:b5000000-0000-4000-8000-000000000004";

// The source edge gateway's public addresses, as the options page lists them, none renumbered.
Renumbering sourceForm() { return {{"203.0.113.10", ""}, {"203.0.113.11", ""}, {"203.0.113.12", ""}}; }

// One migration against a fresh simulator: optionally the firewall run first ("Migrate Both").
struct Migration {
    // Defaults to runs.json, migrating edge-v in vdc-v to edge-gateway in vdc-t. Each Migration
    // owns a separate simulator through its harness.
    explicit Migration(Json fixture = readFixture("runs.json")) : h(std::move(fixture)) {
        source = h.sourceEdge("vdc-v", "edge-v");
        destination = h.destinationEdge("vdc-t", "edge-gateway");
    }

    // Runs without a progress recorder, so `progress` only ever records NAT steps.
    Status firewall(const RunContext& ctx) { return runFirewall(ctx, source, destination, {}); }
    // The NAT run with `ctx` and this renumbering.
    Status nat(RunContext ctx, Renumbering renumbering) {
        // `ctx` is taken by value, so renumbering it here leaves the caller's context unchanged
        // for a later run.
        renumber(ctx, renumbering);
        return runNAT(ctx, source, destination, &progress);
    }
    // Lists the write requests as "METHOD path" in the order they were sent, counting every write
    // since the last clearRequests, including the firewall run's writes unless they were cleared.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& r : h.cloudDirectorRequests()) {
            if (isWrite(r)) out.push_back(r.value("method", "") + " " + r.value("path", ""));
        }
        return out;
    }

    RunHarness h;
    model::EdgeGateway source;
    model::EdgeGateway destination;
    ProgressRecorder progress;
};

// Builds a rule in the normalised shape that normalisedNATRules returns; members the rule lacks
// are passed as null Json.
Json natRule(const std::string& name, const std::string& description, bool enabled, const std::string& type,
             const std::string& external, const std::string& internal, const Json& externalPort,
             const Json& snatDestination, const std::string& firewallMatch, const Json& priority, const Json& profile) {
    return {{"name", name},
            {"description", description},
            {"enabled", enabled},
            {"type", type},
            {"externalAddresses", external},
            {"internalAddresses", internal},
            {"dnatExternalPort", externalPort},
            {"snatDestinationAddresses", snatDestination},
            {"firewallMatch", firewallMatch},
            {"priority", priority},
            {"applicationPortProfile", profile}};
}

// The rules the fixture's user NAT rules become (the range rule is skipped).
Json expectedRules(bool enabled, const std::string& webAddress = "203.0.113.10",
                   const std::string& outboundAddress = "203.0.113.11") {
    // Rules 196612 (an address range) and 196613 (not user generated) are skipped, as the log
    // checks show. Only the web and outbound external addresses can be replaced, for the
    // renumbering test; the mail rule's address stays fixed.
    return Json::array({natRule("196609", "Migrated NAT rule from NSXV web", enabled, "DNAT", webAddress, "10.0.1.10",
                                "443", nullptr, "MATCH_EXTERNAL_ADDRESS", nullptr, "tcp_443"),
                        natRule("196610", "Migrated NAT rule from NSXV outbound", enabled, "SNAT", outboundAddress,
                                "10.0.1.0/24", nullptr, nullptr, "MATCH_INTERNAL_ADDRESS", 99, nullptr),
                        natRule("196611", "Migrated NAT rule from NSXV mail", enabled, "DNAT", "203.0.113.12",
                                "10.0.1.25", nullptr, nullptr, "MATCH_EXTERNAL_ADDRESS", nullptr, nullptr)});
}

TEST(NATRun, TheCheckBoxDecidesWhetherCreatedRulesAreEnabled) {
    for (const bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "enable NAT rules ticked" : "enable NAT rules left unticked");
        Migration m;
        RunContext ctx = m.h.context("vdc-t");
        // The checkbox sets `enabled` on every created rule, which is why expectedRules takes the
        // same flag.
        ctx.enableNATRules = enable;
        // The firewall run goes first, since the NAT run fails without the port profile that run
        // creates (see the test without it below).
        ASSERT_TRUE(m.firewall(ctx).ok());
        LogCapture log;
        const Status status = m.nat(ctx, sourceForm());
        log.finish();
        ASSERT_TRUE(status.ok()) << status.error().message();

        const Json state = m.h.destinationState();
        const Json got = normalisedNATRules(state, kDestinationEdgeID);
        const Json want = expectedRules(enable);
        EXPECT_TRUE(got == want) << "changes from the expected rules: " << Json::diff(want, got).dump(1);
        EXPECT_THAT(log.lines(), Contains("WARNING skipping NAT rule 196612: IP ranges are not supported in NSXT. "
                                          "Range: 203.0.113.20-203.0.113.21"));
        EXPECT_THAT(log.lines(), Contains("WARNING skipping NAT rule 196613: not a user generated rule"));
        EXPECT_EQ(log.lines().back(), "INFO Migration of NAT rules finished");
    }
}

TEST(NATRun, PreparesThePublicAddressesThenCreatesTheRulesStepByStep) {
    Migration m;
    RunContext ctx = m.h.context("vdc-t");
    ASSERT_TRUE(m.firewall(ctx).ok());
    // Clearing here leaves only the NAT run's writes in writes().
    m.h.sim().clearRequests();
    const Status status = m.nat(ctx, sourceForm());
    ASSERT_TRUE(status.ok()) << status.error().message();

    // Each address lands as a one-address range, merged with its neighbours.
    const Json ranges = rangesOf(m.h.destinationState(), kDestinationEdgeID);
    EXPECT_EQ(ranges["provider-1"], Json::parse(R"([["203.0.113.10-203.0.113.12", "203.0.113.100-203.0.113.120"]])"));
    EXPECT_EQ(ranges["edge:edge-gateway"],
              Json::parse(R"([[["203.0.113.10-203.0.113.12", "203.0.113.100-203.0.113.101"]]])"));

    const std::string nat = std::string("POST /cloudapi/1.0.0/edgeGateways/") + kDestinationEdgeID + "/nat/rules";
    // The order is: the provider gateway, then the edge gateway, then one POST for each of the
    // three created rules. The addresses are therefore in place before any rule that uses them is
    // created.
    EXPECT_THAT(m.writes(), ElementsAreArray(std::vector<std::string>{
                                "PUT /cloudapi/1.0.0/externalNetworks/urn:vcloud:network:b5000000-0000-4000-8000-"
                                "000000000001",
                                std::string("PUT /cloudapi/1.0.0/edgeGateways/") + kDestinationEdgeID,
                                nat,
                                nat,
                                nat,
                            }));

    EXPECT_EQ(m.progress.shows(), 1);
    EXPECT_EQ(m.progress.greeting(), "Please wait for the NAT migration to finish...");
    EXPECT_THAT(m.progress.steps(), ElementsAreArray({
                                        "retrieving NSXT IP ranges",
                                        "updating external network provider-1",
                                        "retrieving edge gateways for VDC vdc-t",
                                        "allocate IPs to edge-gateway",
                                        "retrieving NAT rules from selected source edge gateway",
                                        "retrieving NSXT app port profiles",
                                        "converting NSXV NAT rules",
                                        "creating NSXT NAT rules",
                                    }));
    // The six preparation steps advance the fraction by 0.05 each, up to 0.3. The remaining 0.7 is
    // shared by the three created rules; after the first, for example, it is 0.3 + 0.7/3 ≈ 0.533.
    // The fraction 1.0 is recorded twice at the end.
    const std::vector<double> want = {0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.3 + 0.7 / 3, 0.3 + 1.4 / 3, 1.0, 1.0};
    ASSERT_EQ(m.progress.fractions().size(), want.size());
    // The values come from floating-point division, so they are compared within 1e-9 rather than
    // exactly.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(m.progress.fractions()[i], want[i], 1e-9) << i;
    EXPECT_EQ(m.progress.last(), 1.0);
}

TEST(NATRun, RenumberingChangesOnlyExternalAddressesAndKeepsRenumberedAddressesOut) {
    Migration m;
    // A key that is an internal address must not touch it.
    const Renumbering renumbering = {{"203.0.113.10", "203.0.113.105"},
                                     {"203.0.113.11", "203.0.113.106"},
                                     {"203.0.113.12", ""},
                                     {"10.0.1.10", "10.9.9.9"}};
    // The same renumbering goes into the context (used by the firewall run) and into the NAT run.
    RunContext ctx = m.h.context("vdc-t", renumbering);
    ASSERT_TRUE(m.firewall(ctx).ok());
    const Status status = m.nat(ctx, renumbering);
    ASSERT_TRUE(status.ok()) << status.error().message();

    const Json got = normalisedNATRules(m.h.destinationState(), kDestinationEdgeID);
    const Json want = expectedRules(false, "203.0.113.105", "203.0.113.106");
    EXPECT_TRUE(got == want) << "changes from the expected rules: " << Json::diff(want, got).dump(1);
    EXPECT_THAT(m.progress.steps(), Contains("replacing IPs in NAT rules"));

    // Only the address that keeps its number is added.
    const Json ranges = rangesOf(m.h.destinationState(), kDestinationEdgeID);
    // Only .12 is added, as a one-address range; .10 and .11 are renumbered to .105 and .106,
    // which already lie in the existing .100-.120 range.
    EXPECT_EQ(ranges["provider-1"], Json::parse(R"([["203.0.113.12-203.0.113.12", "203.0.113.100-203.0.113.120"]])"));
    EXPECT_EQ(ranges["edge:edge-gateway"],
              Json::parse(R"([[["203.0.113.12-203.0.113.12", "203.0.113.100-203.0.113.101"]]])"));
}

TEST(NATRun, ASecondRunCreatesNothingWhenTheDestinationHoldsSeveralPages) {
    Json fixture = readFixture("runs.json");
    // environments[1] is the destination. Its first edge gateway gets 25 extra rules, so with the
    // 3 created ones the total is 28.
    Json& existing = fixture["environments"][1]["orgs"][0]["vdcs"][0]["edgeGateways"][0]["natRules"];
    for (int i = 0; i < 25; ++i) {
        existing.push_back({{"name", "existing-" + std::to_string(i)},
                            {"type", "DNAT"},
                            {"ruleType", "DNAT"},
                            {"enabled", true},
                            {"externalAddresses", "203.0.113.100"},
                            {"internalAddresses", "10.0.3." + std::to_string(i + 1)},
                            {"dnatExternalPort", std::to_string(20000 + i)}});
    }
    Migration m(fixture);
    // With a page size of 10, the 28 rules span three pages (10, 10 and 8), so the second run must
    // read every page to find its own rules.
    m.h.sim().setPageSize(10);
    RunContext ctx = m.h.context("vdc-t");
    ASSERT_TRUE(m.firewall(ctx).ok());
    ASSERT_TRUE(m.nat(ctx, sourceForm()).ok());
    ASSERT_EQ(m.h.destinationState()["edgeNatRules"][kDestinationEdgeID].size(), 28u);

    m.h.sim().clearRequests();
    LogCapture log;
    // runNAT is called directly here, so the renumbering has to be applied to `ctx` by hand, as
    // Migration::nat would.
    renumber(ctx, sourceForm());
    const Status second = runNAT(ctx, m.source, m.destination, {});
    log.finish();
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_THAT(m.writes(), IsEmpty()) << "the addresses are in place and every rule exists";
    EXPECT_EQ(m.h.destinationState()["edgeNatRules"][kDestinationEdgeID].size(), 28u);
    EXPECT_THAT(log.linesStartingWith("ERROR"), IsEmpty());

    int natPages = 0;
    for (const auto& r : m.h.cloudDirectorRequests()) {
        if (r.value("path", "") == std::string("/cloudapi/1.0.0/edgeGateways/") + kDestinationEdgeID + "/nat/rules") {
            ++natPages;
        }
    }
    // One request for each page of NAT rules: 28 rules at 10 per page make 3 reads.
    EXPECT_EQ(natPages, 3);
}

TEST(NATRun, AnAddressOutsideEverySubnetIsOnlyAWarning) {
    Migration m;
    RunContext ctx = m.h.context("vdc-t");
    ASSERT_TRUE(m.firewall(ctx).ok());
    std::vector<RenumberRow> rows = sourceForm();
    rows.push_back({"192.0.2.200", ""});
    LogCapture log;
    const Status status = m.nat(ctx, Renumbering(rows));
    log.finish();
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_THAT(log.lines(), Contains("WARNING one of the IPs provided is not part of an existing destination subnet"));
    EXPECT_EQ(m.h.destinationState()["edgeNatRules"][kDestinationEdgeID].size(), 3u);
    EXPECT_EQ(m.progress.last(), 1.0);
}

TEST(NATRun, AnAddressInTwoProviderSubnetsStopsTheRunBeforeAnyWrite) {
    Json fixture = readFixture("runs.json");
    // provider-2 copies provider-1's subnet, with only its range list replaced, so the source
    // addresses fall inside the subnets of two provider gateways.
    Json second = fixture["environments"][1]["externalNetworks"][0];
    second["name"] = "provider-2";
    second["id"] = "urn:vcloud:network:b5000000-0000-4000-8000-000000000099";
    second["subnets"]["values"][0]["ipRanges"]["values"] =
        Json::parse(R"([{"startAddress": "203.0.113.200", "endAddress": "203.0.113.210"}])");
    fixture["environments"][1]["externalNetworks"].push_back(second);
    Migration m(fixture);
    RunContext ctx = m.h.context("vdc-t");
    ASSERT_TRUE(m.firewall(ctx).ok());
    // Cleared after the firewall run, so the empty writes() below covers only the NAT run.
    m.h.sim().clearRequests();

    const Status status = m.nat(ctx, sourceForm());
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error().message(), HasSubstr("call us, how did you add more IPs than there are?"));
    // Found by the plan, before either network is written.
    EXPECT_THAT(m.writes(), IsEmpty());
    // The run stops before the last step, so progress never reaches 1.0.
    EXPECT_LT(m.progress.last(), 1.0);
}

TEST(NATRun, WithoutTheFirewallRunTheProfileIsMissingAndNoRuleIsCreated) {
    Migration m;
    // The firewall run is skipped, so the port profile the web rule names does not exist on the
    // destination.
    const Status status = m.nat(m.h.context("vdc-t"), sourceForm());
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error().message(), HasSubstr("no machting port profile was found"));
    // Found by the plan: not even the addresses are prepared.
    EXPECT_THAT(m.writes(), Not(Contains(HasSubstr("/cloudapi/1.0.0/externalNetworks/"))));
    EXPECT_THAT(m.writes(), Not(Contains(HasSubstr("/nat/rules"))));
    // The run stops after its first step, before any address is prepared.
    EXPECT_THAT(m.progress.steps().back(), "retrieving NSXT IP ranges");
    EXPECT_LT(m.progress.last(), 1.0);
}

TEST(NATRun, WithoutUserNATRulesTheRunStillFinishes) {
    Json fixture = readFixture("runs.json");
    // The source edge gateway gets an empty NSX-V NAT list, so there are no rules to convert.
    fixture["environments"][0]["orgs"][0]["vdcs"][0]["edgeGateways"][0]["nsxvNat"] = Json::array();
    Migration m(fixture);
    // Every address renumbered: nothing to prepare either.
    const Renumbering renumbering = {{"203.0.113.10", "203.0.113.100"}, {"203.0.113.11", "203.0.113.101"}};
    m.h.sim().clearRequests();
    const Status status = m.nat(m.h.context("vdc-t"), renumbering);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_THAT(m.writes(), IsEmpty());
    EXPECT_EQ(m.progress.last(), 1.0);
    EXPECT_THAT(m.progress.steps(), Not(Contains("allocate IPs to edge-gateway")));
}

}  // namespace
}  // namespace gw::migration::testing
