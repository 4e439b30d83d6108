/*
 * Sends each notification to the observers in list order, and keeps the latest state of each run's
 * plan. beforeRun and before return the first error and skip the observers after it; the other
 * notifications reach every observer.
 */
#include "migration/observer.h"

namespace gw::migration {

void Observers::runStarted(RunKind run, const ProgressState& greeting) {
    for (RunObserver* observer : m_list) observer->runStarted(run, greeting);
}

gw::Status Observers::beforeRun(RunKind run) {
    for (RunObserver* observer : m_list) {
        if (auto status = observer->beforeRun(run); !status) return status;
    }
    return {};
}

void Observers::progressed(RunKind run, const ProgressState& state) {
    for (RunObserver* observer : m_list) observer->progressed(run, state);
}

void Observers::planned(const Plan& plan) {
    for (RunObserver* observer : m_list) observer->planned(plan);
}

gw::Status Observers::before(const Plan& plan, const Write& write) {
    for (RunObserver* observer : m_list) {
        if (auto status = observer->before(plan, write); !status) return status;
    }
    return {};
}

void Observers::after(const Plan& plan, const Write& write, const gw::Status& status) {
    for (RunObserver* observer : m_list) observer->after(plan, write, status);
}

void Observers::finished(const Plan& plan, const gw::Status& status) {
    for (RunObserver* observer : m_list) observer->finished(plan, status);
}

Plan PlanCollector::combined() const { return combinedPlan(m_plans); }

// planned() pushes one entry per run, and later calls overwrite the last one. This push covers a
// before, after or finished that arrives before any plan.
void PlanCollector::keep(const Plan& plan) {
    if (m_plans.empty()) m_plans.push_back(plan);
    m_plans.back() = plan;
}

gw::Status PlanCollector::before(const Plan& plan, const Write&) {
    keep(plan);
    return {};
}

void PlanCollector::after(const Plan& plan, const Write&, const gw::Status&) { keep(plan); }

void PlanCollector::finished(const Plan& plan, const gw::Status&) { keep(plan); }

}  // namespace gw::migration
