#pragma once
// The end-of-run report: per kind what was created, reused, skipped and failed, the
// skipped rules with their reasons, and whether NAT rules were left disabled.
//
// Written as a text table (gatewright-cli prints it at the end of `migrate`), as JSON
// (`--report FILE`, the window's "Save report...") and the skipped rules as CSV
// (`--report-csv FILE`), so that they can be recreated by hand.

#include <string>
#include <vector>

#include "common/error.h"
#include "json/json.h"
#include "migration/plan.h"

namespace gw::migration {

// True when the plan created NAT rules disabled.
bool natRulesLeftDisabled(const Plan& plan);

std::string reportText(const Plan& plan);
std::string reportJSON(const Plan& plan);  // reportDocument's text and a line feed
json::Json reportDocument(const Plan& plan);
// "kind,name,reason" and one line per skipped item, RFC 4180 quoting; a field that begins
// with "=", "+", "-" or "@" gets a leading "'" so that a spreadsheet takes it as text.
std::string skippedCSV(const Plan& plan);

// reportJSON / skippedCSV written to `path` (created or replaced, mode 0600).
gw::Status writeReport(const std::string& path, const Plan& plan);
gw::Status writeSkippedCSV(const std::string& path, const Plan& plan);
// Any report text written to `path` the same way.
gw::Status writeReportFile(const std::string& path, const std::string& text);

}  // namespace gw::migration
