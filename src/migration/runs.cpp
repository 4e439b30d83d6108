/*
 * Holds the helpers shared by the migration runs: the check that both chosen edge gateways belong
 * to their chosen VDCs, the errors and observer that end a stopped run, the stripping of URN
 * prefixes from ids, and the filters that keep only user NSX-V rules. AllocationLock wraps one
 * mutex and logs when another holder makes it wait. StopObserver keeps the latest progress label
 * given by runStarted and progressed, so that before can name the step when a stop has been
 * requested.
 */
#include "migration/runs.h"

#include <string_view>

#include "common/format.h"
#include "logger/logger.h"

namespace gw::migration {

namespace {

// Returns a copy in both cases; for example "urn:vcloud:gateway:abc" with the prefix
// "urn:vcloud:gateway:" gives "abc".
std::string withoutPrefix(const std::string& id, std::string_view prefix) {
    if (id.starts_with(prefix)) return id.substr(prefix.size());
    return id;
}

gw::Status checkEdgeOfVDC(const char* side, const model::EdgeGateway& edge, const std::string& chosenVDCID) {
    // An empty chosen id is refused rather than compared, since an edge gateway whose OrgVdc.ID is
    // also empty would otherwise pass the check below.
    if (chosenVDCID.empty()) {
        return Error(
            Sprintf("the %s edge gateway %q cannot be checked: no virtual datacenter id was chosen; "
                    "nothing was changed",
                    side, edge.Name));
    }
    if (edge.OrgVdc.ID != chosenVDCID) {
        return Error(
            Sprintf("the %s edge gateway %q (%s) belongs to virtual datacenter %s, not to the chosen one %s; "
                    "nothing was changed",
                    side, edge.Name, edge.ID, edge.OrgVdc.ID, chosenVDCID));
    }
    return {};
}

}  // namespace

void AllocationLock::lock() {
    // Tries first so that the info line is logged only when another run holds the lock; otherwise
    // it then blocks until that run unlocks.
    if (m_mutex.try_lock()) return;
    logger::PrintInfo("Waiting for another migration to finish allocating its public addresses");
    m_mutex.lock();
}

void RunContext::renumber(const std::vector<Readdress>& renumbering) {
    // Both members are overwritten, not merged, so a second call replaces any earlier renumbering.
    replacements = replacementMap(renumbering);
    keptAddresses = migration::keptAddresses(renumbering);
}

gw::Status checkChosenVDCs(const RunContext& w, const model::EdgeGateway& nsxvEGW, const model::EdgeGateway& nsxtEGW) {
    // The source is checked first, and its error is returned without checking the destination.
    if (auto source = checkEdgeOfVDC("source", nsxvEGW, w.sourceVDCID); !source) return source;
    return checkEdgeOfVDC("destination", nsxtEGW, w.destinationVDCID);
}

gw::Error stoppedAtStep(std::string_view step) {
    return Error(Sprintf("migration stopped at step %q: no change after it was made", step));
}

gw::Error stoppedBeforeRun(std::string_view run) {
    return Error(Sprintf("migration stopped before %s: no change after it was made", run));
}

gw::Status StopObserver::beforeRun(RunKind run) {
    if (!m_request.requested()) return {};
    // Only RunKind::Firewall is named as such; any other kind is reported as the NAT run.
    return stoppedBeforeRun(run == RunKind::Firewall ? "the firewall run" : "the NAT run");
}

void StopObserver::runStarted(RunKind, const ProgressState& greeting) { m_label = greeting.label; }

void StopObserver::progressed(RunKind, const ProgressState& state) { m_label = state.label; }

gw::Status StopObserver::before(const Plan&, const Write&) {
    if (!m_request.requested()) return {};
    std::string_view step = m_label;
    // A label without the prefix is used whole, and an empty label (no progress reported yet)
    // gives an empty step name.
    if (step.starts_with(kStepPrefix)) step.remove_prefix(kStepPrefix.size());
    return stoppedAtStep(step);
}

std::string edgeShortID(const std::string& edgeURN) { return withoutPrefix(edgeURN, "urn:vcloud:gateway:"); }

std::string vdcShortID(const std::string& vdcURN) { return withoutPrefix(vdcURN, "urn:vcloud:vdc:"); }

std::vector<model::FirewallRule> getUserGeneratedNSXVFirewallRules(const std::vector<model::FirewallRule>& nsxvRules) {
    std::vector<model::FirewallRule> userRules;
    for (const auto& rule : nsxvRules) {
        // The comparison is exact, so a type such as "User" or "default" is skipped and logged.
        if (rule.RuleType == "user") {
            userRules.push_back(rule);
        } else {
            logger::PrintWarningf("skipping FW rule %d %s: not a user generated rule", rule.RuleID, rule.Name);
        }
    }
    return userRules;
}

std::vector<model::NatRulesDtos> getUserGeneratedNSXVNATRules(const std::vector<model::NatRulesDtos>& nsxvNATRules) {
    std::vector<model::NatRulesDtos> userRules;
    for (const auto& rule : nsxvNATRules) {
        if (rule.RuleType == "user") {
            userRules.push_back(rule);
        } else {
            logger::PrintWarningf("skipping NAT rule %d: not a user generated rule", rule.RuleID);
        }
    }
    return userRules;
}

}  // namespace gw::migration
