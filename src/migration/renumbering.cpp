#include "migration/renumbering.h"

namespace gw::migration {

std::map<std::string, std::string> fillReplacements(const Renumbering& renumbering) {
    std::map<std::string, std::string> replacements;
    for (const auto& row : renumbering.rows()) {
        if (!row.choice.empty()) replacements[row.address] = row.choice;
    }
    return replacements;
}

std::vector<net::IP> keptAddresses(const Renumbering& renumbering) {
    std::vector<net::IP> ips;
    for (const auto& row : renumbering.rows()) {
        if (!row.choice.empty()) continue;
        ips.push_back(net::IP::parse(row.address).value_or(net::IP{}));
    }
    return ips;
}

}  // namespace gw::migration
