#pragma once
// The public addresses of an edge gateway: every address of the address ranges of
// its uplink subnets, expanded one by one into text (dotted decimal for IPv4,
// RFC 5952 for IPv6).
//
// The expansion always ends and stays bounded. A range that cannot be walked (an
// end below its start, ends of different families, an end that is not an address)
// is skipped with one WARNING line naming it. At most `maxAddresses` addresses are
// listed in total; where that cap cuts the list a WARNING names the range and the
// expansion stops there. Only `GetEdgeGWPublicIPs` is meant for use outside vcd.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/nsxt.h"

namespace gw::vcd {

inline constexpr std::size_t kDefaultMaxPublicAddresses = 65536;

// The addresses of every uplink subnet with addresses, uplinks and subnets in order.
std::vector<std::string> GetEdgeGWPublicIPs(const model::EdgeGateway& edgeGW,
                                            std::size_t maxAddresses = kDefaultMaxPublicAddresses);

// The addresses of the subnets whose totalIpCount is above 0, in order.
std::vector<std::string> loopSubnets(const json::List<model::Subnet>& subnets,
                                     std::size_t maxAddresses = kDefaultMaxPublicAddresses);

// The addresses of the ranges, in order (an address in two ranges is listed twice).
std::vector<std::string> loopIPRanges(const json::List<model::IPRange>& IPRanges,
                                      std::size_t maxAddresses = kDefaultMaxPublicAddresses);

// Every address from start to end, both included.
std::vector<std::string> calcIPsBetween(std::string_view start, std::string_view end,
                                        std::size_t maxAddresses = kDefaultMaxPublicAddresses);

// The next address: IPv4 counts as a 32-bit number, IPv6 as a 128-bit one, each
// wrapping to zero after its highest address. "" when addrString is not an address.
std::string increment(std::string_view addrString);

}  // namespace gw::vcd
