#pragma once
// The file of `gatewright-cli batch`: one [[migration]] table per migration, in TOML.
//
//   [[migration]]
//   name = "acme"                                          # default "entry N"
//   source = "de-1/acme-corp/acme-vdc-01/acme-edge-01"
//   destination = "de-5/acme-corp/acme-vdc-t01/edge-gateway"
//   runs = "both"                                          # "firewall", "nat", "both"
//   replace = ["198.51.100.10=198.51.100.101"]
//   enable_nat_rules = true
//
// Reading it needs nothing but the file. Every mistake is an error naming the entry.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "common/error.h"

namespace gw::cli {

struct BatchEntry {
    std::string name;
    MigrateOptions options;  // source, destination, runs, replacements, enable NAT rules
};

// The entries of `text`, in file order; `origin` names the file in errors.
Result<std::vector<BatchEntry>> parseBatch(std::string_view text, std::string_view origin);
Result<std::vector<BatchEntry>> readBatchFile(const std::string& path);

// "source edge -> destination edge" as the paths were written.
std::string edgesOf(const BatchEntry& entry);

// An error naming both entries when two of them have the same destination path.
gw::Status refuseSameDestination(const std::vector<BatchEntry>& entries);

}  // namespace gw::cli
