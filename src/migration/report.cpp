/*
 * Builds the end-of-run report from a plan. summarize gives per-kind tallies, and the items are
 * scanned for skipped and failed entries and for NAT rules created while NAT stayed disabled. The
 * same data goes out as an aligned text table, a JSON document that also carries warnings and
 * planJSON's items, and a CSV of skipped items. Each file is created or truncated through one
 * helper.
 */
#include "migration/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/io.h"
#include "json/json.h"
#include "migration/journal.h"

namespace gw::migration {

namespace {

using json::Json;

Json count(std::size_t n) { return Json::fromInt(static_cast<std::int64_t>(n)); }
Json str(std::string_view text) { return Json::fromString(std::string(text)); }

std::string csvField(std::string field) {
    // The apostrophe is added before the quoting check, so -1,2 comes out as "'-1,2" with the
    // apostrophe inside the quotes.
    if (!field.empty() && std::string_view("=+-@").find(field[0]) != std::string_view::npos) field.insert(0, 1, '\'');
    // Quoting happens only when a comma, double quote, CR or LF appears; inner quotes are doubled,
    // so a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

gw::Status writeFile(const std::string& path, const std::string& text) {
    // O_TRUNC replaces an earlier report; mode 0600 applies only when the file is created, and an
    // existing file keeps its permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error(Sprintf("cannot write %s: %s", path, std::strerror(errno)));
    if (const IoResult written = writeAll(fd, text); !written) {
        ::close(fd);
        // On a failed write the descriptor is still closed, but the error reported is the write's,
        // not the close's.
        return Error(Sprintf("cannot write %s: %s", path, std::strerror(written.error)));
    }
    // A failing close is reported as well, since close can surface an error from earlier writes.
    if (::close(fd) != 0) return Error(Sprintf("cannot write %s: %s", path, std::strerror(errno)));
    return {};
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The number right-aligned in `width` columns.
std::string column(std::size_t n, std::size_t width) {
    std::string text = std::to_string(n);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace

bool natRulesLeftDisabled(const Plan& plan) {
    if (plan.natRulesEnabled) return false;
    return std::any_of(plan.items.begin(), plan.items.end(), [](const PlanItem& item) {
        // Only creates that succeeded count: a skipped, reused, failed or unreached NAT rule left
        // nothing disabled on the destination.
        return item.kind == ObjectKind::NATRule && item.action == Action::Create && item.outcome == Outcome::Done;
    });
}

std::string reportText(const Plan& plan) {
    const std::vector<Tally> tallies = summarize(plan);
    // Starts at 4, the length of "kind", and grows to the longest kind name, so every row's first
    // column lines up.
    std::size_t width = 4;
    for (const Tally& t : tallies) width = std::max(width, kindName(t.kind).size());
    std::string text = padded("kind", width) + "  created  reused  skipped  failed  not reached\n";
    for (const Tally& t : tallies) {
        // Column widths 7, 6, 7, 6 and 11 match the header words created, reused, skipped, failed
        // and not reached, so the counts sit right-aligned under them.
        text += padded(std::string(kindName(t.kind)), width) + "  " + column(t.created, 7) + "  " +
                column(t.reused, 6) + "  " + column(t.skipped, 7) + "  " + column(t.failed, 6) + "  " +
                column(t.pending, 11) + "\n";
    }
    bool headed = false;
    for (const PlanItem& item : plan.items) {
        if (item.action != Action::Skip) continue;
        // The "skipped:" heading is written once, before the first skipped item, and not at all
        // when nothing was skipped.
        if (!headed) text += "skipped:\n";
        headed = true;
        text += Sprintf("  %s %s: %s\n", kindName(item.kind), escapeControls(item.name), escapeControls(item.detail));
    }
    for (const PlanItem& item : plan.items) {
        if (item.outcome == Outcome::Failed)
            text += Sprintf("failed: %s %s\n", kindName(item.kind), escapeControls(item.name));
    }
    if (natRulesLeftDisabled(plan)) text += "NAT rules were created disabled.\n";
    return text;
}

std::string reportJSON(const Plan& plan) { return reportDocument(plan).dump() + "\n"; }

Json reportDocument(const Plan& plan) {
    Json::Array kinds;
    for (const Tally& t : summarize(plan)) {
        // The tally's pending count is published under the key notReached, the JSON form of the
        // text table's "not reached" column.
        kinds.push_back(Json::fromObject({{"kind", str(kindName(t.kind))},
                                          {"created", count(t.created)},
                                          {"reused", count(t.reused)},
                                          {"skipped", count(t.skipped)},
                                          {"failed", count(t.failed)},
                                          {"notReached", count(t.pending)}}));
    }
    Json::Array skipped;
    Json::Array failed;
    for (const PlanItem& item : plan.items) {
        Json entry = Json::fromObject(
            {{"kind", str(kindName(item.kind))}, {"name", str(item.name)}, {"reason", str(item.detail)}});
        if (item.action == Action::Skip) skipped.push_back(std::move(entry));
        if (item.outcome == Outcome::Failed) failed.push_back(std::move(entry));
    }
    Json::Array warnings;
    for (const auto& w : plan.warnings) warnings.push_back(str(w));
    // The items array is taken from planJSON's document, so the report lists items exactly as the
    // plan encoding does.
    const Json planned = planJSON(plan);
    return Json::fromObject({{"source", str(plan.sourceEdge)},
                             {"destination", str(plan.destinationEdge)},
                             {"summary", Json::fromArray(std::move(kinds))},
                             {"skipped", Json::fromArray(std::move(skipped))},
                             {"failed", Json::fromArray(std::move(failed))},
                             {"warnings", Json::fromArray(std::move(warnings))},
                             {"natRulesLeftDisabled", Json::fromBool(natRulesLeftDisabled(plan))},
                             {"items", *planned.find("items")}});
}

std::string skippedCSV(const Plan& plan) {
    std::string csv = "kind,name,reason\r\n";
    for (const PlanItem& item : plan.items) {
        if (item.action != Action::Skip) continue;
        csv += csvField(std::string(kindName(item.kind))) + "," + csvField(item.name) + "," + csvField(item.detail) +
               "\r\n";
    }
    return csv;
}

gw::Status writeReport(const std::string& path, const Plan& plan) { return writeFile(path, reportJSON(plan)); }

gw::Status writeSkippedCSV(const std::string& path, const Plan& plan) { return writeFile(path, skippedCSV(plan)); }

gw::Status writeReportFile(const std::string& path, const std::string& text) { return writeFile(path, text); }

}  // namespace gw::migration
