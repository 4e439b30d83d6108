#pragma once
// The renumbering of public addresses that --replace asks for, checked against the public
// addresses of the two edge gateways and turned into the form the runs take.

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "common/error.h"
#include "migration/runs.h"

namespace gw::cli {

// The renumbering form as the options page builds it: one row per public address of the
// source edge gateway, in order, each with the destination address that --replace chose
// for it (empty: the address is kept). Addresses are compared as addresses, so any
// spelling of one will do; the rows carry the texts of the lists. An error when an OLD is
// not among `sourceIPs`, a NEW not among `destinationIPs`, or an OLD is given twice.
Result<std::vector<migration::RenumberRow>> renumberingForm(const std::vector<Replacement>& replacements,
                                                            const std::vector<std::string>& sourceIPs,
                                                            const std::vector<std::string>& destinationIPs,
                                                            const std::string& sourceEdge,
                                                            const std::string& destinationEdge);

}  // namespace gw::cli
