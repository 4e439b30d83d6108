#pragma once
// The renumbering of public addresses that the operator chose, as the one value that
// each front-end builds once and hands to the runs: every public address of the source
// edge gateway, in order, each with the destination address that replaces it in the
// migrated rules, or none. An address without a new one keeps its number; the NAT run
// makes it usable on the destination.

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "networkutils/ip.h"

namespace gw::migration {

// One public address of the source edge gateway and the destination address chosen
// for it (empty: the address keeps its number).
struct RenumberRow {
    std::string address;
    std::string choice;

    bool operator==(const RenumberRow&) const = default;
};

class Renumbering {
public:
    Renumbering() = default;
    Renumbering(std::initializer_list<RenumberRow> rows) : m_rows(rows) {}
    explicit Renumbering(std::vector<RenumberRow> rows) : m_rows(std::move(rows)) {}

    const std::vector<RenumberRow>& rows() const { return m_rows; }

    bool operator==(const Renumbering&) const = default;

private:
    std::vector<RenumberRow> m_rows;
};

// The chosen replacements: address -> new address, for every row with a non-empty choice.
std::map<std::string, std::string> fillReplacements(const Renumbering& renumbering);

// The addresses that keep their number, in order; a text that is not an address becomes
// the empty address, which no subnet contains.
std::vector<net::IP> keptAddresses(const Renumbering& renumbering);

}  // namespace gw::migration
