#pragma once
// What the window keeps of its runs: each run's plan with the outcomes its writes set,
// collected through the observer that the window puts in the run's context. Runs call it on
// their own threads; the window reads it on the GUI thread.

#include <mutex>
#include <vector>

#include "migration/observer.h"
#include "migration/plan.h"

namespace gw::gui {

class RunRecord : public migration::RunObserver {
public:
    // `next`: the observer that keeps the runs' other records (a journal), told everything
    // this one is told; none when null.
    explicit RunRecord(migration::RunObserver* next = nullptr) : m_next(next) {}

    // The observer told everything after this one (none: nullptr).
    void setNext(migration::RunObserver* next) { m_next = next; }
    // Forgets the runs so far (a new series of runs begins).
    void clear();
    // The runs' plans as one: the items of every run in order, their problems and warnings,
    // the first run's source and destination; which runs it covers, and whether NAT rules were
    // created enabled.
    migration::Plan combined() const;
    // Whether a run has told its plan since the last clear.
    bool hasPlans() const;
    // The items that were written on the destination (created or changed, and done).
    std::vector<migration::PlanItem> written() const;

    void planned(const migration::Plan& plan) override;
    gw::Status before(const migration::Plan& plan, const migration::Write& write) override;
    void after(const migration::Plan& plan, const migration::Write& write, const gw::Status& status) override;
    void finished(const migration::Plan& plan, const gw::Status& status) override;

private:
    // Replaces the current run's plan with `plan` (the run's copy holds the latest outcomes).
    void keep(const migration::Plan& plan);

    migration::RunObserver* m_next;
    mutable std::mutex m_mutex;
    std::vector<migration::Plan> m_runs;  // one per run; the last is the current run's
    bool m_open = false;                  // the last run has not finished yet
};

}  // namespace gw::gui
