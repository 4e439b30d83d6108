#pragma once
// Making the public addresses that keep their number usable on the destination:
// adding them to the address ranges of the provider gateways (external networks)
// and to the allocated addresses of the destination VDC's "edge-gateway", and the
// range arithmetic both steps share.

#include <vector>

#include "common/error.h"
#include "migration/progress.h"
#include "migration/runs.h"
#include "model/maps.h"
#include "model/nsxt.h"
#include "networkutils/ip.h"

namespace gw::migration {

// Returned by prepareProviderGateway when an address lies in no subnet of any
// external network; the NAT run only warns about it.
inline const Error ErrIPNotPartOfDestSubnet{"one of the IPs provided is not part of an existing destination subnet",
                                            Errc::IPNotPartOfDestSubnet};

// The text of the error for an address that lies in more than one subnet.
inline constexpr const char* kIPCountedTwice = "call us, how did you add more IPs than there are?";

// The edge gateway whose allocated addresses the NAT run extends.
inline constexpr const char* kAllocationEdgeName = "edge-gateway";

// Negative, zero or positive as a's start address is before, equal to or after b's.
int sortIPRangesByStartAddress(const model::IPRange& a, const model::IPRange& b);

// True when both start and both end addresses are the same address.
bool equalIPRange(const model::IPRange& range1, const model::IPRange& range2);

// Same length and equalIPRange at every position.
bool equalIPRanges(const std::vector<model::IPRange>& a, const std::vector<model::IPRange>& b);

// Stable sort by start address.
std::vector<model::IPRange> sortedByStart(std::vector<model::IPRange> ranges);

// The ranges sorted by start address, with every two that overlap or touch joined into one.
std::vector<model::IPRange> mergeIPRanges(std::vector<model::IPRange> ipRanges);

// An external network whose subnet ranges take in addresses, and those addresses.
struct ExternalNetworkChange {
    model::ExternalNetwork network;  // with the ranges extended
    std::vector<net::IP> added;
};

// What the addresses change on the external networks, without writing: the networks whose
// ranges change, in order, and the check of the addresses (kIPCountedTwice before
// ErrIPNotPartOfDestSubnet; success when each lies in exactly one subnet).
struct ProviderGatewayChanges {
    std::vector<ExternalNetworkChange> changed;
    gw::Status check;
};
Result<ProviderGatewayChanges> providerGatewayChanges(std::vector<model::ExternalNetwork> networks,
                                                      const std::vector<net::IP>& ipSourceEGWs);

// What the addresses change on the uplinks of the edge gateway named kAllocationEdgeName
// among `edges`, without writing.
struct EdgeGatewayAllocation {
    bool writeNeeded = false;
    model::EdgeGateway edge;  // with the ranges extended
    std::vector<net::IP> added;
};
Result<EdgeGatewayAllocation> edgeGatewayAllocation(const model::Edges& edges,
                                                    const std::vector<net::IP>& ipsToMigrate);

// Adds every address of ipSourceEGWs to the ranges of each external network subnet
// that contains it and writes back each network whose ranges changed. Fails with
// ErrIPNotPartOfDestSubnet (after every network was handled) when an address lies in
// no subnet, and with kIPCountedTwice when one lies in more than one.
gw::Status prepareProviderGateway(const RunContext& w, const std::vector<net::IP>& ipSourceEGWs, Progress& progress);

// Adds every address of ipsToMigrate to the ranges of the uplink subnets of the
// destination VDC's "edge-gateway" that contain it and writes the edge gateway back
// when they changed. The VDC is w.destinationVDCName checked by w.destinationVDCID: an
// "edge-gateway" of another organisation's VDC of the same name is never taken.
gw::Status prepareEdgeGateway(const RunContext& w, const std::vector<net::IP>& ipsToMigrate, Progress& progress);

// The edge gateways of the destination VDC (w.destinationVDCName, checked by w.destinationVDCID).
Result<model::Edges> readAllocationEdges(const RunContext& w);

}  // namespace gw::migration
