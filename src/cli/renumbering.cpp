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
        if (auto ip = net::IP::parse(text); ip && !ip->empty()) out.emplace(*ip, text);
    }
    return out;
}

// The text in `listed` of the address that `text` names, nothing when it is not listed.
std::optional<std::string> listedText(const std::string& text, const std::map<net::IP, std::string>& listed) {
    const auto wanted = net::IP::parse(text);
    if (!wanted || wanted->empty()) return std::nullopt;
    auto it = listed.find(*wanted);
    if (it == listed.end()) return std::nullopt;
    return it->second;
}

}  // namespace

Result<migration::Renumbering> chosenRenumbering(const std::vector<Replacement>& replacements,
                                                 const std::vector<std::string>& sourceIPs,
                                                 const std::vector<std::string>& destinationIPs,
                                                 const std::string& sourceEdge, const std::string& destinationEdge) {
    const auto sources = byAddress(sourceIPs);
    const auto destinations = byAddress(destinationIPs);
    std::map<std::string, std::string> chosen;  // source text -> destination text
    for (const auto& r : replacements) {
        const std::string given = r.oldAddress + "=" + r.newAddress;
        const auto oldText = listedText(r.oldAddress, sources);
        if (!oldText) {
            return Error(Sprintf("--replace %s: %s is not a public address of the source edge gateway %q", given,
                                 r.oldAddress, sourceEdge));
        }
        const auto newText = listedText(r.newAddress, destinations);
        if (!newText) {
            return Error(Sprintf("--replace %s: %s is not a public address of the destination edge gateway %q", given,
                                 r.newAddress, destinationEdge));
        }
        if (!chosen.emplace(*oldText, *newText).second) {
            return Error(Sprintf("--replace %s: %s is already replaced by %s", given, *oldText, chosen[*oldText]));
        }
    }
    std::vector<migration::RenumberRow> rows;
    rows.reserve(sourceIPs.size());
    for (const auto& address : sourceIPs) {
        auto it = chosen.find(address);
        rows.push_back({address, it == chosen.end() ? std::string() : it->second});
    }
    return migration::Renumbering(std::move(rows));
}

}  // namespace gw::cli
