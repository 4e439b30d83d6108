/*
 * Hands a migration's run events to the GUI thread. A run's start makes its pop-up through the
 * show function and keeps it under the run's kind, and each later change is queued to that pop-up.
 */
#include "gui/progress_display.h"

#include <QMetaObject>
#include <QThread>

#include "gui/progress_popup.h"

namespace gw::gui {

ProgressDisplay::ProgressDisplay(QObject* gui, ShowFn show) : m_gui(gui), m_show(std::move(show)) {}

void ProgressDisplay::runStarted(migration::RunKind run, const migration::ProgressState& greeting) {
    auto show = [this, run, greeting] { m_popups[run] = m_show(run, greeting); };
    const bool guiThread = QThread::currentThread() == m_gui->thread();
    // Direct when already on the GUI thread, because a blocking queued call from there would wait
    // on itself.
    QMetaObject::invokeMethod(m_gui, show, guiThread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
}

void ProgressDisplay::progressed(migration::RunKind run, const migration::ProgressState& state) {
    QMetaObject::invokeMethod(
        m_gui,
        [this, run, label = QString::fromStdString(state.label), fraction = state.fraction] {
            const auto shown = m_popups.find(run);
            // Skips a run whose show function returned null, and a pop-up that has since been
            // deleted.
            if (shown == m_popups.end() || !shown->second) return;
            shown->second->showLabel(label);
            shown->second->showFraction(fraction);
        },
        Qt::QueuedConnection);
}

}  // namespace gw::gui
