#pragma once
// The window's observer of a migration: each run's progress pop-up, shown when the run
// starts, and every change the run pushes, handed to its pop-up on the GUI thread.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>

#include "migration/observer.h"
#include "migration/progress.h"

namespace gw::gui {

class ProgressPopup;

class ProgressDisplay : public migration::RunObserver {
public:
    // Makes and shows the pop-up of a run (GUI thread); null: none is shown.
    using ShowFn = std::function<ProgressPopup*(migration::RunKind run, const migration::ProgressState& greeting)>;

    // `gui`: an object of the GUI thread that the calls are queued to.
    ProgressDisplay(QObject* gui, ShowFn show);

    // Returns once the run's pop-up is shown (a blocking queued call from a worker).
    void runStarted(migration::RunKind run, const migration::ProgressState& greeting) override;
    // Queued to the run's pop-up with the new state; a pop-up that has gone is not called.
    void progressed(migration::RunKind run, const migration::ProgressState& state) override;

private:
    QObject* m_gui;
    ShowFn m_show;
    std::map<migration::RunKind, QPointer<ProgressPopup>> m_popups;  // GUI thread only
};

}  // namespace gw::gui
