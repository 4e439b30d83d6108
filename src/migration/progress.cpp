#include "migration/progress.h"

namespace gw::migration {

void Label::set(std::string text) {
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
        listener = m_listener;
    }
    if (listener) listener();
}

std::string Label::get() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

void Label::onChange(std::function<void()> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void Fraction::set(double value) {
    m_value.store(value);
    std::function<void()> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener) listener();
}

void Fraction::onChange(std::function<void()> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void setLabel(std::string_view step, Label& label) { label.set(std::string(kStepPrefix) + std::string(step)); }

void setProgress(double fraction, Fraction& progress) { progress.set(fraction); }

}  // namespace gw::migration
