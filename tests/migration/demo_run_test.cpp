// The demo: "Migrate Both" from the demo fixture's NSX-V edge gateway to its NSX-T
// edge gateway, with one public address renumbered, compared with the golden files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "run_harness.h"
#include "vcd/edgegateway_ips.h"

namespace gw::migration::testing {
namespace {

using ::testing::ElementsAreArray;

// The demo fixture's destination edge gateway and VDC ids, used to normalise the destination state
// for the golden comparisons.
constexpr const char* kEdgeID = "urn:vcloud:gateway:2d4f6a8c-0e1b-4d3f-9a5c-7e9b1d3f5a7c";
constexpr const char* kVDCID = "urn:vcloud:vdc:c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";
constexpr const char* kVDC = "acme-vdc-t01";

// Throws a runtime_error naming the path when the file cannot be opened.
Json readJson(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Json::parse(in);
}

Json demoFixture() {
    Json fixture = readJson(test::sourceDir() + "/sim/fixtures/demo.json");
    fixture["settings"]["taskDurationMs"] = 0;  // the demo lets tasks take their time; the test does not
    return fixture;
}

Json golden(const std::string& name) { return readJson(test::sourceDir() + "/tests/migration/golden/" + name); }

TEST(DemoMigration, MigrateBothWithARenumberedAddressGivesTheExpectedConfiguration) {
    RunHarness h(demoFixture());
    const auto source = h.sourceEdge("acme-vdc-01", "acme-edge-01");
    const auto destination = h.destinationEdge(kVDC, "edge-gateway");

    // The options page: every public address of the source, 198.51.100.10 renumbered.
    std::vector<RenumberRow> form;
    // One form row per public address of the source. An empty choice keeps the address as it is.
    for (const auto& address : vcd::GetEdgeGWPublicIPs(source)) form.push_back({address, ""});
    ASSERT_EQ(form.size(), 7u);
    form[0].choice = "198.51.100.101";
    RunContext ctx = h.context(kVDC, Renumbering(form));
    // Set on the context that both runs share.
    ctx.enableNATRules = true;

    LogCapture log;
    ProgressRecorder firewallProgress, natProgress;
    // Firewall first, then NAT, with one context, as "Migrate Both" runs them.
    const Status firewall = runFirewall(ctx, source, destination, &firewallProgress);
    const Status nat = runNAT(ctx, source, destination, &natProgress);
    log.finish();
    ASSERT_TRUE(firewall.ok()) << firewall.error().message();
    ASSERT_TRUE(nat.ok()) << nat.error().message();
    EXPECT_EQ(firewallProgress.last(), 1.0);
    EXPECT_EQ(natProgress.last(), 1.0);

    const Json state = h.destinationState();
    const Json wantFirewall = golden("demo_firewall.json");
    const Json gotFirewall = normalisedFirewallState(state, kEdgeID, kVDCID);
    EXPECT_TRUE(gotFirewall == wantFirewall)
        << "changes from the golden file to the outcome: " << Json::diff(wantFirewall, gotFirewall).dump(1);

    const Json wantNAT = golden("demo_nat.json");
    // The NAT outcome covers both the normalised rules and the address ranges of the edge gateway,
    // compared together with one golden file.
    const Json gotNAT = {{"natRules", normalisedNATRules(state, kEdgeID)}, {"ranges", rangesOf(state, kEdgeID)}};
    EXPECT_TRUE(gotNAT == wantNAT) << "changes from the golden file to the outcome: "
                                   << Json::diff(wantNAT, gotNAT).dump(1);

    // What cannot be carried over is skipped, each with its warning, and nothing else is.
    const std::string vm1 = "urn:vcloud:vm:9e8d7c6b-0001-4a3b-8c2d-1e0f9a8b7c6d";
    const std::string vm2 = "urn:vcloud:vm:9e8d7c6b-0002-4a3b-8c2d-1e0f9a8b7c6d";
    // ElementsAreArray checks both order and count, so any extra, missing or reordered warning
    // fails the test.
    EXPECT_THAT(
        log.linesStartingWith("WARNING"),
        ElementsAreArray({
            "WARNING can't migrate firewall target " + vm1 + " of firewall ID: 131079",
            std::string("WARNING skipping rule 131079 admin-rdp-to-jump: destination only contains vNICs or VMs"),
            "WARNING can't migrate firewall target " + vm1 + " of firewall ID: 131080",
            std::string("WARNING network acme-backup-isolated is of unsupported type ISOLATED skipping it..."),
            "WARNING can't migrate firewall target " + vm2 + " of firewall ID: 131096",
            std::string("WARNING skipping rule 131096 backup-from-build-vm: source only contains vNICs or VMs"),
            std::string("WARNING can't migrate firewall interface target vnic-index-1 of NSXV firewall ID: 131097"),
            std::string("WARNING skipping rule 131097 vnic-internal-any: source only contains vNICs or VMs"),
            std::string("WARNING can't migrate firewall interface target vse of NSXV firewall ID: 131098"),
            std::string("WARNING skipping rule 131098 edge-interface-ssh: destination only contains vNICs or VMs"),
            std::string("WARNING skipping rule allow-any-any: source: any, destination: any, protocol: any, "
                        "action: allow"),
            std::string("WARNING skipping NAT rule 196617: IP ranges are not supported in NSXT. Range: "
                        "198.51.100.20-198.51.100.21"),
        }));
}

}  // namespace
}  // namespace gw::migration::testing
