/*
 * Keeps each run's plan as the migration reports it. A run's first report appends a plan, later
 * ones replace it, and finished closes it so the next run appends anew. Every call is passed on to
 * the next observer, and the mutex guards the list against reads from the GUI thread.
 */
#include "gui/run_record.h"

namespace gw::gui {

void RunRecord::clear() {
    const std::lock_guard hold(m_mutex);
    m_runs.clear();
    m_open = false;
}

void RunRecord::keep(const migration::Plan& plan) {
    const std::lock_guard hold(m_mutex);
    // Example: planned, after, after and finished of run one, then planned of run two, give two
    // entries; without m_open the second run would overwrite the first.
    if (!m_open) {
        m_runs.push_back(plan);
        m_open = true;
    } else {
        m_runs.back() = plan;
    }
}

migration::Plan RunRecord::combined() const {
    const std::lock_guard hold(m_mutex);
    migration::Plan all;
    for (const migration::Plan& run : m_runs) {
        // The first run that has a source edge gives both edges; later runs' edges are ignored.
        if (all.sourceEdge.empty()) {
            all.sourceEdge = run.sourceEdge;
            all.destinationEdge = run.destinationEdge;
        }
        all.firewall = all.firewall || run.firewall;
        all.nat = all.nat || run.nat;
        // Only runs that did NAT set natRulesEnabled, and the last such run wins.
        if (run.nat) all.natRulesEnabled = run.natRulesEnabled;
        all.items.insert(all.items.end(), run.items.begin(), run.items.end());
        all.problems.insert(all.problems.end(), run.problems.begin(), run.problems.end());
        all.warnings.insert(all.warnings.end(), run.warnings.begin(), run.warnings.end());
    }
    return all;
}

bool RunRecord::hasPlans() const {
    const std::lock_guard hold(m_mutex);
    return !m_runs.empty();
}

std::vector<migration::PlanItem> RunRecord::written() const {
    std::vector<migration::PlanItem> out;
    // combined takes the lock and returns a copy, so this loop works unlocked.
    for (const auto& item : combined().items) {
        const bool writes = item.action == migration::Action::Create || item.action == migration::Action::Change;
        if (writes && item.outcome == migration::Outcome::Done) out.push_back(item);
    }
    return out;
}

void RunRecord::planned(const migration::Plan& plan) {
    keep(plan);
    if (m_next) m_next->planned(plan);
}

gw::Status RunRecord::before(const migration::Plan& plan, const migration::Write& write) {
    // Only passed on; with no next observer, every write goes ahead.
    return m_next ? m_next->before(plan, write) : gw::Status();
}

void RunRecord::after(const migration::Plan& plan, const migration::Write& write, const gw::Status& status) {
    keep(plan);
    if (m_next) m_next->after(plan, write, status);
}

void RunRecord::finished(const migration::Plan& plan, const gw::Status& status) {
    keep(plan);
    {
        const std::lock_guard hold(m_mutex);
        m_open = false;
    }
    if (m_next) m_next->finished(plan, status);
}

}  // namespace gw::gui
