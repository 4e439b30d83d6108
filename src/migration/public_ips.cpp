#include "migration/public_ips.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "logger/logger.h"
#include "migration/run_support.h"
#include "model/maps.h"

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
    if (list.absent() && ranges.empty()) return;
    list = List<IPRange>(std::move(ranges));
}

}  // namespace

gw::Status prepareProviderGateway(const RunContext& w, const std::vector<net::IP>& ipSourceEGWs, Progress& progress) {
    setLabel("retrieving NSXT IP ranges", progress.label);
    auto networks = w.destination->GetExternalNetworks();
    if (!networks) return networks.error();
    setProgress(0.05, progress.progress);

    // How many subnets each address was added to.
    std::vector<std::size_t> added(ipSourceEGWs.size(), 0);
    for (auto& network : *networks) {
        bool networkChanged = false;
        for (auto& subnet : network.Subnets.Values) {
            auto prefix = subnetPrefix(subnet);
            if (!prefix) return prefix.error();
            std::vector<IPRange> ranges = subnet.IPRanges.Values.items();
            for (std::size_t i = 0; i < ipSourceEGWs.size(); ++i) {
                if (!prefix->contains(ipSourceEGWs[i])) continue;
                ranges.push_back(singleAddress(ipSourceEGWs[i]));
                ++added[i];
            }
            std::vector<IPRange> merged = mergeIPRanges(std::move(ranges));
            if (!equalIPRanges(merged, sortedByStart(subnet.IPRanges.Values.items()))) networkChanged = true;
            assignRanges(subnet.IPRanges.Values, std::move(merged));
        }
        if (!networkChanged) continue;
        logger::PrintDebug("Try to PUT network", network.Name);
        setLabel(Sprintf("updating external network %s", network.Name), progress.label);
        if (auto status = detail::beforeChange(w, progress); !status) return status;
        if (auto put = w.destination->PutExternalNetwork(network); !put) return put.error();
        setProgress(0.1, progress.progress);
    }

    // Checked per address, so that an address counted twice cannot hide one that
    // found no subnet at all.
    const auto inSeveral = std::find_if(added.begin(), added.end(), [](std::size_t n) { return n > 1; });
    if (inSeveral != added.end()) return Error(kIPCountedTwice);
    if (std::find(added.begin(), added.end(), 0) != added.end()) return ErrIPNotPartOfDestSubnet;
    return {};
}

gw::Status prepareEdgeGateway(const RunContext& w, const std::vector<net::IP>& ipsToMigrate, Progress& progress) {
    setLabel(Sprintf("retrieving edge gateways for VDC %s", w.destinationVDCName), progress.label);
    // Listed by the VDC's name, which other organisations may use too; kept by its id.
    model::VDCRecord vdc;
    vdc.Name = w.destinationVDCName;
    vdc.ID = w.destinationVDCID;
    auto edges = w.destination->GetEdgeGatewaysForVDC(vdc);
    if (!edges) return edges.error();
    setProgress(0.15, progress.progress);

    model::EdgeGateway edgeGW;
    if (auto it = edges->find(kAllocationEdgeName); it != edges->end()) edgeGW = it->second;

    bool writeNeeded = false;
    for (auto& uplink : edgeGW.EdgeGatewayUplinks) {
        for (auto& subnet : uplink.Subnets.Values) {
            auto prefix = subnetPrefix(subnet);
            if (!prefix) return prefix.error();
            std::vector<IPRange> ranges;
            for (const auto& ip : ipsToMigrate) {
                if (prefix->contains(ip)) ranges.push_back(singleAddress(ip));
            }
            if (ranges.empty()) continue;
            const auto& stored = subnet.IPRanges.Values.items();
            ranges.insert(ranges.end(), stored.begin(), stored.end());
            std::vector<IPRange> merged = mergeIPRanges(std::move(ranges));
            if (equalIPRanges(merged, stored)) continue;
            assignRanges(subnet.IPRanges.Values, std::move(merged));
            writeNeeded = true;
        }
    }

    if (writeNeeded) {
        setLabel("allocate IPs to edge-gateway", progress.label);
        if (auto status = detail::beforeChange(w, progress); !status) return status;
        if (auto put = w.destination->PutEdgeGateway(edgeGW); !put) return put.error();
    }
    setProgress(0.2, progress.progress);
    return {};
}

}  // namespace gw::migration
