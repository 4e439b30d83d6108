#pragma once
// How a migration run reports its progress: the step text (the label) and the fraction
// done. A run pushes every change to whoever shows it, on the run's own thread; nothing is
// polled and the one who shows the values never writes them back.

#include <functional>
#include <string>
#include <string_view>

namespace gw::migration {

// The fixed first line and the "..." that precede every step text.
inline constexpr std::string_view kStepPrefix = "Please wait for the migration to finish...\n...";

// What a run shows at one moment.
struct ProgressState {
    enum class Change { Label, Fraction };

    std::string label;      // the greeting, or kStepPrefix and the step text
    double fraction = 0.0;  // 0 to 1, never falling within a run
    // What the push that carries this state set (a step or a fraction may be set again to
    // the value it has; it is still pushed).
    Change change = Change::Label;

    bool operator==(const ProgressState&) const = default;
};

// The progress values of one run, kept by the run and used on its thread only. Every change
// is pushed to the listener at once with the whole state.
class Progress {
public:
    using Listener = std::function<void(const ProgressState&)>;

    // `greeting`: the first label, a text of its own without the prefix; it is not pushed (the
    // run announces it as it starts).
    explicit Progress(Listener listener = {}, std::string greeting = {})
        : m_listener(std::move(listener)), m_state{std::move(greeting), 0.0, ProgressState::Change::Label} {}

    // The step text behind the fixed prefix.
    void step(std::string_view text);
    void advance(double fraction);

    const ProgressState& state() const { return m_state; }
    // The label without the fixed prefix: the step the run has got to.
    std::string_view currentStep() const;

private:
    void push() const;

    Listener m_listener;
    ProgressState m_state;
};

}  // namespace gw::migration
