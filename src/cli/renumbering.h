#pragma once
// The renumbering of public addresses that --replace asks for, checked against the public
// addresses of the two edge gateways.

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "common/error.h"
#include "migration/renumbering.h"

namespace gw::cli {

// Every public address of the source edge gateway (`sourceIPs`), in order, each with the
// destination address that --replace chose for it (none: the address keeps its number).
// Addresses are compared as addresses, so any spelling of one will do. An error when an OLD is not among `sourceIPs`, a
// NEW not among `destinationIPs`, or an OLD is given twice.
Result<std::vector<migration::Readdress>> chosenRenumbering(const std::vector<Replacement>& replacements,
                                                            const std::vector<std::string>& sourceIPs,
                                                            const std::vector<std::string>& destinationIPs,
                                                            const std::string& sourceEdge,
                                                            const std::string& destinationEdge);

}  // namespace gw::cli
