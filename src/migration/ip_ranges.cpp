#include <algorithm>
#include <utility>

#include "migration/public_ips.h"

namespace gw::migration {

using model::IPRange;

int sortIPRangesByStartAddress(const IPRange& a, const IPRange& b) {
    const auto order = a.StartAddress <=> b.StartAddress;
    if (order < 0) return -1;
    if (order > 0) return 1;
    return 0;
}

bool equalIPRange(const IPRange& range1, const IPRange& range2) {
    return range1.StartAddress == range2.StartAddress && range1.EndAddress == range2.EndAddress;
}

bool equalIPRanges(const std::vector<IPRange>& a, const std::vector<IPRange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), equalIPRange);
}

std::vector<IPRange> sortedByStart(std::vector<IPRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const IPRange& a, const IPRange& b) { return sortIPRangesByStartAddress(a, b) < 0; });
    return ranges;
}

// One pass over the sorted list gives what repeatedly joining the first pair that
// overlaps or touches gives: a joined range keeps the start of the earlier one, so the
// pairs in front of it stay apart and the list stays sorted.
std::vector<IPRange> mergeIPRanges(std::vector<IPRange> ipRanges) {
    ipRanges = sortedByStart(std::move(ipRanges));
    std::vector<IPRange> merged;
    merged.reserve(ipRanges.size());
    for (auto& range : ipRanges) {
        if (!merged.empty()) {
            IPRange& last = merged.back();
            // The follower of the highest address wraps to zero; a range that reaches
            // into the next one overlaps it all the same.
            const bool touches = net::NextIP(last.EndAddress) >= range.StartAddress;
            const bool overlaps = last.EndAddress >= range.StartAddress;
            if (touches || overlaps) {
                if (last.EndAddress < range.EndAddress) last.EndAddress = range.EndAddress;
                // A range read from Cloud Director that a new one absorbs still sends
                // back what else it had.
                if (last.Received.empty()) last.Received = std::move(range.Received);
                continue;
            }
        }
        merged.push_back(std::move(range));
    }
    return merged;
}

}  // namespace gw::migration
