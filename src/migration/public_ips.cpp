/*
 * Computes, without writing, how the kept public addresses extend the IP ranges of external
 * network subnets and of the allocation edge gateway's uplink subnets, then writes the changed
 * objects back. Each address becomes a one-address range added to every subnet whose prefix
 * contains it. The ranges are merged and compared with those read, so only real changes are sent.
 * The prepare steps read, compute, ask the observer before each PUT and advance the shared
 * Progress.
 */
#include "migration/public_ips.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "logger/logger.h"
#include "migration/run_support.h"
#include "model/maps.h"
#include "vcd/endpoints.h"

namespace gw::migration {

namespace {

using json::List;
using model::IPRange;

// The subnet's prefix, "gateway/length".
Result<net::Prefix> subnetPrefix(const model::Subnet& subnet) {
    return net::Prefix::parse(Sprintf("%s/%d", subnet.Gateway, subnet.PrefixLength));
}

IPRange singleAddress(const net::IP& ip) { return IPRange{ip, ip}; }

// Replaces the elements of `list`; an absent list stays absent when nothing goes in.
void assignRanges(List<IPRange>& list, std::vector<IPRange> ranges) {
    // A list that was absent stays absent when nothing goes in, so such a subnet is left as it was
    // read.
    if (list.absent() && ranges.empty()) return;
    list = List<IPRange>(std::move(ranges));
}

// True when one of the ranges holds `ip`.
bool covered(const std::vector<IPRange>& ranges, const net::IP& ip) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const IPRange& r) { return r.StartAddress <= ip && ip <= r.EndAddress; });
}

}  // namespace

Result<ProviderGatewayChanges> providerGatewayChanges(std::vector<model::ExternalNetwork> networks,
                                                      const std::vector<net::IP>& ipSourceEGWs) {
    ProviderGatewayChanges out;
    // How many subnets each address was added to.
    std::vector<std::size_t> added(ipSourceEGWs.size(), 0);
    for (auto& network : networks) {
        bool networkChanged = false;
        std::vector<net::IP> newAddresses;
        for (auto& subnet : network.Subnets.Values) {
            auto prefix = subnetPrefix(subnet);
            if (!prefix) return prefix.error();
            const std::vector<IPRange> stored = subnet.IPRanges.Values.items();
            std::vector<IPRange> ranges = stored;
            for (std::size_t i = 0; i < ipSourceEGWs.size(); ++i) {
                if (!prefix->contains(ipSourceEGWs[i])) continue;
                ranges.push_back(singleAddress(ipSourceEGWs[i]));
                ++added[i];
                if (!covered(stored, ipSourceEGWs[i])) newAddresses.push_back(ipSourceEGWs[i]);
            }
            std::vector<IPRange> merged = mergeIPRanges(std::move(ranges));
            // The comparison is against the stored ranges sorted by start, so stored ranges that
            // were merely out of order do not count as a change.
            if (!equalIPRanges(merged, sortedByStart(stored))) networkChanged = true;
            assignRanges(subnet.IPRanges.Values, std::move(merged));
        }
        if (networkChanged) out.changed.push_back({std::move(network), std::move(newAddresses)});
    }

    // Checked per address, so that an address counted twice cannot hide one that
    // found no subnet at all.
    const auto inSeveral = std::find_if(added.begin(), added.end(), [](std::size_t n) { return n > 1; });
    if (inSeveral != added.end()) {
        out.check = Error(kIPCountedTwice);
    } else if (std::find(added.begin(), added.end(), 0) != added.end()) {
        out.check = ErrIPNotPartOfDestSubnet;
    }
    return out;
}

Result<EdgeGatewayAllocation> edgeGatewayAllocation(const model::Edges& edges,
                                                    const std::vector<net::IP>& ipsToMigrate) {
    EdgeGatewayAllocation out;
    // Without an edge gateway of that name, out.edge stays default-constructed and is what the
    // loops below read.
    if (auto it = edges.find(kAllocationEdgeName); it != edges.end()) out.edge = it->second;

    for (auto& uplink : out.edge.EdgeGatewayUplinks) {
        for (auto& subnet : uplink.Subnets.Values) {
            auto prefix = subnetPrefix(subnet);
            if (!prefix) return prefix.error();
            std::vector<IPRange> ranges;
            const auto& stored = subnet.IPRanges.Values.items();
            for (const auto& ip : ipsToMigrate) {
                if (!prefix->contains(ip)) continue;
                ranges.push_back(singleAddress(ip));
                if (!covered(stored, ip)) out.added.push_back(ip);
            }
            // A subnet that contains none of the addresses is left untouched, even if its stored
            // ranges are unsorted or overlap.
            if (ranges.empty()) continue;
            ranges.insert(ranges.end(), stored.begin(), stored.end());
            std::vector<IPRange> merged = mergeIPRanges(std::move(ranges));
            if (equalIPRanges(merged, stored)) continue;
            assignRanges(subnet.IPRanges.Values, std::move(merged));
            out.writeNeeded = true;
        }
    }
    return out;
}

gw::Status prepareProviderGateway(const RunContext& w, const std::vector<net::IP>& ipSourceEGWs, Progress& progress) {
    progress.step("retrieving NSXT IP ranges");
    auto networks = w.destination->GetExternalNetworks();
    if (!networks) return networks.error();
    // Fractions are set, not added: each network write sets 0.1 again, and the edge gateway step
    // continues from 0.15.
    progress.advance(0.05);

    auto changes = providerGatewayChanges(std::move(*networks), ipSourceEGWs);
    if (!changes) return changes.error();
    for (auto& change : changes->changed) {
        logger::PrintDebug("Try to PUT network", change.network.Name);
        progress.step(Sprintf("updating external network %s", change.network.Name));
        // The write names no plan items; beforeUnplannedWrite lets the observer see it, or refuse
        // it and so stop the run, before the PUT is sent.
        const Write write{"PUT", vcd::journalPath(vcd::Resource::ExternalNetwork, {change.network.ID}), {}, {}, {}};
        if (auto status = detail::beforeUnplannedWrite(w, write); !status) return status;
        if (auto put = w.destination->PutExternalNetwork(std::move(change.network)); !put) return put.error();
        progress.advance(0.1);
    }
    // The address check comes last, so a missing or doubly counted address fails the step only
    // after every changed network was written.
    return changes->check;
}

gw::Status prepareEdgeGateway(const RunContext& w, const std::vector<net::IP>& ipsToMigrate, Progress& progress) {
    progress.step(Sprintf("retrieving edge gateways for VDC %s", w.destinationVDCName));
    auto edges = readAllocationEdges(w);
    if (!edges) return edges.error();
    progress.advance(0.15);

    auto allocation = edgeGatewayAllocation(*edges, ipsToMigrate);
    if (!allocation) return allocation.error();
    if (allocation->writeNeeded) {
        progress.step("allocate IPs to edge-gateway");
        const Write write{"PUT", vcd::journalPath(vcd::Resource::EdgeGateway, {allocation->edge.ID}), {}, {}, {}};
        if (auto status = detail::beforeUnplannedWrite(w, write); !status) return status;
        if (auto put = w.destination->PutEdgeGateway(std::move(allocation->edge)); !put) return put.error();
    }
    progress.advance(0.2);
    return {};
}

Result<model::Edges> readAllocationEdges(const RunContext& w) {
    // Listed by the VDC's name, which other organisations may use too; kept by its id.
    model::VDCRecord vdc;
    vdc.Name = w.destinationVDCName;
    vdc.ID = w.destinationVDCID;
    return w.destination->GetEdgeGatewaysForVDC(vdc);
}

}  // namespace gw::migration
