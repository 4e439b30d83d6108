#pragma once
// The migration runs of the window: one press of "Migrate FW Rules", "Migrate NAT Rules" or
// "Migrate Both" is one series of runs with one journal. The controller starts them in the
// background, shows their progress pop-ups (stacked, see PopupStack), the failure message
// and the results view, and asks before the window closes during a run. It tells the window
// what came of the runs through its signals; it never ends the program itself.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "gui/run_form.h"
#include "gui/services.h"
#include "migration/migration.h"
#include "migration/plan.h"
#include "migration/stop.h"

class QDialog;
class QWidget;

namespace gw::gui {

class Background;
class PopupStack;
class ProgressDisplay;
class ProgressPopup;

class RunController : public QObject {
    Q_OBJECT

public:
    // `window`: the window the pop-ups and messages belong to.
    RunController(const Services& services, Background& background, QWidget* window);
    ~RunController() override;

    // Hands one request (one press of a migration button) to the migration service: the
    // journal first (a journal that cannot be made is shown in a pop-up, and nothing starts:
    // false), then the runs in the background, each shown in its progress pop-up from its
    // start (runStarted). Once the migration has ended well, the results view opens when no
    // progress pop-up is shown any more.
    //
    // A failure is shown in a modal message (the error, what had been written before it, the
    // journal); once the operator closes it, failed gets the error. A migration stopped
    // because the operator closes the window goes there at once.
    bool start(migration::Request request);

    // The window is asked to close: true when the controller keeps it open. A shown failure
    // message is closed instead (which ends the program). While a run works the operator is
    // asked first; confirmed, the run stops before its next change on the destination, with
    // an error that names the step (failed); a run that comes to its end without another
    // change finishes, and closeRequested follows.
    bool holdsClose();

    // The modal progress pop-up of a run titled `title`, showing `greeting` first (GUI thread).
    ProgressPopup* createProgressPopup(const QString& title, const QString& greeting);
    // The observer that shows the runs' progress, as each migration is told it.
    ProgressDisplay& display() { return *m_display; }

    // True from the start of a migration until it has come back.
    bool running() const { return m_running; }
    // The journal of the current series, else of the last one; empty before the first.
    const std::string& journalPath() const { return m_journalPath; }
    // The results view, the failure message: while shown, else null.
    QDialog* resultsView() const { return m_results; }
    QDialog* failureMessage() const { return m_failure; }

signals:
    // A run begins (the window's buttons follow); the first one as soon as the migration starts.
    void runStarted(gw::migration::RunKind run);
    // The series failed (the message was closed) or was stopped: the program ends with it.
    void failed(const gw::Error& error);
    // The operator chose "Stop and Quit" and the run came to its end without an error.
    void closeRequested();
    // A message for the window's pop-up (the journal could not be made).
    void messageRequested(const QString& message);

private:
    // The migration has come back: the results, or the failure.
    void ended(migration::MigrationResult result);
    void askToStopRuns();
    void showFailure(const gw::Error& error);
    void showResultsWhenDone();

    const Services& m_services;
    Background& m_background;
    QWidget* m_window;
    PopupStack* m_popups;
    std::unique_ptr<ProgressDisplay> m_display;
    bool m_running = false;
    bool m_runFailed = false;
    QPointer<QDialog> m_stopQuestion;  // while it is asked
    QPointer<QDialog> m_failure;       // while it is shown
    QPointer<QDialog> m_results;       // while it is shown
    // The migration under way; kept after a failure, so that its journal and log take the
    // program's last lines.
    std::unique_ptr<MigrationJob> m_job;
    std::string m_journalPath;
    migration::Plan m_plan;  // of the last migration that came back
    migration::StopRequest m_stopRuns;
};

}  // namespace gw::gui
