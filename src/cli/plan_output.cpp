/*
 * Renders a migration plan as an aligned text table or as one-line JSON. planText builds every row
 * first, the header included, so that column widths fit the widest cell, then appends the
 * warnings, the problems and a closing verdict; planJSON uses the journal's JSON form.
 */
#include "cli/plan_output.h"

#include <algorithm>
#include <array>
#include <vector>

#include "migration/journal.h"

namespace gw::cli {

namespace {

using migration::Plan;

std::string padded(std::string_view text, std::size_t width) {
    std::string out(text);
    // Text longer than `width` is kept whole, never cut.
    out.resize(std::max(width, text.size()), ' ');
    return out;
}

}  // namespace

std::string planText(const Plan& plan) {
    std::string out = "source: " + plan.sourceEdge + "\ndestination: " + plan.destinationEdge + "\n";
    std::vector<std::array<std::string, 4>> rows{{"KIND", "ACTION", "NAME", "DETAIL"}};
    for (const auto& item : plan.items) {
        rows.push_back({std::string(migration::kindName(item.kind)), std::string(migration::actionName(item.action)),
                        item.name, item.detail});
    }
    // Only the first three columns get a width; DETAIL is last and left ragged.
    std::array<std::size_t, 3> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows) {
        std::string line = padded(row[0], widths[0]) + "  " + padded(row[1], widths[1]) + "  " +
                           (row[3].empty() ? row[2] : padded(row[2], widths[2]) + "  " + row[3]);
        out += line + "\n";
    }
    for (const auto& warning : plan.warnings) out += "warning: " + warning + "\n";
    for (const auto& problem : plan.problems) out += "problem: " + problem + "\n";
    out +=
        plan.ok() ? "no problems\n" : std::to_string(plan.problems.size()) + " problem(s): nothing would be changed\n";
    return out;
}

std::string planJSON(const Plan& plan) { return migration::planJSON(plan).dump() + "\n"; }

}  // namespace gw::cli
