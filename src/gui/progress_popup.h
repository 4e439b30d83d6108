#pragma once
// The modal pop-up of a migration run: a label with the run's step text and a progress bar
// with its fraction. The run pushes every change (ProgressDisplay); once the fraction is
// exactly 1, the pop-up says "Migration finished" and adds "Close".
//
// While the run works, the pop-up cannot be dismissed (Escape, the title bar's close
// button): it is what keeps the page beneath from being used meanwhile. Once finished,
// "Close" hides it, and so do Escape and the close button. Its title names its run.

#include <QDialog>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace gw::gui {

// The bar's integer range that the fraction 0..1 is mapped onto.
inline constexpr int kProgressBarSteps = 10000;

// The bar value for a fraction: 0 for NaN and below 0, kProgressBarSteps for 1 and above,
// rounded down in between (so 0.9999 never shows a full bar).
int progressBarValue(double fraction);

class ProgressPopup : public QDialog {
    Q_OBJECT

public:
    // `label`: what the run shows first (its greeting).
    ProgressPopup(const QString& title, const QString& label, QWidget* parent = nullptr);

    bool finished() const { return m_finished; }

public slots:
    // The run's step text; ignored once finished.
    void showLabel(const QString& text);
    // The run's fraction; exactly 1 finishes the pop-up (NaN never does).
    void showFraction(double fraction);
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void finish();

    QVBoxLayout* m_box;
    QLabel* m_label;
    QProgressBar* m_bar;
    bool m_finished = false;
};

}  // namespace gw::gui
