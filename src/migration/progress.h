#pragma once
// What a migration run shares with whoever shows its progress: the step text
// (`label`) and the fraction done (`progress`). Both are safe to read and write
// from different threads; a listener is told after every change.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace gw::migration {

// The fixed first line and the "..." that precede every step text.
inline constexpr std::string_view kStepPrefix = "Please wait for the migration to finish...\n...";

class Label {
public:
    void set(std::string text);
    std::string get() const;
    // Called (on the writing thread) after every set; keep it cheap.
    void onChange(std::function<void()> listener);

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    std::function<void()> m_listener;
};

class Fraction {
public:
    void set(double value);
    double get() const { return m_value.load(); }
    void onChange(std::function<void()> listener);

private:
    std::atomic<double> m_value{0.0};
    mutable std::mutex m_mutex;
    std::function<void()> m_listener;
};

// The pair a run reports to.
struct Progress {
    Label label;
    Fraction progress;
};

// Writes the step text behind the fixed prefix.
void setLabel(std::string_view step, Label& label);
void setProgress(double fraction, Fraction& progress);

}  // namespace gw::migration
