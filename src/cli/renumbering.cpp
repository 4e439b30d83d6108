/*
 * Turns the operator's --replace pairs into a renumbering of the source edge gateway's public
 * addresses. Both address lists are indexed by parsed address, each pair is checked against them,
 * and the result lists every source address in its original order, with a replacement only where a
 * pair chose one.
 */
#include "cli/renumbering.h"

#include <map>
#include <optional>
#include <utility>

#include "common/format.h"
#include "networkutils/ip.h"

namespace gw::cli {

namespace {

// Each listed address, by address, with its text in the list.
std::map<net::IP, std::string> byAddress(const std::vector<std::string>& listed) {
    std::map<net::IP, std::string> out;
    for (const auto& text : listed) {
        // Unparsable or empty entries are dropped; when two texts parse to the same address,
        // emplace keeps the first.
        if (auto ip = net::IP::parse(text); ip && !ip->empty()) out.emplace(*ip, text);
    }
    return out;
}

// The listed address that `text` names, with its text in the list; nothing when it is not listed.
std::optional<std::pair<net::IP, std::string>> listed(const std::string& text,
                                                      const std::map<net::IP, std::string>& addresses) {
    // Matching is by parsed address, so the given text may be spelled differently from the listed
    // one; the listed text is what is returned.
    const auto wanted = net::IP::parse(text);
    if (!wanted || wanted->empty()) return std::nullopt;
    auto it = addresses.find(*wanted);
    if (it == addresses.end()) return std::nullopt;
    return *it;
}

}  // namespace

Result<std::vector<migration::Readdress>> chosenRenumbering(const std::vector<Replacement>& replacements,
                                                            const std::vector<std::string>& sourceIPs,
                                                            const std::vector<std::string>& destinationIPs,
                                                            const std::string& sourceEdge,
                                                            const std::string& destinationEdge) {
    const auto sources = byAddress(sourceIPs);
    const auto destinations = byAddress(destinationIPs);
    // Keyed by source address, so a source gets one replacement at most; nothing stops two sources
    // from mapping to the same destination.
    std::map<net::IP, std::pair<net::IP, std::string>> chosen;  // source address -> destination address, text
    for (const auto& r : replacements) {
        const std::string given = r.oldAddress + "=" + r.newAddress;
        const auto oldAddress = listed(r.oldAddress, sources);
        if (!oldAddress) {
            return Error(Sprintf("--replace %s: %s is not a public address of the source edge gateway %q", given,
                                 r.oldAddress, sourceEdge));
        }
        const auto newAddress = listed(r.newAddress, destinations);
        if (!newAddress) {
            return Error(Sprintf("--replace %s: %s is not a public address of the destination edge gateway %q", given,
                                 r.newAddress, destinationEdge));
        }
        if (auto [it, fresh] = chosen.emplace(oldAddress->first, *newAddress); !fresh) {
            return Error(
                Sprintf("--replace %s: %s is already replaced by %s", given, oldAddress->second, it->second.second));
        }
    }
    std::vector<migration::Readdress> renumbering;
    renumbering.reserve(sourceIPs.size());
    for (const auto& text : sourceIPs) {
        // Every source text gives an entry, so the result matches sourceIPs index for index; an
        // unparsable text becomes an empty address, which the check below keeps from taking a
        // replacement.
        migration::Readdress readdress{net::IP::parse(text).value_or(net::IP{}), std::nullopt};
        if (auto it = chosen.find(readdress.address); it != chosen.end() && !readdress.address.empty()) {
            readdress.replacement = it->second.first;
        }
        renumbering.push_back(readdress);
    }
    return renumbering;
}

}  // namespace gw::cli
