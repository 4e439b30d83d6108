// The NAT run: makes the public addresses that keep their number usable on the
// destination, then converts the source edge gateway's NSX-V NAT rules and creates
// those that the destination edge gateway does not have yet.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "logger/logger.h"
#include "migration/planner.h"
#include "migration/public_ips.h"
#include "migration/renumbering.h"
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

// Every subnet of an external network or of an edge gateway's uplinks.
std::vector<const model::Subnet*> subnetsOf(const model::ExternalNetwork& network) {
    std::vector<const model::Subnet*> out;
    for (const auto& subnet : network.Subnets.Values) out.push_back(&subnet);
    return out;
}

std::vector<const model::Subnet*> subnetsOf(const model::EdgeGateway& edge) {
    std::vector<const model::Subnet*> out;
    for (const auto& uplink : edge.EdgeGatewayUplinks) {
        for (const auto& subnet : uplink.Subnets.Values) out.push_back(&subnet);
    }
    return out;
}

// The ranges of `sent` that `now` does not hold (each range within one of now's ranges of
// the same subnet), as "start-end" texts joined by ", "; empty when every one is there.
template <class T>
std::string rangesGone(const T& sent, const T& now) {
    const auto nowSubnets = subnetsOf(now);
    std::string gone;
    for (const model::Subnet* subnet : subnetsOf(sent)) {
        const model::Subnet* kept = nullptr;
        for (const model::Subnet* candidate : nowSubnets) {
            if (candidate->Gateway == subnet->Gateway && candidate->PrefixLength == subnet->PrefixLength)
                kept = candidate;
        }
        for (const auto& range : subnet->IPRanges.Values) {
            bool held = false;
            if (kept != nullptr) {
                for (const auto& r : kept->IPRanges.Values) {
                    if (r.StartAddress <= range.StartAddress && range.EndAddress <= r.EndAddress) held = true;
                }
            }
            if (held) continue;
            if (!gone.empty()) gone += ", ";
            gone += range.StartAddress.toString() + "-" + range.EndAddress.toString();
        }
    }
    return gone;
}

// One allocation write, checked: an external network or an edge gateway has no version, so
// another writer may change it between the run's read and its write (Cloud Director refuses
// the write, or takes it over the other's change) or right after it. After the write the
// object is read back: each range sent must be there. When another writer raced the write,
// the allocation is planned again on the object as it is now (`replan`: the object to write,
// or nullopt when it holds every address already) and written again, at most
// kRacedWriteRetries times, one WARNING each; then the run fails naming the ranges raced.
template <class T, class Put, class Read, class Replan>
gw::Status allocateChecked(const RunContext& w, Plan& plan, detail::PlannedWrite<T>& change, vcd::Resource resource,
                           const std::string& what, Put put, Read read, Replan replan) {
    const std::string id = change.object.ID;
    for (int attempt = 1;; ++attempt) {
        Write write{
            "PUT", vcd::journalPath(resource, {id}), {change.item}, change.previous, json::encode(change.object)};
        write.attempt = attempt;
        auto status = detail::carryOut(w, plan, std::move(write), [&] { return put(change.object); });
        if (!status && !detail::refusedUpdate(status)) return status;
        auto now = read(id);
        if (!now) return status ? gw::Status(now.error()) : status;
        std::string raced;
        if (status) {
            raced = rangesGone(change.object, *now);
            if (raced.empty()) return {};
            raced = "another writer took away " + raced;
        } else {
            if (json::encode(*now) == change.previous) return status;  // refused for a reason of its own
            raced = "another writer changed it before the write";
        }
        if (attempt > detail::kRacedWriteRetries) {
            return Error(Sprintf("the allocation of %s was raced %d times; the last time %s", what, attempt, raced));
        }
        logger::PrintWarningf("the allocation of %s was raced: %s; allocating again (attempt %d of %d)", what, raced,
                              attempt + 1, detail::kRacedWriteRetries + 1);
        auto next = replan(*now);
        if (!next) return next.error();
        if (!*next) return {};
        change.previous = json::encode(*now);
        change.object = std::move(**next);
    }
}

// The allocations of the addresses that keep their number, as planned.
gw::Status allocate(const RunContext& w, Plan& plan, detail::NATWork& work, Progress& progress) {
    progress.advance(0.05);
    const std::vector<net::IP>& kept = w.keptAddresses;
    for (auto& change : work.externalNetworks) {
        logger::PrintDebug("Try to PUT network", change.object.Name);
        progress.step(Sprintf("updating external network %s", change.object.Name));
        auto put = allocateChecked(
            w, plan, change, vcd::Resource::ExternalNetwork, Sprintf("external network %q", change.object.Name),
            [&](const model::ExternalNetwork& network) { return w.destination->PutExternalNetwork(network); },
            [&](const std::string& id) { return w.destination->GetExternalNetwork(id); },
            [&](const model::ExternalNetwork& now) -> Result<std::optional<model::ExternalNetwork>> {
                auto changes = providerGatewayChanges({now}, kept);
                if (!changes) return changes.error();
                if (changes->changed.empty()) return std::optional<model::ExternalNetwork>();
                return std::optional<model::ExternalNetwork>(std::move(changes->changed.front().network));
            });
        if (!put) return put;
        progress.advance(0.1);
    }
    if (work.addressOutsideSubnets) logger::PrintWarning(ErrIPNotPartOfDestSubnet.message());

    progress.step(Sprintf("retrieving edge gateways for VDC %s", w.destinationVDCName));
    progress.advance(0.15);
    if (work.allocationEdge) {
        auto& edge = *work.allocationEdge;
        progress.step("allocate IPs to edge-gateway");
        auto put = allocateChecked(
            w, plan, edge, vcd::Resource::EdgeGateway, Sprintf("edge gateway %q", edge.object.Name),
            [&](const model::EdgeGateway& gateway) { return w.destination->PutEdgeGateway(gateway); },
            [&](const std::string& id) { return w.destination->GetEdgeGateway(id); },
            [&](const model::EdgeGateway& now) -> Result<std::optional<model::EdgeGateway>> {
                model::Edges edges;
                edges.insert_or_assign(kAllocationEdgeName, now);
                auto allocation = edgeGatewayAllocation(edges, kept);
                if (!allocation) return allocation.error();
                if (!allocation->writeNeeded) return std::optional<model::EdgeGateway>();
                return std::optional<model::EdgeGateway>(std::move(allocation->edge));
            });
        if (!put) return put;
    }
    progress.advance(0.2);
    return {};
}

// The NAT rules, as planned; the ids of those created are read back at the end.
gw::Status createRules(const RunContext& w, Plan& plan, detail::NATWork& work, const model::EdgeGateway& nsxtEGW,
                       Progress& progress) {
    progress.step("retrieving NAT rules from selected source edge gateway");
    progress.advance(0.25);
    progress.step("retrieving NSXT app port profiles");
    progress.advance(0.3);
    progress.step("converting NSXV NAT rules");
    if (work.renumbered) progress.step("replacing IPs in NAT rules");

    progress.step("creating NSXT NAT rules");
    const std::string path = vcd::journalPath(vcd::Resource::NatRules, {nsxtEGW.ID});
    const std::size_t n = work.natRuleItems.size();
    std::size_t next = 0;  // the next rule to create
    for (std::size_t i = 1; i <= n; ++i) {
        if (next < work.natRules.size() && work.natRules[next].item == work.natRuleItems[i - 1]) {
            const auto& rule = work.natRules[next++];
            Write write{"POST", path, {rule.item}, {}, json::encode(rule.object)};
            auto created = detail::carryOut(w, plan, std::move(write),
                                            [&] { return w.destination->CreateNSXTNATRule(rule.object, nsxtEGW.ID); });
            if (!created) return created;
        }
        progress.advance(0.3 + 0.7 * static_cast<double>(i) / static_cast<double>(n));
    }
    if (!work.natRules.empty()) {
        auto rules = w.destination->GetNSXTNATRules(nsxtEGW.ID);
        if (!rules) return rules.error();
        detail::takeIDs(plan, ObjectKind::NATRule, *rules);
    }

    progress.advance(1.0);
    logger::PrintInfo("Migration of NAT rules finished");
    return {};
}

}  // namespace

gw::Status migrateNAT(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW) {
    if (auto chosen = checkChosenVDCs(w, nsxvEGW, nsxtEGW); !chosen) return chosen;
    std::optional<Progress> progress;
    if (auto status = detail::beginRun(w, RunKind::NAT, "Please wait for the NAT migration to finish...", progress);
        !status) {
        return status;
    }

    Plan plan = detail::emptyPlan(w, nsxvEGW, nsxtEGW, false, true);
    progress->step("retrieving NSXT IP ranges");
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
