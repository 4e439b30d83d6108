/*
 * Builds a run's pop-up as a label above a bar of kProgressBarSteps steps. Close events and reject
 * are swallowed until the fraction reaches 1, and then finish freezes the texts, fills the bar and
 * adds a default Close button tied to accept.
 */
#include "gui/progress_popup.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace gw::gui {

int progressBarValue(double fraction) {
    // NaN fails both comparisons, so it is tested by name; otherwise floor of NaN would reach the
    // int cast.
    if (std::isnan(fraction) || fraction <= 0.0) return 0;
    if (fraction >= 1.0) return kProgressBarSteps;
    // Example: 0.99995 times 10000 is 9999.5, floored to 9999.
    return static_cast<int>(std::floor(fraction * kProgressBarSteps));
}

ProgressPopup::ProgressPopup(const QString& title, const QString& label, QWidget* parent) : QDialog(parent) {
    setObjectName("progressPopup");
    setWindowTitle(title);
    m_box = new QVBoxLayout(this);
    m_label = new QLabel(label, this);
    m_label->setObjectName("progressLabel");
    m_label->setTextFormat(Qt::PlainText);  // step texts hold names from Cloud Director
    m_label->setMinimumWidth(360);
    m_box->addWidget(m_label);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("progressBar");
    m_bar->setRange(0, kProgressBarSteps);
    m_bar->setValue(0);
    m_box->addWidget(m_bar);
}

void ProgressPopup::showLabel(const QString& text) {
    if (!m_finished) m_label->setText(text);
}

void ProgressPopup::showFraction(double fraction) {
    if (m_finished) return;
    m_bar->setValue(progressBarValue(fraction));
    // A fraction above 1 fills the bar but leaves the pop-up open.
    if (fraction == 1.0) finish();  // NaN is never equal
}

void ProgressPopup::closeEvent(QCloseEvent* event) {
    if (!m_finished) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape ends here; before finish it does nothing, so the pop-up stays shown.
void ProgressPopup::reject() {
    if (m_finished) QDialog::reject();
}

void ProgressPopup::finish() {
    // Reached once only, since showFraction returns early after it, so a single Close button is
    // ever added.
    m_finished = true;
    m_label->setText("Migration finished");
    m_bar->setValue(kProgressBarSteps);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("progressCloseButton");
    close->setDefault(true);
    m_box->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace gw::gui
