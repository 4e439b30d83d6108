#pragma once
// A request to stop a migration run before its next change: the desktop program makes it
// when the operator closes the window during a run, the headless front-end on Ctrl-C.

#include <atomic>
#include <string>
#include <string_view>

#include "common/error.h"
#include "migration/observer.h"

namespace gw::migration {

class StopRequest {
public:
    // Safe from any thread and from a signal handler.
    void request() noexcept { m_requested.store(true); }
    bool requested() const noexcept { return m_requested.load(); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> m_requested{false};
};

// The error of a run stopped at `step` (a step text, without the prefix of the label),
// right before a change it was about to make.
gw::Error stoppedAtStep(std::string_view step);
// The error of a run stopped before it began, `run` naming it ("the NAT run").
gw::Error stoppedBeforeRun(std::string_view run);

// The stop request as an observer of a migration, first in its list: it ends a run when it
// begins and before each change once the stop was requested, naming the step the run's
// label has got to.
class StopObserver : public RunObserver {
public:
    explicit StopObserver(const StopRequest& request) : m_request(request) {}

    void runStarted(RunKind run, const ProgressState& greeting) override;
    gw::Status beforeRun(RunKind run) override;
    void progressed(RunKind run, const ProgressState& state) override;
    gw::Status before(const Plan& plan, const Write& write) override;

private:
    const StopRequest& m_request;
    std::string m_label;  // the last label of the run under way
};

}  // namespace gw::migration
