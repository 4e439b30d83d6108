#pragma once
// A request to stop a migration run before its next change: the desktop program makes it
// when the operator closes the window during a run, the headless front-end on Ctrl-C.

#include <atomic>
#include <string_view>

#include "common/error.h"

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

}  // namespace gw::migration
