// A stop requested while a run works (the window closed during a run, Ctrl-C in
// gatewright-cli): the run ends before its next change on the destination with an error
// that names the step it had got to, and changes nothing after that.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <tuple>

#include "run_harness.h"
#include "vcd/edgegateway_ips.h"

namespace gw::migration::testing {
namespace {

constexpr const char* kVDC = "acme-vdc-t01";

Json demoFixture() {
    std::ifstream in(test::sourceDir() + "/sim/fixtures/demo.json");
    Json fixture = Json::parse(in);
    fixture["settings"]["taskDurationMs"] = 0;
    return fixture;
}

std::size_t writesOf(const RunHarness& h) {
    const auto requests = h.cloudDirectorRequests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), isWrite));
}

// Shows nothing; requests the stop when the run's label reaches `step`, after calling `atStop`.
class StopAtStep : public RunObserver {
public:
    StopAtStep(std::string step, StopRequest& stop, std::function<void()> atStop)
        : m_label(std::string(kStepPrefix) + step), m_stop(stop), m_atStop(std::move(atStop)) {}

    void progressed(RunKind, const ProgressState& state) override {
        if (m_stop.requested() || state.label != m_label) return;
        m_atStop();
        m_stop.request();
    }

private:
    std::string m_label;
    StopRequest& m_stop;
    std::function<void()> m_atStop;
};

enum class Run { Firewall, NAT };

struct Case {
    Run run;
    const char* step;  // every step that changes something on the destination
    bool needsFirewallRun = false;
};

const Case kCases[] = {
    {Run::Firewall, "creating app port profiles"},  // the first change of a run
    {Run::Firewall, "creating org vdc networks"},
    {Run::Firewall, "creating firewall groups"},
    {Run::Firewall, "creating static groups in NSXT"},
    {Run::Firewall, "putting firewall rules to NSXT"},  // its last change
    // The NAT run plans its rules before its first change: they need the firewall run's profiles.
    {Run::NAT, "updating external network ext-migration-de5", true},
    {Run::NAT, "allocate IPs to edge-gateway", true},
    {Run::NAT, "creating NSXT NAT rules", true},
};

TEST(RunStop, ARunStopsBeforeItsNextChangeNamingTheStep) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.step);
        RunHarness h(demoFixture());
        const auto source = h.sourceEdge("acme-vdc-01", "acme-edge-01");
        const auto destination = h.destinationEdge(kVDC, "edge-gateway");
        // The options page as left: every public address of the source keeps its number.
        std::vector<RenumberRow> form;
        for (const auto& address : vcd::GetEdgeGWPublicIPs(source)) form.push_back({address, ""});
        RunContext ctx = h.context(kVDC, Renumbering(form));
        if (c.needsFirewallRun) {  // the NAT rules need the port profiles of a firewall run
            LogCapture quiet;
            ASSERT_TRUE(runFirewall(ctx, source, destination, nullptr).ok());
        }

        StopRequest stop;
        StopObserver stopper(stop);
        ctx.observer = &stopper;
        std::optional<std::size_t> writesAtStop;
        StopAtStep show(c.step, stop, [&] { writesAtStop = writesOf(h); });
        LogCapture log;
        const Status status = c.run == Run::Firewall ? runFirewall(ctx, source, destination, &show)
                                                     : runNAT(ctx, source, destination, &show);
        log.finish();

        ASSERT_TRUE(writesAtStop.has_value()) << "the run never got to the step";
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(),
                  std::string("migration stopped at step \"") + c.step + "\": no change after it was made");
        EXPECT_EQ(writesOf(h), *writesAtStop);
        EXPECT_THAT(log.text(), ::testing::Not(::testing::HasSubstr("finished")));
    }
}

// Stopped between the runs of "Migrate Both": the NAT run asks nothing of Cloud Director.
TEST(RunStop, ARunStoppedBeforeItBeginsSendsNoRequest) {
    RunHarness h(demoFixture());
    const auto source = h.sourceEdge("acme-vdc-01", "acme-edge-01");
    const auto destination = h.destinationEdge(kVDC, "edge-gateway");
    StopRequest stop;
    stop.request();
    RunContext ctx = h.context(kVDC);
    StopObserver stopper(stop);
    ctx.observer = &stopper;
    h.sim().clearRequests();

    for (const auto& [name, run, error] :
         {std::tuple{"firewall", &runFirewall,
                     "migration stopped before the firewall run: no change after it was made"},
          std::tuple{"NAT", &runNAT, "migration stopped before the NAT run: no change after it was made"}}) {
        SCOPED_TRACE(name);
        ProgressRecorder progress;
        const Status status = run(ctx, source, destination, &progress);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message(), error);
        EXPECT_EQ(progress.shows(), 1);  // the pop-up was shown, and shows the greeting
    }
    EXPECT_THAT(h.cloudDirectorRequests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace gw::migration::testing
