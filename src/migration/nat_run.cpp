// The NAT run: makes the public addresses that keep their number usable on the
// destination, then converts the source edge gateway's NSX-V NAT rules and creates
// those that the destination edge gateway does not have yet.

#include <mutex>
#include <utility>

#include "json/codec.h"
#include "logger/logger.h"
#include "migration/planner.h"
#include "migration/public_ips.h"
#include "migration/run_support.h"
#include "migration/runs.h"
#include "model/schema.h"
#include "vcd/endpoints.h"

namespace gw::migration {

namespace {

// Plans the NAT run (every read of both sides) and tells the observer; the error lists the
// plan's problems.
Result<detail::NATWork> planned(const RunContext& w, const model::EdgeGateway& nsxvEGW,
                                const model::EdgeGateway& nsxtEGW, Plan& plan) {
    auto work = detail::planNAT(w, nsxvEGW, nsxtEGW, plan);
    if (!work) return work.error();
    if (w.observer != nullptr) w.observer->planned(plan);
    if (!plan.ok()) return detail::planProblems(plan);
    detail::settleUnwritten(plan);
    return work;
}

// The allocations of the addresses that keep their number, as planned.
gw::Status allocate(const RunContext& w, Plan& plan, detail::NATWork& work, Progress& progress) {
    setProgress(0.05, progress.progress);
    for (auto& change : work.externalNetworks) {
        logger::PrintDebug("Try to PUT network", change.object.Name);
        setLabel(Sprintf("updating external network %s", change.object.Name), progress.label);
        const std::string path = vcd::journalPath(vcd::Resource::ExternalNetwork, {change.object.ID});
        Write write{"PUT", path, {change.item}, change.previous, json::encode(change.object)};
        auto put = detail::carryOut(w, progress, plan, std::move(write),
                                    [&] { return w.destination->PutExternalNetwork(std::move(change.object)); });
        if (!put) return put;
        setProgress(0.1, progress.progress);
    }
    if (work.addressOutsideSubnets) logger::PrintWarning(ErrIPNotPartOfDestSubnet.message());

    setLabel(Sprintf("retrieving edge gateways for VDC %s", w.destinationVDCName), progress.label);
    setProgress(0.15, progress.progress);
    if (work.allocationEdge) {
        auto& edge = *work.allocationEdge;
        setLabel("allocate IPs to edge-gateway", progress.label);
        const std::string path = vcd::journalPath(vcd::Resource::EdgeGateway, {edge.object.ID});
        Write write{"PUT", path, {edge.item}, edge.previous, json::encode(edge.object)};
        auto put = detail::carryOut(w, progress, plan, std::move(write),
                                    [&] { return w.destination->PutEdgeGateway(std::move(edge.object)); });
        if (!put) return put;
    }
    setProgress(0.2, progress.progress);
    return {};
}

// The NAT rules, as planned; the ids of those created are read back at the end.
gw::Status createRules(const RunContext& w, Plan& plan, detail::NATWork& work, const model::EdgeGateway& nsxtEGW,
                       Progress& progress) {
    setLabel("retrieving NAT rules from selected source edge gateway", progress.label);
    setProgress(0.25, progress.progress);
    setLabel("retrieving NSXT app port profiles", progress.label);
    setProgress(0.3, progress.progress);
    setLabel("converting NSXV NAT rules", progress.label);
    if (work.renumbered) setLabel("replacing IPs in NAT rules", progress.label);

    setLabel("creating NSXT NAT rules", progress.label);
    const std::string path = vcd::journalPath(vcd::Resource::NatRules, {nsxtEGW.ID});
    const std::size_t n = work.natRuleItems.size();
    std::size_t next = 0;  // the next rule to create
    for (std::size_t i = 1; i <= n; ++i) {
        if (next < work.natRules.size() && work.natRules[next].item == work.natRuleItems[i - 1]) {
            const auto& rule = work.natRules[next++];
            Write write{"POST", path, {rule.item}, {}, json::encode(rule.object)};
            auto created = detail::carryOut(w, progress, plan, std::move(write),
                                            [&] { return w.destination->CreateNSXTNATRule(rule.object, nsxtEGW.ID); });
            if (!created) return created;
        }
        setProgress(0.3 + 0.7 * static_cast<double>(i) / static_cast<double>(n), progress.progress);
    }
    if (!work.natRules.empty()) {
        auto rules = w.destination->GetNSXTNATRules(nsxtEGW.ID);
        if (!rules) return rules.error();
        detail::takeIDs(plan, ObjectKind::NATRule, *rules);
    }

    setProgress(1.0, progress.progress);
    logger::PrintInfo("Migration of NAT rules finished");
    return {};
}

}  // namespace

gw::Status migrateNATRules(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW,
                           Progress& progress) {
    Plan plan = detail::emptyPlan(w, nsxvEGW, nsxtEGW, false, true);
    auto work = planned(w, nsxvEGW, nsxtEGW, plan);
    if (!work) return detail::finish(w, plan, work.error());
    // Only the rules: the planned allocations stay Pending.
    return detail::finish(w, plan, createRules(w, plan, *work, nsxtEGW, progress));
}

gw::Status migrateNAT(const RunContext& w, model::EdgeGateway nsxvEGW, model::EdgeGateway nsxtEGW,
                      const ShowProgress& show) {
    if (auto chosen = checkChosenVDCs(w, nsxvEGW, nsxtEGW); !chosen) return chosen;
    auto progress = detail::startRun("Please wait for the NAT migration to finish...", show);
    if (auto status = detail::beforeRun(w, "the NAT run"); !status) return status;

    Plan plan = detail::emptyPlan(w, nsxvEGW, nsxtEGW, false, true);
    setLabel("retrieving NSXT IP ranges", progress->label);
    // From the reads of the ranges to the writes of the allocations; the rules come after.
    std::unique_lock<AllocationLock> allocating;
    if (w.allocationLock != nullptr) allocating = std::unique_lock(*w.allocationLock);
    auto work = planned(w, nsxvEGW, nsxtEGW, plan);
    if (work) {
        if (auto allocated = allocate(w, plan, *work, *progress); !allocated) work = allocated.error();
    }
    if (allocating) allocating.unlock();
    if (!work) return detail::finish(w, plan, work.error());
    return detail::finish(w, plan, createRules(w, plan, *work, nsxtEGW, *progress));
}

}  // namespace gw::migration
