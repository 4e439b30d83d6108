#pragma once
// How `gatewright-cli plan` prints a plan: a table for people, JSON for programs.

#include <string>

#include "migration/plan.h"

namespace gw::cli {

// The items as a table (kind, action, name, detail), then the warnings and the problems.
std::string planText(const migration::Plan& plan);

// The plan as one JSON object on one line, in the form the journal and the report keep it
// (member names in the README), with a final newline.
std::string planJSON(const migration::Plan& plan);

}  // namespace gw::cli
