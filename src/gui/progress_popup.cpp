#include "gui/progress_popup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace gw::gui {

int progressBarValue(double fraction) {
    if (std::isnan(fraction) || fraction <= 0.0) return 0;
    if (fraction >= 1.0) return kProgressBarSteps;
    return static_cast<int>(std::floor(fraction * kProgressBarSteps));
}

ProgressPopup::ProgressPopup(std::shared_ptr<migration::Progress> progress, const QString& title, QWidget* parent)
    : QDialog(parent), m_progress(std::move(progress)) {
    setObjectName("progressPopup");
    setWindowTitle(title);
    m_box = new QVBoxLayout(this);
    m_label = new QLabel(QString::fromStdString(m_progress->label.get()), this);
    m_label->setObjectName("progressLabel");
    m_label->setTextFormat(Qt::PlainText);  // step texts hold names from Cloud Director
    m_label->setMinimumWidth(360);
    m_box->addWidget(m_label);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("progressBar");
    m_bar->setRange(0, kProgressBarSteps);
    m_bar->setValue(progressBarValue(m_progress->progress.get()));
    m_box->addWidget(m_bar);

    // The values change on the run's thread; the widgets are updated on the GUI
    // thread. The weak pointers are only read there, so a closed pop-up is never touched.
    QPointer<QLabel> label(m_label);
    auto* text = &m_progress->label;
    m_progress->label.onChange([label, text] {
        QMetaObject::invokeMethod(
            qApp,
            [label, text] {
                if (label) label->setText(QString::fromStdString(text->get()));
            },
            Qt::QueuedConnection);
    });
    QPointer<QProgressBar> bar(m_bar);
    auto* fraction = &m_progress->progress;
    m_progress->progress.onChange([bar, fraction] {
        QMetaObject::invokeMethod(
            qApp,
            [bar, fraction] {
                if (bar) bar->setValue(progressBarValue(fraction->get()));
            },
            Qt::QueuedConnection);
    });

    m_watcher.setInterval(kProgressPollMilliseconds);
    connect(&m_watcher, &QTimer::timeout, this, [this] { poll(); });
}

ProgressPopup::~ProgressPopup() {
    m_progress->label.onChange({});
    m_progress->progress.onChange({});
}

void ProgressPopup::startWatching() { m_watcher.start(); }

void ProgressPopup::closeEvent(QCloseEvent* event) {
    if (!m_finished) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ProgressPopup::reject() {
    if (m_finished) QDialog::reject();
}

void ProgressPopup::poll() {
    const double currentProgress = m_progress->progress.get();
    if (currentProgress != 1.0) return;  // NaN is never equal
    finish();
}

void ProgressPopup::finish() {
    m_watcher.stop();
    m_finished = true;
    m_progress->label.set("Migration finished");
    m_label->setText("Migration finished");
    m_bar->setValue(kProgressBarSteps);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("progressCloseButton");
    close->setDefault(true);
    m_box->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace gw::gui
