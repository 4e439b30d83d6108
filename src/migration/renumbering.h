#pragma once
// The renumbering of public addresses that the operator chose: every public address of the
// source edge gateway, in order, each with the destination address that replaces it in the
// migrated rules, or none. An address without a new one keeps its number; the NAT run makes
// it usable on the destination. A front-end turns what the operator chose into addresses
// once; the runs take the replacement map and the kept addresses made from them once.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "networkutils/ip.h"

namespace gw::migration {

// One public address of the source edge gateway and the destination address that replaces
// it; none: the address keeps its number.
struct Readdress {
    net::IP address;
    std::optional<net::IP> replacement;

    bool operator==(const Readdress&) const = default;
};

// The same as texts, as a form shows it (an empty choice: the address keeps its number).
struct RenumberRow {
    std::string address;
    std::string choice;

    bool operator==(const RenumberRow&) const = default;
};

// The rows as addresses; a text that is not an address becomes the empty address, which no
// subnet contains and no rule names, and so does a choice that is not one.
std::vector<Readdress> readdressed(const std::vector<RenumberRow>& rows);

// The chosen replacements: address -> new address, as texts, for every address with one.
std::map<std::string, std::string> replacementMap(const std::vector<Readdress>& renumbering);

// The addresses that keep their number, in order.
std::vector<net::IP> keptAddresses(const std::vector<Readdress>& renumbering);

}  // namespace gw::migration
