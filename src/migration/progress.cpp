/*
 * Keeps one run's progress state and pushes all of it to the listener after every change, marked
 * as a label or a fraction change; without a listener, changes are only stored.
 */
#include "migration/progress.h"

namespace gw::migration {

void Progress::step(std::string_view text) {
    m_state.label = std::string(kStepPrefix) + std::string(text);
    m_state.change = ProgressState::Change::Label;
    push();
}

void Progress::advance(double fraction) {
    m_state.fraction = fraction;
    m_state.change = ProgressState::Change::Fraction;
    push();
}

std::string_view Progress::currentStep() const {
    std::string_view label = m_state.label;
    if (label.starts_with(kStepPrefix)) label.remove_prefix(kStepPrefix.size());
    return label;
}

void Progress::push() const {
    if (m_listener) m_listener(m_state);
}

}  // namespace gw::migration
