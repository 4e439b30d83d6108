/*
 * Expands the address ranges of an edge gateway's uplink subnets into a list of address strings,
 * with one shared cap on their number. Each public entry point makes a fresh Budget and passes it
 * down through expandSubnets, expandRanges and expandRange, so the cap counts addresses across
 * every subnet and range of one call. Once an address is refused for lack of room, exhausted is
 * set and each outer loop returns at its next check, which keeps the list built so far. next steps
 * an address up by one, carrying from byte to byte.
 */
#include "vcd/edgegateway_ips.h"

#include <optional>

#include "logger/logger.h"
#include "networkutils/ip.h"

namespace gw::vcd {

namespace {

// What is left of the per-gateway cap while one expansion runs.
struct Budget {
    // Addresses still allowed in this call; it drops by one for each address pushed.
    std::size_t remaining;
    // Set only when an address is refused. A range whose last address uses the final slot leaves
    // it false, so the next range sets it and logs the warning.
    bool exhausted = false;
};

gw::net::IP next(const gw::net::IP& ip) {
    gw::net::IP::Bytes b = ip.bytes();
    // With a 4-byte address, a carry out of byte 12 is dropped, so the all-ones IPv4 address wraps
    // to zero without touching bytes 0 to 11.
    const int first = ip.is4() ? 12 : 0;  // IPv4 carries only through its own 4 bytes
    for (int i = 15; i >= first; --i) {
        // Carry continues only while a byte wraps from 255 to 0. For example, ...0.255 becomes
        // ...1.0.
        if (++b[i] != 0) break;
    }
    return gw::net::IP::fromBytes(b);
}

void expandRange(std::string_view start, std::string_view end, Budget& budget, std::vector<std::string>& out) {
    if (budget.exhausted) return;
    gw::logger::PrintDebug("calculating IP range from", start, "to", end);
    const auto first = gw::net::IP::parse(start);
    const auto last = gw::net::IP::parse(end);
    if (!first || !last) {
        // The warning names the end that failed to parse, or the start when both failed.
        gw::logger::PrintWarningf("skipping IP range from %q to %q: %q is not an IP address", start, end,
                                  first ? end : start);
        return;
    }
    if (first->is4() != last->is4()) {
        gw::logger::PrintWarningf("skipping IP range from %q to %q: its ends are of different address families", start,
                                  end);
        return;
    }
    if (*last < *first) {
        gw::logger::PrintWarningf("skipping IP range from %q to %q: its end lies below its start", start, end);
        return;
    }
    // The walk ends at `last`, which lies at or above `first` in the same family,
    // so it never wraps; the budget bounds it however wide the range is.
    gw::net::IP current = *first;
    while (true) {
        // The check runs before each push, so a cap of 0 lists nothing. With a cap of 3 and a
        // range from .1 to .5, the list holds .1, .2 and .3, and the warning reports 3.
        if (budget.remaining == 0) {
            budget.exhausted = true;
            gw::logger::PrintWarningf(
                "public IP address list cut at %d addresses in IP range from %q to %q; later addresses are not listed",
                out.size(), start, end);
            return;
        }
        out.push_back(current.toString());
        --budget.remaining;
        // The comparison runs before next, so a range ending at the family's highest address stops
        // there instead of wrapping to zero.
        if (current == *last) return;
        current = next(current);
    }
}

void expandRanges(const json::List<model::IPRange>& ranges, Budget& budget, std::vector<std::string>& out) {
    for (const auto& range : ranges) {
        if (budget.exhausted) return;
        expandRange(range.StartAddress.toString(), range.EndAddress.toString(), budget, out);
    }
}

void expandSubnets(const json::List<model::Subnet>& subnets, Budget& budget, std::vector<std::string>& out) {
    for (const auto& subnet : subnets) {
        if (budget.exhausted) return;
        // A subnet whose count is zero or negative is skipped even if it lists ranges.
        if (subnet.TotalIPCount <= 0) continue;
        gw::logger::PrintDebug("looping IP ranges of subnet", subnet.PrimaryIP, subnet.PrefixLength);
        expandRanges(subnet.IPRanges.Values, budget, out);
    }
}

}  // namespace

std::vector<std::string> GetEdgeGWPublicIPs(const model::EdgeGateway& edgeGW, std::size_t maxAddresses) {
    std::vector<std::string> out;
    Budget budget{maxAddresses};
    for (const auto& uplink : edgeGW.EdgeGatewayUplinks) {
        expandSubnets(uplink.Subnets.Values, budget, out);
    }
    return out;
}

std::vector<std::string> loopSubnets(const json::List<model::Subnet>& subnets, std::size_t maxAddresses) {
    std::vector<std::string> out;
    Budget budget{maxAddresses};
    expandSubnets(subnets, budget, out);
    return out;
}

std::vector<std::string> loopIPRanges(const json::List<model::IPRange>& IPRanges, std::size_t maxAddresses) {
    std::vector<std::string> out;
    Budget budget{maxAddresses};
    expandRanges(IPRanges, budget, out);
    return out;
}

std::vector<std::string> calcIPsBetween(std::string_view start, std::string_view end, std::size_t maxAddresses) {
    std::vector<std::string> out;
    Budget budget{maxAddresses};
    expandRange(start, end, budget, out);
    return out;
}

std::string increment(std::string_view addrString) {
    const auto ip = gw::net::IP::parse(addrString);
    // An unparsable address yields an empty string rather than an error.
    return ip ? next(*ip).toString() : std::string();
}

}  // namespace gw::vcd
