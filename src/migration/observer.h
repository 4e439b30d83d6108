#pragma once
// What a migration tells those who watch it: the journal, the stop request, the progress
// display and the window are all observers, kept in one list and told in its order.
//
// A run calls these on its own thread, in order. An observer that cannot let a run go on
// (a journal that cannot be written, a stop request) says so through `beforeRun` or
// `before`; the run then ends before it writes anything, and the observers after it in
// the list are not asked.

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"
#include "migration/plan.h"
#include "migration/progress.h"

namespace gw::migration {

enum class RunKind {
    Firewall,
    NAT,
};

// One write to the destination.
struct Write {
    std::string method;              // "POST", "PUT", "DELETE"
    std::string path;                // the request's path, e.g. "/cloudapi/1.0.0/firewallGroups"
    std::vector<std::size_t> items;  // the plan items it settles (indices into Plan::items)
    std::string previous;            // for a PUT: the document it replaces, as the server sent it
    std::string body;                // for a POST or PUT: the document sent (the journal keeps it, so
                                     // that an undo can tell whether the object changed since)
    // 1 for a first write; above 1 when the run writes the object again because another
    // writer changed it since the run read it (the attempt before changed nothing of it that
    // stayed: refused, or undone by the other writer).
    int attempt = 1;
};

// Every member has a default that lets the run go on, so that an observer overrides only
// what it watches.
class RunObserver {
public:
    virtual ~RunObserver() = default;

    // A run begins, before its first Cloud Director request; `greeting` is its first
    // label. A display shows the run's progress from here and returns once it is shown.
    virtual void runStarted(RunKind run, const ProgressState& greeting) {
        (void)run;
        (void)greeting;
    }
    // Right after runStarted: an error ends the migration before the run reads anything.
    virtual gw::Status beforeRun(RunKind run) {
        (void)run;
        return {};
    }
    // Every change of the run's label or fraction.
    virtual void progressed(RunKind run, const ProgressState& state) {
        (void)run;
        (void)state;
    }

    // Once per run, when its plan is complete; also when the plan has problems and the run
    // stops before writing.
    virtual void planned(const Plan& plan) { (void)plan; }

    // Before a write. An error stops the run before the write is sent.
    virtual gw::Status before(const Plan& plan, const Write& write) {
        (void)plan;
        (void)write;
        return {};
    }

    // After a write, with its items' outcomes (and the ids of what it created) set in
    // `plan`; `status` is the write's own result.
    virtual void after(const Plan& plan, const Write& write, const gw::Status& status) {
        (void)plan;
        (void)write;
        (void)status;
    }

    // Once at the end of each run that began, whatever its result.
    virtual void finished(const Plan& plan, const gw::Status& status) {
        (void)plan;
        (void)status;
    }
};

// The observers of a migration, told in the order they were added. Not thread-safe: filled
// before the migration starts.
class Observers : public RunObserver {
public:
    void add(RunObserver* observer) {
        if (observer != nullptr) m_list.push_back(observer);
    }
    bool empty() const { return m_list.empty(); }

    void runStarted(RunKind run, const ProgressState& greeting) override;
    gw::Status beforeRun(RunKind run) override;
    void progressed(RunKind run, const ProgressState& state) override;
    void planned(const Plan& plan) override;
    gw::Status before(const Plan& plan, const Write& write) override;
    void after(const Plan& plan, const Write& write, const gw::Status& status) override;
    void finished(const Plan& plan, const gw::Status& status) override;

private:
    std::vector<RunObserver*> m_list;
};

// Keeps the plan of each run that planned, as the run has left it so far: the one collector
// of a migration's plans, for its outcome and for what had been written when it failed.
class PlanCollector : public RunObserver {
public:
    const std::vector<Plan>& plans() const { return m_plans; }
    // The plans combined (combinedPlan).
    Plan combined() const;

    void planned(const Plan& plan) override { m_plans.push_back(plan); }
    gw::Status before(const Plan& plan, const Write& write) override;
    void after(const Plan& plan, const Write& write, const gw::Status& status) override;
    void finished(const Plan& plan, const gw::Status& status) override;

private:
    void keep(const Plan& plan);

    std::vector<Plan> m_plans;
};

}  // namespace gw::migration
