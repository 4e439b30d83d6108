#pragma once
// The modal pop-up of a migration run: a label bound to the run's step text, a
// progress bar bound to its fraction, and a watcher that polls the fraction every
// 100 ms and, once it is exactly 1, writes "Migration finished" and adds "Close".
//
// While the run works, the pop-up cannot be dismissed (Escape, the title bar's close
// button): it is what keeps the page beneath from being used meanwhile. Once finished,
// "Close" hides it, and so do Escape and the close button. Its title names its run.

#include <QDialog>
#include <QTimer>
#include <memory>

#include "migration/progress.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace gw::gui {

inline constexpr int kProgressPollMilliseconds = 100;
// The bar's integer range that the fraction 0..1 is mapped onto.
inline constexpr int kProgressBarSteps = 10000;

// The bar value for a fraction: 0 for NaN and below 0, kProgressBarSteps for 1 and above,
// rounded down in between (so 0.9999 never shows a full bar).
int progressBarValue(double fraction);

class ProgressPopup : public QDialog {
    Q_OBJECT

public:
    ProgressPopup(std::shared_ptr<migration::Progress> progress, const QString& title, QWidget* parent = nullptr);
    ~ProgressPopup() override;

    // Starts the watcher (the 100 ms poll of the fraction).
    void startWatching();
    bool finished() const { return m_finished; }
    const std::shared_ptr<migration::Progress>& progress() const { return m_progress; }

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void reject() override;

private:
    void poll();
    void finish();

    std::shared_ptr<migration::Progress> m_progress;
    QVBoxLayout* m_box;
    QLabel* m_label;
    QProgressBar* m_bar;
    QTimer m_watcher;
    bool m_finished = false;
};

}  // namespace gw::gui
