/*
 * Turns the operator's text rows into addresses, then splits them into the replacement map and the
 * addresses that keep their number; the kept addresses stay in the rows' order.
 */
#include "migration/renumbering.h"

namespace gw::migration {

std::vector<Readdress> readdressed(const std::vector<RenumberRow>& rows) {
    std::vector<Readdress> renumbering;
    renumbering.reserve(rows.size());
    for (const auto& row : rows) {
        Readdress readdress{net::IP::parse(row.address).value_or(net::IP{}), std::nullopt};
        if (!row.choice.empty()) readdress.replacement = net::IP::parse(row.choice).value_or(net::IP{});
        renumbering.push_back(readdress);
    }
    return renumbering;
}

std::map<std::string, std::string> replacementMap(const std::vector<Readdress>& renumbering) {
    std::map<std::string, std::string> replacements;
    for (const auto& readdress : renumbering) {
        // When a source address appears in several rows, the map keeps the replacement from the
        // last of them, since each later assignment overwrites the earlier one.
        if (readdress.replacement) replacements[readdress.address.toString()] = readdress.replacement->toString();
    }
    return replacements;
}

std::vector<net::IP> keptAddresses(const std::vector<Readdress>& renumbering) {
    std::vector<net::IP> ips;
    for (const auto& readdress : renumbering) {
        if (!readdress.replacement) ips.push_back(readdress.address);
    }
    return ips;
}

}  // namespace gw::migration
