// The runs against two tenants whose VDCs and edge gateways share their names: an edge
// gateway that is not of the chosen VDC is refused before the first request.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/format.h"
#include "run_harness.h"

namespace gw::migration::testing {
namespace {

using ::testing::IsEmpty;

// The edge gateway `edge` of VDC `vdc` of organisation `org`, as the selection finds it.
model::EdgeGateway edgeOf(vcd::Client& client, const std::string& org, const std::string& vdc,
                          const std::string& edge) {
    // The VDC is looked up by name within organisation org, then the edge gateway by name within
    // that VDC. Each lookup error is rethrown as runtime_error, and .at throws when a name is
    // absent.
    auto vdcs = client.GetVDCsForOrg(org);
    if (!vdcs) throw std::runtime_error(vdcs.error().message());
    auto edges = client.GetEdgeGatewaysForVDC(vdcs->at(vdc));
    if (!edges) throw std::runtime_error(edges.error().message());
    return edges->at(edge);
}

TEST(ChosenVDC, EdgeGatewaysOfAnotherVDCAreRefusedBeforeAnyRequest) {
    RunHarness h(twoTenantsFixture());
    // Scoping by organisation gives acme-corp's own edge gateways. These are the ones the chosen
    // VDC ids below belong to.
    const model::EdgeGateway source = edgeOf(h.source(), "acme-corp", "acme-vdc-01", "acme-edge-01");
    const model::EdgeGateway destination = edgeOf(h.destination(), "acme-corp", "acme-vdc-t01", "edge-gateway");
    // A choice by name alone: the other tenant's edge gateways come later and win.
    const model::EdgeGateway otherSource = h.sourceEdge("acme-vdc-01", "acme-edge-01");
    const model::EdgeGateway otherDestination = h.destinationEdge("acme-vdc-t01", "edge-gateway");
    // These guards make sure the fixture really has two tenants with clashing names; otherwise the
    // cases below would prove nothing.
    ASSERT_NE(otherSource.OrgVdc.ID, source.OrgVdc.ID);
    ASSERT_NE(otherDestination.OrgVdc.ID, destination.OrgVdc.ID);
    ASSERT_EQ(otherSource.OrgRef.Name, kOtherTenant);

    // Builds the exact message the run is expected to return, with the edge gateway's name quoted
    // by %q and its own VDC id next to the chosen one.
    const auto mismatch = [](const char* side, const model::EdgeGateway& edge, const std::string& chosen) {
        return Sprintf(
            "the %s edge gateway %q (%s) belongs to virtual datacenter %s, not to the chosen one %s; "
            "nothing was changed",
            side, edge.Name, edge.ID, edge.OrgVdc.ID, chosen);
    };
    struct Case {
        const char* name;
        model::EdgeGateway source;
        model::EdgeGateway destination;
        std::string sourceVDCID;
        std::string destinationVDCID;
        std::string error;
    };
    // When both edge gateways are wrong, only the source is reported, so the source is checked
    // first. An empty chosen VDC id gives a "cannot be checked" message instead of a mismatch.
    const Case cases[] = {
        {"the other tenant's source edge gateway", otherSource, destination, source.OrgVdc.ID, destination.OrgVdc.ID,
         mismatch("source", otherSource, source.OrgVdc.ID)},
        {"the other tenant's destination edge gateway", source, otherDestination, source.OrgVdc.ID,
         destination.OrgVdc.ID, mismatch("destination", otherDestination, destination.OrgVdc.ID)},
        {"both of the other tenant: the source is named first", otherSource, otherDestination, source.OrgVdc.ID,
         destination.OrgVdc.ID, mismatch("source", otherSource, source.OrgVdc.ID)},
        {"no source VDC chosen", source, destination, "", destination.OrgVdc.ID,
         "the source edge gateway \"acme-edge-01\" cannot be checked: no virtual datacenter id was chosen; nothing "
         "was changed"},
        {"no destination VDC chosen", source, destination, source.OrgVdc.ID, "",
         "the destination edge gateway \"edge-gateway\" cannot be checked: no virtual datacenter id was chosen; "
         "nothing was changed"},
    };
    // A snapshot of every environment, compared after all runs to prove that nothing was written.
    const Json before = h.sim().state().at("environments");
    for (const auto& c : cases) {
        // Each case is tried on both the firewall and the NAT run, since each must do the check
        // itself.
        for (const bool nat : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (nat ? ", NAT run" : ", firewall run"));
            // replacing({}) gives no renumbering, so only the chosen VDC ids differ between cases.
            RunContext ctx = h.context("acme-vdc-t01", replacing({}));
            ctx.sourceVDCID = c.sourceVDCID;
            ctx.destinationVDCID = c.destinationVDCID;
            // The requests are cleared before each run so that the IsEmpty check covers this run
            // alone.
            h.sim().clearRequests();
            ProgressRecorder recorder;
            const Status status = nat ? runNAT(ctx, c.source, c.destination, &recorder)
                                      : runFirewall(ctx, c.source, c.destination, &recorder);
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().message(), c.error);
            // The refusal comes before any request reaches Cloud Director, reads included.
            EXPECT_THAT(h.cloudDirectorRequests(), IsEmpty());
            // The progress display is never shown, because the run ends before its first step.
            EXPECT_EQ(recorder.shows(), 0);
        }
    }
    EXPECT_EQ(h.sim().state().at("environments"), before);
}

}  // namespace
}  // namespace gw::migration::testing
